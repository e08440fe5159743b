#pragma once
// What the emulator run asks of the system, in play.cpp on Unix and
// play_windows.cpp on Windows; the steps around these calls
// (play_common.cpp) are the same on both.

#include <chrono>
#include <functional>
#include <string>

#include "launch/play.h"

struct addrinfo;

namespace kalt {

using PlayClock = std::chrono::steady_clock;

// The longest one connection attempt to a null-modem host may take.
inline constexpr std::chrono::milliseconds connectWait{1000};

// The pause between two tries of a joiner's wait for its host.
inline constexpr std::chrono::milliseconds retryPause{500};

// The exit status after a failure of the emulator run itself.
inline constexpr int playFailed = 1;

// One line on standard error, "kaltstartbord: " and the message; then the
// end with exit status 1.
PlayEnd playFailure(const std::string& message);

// What one attempt to reach a host found.
enum class Reach { accepted, notYet, failed };

// Resolves `host` (IPv4: the emulator speaks it) and tries a TCP
// connection to `port` on each of its addresses, none past `deadline` and
// none longer than connectWait; the connection made is closed at once.
// failed, with `error` set, when the name cannot be resolved; notYet when
// nobody accepted (or the name service asks to try again).
Reach tryToReach(const std::string& host, int port, PlayClock::time_point deadline, std::string& error);

// The system's sockets usable while the object lives (Winsock started on
// Windows; nothing to do on Unix).
class NetworkInUse {
public:
    NetworkInUse();
    ~NetworkInUse();
    NetworkInUse(const NetworkInUse&) = delete;
    NetworkInUse& operator=(const NetworkInUse&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};

// One TCP connection attempt to `address` (a getaddrinfo result) of at
// most `wait`, closed at once; true when it was accepted.
bool connects(const addrinfo& address, std::chrono::milliseconds wait);

// The emulator's settings text for a private directory at `directory`
// (as the emulator mounts it: a mountable path, see isMountable).
using SettingsFor = std::function<std::string(const std::string& directory)>;

// Makes a private temporary directory whose path the emulator can mount,
// writes `script` into it as scriptCopyName and settingsFor(its path) as
// the settings file, runs the emulator at `emulatorPath` (its name as
// given: `name`) on the terminal with the dialect's arguments around FILE
// (emulatorArguments), waits for it and removes the directory again. A
// failure is reported on standard error and gives exit status 1.
PlayEnd runEmulatorWithSettings(const std::string& emulatorPath, const std::string& name,
                                const EmulatorDialect& dialect, const std::string& script,
                                const SettingsFor& settingsFor);

}  // namespace kalt
