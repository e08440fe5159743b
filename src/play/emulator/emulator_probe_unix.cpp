// The emulator's --version on Unix: the program started directly with
// posix_spawn in a process group of its own (so that a wrapper script and
// what it starts go together), standard input from /dev/null, its output
// read through a pipe within a deadline; whatever of the group is left
// then is killed.
//
// Being in a group of its own, the probe does not get what the terminal
// sends the foreground group (Ctrl-C, Ctrl-\), nor what is sent to this
// process alone. So SIGINT, SIGQUIT, SIGTERM and SIGHUP are held back
// while it runs and looked for between short slices of the wait: when one
// came, the group is killed and reaped, and only then does the signal take
// its course (ending this process as it would have without the probe).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/descriptor.h"
#include "play/emulator/child_spawn_unix.h"
#include "play/emulator/emulator_dialect.h"

namespace kalt {

namespace {

using Clock = std::chrono::steady_clock;

// The longest stretch of the wait without a look for an ending signal.
constexpr int sliceMilliseconds = 20;

// The milliseconds left until `deadline`, at least 0.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(0, left));
}

// The signals that end this process while the probe runs, held back from
// construction until the object goes, when the mask is as it was before
// and one that came meanwhile takes its course.
class HeldEndings {
public:
    HeldEndings() {
        sigemptyset(&held_);
        for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&held_, signo);
        sigprocmask(SIG_BLOCK, &held_, &previous_);
    }
    ~HeldEndings() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    HeldEndings(const HeldEndings&) = delete;
    HeldEndings& operator=(const HeldEndings&) = delete;

    // Whether one of them is pending and not ignored (an ignored one is
    // dropped when the mask is given back, and ends nothing).
    bool came() const {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) != 0) return false;
        for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
            if (sigismember(&pending, signo) != 1) continue;
            struct sigaction action {};
            if (sigaction(signo, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
            return true;
        }
        return false;
    }

private:
    sigset_t held_{};
    sigset_t previous_{};
};

// Starts `path --version` as described above, its output into `output`
// (the pipe's write end); 0 or the error number.
int spawnVersion(pid_t& pid, const std::string& path, int output) {
    return spawnChild(pid, path, {path, "--version"}, ChildStart{true, output, true});
}

// Reads what comes through `fd` until its end, the limit, the deadline or
// an ending signal.
std::string readUntil(int fd, Clock::time_point deadline, const HeldEndings& endings) {
    std::string output;
    char buffer[512];
    while (output.size() < versionOutputLimit && !endings.came()) {
        pollfd watched{fd, POLLIN, 0};
        const int left = millisecondsLeft(deadline);
        const int ready = poll(&watched, 1, std::min(left, sliceMilliseconds));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && left > 0) continue;
        if (ready <= 0) break;
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, versionOutputLimit - output.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return output;
}

// Waits until the child has ended, the deadline has passed or an ending
// signal came, leaving it unreaped (so its process group cannot be taken
// by another meanwhile); whether it ended.
bool waitForEnd(pid_t pid, Clock::time_point deadline, const HeldEndings& endings) {
    while (!endings.came()) {
        siginfo_t info{};
        const int result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 || info.si_pid == pid) return result == 0;
        const int left = millisecondsLeft(deadline);
        if (left == 0) return false;
        poll(nullptr, 0, std::min(left, sliceMilliseconds));
    }
    return false;
}

}  // namespace

VersionAnswer emulatorVersionOutput(const std::string& emulatorPath, int waitMilliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    VersionAnswer answer;
    int ends[2];
    if (pipe(ends) != 0) {
        answer.startError = std::strerror(errno);
        return answer;
    }
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    // Neither end goes to the child as it is: it gets copies as 1 and 2.
    fcntl(readEnd.get(), F_SETFD, FD_CLOEXEC);
    fcntl(writeEnd.get(), F_SETFD, FD_CLOEXEC);
    const HeldEndings endings;
    pid_t pid = -1;
    if (const int err = spawnVersion(pid, emulatorPath, writeEnd.get()); err != 0) {
        answer.startError = std::strerror(err);
        return answer;
    }
    writeEnd.close();
    answer.output = readUntil(readEnd.get(), deadline, endings);
    readEnd.close();
    answer.ended = waitForEnd(pid, deadline, endings);
    kill(-pid, SIGKILL);  // what is left of its group; the child itself when it did not end
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Cut short by a signal, what came counts for nothing; the signal
    // takes its course as `endings` goes (or stays pending when it was
    // held back before).
    if (endings.came()) {
        answer.output.clear();
        answer.interrupted = true;
    }
    return answer;
}

}  // namespace kalt
