#pragma once
// A host's room on a relay (kaltstartbord-relay): asked for over the
// relay's control port, held for as long as the object lives. The relay
// keeps the room while this connection stays open and closes it (after a
// short grace for the players still in it) once it is gone.

#include <optional>
#include <string>

#include "wire/socket.h"
#include "wire/host_game.h"
#include "wire/relay_protocol.h"

namespace kalt {

class RelayRoom {
public:
    // Asks the relay at `host`, control port `port`, for a room of
    // `request`, waiting at most `timeoutMs` for the connection and as long
    // again for the answer. std::nullopt with `error` set (one line, the
    // relay's own reason when it gave one) when there is no room; the
    // error names the relay as `shownAs`, or as HOST:PORT when that is
    // empty.
    static std::optional<RelayRoom> open(const std::string& host, int port, const net::RoomRequest& request,
                                         int timeoutMs, std::string& error, const std::string& shownAs = {});

    // The room's port on the relay, the host's address as the relay saw it,
    // and the answering side's token of a modem room.
    const net::RoomOffer& offer() const { return offer_; }

    // Whether the relay has closed the control connection (the room is
    // gone); does not wait.
    bool closedByRelay() const;

private:
    RelayRoom(net::Fd control, net::RoomOffer offer) : control_(std::move(control)), offer_(std::move(offer)) {}

    net::Fd control_;
    net::RoomOffer offer_;
};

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
// `roomPort`, waiting at most `timeoutMs` in all.
RoomAnswer askRelayRoom(const std::string& host, int controlPort, int roomPort, int timeoutMs);

}  // namespace kalt
