#include "play/emulator/child_signals.h"
#include "play/emulator/child_spawn_unix.h"

#include <signal.h>

#include <initializer_list>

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

int childSignalsAtDefault(posix_spawnattr_t& attributes, short moreFlags) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signo : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signo);
    sigset_t none;
    sigemptyset(&none);
    int err = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (err == 0) err = posix_spawnattr_setsigmask(&attributes, &none);
    if (err == 0)
        err = posix_spawnattr_setflags(&attributes,
                                       static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | moreFlags));
    if (err == 0) err = defaultChildSignals(attributes);
    return err;
}

}  // namespace kalt
