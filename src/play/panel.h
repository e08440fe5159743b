#pragma once
// What a host shows below the picture before the emulator starts: the
// addresses of this machine, the port and its protocol, what the other
// players type to join it and what they then pick on their menu, in lines
// that can be copied as they stand.

#include <string>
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
// line is longer than 80 characters: a longer one goes on in the next
// line, with the same indentation (40 blanks at most), after its last
// blank within the 80 columns, or at column 81 when it has none there.
std::vector<std::string> hostPanelLines(const std::vector<LocalAddress>& addresses, LinkKind kind, int port,
                                        const NetworkChoices& network = {}, const RouterOutcome& router = {});

// Writes the panel for this machine's addresses (localAddresses) on
// standard output.
void showHostPanel(LinkKind kind, int port, const NetworkChoices& network, const RouterOutcome& router);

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
