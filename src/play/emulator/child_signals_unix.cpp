/*
 * Sets the process-wide action of SIGXFSZ to ignore, through sigaction with an empty handler mask.
 */
#include "play/emulator/child_signals.h"

#include <signal.h>

namespace kalt {

void ignoreFileSizeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace kalt
