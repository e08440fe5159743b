#pragma once
// A host's room on a relay (kaltstartbord-relay): asked for over the
// relay's control port, held for as long as the object lives. The relay
// keeps the room while this connection stays open; once it is gone, the
// room closes when no player is left in it, and at the latest after the
// relay's grace (30 seconds unless its operator sets --grace-seconds).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "play/net/resolver.h"

#include "wire/socket.h"
#include "wire/host_game.h"
#include "wire/relay_protocol.h"

namespace kalt {

class RelayRoom {
public:
    // Asks the relay at `host`, control port `port`, for a room of
    // `request`, waiting at most `timeoutMs` in all for the connection and
    // the answer. A request that tells the host's game and claim (its key
    // set) that the relay refuses as a bad request, as a relay that knows
    // only the first form does, is asked again in the first form.
    // std::nullopt with `error` set (one line, the relay's own reason when
    // it gave one, or what to check when it did not answer) when there is
    // no room; the error names the relay as `shownAs`, or as HOST:PORT when
    // that is empty.
    static std::optional<RelayRoom> open(const std::string& host, int port, const net::RoomRequest& request,
                                         int timeoutMs, std::string& error, const std::string& shownAs = {});

    // The room's port on the relay, the host's address as the relay saw it,
    // and the answering side's token of a modem room.
    const net::RoomOffer& offer() const { return offer_; }

    // Whether the relay has ended the room: it closed or reset the control
    // connection (what it said before, its CLOSED line, is read on the
    // way); does not wait.
    bool closedByRelay() const;
    // The relay's reason when it said why it ended the room ("idle for
    // 600 s"); empty when it went without a word.
    const std::string& closeReason() const { return closeReason_; }
    // The control connection, to wait on for the relay's end.
    int controlSocket() const { return control_.get(); }

private:
    RelayRoom(net::Fd control, net::RoomOffer offer) : control_(std::move(control)), offer_(std::move(offer)) {}

    net::Fd control_;
    net::RoomOffer offer_;
    mutable net::LineBuffer said_;
    mutable std::string closeReason_;
    mutable bool closed_ = false;
};

// The relay that gave a room (openFirstRoom): as it was named, the
// address that gave it, and whether its name has other addresses too
// (other machines, maybe).
struct FoundRelay {
    std::string host;
    int port = 0;
    std::string address;
    bool severalAddresses = false;
};

// Asks each relay of `relays` (host and control port) in turn, and each
// IPv4 address of its name in turn (the emulator speaks IPv4 to the room;
// several machines may run relays under one name), for a room of
// `request`, `timeoutMs` for each as RelayRoom::open: the first room
// given, and in `found` which relay and address gave it. std::nullopt with
// `error` set when none did: the one relay's own line, or every one's.
std::optional<RelayRoom> openFirstRoom(const std::vector<std::pair<std::string, int>>& relays,
                                       const net::RoomRequest& request, int timeoutMs, FoundRelay& found,
                                       std::string& error, const Resolver& resolve = systemResolver());

// One try of openFirstRoom: the relay named `host` asked at `address`
// (numeric), control port `port`, to be named in lines as `shownAs`.
struct RoomAttempt {
    const std::string& host;
    const std::string& address;
    int port;
    const std::string& shownAs;
};
using RoomOpener = std::function<std::optional<RelayRoom>(const RoomAttempt& attempt, std::string& error)>;
// The same, each try made by `openAt` (which may ask each relay its own
// request, and show the wait).
std::optional<RelayRoom> openFirstRoom(const std::vector<std::pair<std::string, int>>& relays,
                                       const RoomOpener& openAt, FoundRelay& found, std::string& error,
                                       const Resolver& resolve = systemResolver());

// What a relay says of one of its rooms when a joiner asks on the relay's
// control port, before the joiner's game starts.
struct RoomAnswer {
    enum class State {
        noRelay,  // nothing there speaks the relay's protocol (a host without a relay)
        open,     // the room is open and has a place
        full,     // every place is taken
        notOpen,  // no such room, nor one kept for its host
        kept,     // kept for its host's next game: wait as for a host
    };
    State state = State::noRelay;
    std::optional<net::HostGame> game;  // open, kept: the host's game, when the host told it
    int players = 0;                    // full: the players in the room
    int capacity = 0;                   // full: its places
};

// Asks the relay at `host`, control port `controlPort`, about its room on
// `roomPort`, waiting at most `timeoutMs` in all (KALTRELAY 1 ASK,
// wire/room_question.h). noRelay when nothing answers there with the
// relay's protocol, an older relay that knows no such question among them.
RoomAnswer askRelayRoom(const std::string& host, int controlPort, int roomPort, int timeoutMs);

}  // namespace kalt
