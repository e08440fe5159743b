#pragma once
// How this system starts a child process (an emulator, its --version
// probe), written once for both: posix_spawn with the program's arguments
// and this process's environment, every signal at its default action and
// none blocked, and the child's standard streams as asked (spawnChild).
// An ignored signal stays ignored across exec, so every way of starting a
// child must reset them: posix_spawn with childSignalsAtDefault() (or
// defaultChildSignals()) on its attributes, or defaultSignalsInChild()
// between fork and exec. Unix only (child_spawn_unix.cpp).

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kalt {

// What a child started by spawnChild gets besides its signals.
struct ChildStart {
    bool inputFromNull = false;  // standard input from /dev/null; otherwise this process's own
    int output = -1;  // standard output and error into this descriptor; this process's own when -1
    bool ownGroup = false;  // in a process group of its own (a group whose id is the child's)
};

// Starts the program at `path` with `arguments` (the first is the child's
// argv[0]) as `start` says, its signals as childSignalsAtDefault sets
// them; the child's id into `pid`. 0 or the error number of the failing
// call (posix_spawn's own: ENOENT, ENOEXEC, EACCES, ...).
int spawnChild(pid_t& pid, const std::string& path, std::vector<std::string> arguments, const ChildStart& start);

// Adds the signals the system ignores for the whole run
// (ignoreFileSizeSignal) to the attributes' set of signals reset to their
// default (POSIX_SPAWN_SETSIGDEF), keeping the flags and signals already
// set there. Returns 0 or the error number of the failing posix_spawnattr
// call.
int defaultChildSignals(posix_spawnattr_t& attributes);

// The same in a child after fork, before exec; async-signal-safe.
void defaultSignalsInChild() noexcept;

// The child's signals as a program started from a shell has them: SIGINT,
// SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD and the ones ignored for the
// whole run at their default actions, and an empty signal mask, whatever
// this process has set or blocked; `moreFlags` are set with them (such as
// POSIX_SPAWN_SETPGROUP). 0 or the error number.
int childSignalsAtDefault(posix_spawnattr_t& attributes, short moreFlags = 0);

}  // namespace kalt
