#pragma once
// What the emulator run asks of the system, in play.cpp on Unix and
// play_windows.cpp on Windows; the steps around these calls
// (play_common.cpp) are the same on both.

#include <chrono>
#include <string>

#include "launch/play.h"

namespace kalt {

using PlayClock = std::chrono::steady_clock;

// The exit status after a failure of the emulator run itself.
inline constexpr int playFailed = 1;

// The longest one connection attempt to a null-modem host may take.
inline constexpr std::chrono::milliseconds connectWait{1000};

// One line on standard error: "kaltstartbord: " and the message.
void reportPlayFailure(const std::string& message);

// What one attempt to reach a host found.
enum class Reach { accepted, notYet, failed };

// Resolves `host` (IPv4: the emulator speaks it) and tries a TCP
// connection to `port` on each of its addresses, none past `deadline` and
// none longer than connectWait; the connection made is closed at once.
// failed, with `error` set, when the name cannot be resolved; notYet when
// nobody accepted (or the name service asks to try again).
Reach tryToReach(const std::string& host, int port, PlayClock::time_point deadline, std::string& error);

// Writes `settingsText` into a private temporary directory, runs the
// emulator at `emulatorPath` (its name as given: `name`) on the terminal
// with -userconf -conf FILE, waits for it and removes the settings again.
// A failure is reported on standard error and gives exit status 1.
PlayEnd runEmulatorWithSettings(const std::string& emulatorPath, const std::string& name,
                                const std::string& settingsText);

}  // namespace kalt
