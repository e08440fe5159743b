// The panel of a host through a relay: what the friends type to reach the
// room, with the launcher or with plain DOSBox.

#include "base/failure.h"
#include "play/game_side.h"

namespace kalt {

// Builds the text top down: the opening line, the relay's view of this machine if it gave one,
// then the friend's instructions for the link in use. The opening line is there for every kind, so
// the result is never empty.
std::vector<std::string> relayPanelLines(const std::string& relay, LinkKind kind, int comPort, int players,
                                         int roomPort, const std::string& seen) {
    // Each line that names the relay takes it from host, so passing it through printable once is
    // enough.
    const std::string host = printable(relay);
    const std::string port = std::to_string(roomPort);
    const bool udp = kind == LinkKind::ipx;
    std::vector<std::string> lines;
    lines.push_back("Playing through the relay " + host + ", in its room on port " + port +
                    (udp ? " (UDP)." : " (TCP)."));
    if (!seen.empty()) lines.push_back("The relay sees this machine as " + printable(seen) + ".");
    // Used by the null-modem and modem cases only: comPort 2 and room 19300 give
    // "serial2=nullmodem server:HOST port:19300", with the relay in place of HOST.
    const std::string serial = "serial" + std::to_string(comPort);
    switch (kind) {
    case LinkKind::ipx:
        lines.push_back("A friend joins with:");
        lines.push_back("  kaltstartbord --play --join " + host + " --port " + port);
        lines.push_back("  and picks (1) Network Game, " + std::to_string(players) + " players");
        lines.push_back("A friend with plain DOSBox (ipx=true) types at its prompt:");
        lines.push_back("  ipxnet connect " + host + " " + port);
        break;
    case LinkKind::nullModem:
        lines.push_back("A friend joins with:");
        lines.push_back("  kaltstartbord --play --join " + host + " --port " + port);
        lines.push_back("  and picks (3) Null-Modem Game");
        lines.push_back("A friend with plain DOSBox sets, in [serial]:");
        lines.push_back("  " + serial + "=nullmodem server:" + host + " port:" + port);
        break;
    case LinkKind::modemAnswer:
        lines.push_back("A friend picks (2) Modem Game and types at (9) Dial:");
        lines.push_back("  " + host + ":" + port);
        lines.push_back("A friend with plain DOSBox sets " + serial + "=modem in [serial] and dials the same.");
        break;
    // Nothing for a friend to type here, so the lines above stand alone. There is no default
    // label: a kind not listed would end the same way.
    case LinkKind::none:
    case LinkKind::modemDial:
        break;
    }
    return lines;
}

}  // namespace kalt
