#pragma once
// Signals the system ignores for the whole run (Unix in
// child_signals_unix.cpp; Windows has no such signals, and
// child_signals_windows.cpp does nothing). How a child process gets their
// default actions back is in child_spawn_unix.h.

namespace kalt {

// SIGXFSZ is ignored: a write past the file-size limit (ulimit -f) then
// fails with EFBIG and takes the clean-up of writeScript (error 61, no half
// command left) instead of killing the program with the terminal still raw.
// main() calls this first thing.
void ignoreFileSizeSignal();

}  // namespace kalt
