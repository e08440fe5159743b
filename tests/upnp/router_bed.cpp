#include "upnp/router_bed.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/processes.h"
#include "support/wait.h"

namespace kalt::test {

namespace {

constexpr const char* namePrefix = "kupnp-";
constexpr int startLimitMs = 20000;
constexpr int stopLimitMs = 5000;

// Starts `argv` with its standard input /dev/null and standard output
// and error to `output`; throws when it cannot be started.
pid_t start(const std::vector<std::string>& argv, const std::string& output) {
    int error = 0;
    const pid_t pid = startLogged(argv, output, {}, error);
    if (pid < 0) throw std::runtime_error("cannot start " + argv.at(4) + ": " + std::strerror(error));
    return pid;
}

// Runs `argv`; throws with its output when it fails.
void run(const std::vector<std::string>& argv, const std::string& logFile) {
    int status = 0;
    const std::string output = runCapture(argv, status, logFile);
    if (status != 0) {
        std::string command;
        for (const std::string& a : argv) command += a + " ";
        throw std::runtime_error(command + "failed (" + std::to_string(status) + "): " + output +
                                 readFileIfThere(logFile).value_or(""));
    }
}

bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition, startLimitMs, 50); }

}  // namespace

std::string RouterBed::unavailable() {
    return NetworkNamespaces::unavailable(namePrefix, {"nft", "miniupnpd", "stund", "upnpc"});
}

RouterBed::RouterBed(const Outside& outside) : outside_(outside), namespaces_(namePrefix, {"lan", "rtr", "wan"}) {
    const std::string log = files_.pathOf("bed.log");
    // ip ARGUMENTS, what it says on standard error in the bed's log.
    const auto ip = [&log](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), NetworkNamespaces::ipProgram());
        run(arguments, log);
    };
    // COMMAND in namespace `ns`.
    const auto in = [&log](const std::string& ns, const std::vector<std::string>& command) {
        std::vector<std::string> argv = under(ns);
        argv.insert(argv.end(), command.begin(), command.end());
        run(argv, log);
    };
    try {
        ip({"link", "add", "lan0", "netns", lan(), "type", "veth", "peer", "name", "inside0", "netns", router()});
        ip({"link", "add", "outside0", "netns", router(), "type", "veth", "peer", "name", "wan0", "netns", wan()});
        const std::string wanPrefix = "/" + std::to_string(outside.prefix);
        ip({"-n", lan(), "addr", "add", std::string(hostAddress) + "/24", "dev", "lan0"});
        ip({"-n", lan(), "link", "set", "lan0", "up"});
        ip({"-n", lan(), "route", "add", "default", "via", "192.0.2.1"});
        ip({"-n", router(), "addr", "add", "192.0.2.1/24", "dev", "inside0"});
        ip({"-n", router(), "link", "set", "inside0", "up"});
        ip({"-n", router(), "addr", "add", outside.router + wanPrefix, "dev", "outside0"});
        ip({"-n", router(), "link", "set", "outside0", "up"});
        ip({"-n", wan(), "addr", "add", outside.friendly + wanPrefix, "dev", "wan0"});
        ip({"-n", wan(), "addr", "add", outside.second + wanPrefix, "dev", "wan0"});
        ip({"-n", wan(), "link", "set", "wan0", "up"});
        in(router(), {"sysctl", "-qw", "net.ipv4.ip_forward=1"});

        // NAT out, nothing in but answers and what miniupnpd opens: its
        // chains are the ones its configuration below names.
        files_.write("router.nft",
                     "table inet miniupnpd {\n"
                     "  chain forward {\n"
                     "    type filter hook forward priority 0; policy drop;\n"
                     "    ct state established,related accept\n"
                     "    iifname \"inside0\" oifname \"outside0\" accept\n"
                     "    jump miniupnpd\n"
                     "  }\n"
                     "  chain miniupnpd {\n  }\n"
                     "  chain prerouting {\n"
                     "    type nat hook prerouting priority -100; policy accept;\n"
                     "    jump prerouting_miniupnpd\n"
                     "  }\n"
                     "  chain postrouting {\n"
                     "    type nat hook postrouting priority 100; policy accept;\n"
                     "    jump postrouting_miniupnpd\n"
                     "    oifname \"outside0\" masquerade\n"
                     "  }\n"
                     "  chain prerouting_miniupnpd {\n  }\n"
                     "  chain postrouting_miniupnpd {\n  }\n"
                     "}\n");
        in(router(), {"nft", "-f", files_.pathOf("router.nft")});

        std::vector<std::string> stund = under(wan());
        stund.insert(stund.end(), {"stund", "-h", outside.friendly, "-a", outside.second});
        stun_ = start(stund, files_.pathOf("stund.log"));
        const bool stunUp = waitFor([&] {
            int status = 0;
            return !NetworkNamespaces::run(wan(), {"ss", "-Hlun", "sport = :3478"}, status).empty();
        });
        if (!stunUp)
            throw std::runtime_error("stund never listened: " +
                                     readFileIfThere(files_.pathOf("stund.log")).value_or(""));

        files_.write("miniupnpd.conf",
                     "ext_ifname=outside0\n"
                     "listening_ip=inside0\n"
                     "http_port=0\n"
                     "enable_natpmp=no\n"
                     "enable_upnp=yes\n"
                     "ext_perform_stun=yes\n"
                     "ext_stun_host=" +
                         outside.friendly +
                         "\n"
                         "ext_stun_port=3478\n"
                         "secure_mode=yes\n"
                         "system_uptime=yes\n"
                         "uuid=5a6b0e6c-6d1f-4c2e-9a51-6b616c747374\n"
                         "upnp_table_name=miniupnpd\n"
                         "upnp_nat_table_name=miniupnpd\n"
                         "upnp_forward_chain=miniupnpd\n"
                         "upnp_nat_chain=prerouting_miniupnpd\n"
                         "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                         "lease_file=" +
                         files_.pathOf("leases") +
                         "\n"
                         "allow 1024-65535 192.0.2.0/24 1024-65535\n"
                         "deny 0-65535 0.0.0.0/0 0-65535\n");
        std::vector<std::string> miniupnpd = under(router());
        miniupnpd.insert(miniupnpd.end(), {"miniupnpd", "-d", "-f", files_.pathOf("miniupnpd.conf"), "-P",
                                           files_.pathOf("miniupnpd.pid")});
        miniupnpd_ = start(miniupnpd, files_.pathOf("miniupnpd.log"));
        if (!waitFor([&] { return miniupnpdLog().find("HTTP listening on port") != std::string::npos; }))
            throw std::runtime_error("miniupnpd never served: " + miniupnpdLog());
        if (miniupnpdLog().find("Port forwarding is now enabled") == std::string::npos)
            throw std::runtime_error("miniupnpd does not forward: " + miniupnpdLog());
    } catch (...) {
        stopAll();
        throw;
    }
}

// The namespaces go after this, with the member that holds them.
RouterBed::~RouterBed() { stopAll(); }

void RouterBed::stopAll() {
    stopMiniupnpd();
    terminateWithin(stun_, stopLimitMs);
    stun_ = -1;
}

void RouterBed::stopMiniupnpd() {
    terminateWithin(miniupnpd_, stopLimitMs);
    miniupnpd_ = -1;
}

std::string RouterBed::miniupnpdLog() const { return readFileIfThere(files_.pathOf("miniupnpd.log")).value_or(""); }

std::vector<std::string> RouterBed::mappings() const {
    int status = 0;
    std::vector<std::string> argv = under(lan());
    argv.insert(argv.end(), {"upnpc", "-i", "-l"});
    std::istringstream listing(runCapture(argv, status));
    // " 0 UDP 19213->192.0.2.2:19213 'kaltstartbord (DOOM game)' '' 10797"
    const std::regex entry(R"(^ *[0-9]+ (UDP|TCP) +([0-9]+->[0-9.]+:[0-9]+ '[^']*').*)");
    std::vector<std::string> found;
    for (std::string line; std::getline(listing, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) found.push_back(m[1].str() + " " + m[2].str());
    }
    return found;
}

std::string RouterBed::redirections() const {
    int status = 0;
    std::vector<std::string> argv = under(router());
    argv.insert(argv.end(), {"nft", "list", "chain", "inet", "miniupnpd", "prerouting_miniupnpd"});
    return runCapture(argv, status);
}

}  // namespace kalt::test
