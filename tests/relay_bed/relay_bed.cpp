#include "relay_bed/relay_bed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <utility>

#include "support/processes.h"

namespace kalt::test {

namespace {

constexpr const char* namePrefix = "krelay-";
constexpr int startLimitMs = 20000;
constexpr int stopLimitMs = 5000;
constexpr auto pollPause = std::chrono::milliseconds(50);

using Ns = RelayBed::Ns;
constexpr Ns allNamespaces[] = {Ns::inet, Ns::hostile, Ns::victim, Ns::cgn,  Ns::rtra, Ns::host,
                                Ns::rtrb, Ns::join1,   Ns::rtrc,   Ns::join2, Ns::join3};

// Every router's rules: out by its outside link with its own address, in
// nothing but the answers. Within a LAN that is a bridge, its packets pass
// the forward hook too when the system bridges through netfilter
// (br_netfilter): they stay in the LAN.
constexpr const char* natRules =
    "table inet bed_nat {\n"
    "  chain forward {\n"
    "    type filter hook forward priority 0; policy drop;\n"
    "    ct state established,related accept\n"
    "    iifname \"lan0\" oifname { \"wan0\", \"lan0\" } accept\n"
    "  }\n"
    "  chain postrouting {\n"
    "    type nat hook postrouting priority 100; policy accept;\n"
    "    oifname \"wan0\" masquerade\n"
    "  }\n"
    "}\n";

}  // namespace

Fd::~Fd() { reset(); }

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

const char* RelayBed::shortName(Ns ns) {
    switch (ns) {
    case Ns::inet: return "inet";
    case Ns::hostile: return "hostile";
    case Ns::victim: return "victim";
    case Ns::cgn: return "cgn";
    case Ns::rtra: return "rtra";
    case Ns::host: return "host";
    case Ns::rtrb: return "rtrb";
    case Ns::join1: return "join1";
    case Ns::rtrc: return "rtrc";
    case Ns::join2: return "join2";
    case Ns::join3: return "join3";
    }
    return "?";
}

std::string RelayBed::name(Ns ns) const { return namespaces_.name(shortName(ns)); }

std::string RelayBed::unavailable(const std::string& relayProgram) {
    if (relayProgram.empty()) return "kaltstartbord-relay is not part of this build";
    if (::access(relayProgram.c_str(), X_OK) != 0) return relayProgram + " cannot be run";
    return NetworkNamespaces::unavailable(namePrefix, {"nft", "timeout"});
}

// Every namespace of the bed, by its short name.
std::vector<std::string> RelayBed::shortNames() {
    std::vector<std::string> names;
    for (Ns ns : allNamespaces) names.emplace_back(shortName(ns));
    return names;
}

RelayBed::RelayBed() : namespaces_(namePrefix, shortNames()) {
    // A peer that goes mid-write is an error to see, not the end of the tests.
    std::signal(SIGPIPE, SIG_IGN);
    build();
}

// The namespaces go after this, with the member that holds them.
RelayBed::~RelayBed() { stopRelay(); }

void RelayBed::build() {
    const auto ip = [](const std::vector<std::string>& arguments) { NetworkNamespaces::ip(arguments); };
    const auto in = [&](Ns ns, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-n", name(ns)});
        ip(arguments);
    };
    // A link between two namespaces: `aLink` in a, `bLink` in b.
    const auto link = [&](Ns a, const std::string& aLink, Ns b, const std::string& bLink) {
        ip({"link", "add", aLink, "netns", name(a), "type", "veth", "peer", "name", bLink, "netns", name(b)});
    };
    const auto address = [&](Ns ns, const std::string& dev, const std::string& cidr) {
        in(ns, {"addr", "add", cidr, "dev", dev});
        in(ns, {"link", "set", dev, "up"});
    };
    const auto bridge = [&](Ns ns, const std::string& dev) {
        in(ns, {"link", "add", dev, "type", "bridge"});
        in(ns, {"link", "set", dev, "up"});
    };
    const auto port = [&](Ns ns, const std::string& dev, const std::string& bridgeDev) {
        in(ns, {"link", "set", dev, "master", bridgeDev});
        in(ns, {"link", "set", dev, "up"});
    };
    const auto route = [&](Ns ns, const std::string& to, const std::string& via) {
        in(ns, {"route", "add", to, "via", via});
    };

    // The internet: one bridge, the relay's address on it.
    bridge(Ns::inet, "pub");
    address(Ns::inet, "pub", std::string(bed::relay) + "/24");
    // At once, without duplicate address detection, so the relay can bind it.
    in(Ns::inet, {"-6", "addr", "add", std::string(bed::relay6) + "/64", "dev", "pub", "nodad"});
    const struct {
        Ns ns;
        const char* link;
        const char* address;
    } outside[] = {{Ns::cgn, "v-cgn", bed::cgnOutside},
                   {Ns::rtrb, "v-rtrb", bed::routerBOutside},
                   {Ns::rtrc, "v-rtrc", bed::routerCOutside},
                   {Ns::hostile, "v-hostile", bed::hostile},
                   {Ns::victim, "v-victim", bed::victim}};
    for (const auto& o : outside) {
        link(Ns::inet, o.link, o.ns, "wan0");
        port(Ns::inet, o.link, "pub");
        address(o.ns, "wan0", std::string(o.address) + "/24");
    }
    in(Ns::hostile, {"-6", "addr", "add", std::string(bed::hostile6) + "/64", "dev", "wan0", "nodad"});

    // The host's side: the carrier-grade NAT, home router A, the host.
    link(Ns::cgn, "lan0", Ns::rtra, "wan0");
    address(Ns::cgn, "lan0", "100.64.0.1/10");
    address(Ns::rtra, "wan0", std::string(bed::routerAOutside) + "/10");
    link(Ns::rtra, "lan0", Ns::host, "eth0");
    address(Ns::rtra, "lan0", "198.51.100.1/24");
    address(Ns::host, "eth0", std::string(bed::host) + "/24");

    // Joiner 1 behind router B; joiners 2 and 3 on router C's LAN.
    link(Ns::rtrb, "lan0", Ns::join1, "eth0");
    address(Ns::rtrb, "lan0", "192.0.2.1/25");
    address(Ns::join1, "eth0", std::string(bed::joiner1) + "/25");
    bridge(Ns::rtrc, "lan0");
    in(Ns::rtrc, {"addr", "add", "192.0.2.129/25", "dev", "lan0"});
    link(Ns::rtrc, "v-join2", Ns::join2, "eth0");
    link(Ns::rtrc, "v-join3", Ns::join3, "eth0");
    port(Ns::rtrc, "v-join2", "lan0");
    port(Ns::rtrc, "v-join3", "lan0");
    address(Ns::join2, "eth0", std::string(bed::joiner2) + "/25");
    address(Ns::join3, "eth0", std::string(bed::joiner3) + "/25");

    route(Ns::host, "default", "198.51.100.1");
    route(Ns::rtra, "default", "100.64.0.1");
    route(Ns::join1, "default", "192.0.2.1");
    route(Ns::join2, "default", "192.0.2.129");
    route(Ns::join3, "default", "192.0.2.129");
    // The ways to the LANs behind each NAT: known, but closed by the NAT.
    route(Ns::cgn, "198.51.100.0/24", bed::routerAOutside);
    for (Ns ns : {Ns::cgn, Ns::rtrc, Ns::hostile}) route(ns, "192.0.2.0/25", bed::routerBOutside);
    for (Ns ns : {Ns::cgn, Ns::rtrb, Ns::hostile}) route(ns, "192.0.2.128/25", bed::routerCOutside);
    for (Ns ns : {Ns::rtrb, Ns::rtrc, Ns::hostile}) {
        route(ns, "198.51.100.0/24", bed::cgnOutside);
        route(ns, "100.64.0.0/10", bed::cgnOutside);
    }

    files_.write("nat.nft", natRules);
    for (Ns ns : {Ns::cgn, Ns::rtra, Ns::rtrb, Ns::rtrc}) {
        int status = 0;
        const std::string said = run(ns, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}, status);
        if (status != 0) throw std::runtime_error("sysctl ip_forward in " + name(ns) + ": " + said);
        const std::string nft = run(ns, {"nft", "-f", files_.pathOf("nat.nft")}, status);
        if (status != 0) throw std::runtime_error("nft in " + name(ns) + ": " + nft);
    }
}

std::string RelayBed::run(Ns ns, const std::vector<std::string>& command, int& status) const {
    return NetworkNamespaces::run(name(ns), command, status);
}

void RelayBed::startRelay(const std::string& program, const RelayTimes& times) {
    std::vector<std::string> argv = under(Ns::inet);
    argv.insert(argv.end(),
                {program, "--bind", bed::relay, "--bind", bed::relay6, "--port", std::to_string(bed::controlPort), "--room-ports",
                 std::to_string(bed::firstRoomPort) + "-" + std::to_string(bed::lastRoomPort), "--line-seconds",
                 std::to_string(times.lineSeconds), "--probe-seconds", std::to_string(times.probeSeconds)});
    const std::size_t logBefore = relayLog().size();
    int error = 0;
    relay_ = startLogged(argv, files_.pathOf("relay.log"), {}, error);
    if (relay_ < 0) throw std::runtime_error(std::string("cannot start the relay: ") + std::strerror(error));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startLimitMs);
    // A relay started again writes after what the last one wrote.
    while (relayLog().find("control port", logBefore) == std::string::npos) {
        if (!relayRunning() || std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the relay never served; it said:\n" + relayLog());
        std::this_thread::sleep_for(pollPause);
    }
}

bool RelayBed::relayRunning() const {
    if (relay_ <= 0) return false;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(relay_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int RelayBed::stopRelay() {
    if (relay_ <= 0) return -1;
    // ip netns exec hands its pid on to the relay by exec.
    const std::optional<int> status = terminateWithin(relay_, stopLimitMs);
    relay_ = -1;
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::string RelayBed::relayLog() const { return readFileIfThere(files_.pathOf("relay.log")).value_or(""); }

Fd RelayBed::socketIn(Ns ns, int type, int protocol) const {
    const auto [fd, error] = inside(ns, [&] {
        const int made = ::socket(AF_INET, type, protocol);
        const int error = errno;
        if (made >= 0) ::fcntl(made, F_SETFD, FD_CLOEXEC);
        return std::pair<int, int>(made, error);
    });
    if (fd < 0) throw std::runtime_error("socket in " + name(ns) + ": " + std::strerror(error));
    return Fd(fd);
}

}  // namespace kalt::test
