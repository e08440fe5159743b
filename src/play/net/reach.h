#pragma once
// Reaching a host: one TCP connection attempt after another until the host
// listens or the time is up. The name service is the one of POSIX, which
// Winsock has too.

#include <chrono>
#include <string>

namespace kalt {

using PlayClock = std::chrono::steady_clock;

// The longest one connection attempt to a null-modem host may take.
inline constexpr std::chrono::milliseconds connectWait{1000};

// The pause between two tries of a joiner's wait for its host.
inline constexpr std::chrono::milliseconds retryPause{500};

// What one attempt to reach a host found.
enum class Reach { accepted, notYet, failed };

// Resolves `host` (IPv4: the emulator speaks it) and tries a TCP
// connection to `port` on each of its addresses, none past `deadline` and
// none longer than connectWait; the connection made is closed at once.
// failed, with `error` set, when the name cannot be resolved; notYet when
// nobody accepted (or the name service asks to try again).
Reach tryToReach(const std::string& host, int port, PlayClock::time_point deadline, std::string& error);

// Waits until `host` accepts a TCP connection on `port` or `seconds` pass,
// trying about twice a second. The connection made is closed at once.
// False with `error` set when the host never answered or its name cannot
// be resolved.
bool waitForListener(const std::string& host, int port, int seconds, std::string& error);

}  // namespace kalt
