// The emulator's --version on Unix: the program started directly with
// posix_spawn in a process group of its own (so that a wrapper script and
// what it starts go together), standard input from /dev/null, its output
// read through a pipe within a deadline; whatever of the group is left
// then is killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/file_descriptor.h"
#include "play/emulator/child_spawn_unix.h"
#include "play/emulator/emulator_dialect.h"

extern char** environ;

namespace kalt {

namespace {

using Clock = std::chrono::steady_clock;

// The milliseconds left until `deadline`, at least 0.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(0, left));
}

// Starts `path --version` as described above, its output into `output`
// (the pipe's write end), every signal at its default action and none
// blocked; 0 or the error number.
int spawnVersion(pid_t& pid, const std::string& path, int output) {
    posix_spawn_file_actions_t actions;
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) return err;
    posix_spawnattr_t attributes;
    if (int err = posix_spawnattr_init(&attributes); err != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return err;
    }
    int err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, output, 1);
    if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, output, 2);
    if (err == 0) err = posix_spawnattr_setpgroup(&attributes, 0);
    if (err == 0) err = childSignalsAtDefault(attributes, POSIX_SPAWN_SETPGROUP);
    std::string arguments[] = {path, "--version"};
    char* argv[] = {arguments[0].data(), arguments[1].data(), nullptr};
    if (err == 0) err = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

// Reads what comes through `fd` until its end, the limit or the deadline.
std::string readUntil(int fd, Clock::time_point deadline) {
    std::string output;
    char buffer[512];
    while (output.size() < versionOutputLimit) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = poll(&watched, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, versionOutputLimit - output.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return output;
}

// Waits until the child has ended or the deadline has passed, leaving it
// unreaped (so its process group cannot be taken by another meanwhile);
// whether it ended.
bool waitForEnd(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        siginfo_t info{};
        const int result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 || info.si_pid == pid) return result == 0;
        const int left = millisecondsLeft(deadline);
        if (left == 0) return false;
        poll(nullptr, 0, std::min(left, 20));
    }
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
    pid_t pid = -1;
    if (const int err = spawnVersion(pid, emulatorPath, writeEnd.get()); err != 0) {
        answer.startError = std::strerror(err);
        return answer;
    }
    writeEnd.close();
    answer.output = readUntil(readEnd.get(), deadline);
    readEnd.close();
    answer.ended = waitForEnd(pid, deadline);
    kill(-pid, SIGKILL);  // what is left of its group; the child itself when it did not end
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return answer;
}

}  // namespace kalt
