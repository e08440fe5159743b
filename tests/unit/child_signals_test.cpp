// The signals the system ignores for itself, and a child process that gets
// their default actions back.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "file_support.h"
#include "launch/child_signals.h"

extern char** environ;

using namespace kalt;
using namespace kalt::test;

namespace {

// Whether the process's SigIgn mask (from /proc/<pid>/status) holds `signo`.
bool ignoredIn(const std::string& status, int signo) {
    const std::size_t at = status.find("SigIgn:");
    if (at == std::string::npos) std::abort();
    const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
    return (mask >> (signo - 1) & 1) != 0;
}

// /proc/self/status as a child started in this state reads it: by
// posix_spawn with or without defaultChildSignals, or by fork and exec with
// or without defaultSignalsInChild.
std::string childStatus(bool spawn, bool reset) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    char cat[] = "cat";
    char file[] = "/proc/self/status";
    char* argv[] = {cat, file, nullptr};
    pid_t pid = -1;
    if (spawn) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (reset && defaultChildSignals(attributes) != 0) std::abort();
        if (posix_spawnp(&pid, "cat", &actions, &attributes, argv, environ) != 0) std::abort();
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    } else {
        pid = fork();
        if (pid == 0) {
            if (reset) defaultSignalsInChild();
            dup2(fds[1], 1);
            execvp("cat", argv);
            _exit(127);
        }
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

}  // namespace

TEST(ChildSignals, TheFileSizeSignalIsIgnoredHereAndDefaultInAChild) {
    const Outcome o = inChild(As::self, [] {
        ignoreFileSizeSignal();
        struct sigaction now {};
        sigaction(SIGXFSZ, nullptr, &now);
        if (now.sa_handler != SIG_IGN) throw FatalError(1, Place::memory);
        for (bool spawn : {true, false}) {
            if (!ignoredIn(childStatus(spawn, false), SIGXFSZ)) throw FatalError(2, Place::memory);
            if (ignoredIn(childStatus(spawn, true), SIGXFSZ)) throw FatalError(spawn ? 3 : 4, Place::memory);
        }
    });
    EXPECT_EQ(o, Outcome{}) << "1: not ignored, 2: the check sees nothing, 3: spawn, 4: fork and exec";
}
