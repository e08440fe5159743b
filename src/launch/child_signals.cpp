#include "launch/child_signals.h"

#include <signal.h>

namespace kalt {

void ignoreFileSizeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

int defaultChildSignals(posix_spawnattr_t& attributes) {
    sigset_t reset;
    short flags = 0;
    if (int err = posix_spawnattr_getsigdefault(&attributes, &reset); err != 0) return err;
    if (int err = posix_spawnattr_getflags(&attributes, &flags); err != 0) return err;
    if ((flags & POSIX_SPAWN_SETSIGDEF) == 0) sigemptyset(&reset);
    sigaddset(&reset, SIGXFSZ);
    if (int err = posix_spawnattr_setsigdefault(&attributes, &reset); err != 0) return err;
    return posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
}

void defaultSignalsInChild() noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace kalt
