#pragma once
// Signals the system ignores for the whole run, and how a child process it
// starts (an emulator) gets their default actions back. An ignored signal
// stays ignored across exec, so every way of starting a child must reset
// them: posix_spawn with defaultChildSignals() on its attributes, or
// defaultSignalsInChild() between fork and exec.

#ifdef _WIN32
namespace kalt {
// Windows has no such signals: nothing to ignore, nothing to hand back.
inline void ignoreFileSizeSignal() {}
}  // namespace kalt
#else

#include <spawn.h>

namespace kalt {

// SIGXFSZ is ignored: a write past the file-size limit (ulimit -f) then
// fails with EFBIG and takes the clean-up of writeScript (error 61, no half
// command left) instead of killing the program with the terminal still raw.
// main() calls this first thing.
void ignoreFileSizeSignal();

// Adds the signals ignored above to the attributes' set of signals reset to
// their default (POSIX_SPAWN_SETSIGDEF), keeping the flags and signals
// already set there.
// Returns 0 or the error number of the failing posix_spawnattr call.
int defaultChildSignals(posix_spawnattr_t& attributes);

// The same in a child after fork, before exec; async-signal-safe.
void defaultSignalsInChild() noexcept;

}  // namespace kalt
#endif  // _WIN32
