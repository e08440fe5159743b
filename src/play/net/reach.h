#pragma once
// Reaching a host over TCP: one connection attempt to each of its
// addresses, none longer than connectWait nor past the caller's deadline.

#include <chrono>
#include <optional>
#include <string>

#include "play/net/resolver.h"

namespace kalt {

using PlayClock = std::chrono::steady_clock;

// The longest one connection attempt to a host may take.
inline constexpr std::chrono::milliseconds connectWait{1000};

// The pause between two tries of a joiner's wait for its host.
inline constexpr std::chrono::milliseconds retryPause{500};

// What one attempt to reach a host found.
enum class Reach {
    accepted,
    notYet,  // nobody accepted
    nameNotYet,  // the name service asks to try again (Lookup::tryLater)
    failed,  // the name cannot be found
};

// What a look-up of a host's addresses means for reaching it: std::nullopt
// when they were found; nameNotYet or failed, with `error` set to
// HostAddresses::why(), when not.
std::optional<Reach> lookupFailure(const HostAddresses& addresses, std::string& error);

// Looks `host` up with `resolve` (IPv4: the emulator speaks it) and tries a
// TCP connection to `port` on each of its addresses, none past `deadline`
// and none longer than connectWait; the connection made is closed at once.
// failed sets `error` to HostAddresses::why(), nameNotYet sets it to the
// name service's reason.
Reach tryToReach(const std::string& host, int port, PlayClock::time_point deadline, std::string& error,
                 const Resolver& resolve = systemResolver());

}  // namespace kalt
