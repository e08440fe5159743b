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
    // `request`, waiting at most `timeoutMs` in all for the connection and
    // the answer. A request that tells the host's game and claim (its key
    // set) that the relay refuses as a bad request, as a relay that knows
    // only the first form does, is asked again in the first form.
    // std::nullopt with `error` set (one line, the relay's own reason when
    // it gave one, or what to check when it did not answer) when there is
    // no room.
    static std::optional<RelayRoom> open(const std::string& host, int port, const net::RoomRequest& request,
                                         int timeoutMs, std::string& error);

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
