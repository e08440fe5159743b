/*
 * Builds the text a host's panel shows: where the game can be reached and what a friend types to
 * join. panelLines picks by the kind of reach between hostPanelLines, for the machine's own
 * addresses and its router, and relayPanelLines, for a room on a relay. Both gather lines through
 * the same helpers, so the join command reads alike either way, and wrap them at the end. Those
 * two put the names and addresses they are given through `shown` before these go into a line.
 */
#include "play/panel.h"

#include <algorithm>
#include <utility>

#include "base/message_lines.h"

namespace kalt {

namespace {

constexpr std::size_t panelWidth = messageWidth;
// More commands than this would push the rest of the panel out of sight;
// the addresses line still names every address.
constexpr std::size_t mostCommands = 4;
constexpr const char* loopbackAddress = "127.0.0.1";

// Tests only the prefix, so the whole 127 block counts as loopback, not just loopbackAddress.
bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

// A name from the system as the panel shows it: every byte but printable
// ASCII as '?', so that neither a control character nor a byte of a
// character the terminal's encoding may read otherwise reaches it.
std::string shown(const std::string& text) {
    std::string result = text;
    for (char& c : result)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    return result;
}

// "Addresses of this machine: A (eth0), B (wlan0)", wrapped before a line
// would pass the panel's width.
void addAddressLines(const std::vector<LocalAddress>& addresses, std::vector<std::string>& lines) {
    std::string line = "Addresses of this machine:";
    bool lineHasItem = false;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::string item = shown(addresses[i].address);
        if (!addresses[i].interfaceName.empty()) item += " (" + shown(addresses[i].interfaceName) + ")";
        if (i + 1 < addresses.size()) item += ",";
        // The 1 is the space put before each item. The first item is not wrapped, however long, as
        // the heading would be left standing alone.
        if (lineHasItem && line.size() + 1 + item.size() > panelWidth) {
            // The new line starts with one space and the item adds another, which gives an indent
            // of two.
            lines.push_back(std::exchange(line, std::string(1, ' ')));
        }
        line += " " + item;
        lineHasItem = true;
    }
    lines.push_back(line);
}

// What a friend types to reach `address`.
std::string joinText(LinkKind kind, const std::string& address, const std::string& port) {
    // An answering modem is reached by a number typed inside the game, so its line is the bare
    // address and port; other kinds get the whole command.
    if (kind == LinkKind::modemAnswer) return "  " + address + ":" + port;
    return "  kaltstartbord --play --join " + address + " --port " + port;
}

// Where a friend of an answering modem types the number: on the modem
// screen, whose menu choice and field the menus name so.
constexpr const char* dialPlace = "picks (2) Modem Game and types at (9) Dial";

// What a friend who typed the command picks on the menu: the choice of the
// host's kind and, for a network game, what must match the host's.
void addPickLines(LinkKind kind, const NetworkChoices& network, const std::string& portText,
                  std::vector<std::string>& lines) {
    if (kind == LinkKind::nullModem) {
        lines.push_back("  then picks (3) Null-Modem Game.");
        return;
    }
    // An answering modem needs no line here: dialPlace has already named the menu choice.
    if (kind != LinkKind::ipx) return;
    lines.push_back("  then picks (1) Network Game, " + std::to_string(network.players) + " players, and (8) Port # " +
                    std::to_string(network.ipxPort) + " as on this machine;");
    lines.push_back("  (8) Port # is the game's own socket (0 to 9), not the network port " + portText + ".");
}

// `line` in lines of at most panelWidth characters (wrappedLines).
void addWrapped(const std::string& line, std::vector<std::string>& lines) {
    for (std::string& part : wrappedLines(line, panelWidth)) lines.push_back(std::move(part));
}

// What the panel says about players outside this network.
void addOutsideLines(const RouterOutcome& router, LinkKind kind, const std::string& protocol,
                     const std::string& portText, std::vector<std::string>& lines) {
    const std::string forward = "the router must forward " + protocol + " port " + portText + " to this machine";
    switch (router.state) {
    case RouterOutcome::State::notAsked:
        lines.push_back("Outside this network: " + forward + ";");
        lines.push_back("  --upnp asks the router to do it for the length of the game.");
        return;
    case RouterOutcome::State::failed:
        // A failed request leaves the player with the same work as notAsked, but without the hint
        // at --upnp, which would only repeat what was tried.
        lines.push_back(shown(router.line));
        lines.push_back("Outside this network: " + forward + ".");
        return;
    case RouterOutcome::State::unreachableOutside:
        // The address is changed by `shown` for display only; outsideReach judges it as the router
        // gave it, since replaced bytes could change the verdict.
        for (const std::string& line : unreachableOutsideLines(
                 shown(router.outsideAddress), outsideReach(router.outsideAddress) == OutsideReach::carrierGrade))
            lines.push_back(line);
        return;
    case RouterOutcome::State::mapped:
        lines.push_back("The router forwards " + protocol + " port " + portText + " to this machine for the game.");
        // Without an outside address there is nothing to put in a join line, so the panel stops at
        // the advice.
        if (router.outsideAddress.empty()) {
            lines.push_back("It did not tell its outside address: friends outside use that address.");
            return;
        }
        lines.push_back(
            "Its outside address is " + shown(router.outsideAddress) +
            (kind == LinkKind::modemAnswer ? "; a friend outside types at (9) Dial:" : "; a friend outside joins with:"));
        lines.push_back(joinText(kind, shown(router.outsideAddress), portText));
        return;
    }
}

}  // namespace

// A reach that is not direct has to be a RelayReach: std::get throws std::bad_variant_access for
// anything else.
std::vector<std::string> panelLines(const HostPanel& panel) {
    if (const auto* direct = std::get_if<DirectReach>(&panel.reach))
        return hostPanelLines(direct->addresses, panel.kind, direct->port, panel.network, direct->router);
    const RelayReach& room = std::get<RelayReach>(panel.reach);
    std::vector<std::string> lines =
        relayPanelLines(room.relay, panel.kind, panel.comPort, panel.network, room.roomPort, room.seen, room.keepSeconds);
    // The line goes second, right under the opening line, which relayPanelLines writes for every
    // kind, so begin() + 1 stays within the list.
    if (!room.severalOf.empty())
        lines.insert(lines.begin() + 1, "The relay's name " + printable(room.severalOf) +
                                            " has several addresses: friends use this one, " + room.relay + ".");
    return lines;
}

// Without an address others can reach, the panel offers the loopback command and leaves the router
// out; otherwise the commands, the menu picks and the lines for players outside follow in that
// order.
std::vector<std::string> hostPanelLines(const std::vector<LocalAddress>& addresses, LinkKind kind, int port,
                                        const NetworkChoices& network, const RouterOutcome& router) {
    std::vector<LocalAddress> reachable;
    for (const LocalAddress& a : addresses) {
        // An address found on two interfaces is kept once, under the first interface's name.
        const bool seen = std::any_of(reachable.begin(), reachable.end(),
                                      [&a](const LocalAddress& b) { return b.address == a.address; });
        if (!isLoopback(a.address) && !a.address.empty() && !seen) reachable.push_back(a);
    }
    const std::string portText = std::to_string(port);
    const std::string protocol = usesUdp(GameLink{kind, 0}) ? "UDP" : "TCP";
    const bool dials = kind == LinkKind::modemAnswer;
    std::vector<std::string> lines;
    if (reachable.empty()) {
        lines.push_back("No network address here but loopback: only this machine can join the game.");
        lines.push_back("Port: " + portText + " (" + protocol + ")");
        lines.push_back(dials ? std::string("A second player on this machine ") + dialPlace + ":"
                              : "A second player on this machine joins with:");
        lines.push_back(joinText(kind, loopbackAddress, portText));
        addPickLines(kind, network, portText, lines);
    } else {
        addAddressLines(reachable, lines);
        lines.push_back("Port: " + portText + " (" + protocol + ")");
        const bool several = reachable.size() > 1;
        if (dials) {
            lines.push_back(std::string("A friend ") + dialPlace + (several ? " the number of your network:" : ":"));
        } else {
            lines.push_back(several ? "A friend joins with the line of the network you share:" : "A friend joins with:");
        }
        // With six addresses the first four get a command; addAddressLines above has named all
        // six.
        for (std::size_t i = 0; i < reachable.size() && i < mostCommands; ++i)
            lines.push_back(joinText(kind, shown(reachable[i].address), portText));
        addPickLines(kind, network, portText, lines);
        addOutsideLines(router, kind, protocol, portText, lines);
    }
    std::vector<std::string> wrapped;
    // Wrapping comes last, so the code above can push lines of any length.
    for (const std::string& line : lines) addWrapped(line, wrapped);
    return wrapped;
}

// There is one command here and no word of the router: friends connect to the relay's address, not
// to this machine, so its own addresses and port forwarding do not matter.
std::vector<std::string> relayPanelLines(const std::string& relay, LinkKind kind, int comPort,
                                         const NetworkChoices& network, int roomPort, const std::string& seen,
                                         int keepSeconds) {
    const std::string host = shown(relay);
    const std::string port = std::to_string(roomPort);
    // comPort 2 gives "serial2", the setting for that port in the [serial] section of DOSBox.
    const std::string serial = "serial" + std::to_string(comPort);
    std::vector<std::string> lines;
    lines.push_back("Playing through the relay " + host + ", in its room on port " + port +
                    (kind == LinkKind::ipx ? " (UDP)." : " (TCP)."));
    if (!seen.empty()) lines.push_back("The relay sees this machine as " + shown(seen) + ".");
    switch (kind) {
    case LinkKind::ipx:
    case LinkKind::nullModem:
        lines.push_back("A friend joins with:");
        lines.push_back(joinText(kind, host, port));
        addPickLines(kind, network, port, lines);
        // The same room for a friend who runs DOSBox alone: an IPX game is joined by a command at
        // its prompt, a null-modem game by a setting of the serial port.
        if (kind == LinkKind::ipx) {
            lines.push_back("A friend with plain DOSBox (ipx=true) types at its prompt:");
            lines.push_back("  ipxnet connect " + host + " " + port);
        } else {
            lines.push_back("A friend with plain DOSBox sets, in [serial]:");
            lines.push_back("  " + serial + "=nullmodem server:" + host + " port:" + port);
        }
        break;
    case LinkKind::modemAnswer:
        lines.push_back(std::string("A friend ") + dialPlace + ":");
        lines.push_back(joinText(kind, host, port));
        lines.push_back("A friend with plain DOSBox sets " + serial + "=modem in [serial] and dials the same.");
        break;
    // These kinds add no joining lines; the lines before and after the switch still appear.
    case LinkKind::none:
    case LinkKind::modemDial:
        break;
    }
    // Whole minutes are told as minutes, other times as seconds: 600 gives "10 min", 90 gives "90
    // s". With 0 the promise is left out.
    if (keepSeconds > 0) {
        const std::string time = keepSeconds % 60 == 0 ? std::to_string(keepSeconds / 60) + " min"
                                                        : std::to_string(keepSeconds) + " s";
        lines.push_back("These lines stay valid for the next game: the relay keeps room " + port +
                        " for this machine for " + time + " after the game.");
    }
    std::vector<std::string> wrapped;
    for (const std::string& line : lines) addWrapped(line, wrapped);
    return wrapped;
}

}  // namespace kalt
