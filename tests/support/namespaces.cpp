#include "support/namespaces.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#if defined(__linux__)

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace kalt::test {

namespace {

// Where `ip netns add` keeps a namespace: a file named after it.
constexpr const char* namespaceDir = "/run/netns";

// `program` in one of the directories of PATH, followed by `moreDirs`
// (':' between); empty when it is in none.
std::string findProgram(const std::string& program, const std::string& moreDirs = "") {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    if (!moreDirs.empty()) dirs += ":" + moreDirs;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
        start = end + 1;
    }
    return "";
}

// Removes namespace `name`, after killing every program still in it.
void removeNamespace(const std::string& name) {
    const std::string ip = NetworkNamespaces::ipProgram();
    int status = 0;
    std::istringstream pids(runCapture({ip, "netns", "pids", name}, status));
    for (long pid; pids >> pid;)
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    runCapture({ip, "netns", "delete", name}, status);
}

// The pid in a namespace's name after `prefix` (and "probe-"), followed
// by '-' or the end; 0 when the name is not one of these.
long ownerOf(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0) return 0;
    std::string rest = name.substr(prefix.size());
    if (rest.rfind("probe-", 0) == 0) rest.erase(0, 6);
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || (digits < rest.size() && rest[digits] != '-')) return 0;
    return std::stol(rest.substr(0, digits));
}

// Removes the namespaces named after `prefix` whose process is gone.
void removeStaleNamespaces(const std::string& prefix) {
    int status = 0;
    std::istringstream list(runCapture({NetworkNamespaces::ipProgram(), "netns", "list"}, status));
    for (std::string line; std::getline(list, line);) {
        const std::string name = line.substr(0, line.find(' '));
        const long owner = ownerOf(name, prefix);
        if (owner > 0 && owner != ::getpid() && ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH)
            removeNamespace(name);
    }
}

// Starts the guard: a process of its own session that waits on a pipe.
// A byte from this process means the namespaces are gone already; the end
// of the pipe without one (this process died) makes it remove them. Only
// async-signal-safe calls between fork and exec: everything is prepared
// before.
int startGuard(const std::vector<std::string>& names, int& writeEnd) {
    const std::string ip = NetworkNamespaces::ipProgram();
    std::vector<std::vector<std::string>> commands;
    for (const std::string& name : names) commands.push_back({ip, "netns", "delete", name});
    std::vector<std::vector<char*>> argvs;
    for (auto& words : commands) {
        argvs.emplace_back();
        for (std::string& w : words) argvs.back().push_back(w.data());
        argvs.back().push_back(nullptr);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::setsid();  // not stopped by a Ctrl-C meant for the tests
        ::dup2(fds[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close_range(3, ~0U, 0);
        char byte = 0;
        ssize_t n;
        while ((n = ::read(0, &byte, 1)) < 0 && errno == EINTR) {}
        if (n == 1) ::_exit(0);
        for (auto& argv : argvs) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            int status;
            if (child > 0) ::waitpid(child, &status, 0);
        }
        ::_exit(0);
    }
    ::close(fds[0]);
    writeEnd = fds[1];
    return pid;
}

}  // namespace

std::string NetworkNamespaces::ipProgram() { return findProgram("ip", "/usr/sbin:/sbin:/usr/bin:/bin"); }

std::string NetworkNamespaces::unavailable(const std::string& prefix, const std::vector<std::string>& tools) {
    if (::geteuid() != 0)
        return "not root (uid " + std::to_string(::geteuid()) + "): network namespaces cannot be made";
    if (ipProgram().empty()) return "no `ip` program (iproute2) to make network namespaces with";
    for (const std::string& tool : tools)
        if (findProgram(tool).empty()) return tool + " is not installed (tools/deps.sh test)";
    int status = 0;
    const std::string probe = prefix + "probe-" + std::to_string(::getpid());
    const std::string said = runCaptureAll({ipProgram(), "netns", "add", probe}, status);
    if (status != 0) return "network namespaces cannot be made here (ip netns add failed: " + said + ")";
    runCapture({ipProgram(), "netns", "delete", probe}, status);
    return {};
}

NetworkNamespaces::NetworkNamespaces(const std::string& prefix, const std::vector<std::string>& suffixes)
    : base_(prefix + std::to_string(::getpid()) + "-") {
    removeStaleNamespaces(prefix);
    std::vector<std::string> all;
    for (const std::string& suffix : suffixes) all.push_back(name(suffix));
    guardPid_ = startGuard(all, guardFd_);
    try {
        for (const std::string& ns : all) {
            ip({"netns", "add", ns});
            names_.push_back(ns);
            ip({"-n", ns, "link", "set", "lo", "up"});
        }
    } catch (...) {
        removeAll();
        throw;
    }
}

NetworkNamespaces::~NetworkNamespaces() { removeAll(); }

void NetworkNamespaces::removeAll() {
    for (const std::string& ns : names_)
        if (::access((std::string(namespaceDir) + "/" + ns).c_str(), F_OK) == 0) removeNamespace(ns);
    names_.clear();
    const char done = 1;
    if (guardFd_ >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(guardFd_, &done, 1);
        ::close(guardFd_);
        guardFd_ = -1;
    }
    if (guardPid_ > 0) {
        int status;
        while (::waitpid(guardPid_, &status, 0) < 0 && errno == EINTR) {}
        guardPid_ = -1;
    }
}

void NetworkNamespaces::ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{ipProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int status = 0;
    const std::string output = runCaptureAll(argv, status);
    if (status == 0) return;
    std::string command = "ip";
    for (const std::string& a : arguments) command += " " + a;
    throw std::runtime_error(command + " failed: " + output);
}

std::vector<std::string> NetworkNamespaces::under(const std::string& name) {
    return {ipProgram(), "netns", "exec", name};
}

std::string NetworkNamespaces::run(const std::string& name, const std::vector<std::string>& command, int& status) {
    std::vector<std::string> argv = under(name);
    argv.insert(argv.end(), command.begin(), command.end());
    return runCaptureAll(argv, status);
}

std::string NetworkNamespaces::enter(const std::string& name) {
    const std::string path = std::string(namespaceDir) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    const std::string failure = entered ? "" : "setns " + path + ": " + std::strerror(errno);
    ::close(fd);
    return failure;
}

}  // namespace kalt::test

#else

namespace kalt::test {

namespace {
constexpr const char* notHere = "network namespaces are Linux's own; this system has none";
}

std::string NetworkNamespaces::ipProgram() { return ""; }
std::string NetworkNamespaces::unavailable(const std::string&, const std::vector<std::string>&) { return notHere; }
NetworkNamespaces::NetworkNamespaces(const std::string&, const std::vector<std::string>&) {
    throw std::runtime_error(notHere);
}
NetworkNamespaces::~NetworkNamespaces() = default;
void NetworkNamespaces::removeAll() {}
void NetworkNamespaces::ip(const std::vector<std::string>&) { throw std::runtime_error(notHere); }
std::vector<std::string> NetworkNamespaces::under(const std::string&) { return {}; }
std::string NetworkNamespaces::run(const std::string&, const std::vector<std::string>&, int& status) {
    status = -1;
    return notHere;
}
std::string NetworkNamespaces::enter(const std::string&) { return notHere; }

}  // namespace kalt::test

#endif
