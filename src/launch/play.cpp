// The emulator run on Unix: the program looked up as execvp would, the
// sockets of the port check and the host wait, the private settings and
// the emulator as a child process on the terminal.

#include "launch/play.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/files.h"
#include "launch/child_signals.h"
#include "launch/play_platform.h"

extern char** environ;

namespace kalt {

namespace {

constexpr const char* settingsName = "emulator.conf";

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string absolute(const std::string& path, const std::string& currentDirectory) {
    if (!path.empty() && path.front() == '/') return path;
    return currentDirectory + "/" + path;
}

// The paths execvp would try for `name`, in its order: a name holding '/'
// alone, any other in each directory of the search path.
std::vector<std::string> programCandidates(std::string_view name, const char* pathVariable) {
    if (name.empty()) return {};
    const std::string program(name);
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> candidates;
    std::string_view path = pathVariable != nullptr ? pathVariable : "/bin:/usr/bin";
    for (;;) {
        const std::size_t colon = path.find(':');
        const std::string_view entry = path.substr(0, colon);
        candidates.push_back((entry.empty() ? std::string(".") : std::string(entry)) + "/" + program);
        if (colon == std::string_view::npos) return candidates;
        path.remove_prefix(colon + 1);
    }
}

// What keeps the file at `path` (shown as `shown`) from being run, as the
// end of a sentence about it; nothing when it is an executable regular file
// or is not there at all.
std::optional<std::string> whyNotRunnable(const std::string& path, const std::string& shown) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return printable(shown) + ": " + std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) return printable(shown) + " is a directory";
    if (!S_ISREG(info.st_mode)) return printable(shown) + " is not a regular file";
    if (access(path.c_str(), X_OK) != 0) return printable(shown) + " is not executable";
    return std::nullopt;
}

std::string cannotRunText(const std::string& name, const std::string& why) {
    return "the emulator '" + printable(name) + "' cannot be run: " + why +
           "; name the emulator's program with --emulator CMD or KALT_EMULATOR";
}

// A socket closed on exec (the emulator must not inherit it), optionally
// non-blocking; -1 when it cannot be had. The flags are set apart from
// socket(), which takes them only on some systems.
int openSocket(int family, int type, int protocol, bool nonBlocking) {
    const int fd = socket(family, type, protocol);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 ||
        (nonBlocking && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The emulator's settings in a directory only this user can enter, removed
// again with everything in it when the object goes.
class PrivateSettings {
public:
    // Empty path() when it could not be made; `error` says why.
    PrivateSettings(const std::string& text, std::string& error) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
        std::string pattern = base + "/kaltstartbord-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "cannot make a private directory in " + printable(base) + " for the emulator's settings: " +
                    std::strerror(errno);
            return;
        }
        directory_ = pattern;
        const std::string path = directory_ + "/" + settingsName;
        const auto cannotWrite = [&](int err) {
            error = "cannot write the emulator's settings " + printable(path) + ": " + std::strerror(err);
        };
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            cannotWrite(errno);
            return;
        }
        path_ = path;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = write(fd, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                cannotWrite(written < 0 ? errno : ENOSPC);
                break;
            }
            done += static_cast<std::size_t>(written);
        }
        if (close(fd) != 0 && error.empty()) cannotWrite(errno);
    }
    ~PrivateSettings() {
        if (!path_.empty()) unlink(path_.c_str());
        if (!directory_.empty()) rmdir(directory_.c_str());
    }
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string directory_;
    std::string path_;
};

// Ctrl-C and Ctrl-\ reach the emulator (the whole foreground process group
// gets them) and leave this process alone while it waits; the previous
// actions come back when the object goes.
class KeyboardSignalsIgnored {
public:
    KeyboardSignalsIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &oldInterrupt_);
        sigaction(SIGQUIT, &ignore, &oldQuit_);
    }
    ~KeyboardSignalsIgnored() {
        sigaction(SIGINT, &oldInterrupt_, nullptr);
        sigaction(SIGQUIT, &oldQuit_, nullptr);
    }
    KeyboardSignalsIgnored(const KeyboardSignalsIgnored&) = delete;
    KeyboardSignalsIgnored& operator=(const KeyboardSignalsIgnored&) = delete;

private:
    struct sigaction oldInterrupt_ {};
    struct sigaction oldQuit_ {};
};

// How the emulator ended.
struct ChildEnd {
    int status = 0;  // as waitpid gives it
    int terminatedBy = 0;  // SIGTERM or SIGHUP sent to this process meanwhile, passed on to the emulator
};

// Starts the emulator with every signal at its default action and none
// blocked; 0 or the error number.
int spawnEmulator(pid_t& pid, const std::string& path, const std::string& name, const EmulatorDialect& dialect,
                  const std::string& settings) {
    posix_spawnattr_t attributes;
    if (int err = posix_spawnattr_init(&attributes); err != 0) return err;
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signo : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signo);
    sigset_t none;
    sigemptyset(&none);
    int err = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (err == 0) err = posix_spawnattr_setsigmask(&attributes, &none);
    if (err == 0) err = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (err == 0) err = defaultChildSignals(attributes);
    std::vector<std::string> arguments = emulatorArguments(dialect, settings);
    arguments.insert(arguments.begin(), name);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (err == 0) err = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return err;
}

// Runs the emulator and waits for its end. SIGTERM and SIGHUP sent to this
// process meanwhile are passed on to it (they are blocked and taken with
// sigwait, as is SIGCHLD, so no handler is needed).
int runEmulator(const std::string& path, const std::string& name, const EmulatorDialect& dialect,
                const std::string& settings, ChildEnd& end) {
    KeyboardSignalsIgnored keyboard;
    sigset_t waited;
    sigemptyset(&waited);
    for (int signo : {SIGCHLD, SIGTERM, SIGHUP}) sigaddset(&waited, signo);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &waited, &previous);

    pid_t pid = -1;
    const int err = spawnEmulator(pid, path, name, dialect, settings);
    while (err == 0) {
        const pid_t done = waitpid(pid, &end.status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            end.status = 0;
            break;
        }
        int signo = 0;
        if (sigwait(&waited, &signo) != 0) continue;
        if (signo == SIGTERM || signo == SIGHUP) {
            end.terminatedBy = signo;
            kill(pid, signo);
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return err;
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name, const char* pathVariable,
                                       const std::string& currentDirectory) {
    for (const std::string& candidate : programCandidates(name, pathVariable))
        if (isExecutableFile(candidate)) return absolute(candidate, currentDirectory);
    return std::nullopt;
}

std::string emulatorMissingText(const std::string& name) {
    return "the emulator '" + printable(name) + "' was not found; " +
           std::string(dialectOfProgramName(name).installHint) +
           " or name the emulator with --emulator CMD or KALT_EMULATOR";
}

std::string emulatorNotFoundText(std::string_view name, const char* pathVariable, const std::string& currentDirectory) {
    const std::string program(name);
    for (const std::string& candidate : programCandidates(name, pathVariable))
        if (auto why = whyNotRunnable(candidate, absolute(candidate, currentDirectory)))
            return cannotRunText(program, *why);
    return emulatorMissingText(program);
}

bool portIsFree(int port, bool udp) {
    FileDescriptor fd(openSocket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0, false));
    if (fd.get() < 0) return true;  // cannot tell; the emulator will say
    if (!udp) {
        // A connection of an earlier game still in TIME_WAIT does not hold
        // the port for the emulator, which sets this too.
        const int one = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    return udp || listen(fd.get(), 1) == 0;
}

bool connects(const addrinfo& address, std::chrono::milliseconds wait) {
    FileDescriptor fd(openSocket(address.ai_family, address.ai_socktype, address.ai_protocol, true));
    if (fd.get() < 0) return false;
    if (connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd watched{fd.get(), POLLOUT, 0};
    if (poll(&watched, 1, static_cast<int>(wait.count())) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

NetworkInUse::NetworkInUse() : started_(true) {}
NetworkInUse::~NetworkInUse() = default;

PlayEnd runEmulatorWithSettings(const std::string& emulatorPath, const std::string& name,
                                const EmulatorDialect& dialect, const std::string& settingsText) {
    std::string error;
    PrivateSettings settings(settingsText, error);
    if (!error.empty()) return playFailure(error);
    ChildEnd end;
    if (int err = runEmulator(emulatorPath, name, dialect, settings.path(), end); err != 0) {
        if (err == ENOENT) return playFailure(emulatorMissingText(name));
        // A file that passed the look-up but that the system will not run:
        // no program it knows (a text file without "#!"), or one on a file
        // system that runs nothing.
        if (err == ENOEXEC || err == EACCES)
            return playFailure(cannotRunText(name, printable(emulatorPath) + ": " + std::strerror(err)));
        return playFailure("cannot start the emulator '" + printable(name) + "': " + std::strerror(err));
    }
    if (end.terminatedBy != 0) return {playFailed, end.terminatedBy};
    if (WIFSIGNALED(end.status)) return {playFailed, WTERMSIG(end.status)};
    return {WIFEXITED(end.status) ? WEXITSTATUS(end.status) : playFailed, 0};
}

}  // namespace kalt
