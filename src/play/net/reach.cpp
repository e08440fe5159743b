/*
 * Turns a name look-up and a series of TCP attempts into one Reach value: a failed look-up ends
 * the try before any connection, otherwise the first address to accept decides.
 */
#include "play/net/reach.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>

#include "wire/socket.h"

namespace kalt {

using std::chrono::milliseconds;

std::optional<Reach> lookupFailure(const HostAddresses& addresses, std::string& error) {
    switch (addresses.lookup()) {
    case Lookup::found:
        return std::nullopt;
    case Lookup::tryLater:
        error = addresses.why();
        return Reach::nameNotYet;
    case Lookup::notFound:
        break;
    }
    error = addresses.why();
    return Reach::failed;
}

Reach tryToReach(const std::string& host, int port, PlayClock::time_point deadline, std::string& error,
                 const Resolver& resolve) {
    const net::NetworkInUse network;
    const HostAddresses addresses(resolve, host, port, false);
    if (const std::optional<Reach> failure = lookupFailure(addresses, error)) return *failure;
    for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
        // Taken anew for each address, since all share one deadline: 300 ms left gives a wait of
        // 300 ms, 5 s left gives connectWait's 1000 ms, and a spent deadline still gives 1 ms.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - PlayClock::now());
        if (net::connects(*a, std::max(milliseconds(1), std::min(connectWait, left)))) return Reach::accepted;
    }
    return Reach::notYet;
}

}  // namespace kalt
