#pragma once
// The thread of what runs beside the emulator (the modem's bridge): on
// Unix it takes no signal (game_side_unix.cpp), on Windows it is a plain
// thread (game_side_windows.cpp).

#include <functional>
#include <thread>

namespace kalt {

std::thread threadBesideEmulator(std::function<void()> work);

}  // namespace kalt
