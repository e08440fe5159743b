#include "play/game_side_thread.h"

namespace kalt {

// No signals to keep off the thread: Ctrl+C reaches the console's handler
// (play/emulator/emulator_run_windows.cpp).
std::thread threadBesideEmulator(std::function<void()> work) { return std::thread(std::move(work)); }

}  // namespace kalt
