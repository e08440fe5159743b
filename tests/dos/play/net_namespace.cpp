#include "dos/play/net_namespace.h"

// Network namespaces are Linux's own; elsewhere there is only the reason
// why the tests between two of them are skipped.
#if defined(__linux__)

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/namespaces.h"

namespace kalt::test {

namespace {

// Where `ip netns add` keeps a namespace: a file named after it.
constexpr const char* namespaceDir = "/run/netns";
constexpr std::string_view namePrefix = "kalt-e2e-";

// The `ip` program, from PATH or the system's own directories; empty when
// there is none.
std::string ipProgram() {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && ::access((dir + "/ip").c_str(), X_OK) == 0) return dir + "/ip";
        start = end + 1;
    }
    return "";
}

// Runs `ip` with `arguments` (no shell between); what it says, standard
// output and error together, and whether it succeeded.
bool runIp(const std::vector<std::string>& arguments, std::string& output) {
    std::vector<std::string> argv{ipProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int status = 0;
    output = runCaptureAll(argv, status);
    return status == 0;
}

void require(const std::vector<std::string>& arguments) {
    std::string output;
    if (runIp(arguments, output)) return;
    std::string command = "ip";
    for (const std::string& a : arguments) command += " " + a;
    throw std::runtime_error(command + ": " + output);
}

// Starts the guard: a process of its own session that waits on a pipe.
// A byte from this process means the namespaces are gone already; the end
// of the pipe without one (this process died) makes it remove them. Only
// async-signal-safe calls between fork and exec: everything is prepared
// before.
int startGuard(const std::vector<std::string>& names, int& writeEnd) {
    const std::string ip = ipProgram();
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

std::string NamespacePair::unavailable() {
    if (::geteuid() != 0) return "network namespaces need root, and this runs as uid " + std::to_string(::geteuid());
    if (ipProgram().empty()) return "no `ip` program (iproute2) to make network namespaces with";
    return "";
}

NamespacePair::NamespacePair() {
    const std::string base = std::string(namePrefix) + std::to_string(::getpid());
    names_ = {base + "-a", base + "-b"};
    removeStaleNamespaces(ipProgram(), std::string(namePrefix));
    guardPid_ = startGuard(names_, guardFd_);
    try {
        for (const std::string& name : names_) require({"netns", "add", name});
        require({"-n", names_[0], "link", "add", "kalt0", "type", "veth", "peer", "name", "kalt1", "netns", names_[1]});
        for (int side = 0; side < 2; ++side) {
            const std::string link = "kalt" + std::to_string(side);
            require({"-n", names_[side], "addr", "add", addresses_[side] + "/24", "dev", link});
            require({"-n", names_[side], "link", "set", link, "up"});
            require({"-n", names_[side], "link", "set", "lo", "up"});
        }
    } catch (...) {
        removeAll();
        throw;
    }
}

NamespacePair::~NamespacePair() { removeAll(); }

void NamespacePair::removeAll() {
    // Removing one end of the veth pair with its namespace removes both.
    for (const std::string& name : names_)
        if (::access((std::string(namespaceDir) + "/" + name).c_str(), F_OK) == 0) removeNamespace(ipProgram(), name);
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

std::vector<std::string> NamespacePair::under(int side) const { return {ipProgram(), "netns", "exec", name(side)}; }

std::string NamespacePair::enter(const std::string& name) {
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

std::string NamespacePair::unavailable() { return notHere; }
NamespacePair::NamespacePair() { throw std::runtime_error(notHere); }
NamespacePair::~NamespacePair() = default;
void NamespacePair::removeAll() {}
std::vector<std::string> NamespacePair::under(int) const { return {}; }
std::string NamespacePair::enter(const std::string&) { return notHere; }

}  // namespace kalt::test

#endif
