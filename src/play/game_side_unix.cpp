#include <pthread.h>
#include <signal.h>

#include "play/game_side_thread.h"

namespace kalt {

std::thread threadBesideEmulator(std::function<void()> work) {
    // The bridge's thread takes no signal: they stay with the thread that
    // waits for the emulator, which passes them on or ends by them.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread thread(std::move(work));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}

}  // namespace kalt
