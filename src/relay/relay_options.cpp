/*
 * Turns the command line into a RelayCommand: options to run with, a request for help or the
 * version, or a refusal with its one-line reason. The arguments are walked once from left to
 * right, each value is checked and stored as it is met, and the first bad one ends the parse.
 * Checks of one port against another wait until the walk is over, since they depend on several
 * options. The help and version texts are returned as strings, and printing them is left to the
 * caller.
 */
#include "relay/relay_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <optional>

#ifndef KALT_VERSION
// Used when the build defines no version. A definition from outside has to be a quoted string, as
// relayVersionText() appends it to one.
#define KALT_VERSION "unknown"
#endif

namespace kalt::relay {
namespace {

// A whole decimal number from `low` to `high`, or nothing. from_chars skips no leading spaces and
// takes no plus sign, and the check of `end` refuses anything trailing: "80x" stops at the x and
// fails, and "99999999999" fails because it does not fit an int.
std::optional<int> number(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// inet_pton looks up no names, so a host name is refused here without a DNS query.
bool isNumericAddress(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// "PORT", "ADDR:PORT" or "[ADDR6]:PORT" with a numeric address; false
// when it is none of them.
bool metricsEndpoint(const std::string& text, std::string& address, int& port) {
    // `address` and `port` are written only after everything has passed, so a refused text changes
    // neither. A bare port leaves `address` as it was.
    std::string host;
    std::string portText = text;
    if (text.starts_with("[")) {
        // In "[::1]:9100" the match is at 4: the three characters from 1 are the host "::1", and
        // the port starts at 6.
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
        if (host.find(':') == std::string::npos) return false;  // brackets hold IPv6 only
    } else if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) return false;  // IPv6 goes in brackets
    }
    // The port text is shorter than the whole only when something was cut off before it. In
    // ":9100" that is an empty host, which still counts as named and is refused as no address.
    const bool named = portText.size() != text.size();
    // An IPv6 address without brackets was split at its first colon, so its port text holds
    // another colon and fails here.
    const std::optional<int> value = number(portText, 1, 65535);
    if (!value || (named && !isNumericAddress(host))) return false;
    if (named) address = host;
    port = *value;
    return true;
}

// Starts from a fresh command, so a refusal carries the default options and none of those parsed
// so far.
RelayCommand refuse(std::string error) {
    RelayCommand command;
    command.action = RelayCommand::Action::refuse;
    command.error = std::move(error);
    return command;
}

}  // namespace

// A numeric option given twice keeps its last value, while --bind adds one address each time.
RelayCommand parseRelayCommandLine(const std::vector<std::string_view>& arguments) {
    RelayCommand command;
    RelayOptions& o = command.options;
    // The options that take a number, and its largest value.
    struct Timed {
        std::string_view name;
        int* value;
        // The bound of entries that name none of their own: the times, but also the --waiting and
        // --callers counts.
        int high = 86400;
    };
    // The entries point into `command.options`, so a value stored through them lands in the
    // command that is returned.
    const Timed timed[] = {{"--idle-seconds", &o.idleSeconds},
                           {"--grace-seconds", &o.graceSeconds},
                           {"--keep-seconds", &o.keepSeconds},
                           {"--line-seconds", &o.lineSeconds},
                           {"--probe-seconds", &o.probeSeconds},
                           {"--silent-seconds", &o.silentSeconds},
                           {"--rooms-per-address", &o.maxRoomsPerAddress, 65535},
                           {"--connections-per-address", &o.maxControlPerAddress, 1000000},
                           {"--connections", &o.maxControlTotal, 1000000},
                           {"--threads", &o.threads, 1024},
                           {"--waiting-per-address", &o.waitingPerAddress},
                           {"--waiting-per-room", &o.waitingPerRoom},
                           {"--callers-per-address", &o.callersPerAddress},
                           {"--callers-per-room", &o.callersPerRoom}};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view name = arguments[i];
        std::optional<std::string_view> value;
        if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
            // Taken before `name` is shortened, as `equals` counts from the start of the whole
            // argument. "--port=" gives an empty value, not a missing one, and is refused by the
            // check of its option.
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        if (name == "--help" || name == "-h") {
            if (value) return refuse("kaltstartbord-relay: --help takes no value");
            command.action = RelayCommand::Action::help;
            // The walk goes on, so a bad option after --help is still refused.
            continue;
        }
        if (name == "--version") {
            if (value) return refuse("kaltstartbord-relay: --version takes no value");
            // Help wins over the version, whichever comes first.
            if (command.action != RelayCommand::Action::help) command.action = RelayCommand::Action::version;
            continue;
        }
        // Checked before a value is taken, so that an unknown option at the end is reported as
        // unknown and not as lacking a value.
        const bool known = name == "--port" || name == "--room-ports" || name == "--bind" || name == "--metrics" ||
                           std::any_of(std::begin(timed), std::end(timed), [&](const Timed& t) { return t.name == name; });
        if (!known) return refuse("kaltstartbord-relay: unknown option '" + std::string(name) + "' (see --help)");
        if (!value) {
            if (i + 1 == arguments.size())
                return refuse("kaltstartbord-relay: " + std::string(name) + " needs a value (see --help)");
            // The next argument is taken as it stands, dashes or not: in "--port --help" the value
            // is "--help", which the port check refuses. Moving `i` on keeps it from being read
            // again as an option.
            value = arguments[++i];
        }
        const std::string text(*value);
        if (name == "--port") {
            const std::optional<int> port = number(text, 1, 65535);
            if (!port) return refuse("kaltstartbord-relay: --port takes a port from 1 to 65535, not '" + text + "'");
            o.controlPort = *port;
        } else if (name == "--room-ports") {
            // A missing dash, an empty side and a bad number all leave a 0, which no valid port
            // can be, so one test below catches "19300", "-5" and "5-" alike. A range such as
            // 19300-19300 passes and holds one room.
            const std::size_t dash = text.find('-');
            int first = 0;  // 0: none
            int last = 0;
            if (dash != std::string::npos) {
                first = number(text.substr(0, dash), 1, 65535).value_or(0);
                last = number(text.substr(dash + 1), 1, 65535).value_or(0);
            }
            if (first == 0 || last == 0 || last < first)
                return refuse("kaltstartbord-relay: --room-ports takes a range A-B of ports (1 to 65535, A <= B), not '" +
                              text + "'");
            o.roomFirst = first;
            o.roomLast = last;
        } else if (name == "--bind") {
            if (!isNumericAddress(text))
                return refuse("kaltstartbord-relay: --bind takes a numeric IPv4 or IPv6 address, not '" + text + "'");
            o.binds.push_back(text);
        } else if (name == "--metrics") {
            if (!metricsEndpoint(text, o.metricsAddress, o.metricsPort))
                return refuse("kaltstartbord-relay: --metrics takes PORT or ADDR:PORT (a numeric address, "
                              "IPv6 in brackets), not '" +
                              text + "'");
        } else {
            for (const Timed& t : timed) {
                if (t.name != name) continue;
                // The least is 1, so the 0 that stands for the automatic choice of --threads and
                // --connections cannot be typed; leaving the option out gives it.
                const std::optional<int> given = number(text, 1, t.high);
                if (!given)
                    return refuse("kaltstartbord-relay: " + std::string(name) + " takes a number from 1 to " +
                                  std::to_string(t.high));
                *t.value = *given;
            }
        }
    }
    // Only a run is checked, so --help works beside ports that clash. The address plays no part:
    // with the default room range, metrics on 19300 are refused wherever they would be served.
    if (command.action == RelayCommand::Action::run && o.metricsPort != 0 &&
        (o.metricsPort == o.controlPort || (o.metricsPort >= o.roomFirst && o.metricsPort <= o.roomLast)))
        return refuse("kaltstartbord-relay: the metrics port " + std::to_string(o.metricsPort) +
                      " is the control port or one of the room ports");
    // Both ends of the range count. "--room-ports 19000-19999" alone is refused, because the
    // default control port 19214 lies in it.
    if (command.action == RelayCommand::Action::run && o.controlPort >= o.roomFirst && o.controlPort <= o.roomLast)
        return refuse("kaltstartbord-relay: the control port " + std::to_string(o.controlPort) +
                      " lies in the room ports " + std::to_string(o.roomFirst) + "-" + std::to_string(o.roomLast));
    return command;
}

// The defaults below are written out as text, not taken from RelayOptions, so a change there needs
// the same change here.
std::string relayHelpText() {
    return "usage: kaltstartbord-relay [--port N] [--room-ports A-B] [--bind ADDR]...\n"
           "           [--threads N] [--connections N] [--rooms-per-address N]\n"
           "           [--connections-per-address N] [--keep-seconds N]\n"
           "           [--metrics [ADDR:]PORT] [--help] [--version]\n"
           "\n"
           "A relay for Kaltstartbord's network games: hosts and joiners behind NAT both\n"
           "connect out to it. A host asks for a room on the control port (TCP); each room\n"
           "owns one port of the room range and speaks the emulators' own protocols there:\n"
           "DOSBox's IPX tunnel server (UDP), a null-modem cable (TCP) or a modem line (TCP).\n"
           "\n"
           "  --port N          the control port (TCP), default 19214\n"
           "  --room-ports A-B  the room ports (UDP and TCP), default 19300-20299; one room\n"
           "                    a port, so the most rooms the relay holds\n"
           "  --bind ADDR       listen on this address (numeric, IPv4 or IPv6; may be given\n"
           "                    more than once); without it on all addresses, IPv4 and IPv6\n"
           "  --threads N       worker threads carrying the rooms, default one per processor\n"
           "                    (at most 64)\n"
           "  --connections N   control connections in all, default one per room port and\n"
           "                    1024 more\n"
           "  --rooms-per-address N        rooms of one source, default 4\n"
           "  --connections-per-address N  control connections of one source, default 8\n"
           "                    (a source: an IPv4 address, or an IPv6 /64)\n"
           "  --keep-seconds N  keep a closed room's port this long for its host's next\n"
           "                    game, default 600\n"
           "  --metrics [ADDR:]PORT\n"
           "                    serve the relay's figures for Prometheus at\n"
           "                    http://ADDR:PORT/metrics; ADDR is 127.0.0.1 unless named\n"
           "  --help            show this help and exit\n"
           "  --version         show the version and exit\n"
           "\n"
           "The relay's times and bounds have options of their own (--line-seconds,\n"
           "--waiting-per-address and others): see the man page.\n"
           "\n"
           "One line per room event goes to standard error. SIGTERM or SIGINT ends the relay\n"
           "(exit status 0); a bad command line gives exit status 2. See kaltstartbord-relay(8).\n";
}

std::string relayVersionText() { return std::string("kaltstartbord-relay ") + KALT_VERSION + "\n"; }

}  // namespace kalt::relay
