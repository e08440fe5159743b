#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kalt::test {
namespace {

constexpr int lowestTestPort = 10000;
constexpr int highestPort = 65535;

// The system's reserved ports, from a list like "8080,48270-48279" (none
// but on Linux).
std::vector<PortRange> reservedPorts() {
    std::vector<PortRange> ranges;
    std::string list;
#if defined(__linux__)
    std::ifstream in("/proc/sys/net/ipv4/ip_local_reserved_ports");
    std::getline(in, list);
#endif
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        PortRange range;
        char dash = 0;
        std::istringstream parse(item);
        if (!(parse >> range.first)) continue;
        range.last = parse >> dash >> range.last && dash == '-' ? range.last : range.first;
        ranges.push_back(range);
    }
    return ranges;
}

bool bindTo(int fd, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

#if defined(__linux__)
// Whether a socket of this thread's network table `table` (/proc/net/tcp's
// form: "sl local_address rem_address st ...", addresses as HEX:PORT) has
// `port` as its local port and, unless `state` is empty, that state.
bool tableHolds(const std::string& table, int port, const std::string& state) {
    std::ifstream in("/proc/thread-self/net/" + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, socketState;
        if (!(fields >> slot >> local >> remote >> socketState)) continue;
        const std::size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && (state.empty() || socketState == state))
            return true;
    }
    return false;
}
#endif

bool isTestPortOf(int port, const PortRange& ephemeral, const std::vector<PortRange>& reserved) {
    if (port < lowestTestPort || port > highestPort || (port >= ephemeral.first && port <= ephemeral.last))
        return false;
    for (const PortRange& range : reserved)
        if (port >= range.first && port <= range.last) return false;
    return true;
}

}  // namespace

PortRange ephemeralPorts() {
#if defined(__linux__)
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    PortRange range;
    if (in >> range.first >> range.last && range.first <= range.last) return range;
#endif
    return {49152, 65535};
}

bool isTestPort(int port, const PortRange& ephemeral) { return isTestPortOf(port, ephemeral, reservedPorts()); }

int bindTestPort(int fd) {
    const PortRange ephemeral = ephemeralPorts();
    const std::vector<PortRange> reserved = reservedPorts();
    std::vector<int> ports;
    for (int port = lowestTestPort; port <= highestPort; ++port)
        if (isTestPortOf(port, ephemeral, reserved)) ports.push_back(port);
    if (ports.empty()) {
        // The system hands out every port: its own choice, then.
        sockaddr_in a{};
        socklen_t size = sizeof a;
        if (!bindTo(fd, 0) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
        return ntohs(a.sin_port);
    }
    // Every test port as likely a start as any other.
    std::random_device random;
    const std::size_t start = random() % ports.size();
    for (std::size_t step = 0; step < ports.size(); ++step) {
        const int port = ports[(start + step) % ports.size()];
        if (bindTo(fd, port)) return port;
        if (errno != EADDRINUSE) return 0;
    }
    return 0;
}

int freeTestPort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int port = tcp >= 0 && udp >= 0 ? bindTestPort(tcp) : 0;
        const bool bothFree = port != 0 && bindTo(udp, port);
        if (tcp >= 0) ::close(tcp);
        if (udp >= 0) ::close(udp);
        if (bothFree) return port;
        if (port == 0) return 0;
    }
    return 0;
}

bool portInUse(int port, bool udp) {
#if defined(__linux__)
    if (std::ifstream("/proc/thread-self/net/tcp")) {
        // TCP_LISTEN is state 0A; for UDP any socket bound to the port.
        return udp ? tableHolds("udp", port, "") || tableHolds("udp6", port, "")
                   : tableHolds("tcp", port, "0A") || tableHolds("tcp6", port, "0A");
    }
#endif
    const int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool held = !bindTo(fd, port) && errno == EADDRINUSE;
    ::close(fd);
    return held;
}

}  // namespace kalt::test
