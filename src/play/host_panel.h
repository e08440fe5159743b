#pragma once
// What a host shows below the picture before the emulator starts: the
// addresses of this machine, the port and its protocol, and what the other
// players type to join it, in lines that can be copied as they stand.

#include <string>
#include <vector>

#include "batch/game_link.h"
#include "play/net/local_addresses.h"
#include "play/router/router_port.h"

namespace kalt {


// The lines of the panel for a host of `kind` (ipx, nullModem or
// modemAnswer) listening on `port`: every address but loopback (127.x.x.x)
// with its interface, the port and protocol, the command a friend types
// (network and null-modem games) or the number to dial (modem games) for
// each address, and for players outside this network what `router` came
// to: without --upnp what the router must forward (and that --upnp asks
// it); a mapping made, the router's outside address and the command or
// number with it; an outside address of carrier-grade NAT or a private
// one, that friends outside cannot reach this machine; a router that did
// not answer or refused, its one line. With no address but loopback, that
// the game can only be joined from this machine. Of what the system gives, only printable ASCII
// is shown; any other byte is '?'. No line is longer than 80 characters unless an interface
// name alone makes it so.
std::vector<std::string> hostPanelLines(const std::vector<LocalAddress>& addresses, LinkKind kind, int port,
                                        const RouterOutcome& router = {});

// Writes the panel for this machine's addresses (localAddresses) on
// standard output.
void showHostPanel(LinkKind kind, int port, const RouterOutcome& router);

}  // namespace kalt
