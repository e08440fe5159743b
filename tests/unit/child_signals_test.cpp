// The signals the system ignores for itself, and a child process that gets
// their default actions back.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "file_support.h"
#include "play/emulator/child_signals.h"
#include "play/emulator/child_spawn_unix.h"

extern char** environ;

using namespace kalt;
using namespace kalt::test;

namespace {

// How a child started in this state takes SIGXFSZ: a shell that sends it
// to itself lives on only if the signal is ignored (a shell keeps the
// signals that were ignored when it started ignored). Started by
// posix_spawn with or without defaultChildSignals, or by fork and exec with
// or without defaultSignalsInChild.
enum class Taken { ignored, killed, otherwise };

Taken childTakes(bool spawn, bool reset) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    char sh[] = "sh";
    char option[] = "-c";
    char script[] = "kill -s XFSZ $$ && echo ignored";
    char* argv[] = {sh, option, script, nullptr};
    pid_t pid = -1;
    if (spawn) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (reset && defaultChildSignals(attributes) != 0) std::abort();
        if (posix_spawnp(&pid, "sh", &actions, &attributes, argv, environ) != 0) std::abort();
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    } else {
        pid = fork();
        if (pid == 0) {
            if (reset) defaultSignalsInChild();
            dup2(fds[1], 1);
            execvp("sh", argv);
            _exit(127);
        }
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) std::abort();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && text == "ignored\n") return Taken::ignored;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ && text.empty()) return Taken::killed;
    return Taken::otherwise;
}

}  // namespace

TEST(ChildSignals, TheFileSizeSignalIsIgnoredHereAndDefaultInAChild) {
    const Outcome o = inChild(As::self, [] {
        ignoreFileSizeSignal();
        struct sigaction now {};
        sigaction(SIGXFSZ, nullptr, &now);
        if (now.sa_handler != SIG_IGN) throw FatalError(1, Place::memory);
        // No core file from the children that the signal kills.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        for (bool spawn : {true, false}) {
            if (childTakes(spawn, false) != Taken::ignored) throw FatalError(2, Place::memory);
            if (childTakes(spawn, true) != Taken::killed) throw FatalError(spawn ? 3 : 4, Place::memory);
        }
    });
    EXPECT_EQ(o, Outcome{}) << "1: not ignored, 2: the check sees nothing, 3: spawn, 4: fork and exec";
}
