#pragma once
// What a host shows below the picture before the emulator starts, in
// lines that can be copied as they stand: where the other players reach
// the game (this machine's addresses and port, or a relay's room), what
// they type to join it and what they then pick on their menu. Every panel,
// direct or through a relay, is made by panelLines.

#include <string>
#include <variant>
#include <vector>

#include "batch/game_link.h"
#include "play/net/local_addresses.h"
#include "play/router/router_port.h"

namespace kalt {

// What a host of a network game chose on its screen that every player
// chooses the same: (1) Number of Players and (8) Port #, the game's own
// socket (0 to 9).
struct NetworkChoices {
    int players = 2;
    int ipxPort = 0;
};

// Where the friends of a host reach its game: this machine itself, on its
// addresses `addresses` and the game's `port`, with what the router step
// came to (`router`)...
struct DirectReach {
    std::vector<LocalAddress> addresses;
    int port = 0;
    RouterOutcome router;
};
// ... or the room of the relay `relay` at `roomPort`, where the relay sees
// this machine as `seen` (empty when it did not say).
struct RelayReach {
    std::string relay;  // as friends reach it
    int roomPort = 0;
    std::string seen;
    // The name the relay was asked by, when it stands for several machines
    // and `relay` is the address of the one that holds the room; else empty.
    std::string severalOf;
    // How long the relay keeps the room's port for this host's next game
    // (0: it does not).
    int keepSeconds = 0;
};

// What a host's panel is made of: the host's kind of game (ipx, nullModem
// or modemAnswer), its COM port (for the line of a friend with plain
// DOSBox), a network game's choices, and where the friends reach it.
struct HostPanel {
    LinkKind kind = LinkKind::none;
    int comPort = 0;
    NetworkChoices network;
    std::variant<DirectReach, RelayReach> reach;
};

// The lines of `panel`: hostPanelLines for a direct reach, relayPanelLines
// for a relay's room.
std::vector<std::string> panelLines(const HostPanel& panel);

// The lines of the panel for a host of `kind` (ipx, nullModem or
// modemAnswer) listening on `port`: every address but loopback (127.x.x.x)
// with its interface, the port and protocol, and for each address the
// command a friend types (network and null-modem games), followed by what
// the friend then picks on the menu ("(1) Network Game" with `network`'s
// players and (8) Port #, which is not the network port; "(3) Null-Modem
// Game"), or the number the friend types at (9) Dial of "(2) Modem Game"
// (modem games). Then, for players outside this network, what `router`
// came to: without --upnp what the router must forward (and that --upnp
// asks it); a mapping made, the router's outside address and the command
// or number with it; an outside address of carrier-grade NAT or a private
// one, that friends outside cannot reach this machine; a router that did
// not answer or refused, its line. With no address but loopback, that the
// game can only be joined from this machine. Of what the system and the
// router give, only printable ASCII is shown; any other byte is '?'. No
// line is longer than 80 characters but a word longer than a line: a
// longer one goes on in the next as wrappedLines (base/message_lines.h)
// makes it.
std::vector<std::string> hostPanelLines(const std::vector<LocalAddress>& addresses, LinkKind kind, int port,
                                        const NetworkChoices& network = {}, const RouterOutcome& router = {});

// The panel of a host of `kind` (on COM port `comPort`) through the relay
// `relay`, in its room at `roomPort`, where the relay sees this machine as
// `seen`: the room, the command a friend types and what it picks (or the
// number a friend's modem dials), and the line for a friend with plain
// DOSBox; wrapped as hostPanelLines. A relay that keeps the room's port
// for this host's next game for `keepSeconds` (0: it does not) is said to,
// and that the lines stay valid for it.
std::vector<std::string> relayPanelLines(const std::string& relay, LinkKind kind, int comPort,
                                         const NetworkChoices& network, int roomPort, const std::string& seen,
                                         int keepSeconds = 0);

}  // namespace kalt
