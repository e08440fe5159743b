#pragma once
// A host's room on a relay (kaltstartbord-relay): asked for over the
// relay's control port, held for as long as the object lives. The relay
// keeps the room while this connection stays open and closes it (after a
// short grace for the players still in it) once it is gone.

#include <optional>
#include <string>

#include "play/net/net_socket.h"
#include "play/net/relay_protocol.h"

namespace kalt {

class RelayRoom {
public:
    // Asks the relay at `host`, control port `port`, for a room of
    // `request`, waiting at most `timeoutMs` for the connection and as long
    // again for the answer. std::nullopt with `error` set (one line, the
    // relay's own reason when it gave one) when there is no room.
    static std::optional<RelayRoom> open(const std::string& host, int port, const net::RoomRequest& request,
                                         int timeoutMs, std::string& error);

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

}  // namespace kalt
