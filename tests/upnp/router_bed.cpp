#include "upnp/router_bed.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kalt::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* namePrefix = "kupnp-";
constexpr auto startLimit = std::chrono::seconds(20);
constexpr auto pollPause = std::chrono::milliseconds(50);
constexpr auto stopLimit = std::chrono::seconds(5);

// Starts `argv` with its standard input /dev/null and standard output
// and error to `output` (or /dev/null); -1 when it cannot be started.
pid_t spawnWith(const std::vector<std::string>& argv, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string errorPath = output.empty() ? "/dev/null" : output;
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

// Ends `pid` with SIGTERM, or SIGKILL when it does not end within stopLimit.
void stopProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + stopLimit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(pollPause);
    }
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

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + startLimit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pollPause);
    }
    return true;
}

}  // namespace

std::string RouterBed::unavailable() {
    if (geteuid() != 0) return "not root: network namespaces cannot be made";
    for (const char* tool : {"ip", "nft", "miniupnpd", "stund", "upnpc"}) {
        int status = 0;
        runCapture({"sh", "-c", std::string("command -v ") + tool}, status);
        if (status != 0) return std::string(tool) + " is not installed (tools/deps.sh test)";
    }
    int status = 0;
    const std::string probe = std::string(namePrefix) + "probe-" + std::to_string(getpid());
    runCapture({"ip", "netns", "add", probe}, status);
    if (status != 0) return "network namespaces cannot be made here (ip netns add failed)";
    runCapture({"ip", "netns", "del", probe}, status);
    return {};
}

void RouterBed::removeStale() { removeStaleNamespaces("ip", namePrefix); }

RouterBed::RouterBed(const Outside& outside) : outside_(outside) {
    removeStale();
    prefix_ = std::string(namePrefix) + std::to_string(getpid()) + "-";
    const std::string log = files_.pathOf("bed.log");
    try {
        for (const std::string& ns : {lan(), router(), wan()}) {
            run({"ip", "netns", "add", ns}, log);
            run({"ip", "-n", ns, "link", "set", "lo", "up"}, log);
        }
        run({"ip", "link", "add", "lan0", "netns", lan(), "type", "veth", "peer", "name", "inside0", "netns", router()},
            log);
        run({"ip", "link", "add", "outside0", "netns", router(), "type", "veth", "peer", "name", "wan0", "netns",
             wan()},
            log);
        const std::string wanPrefix = "/" + std::to_string(outside.prefix);
        run({"ip", "-n", lan(), "addr", "add", std::string(hostAddress) + "/24", "dev", "lan0"}, log);
        run({"ip", "-n", lan(), "link", "set", "lan0", "up"}, log);
        run({"ip", "-n", lan(), "route", "add", "default", "via", "192.0.2.1"}, log);
        run({"ip", "-n", router(), "addr", "add", "192.0.2.1/24", "dev", "inside0"}, log);
        run({"ip", "-n", router(), "link", "set", "inside0", "up"}, log);
        run({"ip", "-n", router(), "addr", "add", outside.router + wanPrefix, "dev", "outside0"}, log);
        run({"ip", "-n", router(), "link", "set", "outside0", "up"}, log);
        run({"ip", "-n", wan(), "addr", "add", outside.friendly + wanPrefix, "dev", "wan0"}, log);
        run({"ip", "-n", wan(), "addr", "add", outside.second + wanPrefix, "dev", "wan0"}, log);
        run({"ip", "-n", wan(), "link", "set", "wan0", "up"}, log);
        run({"ip", "netns", "exec", router(), "sysctl", "-qw", "net.ipv4.ip_forward=1"}, log);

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
        run({"ip", "netns", "exec", router(), "nft", "-f", files_.pathOf("router.nft")}, log);

        stun_ = spawnWith({"ip", "netns", "exec", wan(), "stund", "-h", outside.friendly, "-a", outside.second},
                          files_.pathOf("stund.log"));
        if (stun_ < 0) throw std::runtime_error("cannot start stund");
        const bool stunUp = waitFor([&] {
            int status = 0;
            return !runCapture({"ip", "netns", "exec", wan(), "ss", "-Hlun", "sport = :3478"}, status).empty();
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
        miniupnpd_ = spawnWith({"ip", "netns", "exec", router(), "miniupnpd", "-d", "-f",
                                files_.pathOf("miniupnpd.conf"), "-P", files_.pathOf("miniupnpd.pid")},
                               files_.pathOf("miniupnpd.log"));
        if (miniupnpd_ < 0) throw std::runtime_error("cannot start miniupnpd");
        if (!waitFor([&] { return miniupnpdLog().find("HTTP listening on port") != std::string::npos; }))
            throw std::runtime_error("miniupnpd never served: " + miniupnpdLog());
        if (miniupnpdLog().find("Port forwarding is now enabled") == std::string::npos)
            throw std::runtime_error("miniupnpd does not forward: " + miniupnpdLog());
    } catch (...) {
        removeAll();
        throw;
    }
}

RouterBed::~RouterBed() { removeAll(); }

void RouterBed::removeAll() {
    stopMiniupnpd();
    stopProcess(stun_);
    stun_ = -1;
    for (const std::string& ns : {lan(), router(), wan()}) removeNamespace("ip", ns);
}

void RouterBed::stopMiniupnpd() {
    stopProcess(miniupnpd_);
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
    return runCapture(
        {"ip", "netns", "exec", router(), "nft", "list", "chain", "inet", "miniupnpd", "prerouting_miniupnpd"}, status);
}

}  // namespace kalt::test
