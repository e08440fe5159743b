#pragma once
// How a child process this system starts (an emulator, its --version
// probe) gets every signal at its default action and none blocked. An
// ignored signal stays ignored across exec, so every way of starting a
// child must reset them: posix_spawn with childSignalsAtDefault() (or
// defaultChildSignals()) on its attributes, or defaultSignalsInChild()
// between fork and exec. Unix only.

#include <spawn.h>

namespace kalt {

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
