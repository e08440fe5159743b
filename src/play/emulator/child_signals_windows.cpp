#include "play/emulator/child_signals.h"

namespace kalt {

// Windows has no such signals: nothing to ignore, nothing to hand back.
void ignoreFileSizeSignal() {}

}  // namespace kalt
