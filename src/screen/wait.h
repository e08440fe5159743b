#pragma once
// The one wait of the terminal back end: until descriptors are readable or
// writable, a signal arrives or a deadline passes. Both the wait for keys
// and the wait for a full terminal to take output use it.
//
// Two forms behind the one call. poll() is the usual one; select() serves
// where poll() cannot wait on a terminal device (on macOS it reports
// POLLNVAL for one). The build decides: select() on macOS and when built
// with KALT_FORCE_SELECT (cmake -DKALT_FORCE_SELECT=ON), poll() elsewhere.
// Both forms wait without any timeout unless one is given, so an idle
// program never wakes.

#include <cstddef>
#include <span>

namespace kalt {

enum class WaitForm { poll, select };

// The form waitReady() uses in this build.
WaitForm builtWaitForm() noexcept;

// One descriptor to wait for.
struct Watch {
    int fd = -1;              // a negative descriptor is never ready
    bool forWriting = false;  // wait until writable; else until readable
    bool ready = false;       // set by the wait (also at end of file, hang-up or error)
};

// The most descriptors one wait watches.
inline constexpr std::size_t maxWatches = 4;

// Blocks until at least one watched descriptor is ready, a signal handler
// has run, or timeoutMs milliseconds have passed (negative: no timeout).
// Marks the ready watches, clears the others and returns how many are
// ready: 0 after the timeout or a signal. Returns -1 with errno set when the
// wait fails: EBADF for a descriptor that is not open, EINVAL for more than
// maxWatches watches or one that select() cannot hold (FD_SETSIZE and
// above). Allocates nothing and never throws, so the restore steps can use
// it too.
int waitReady(std::span<Watch> watches, int timeoutMs) noexcept;
int waitReady(std::span<Watch> watches, int timeoutMs, WaitForm form) noexcept;

}  // namespace kalt
