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

Reach tryToReach(const std::string& host, int port, PlayClock::time_point deadline, std::string& error,
                 const Resolver& resolve) {
    const net::NetworkInUse network;
    const HostAddresses addresses(resolve, host, port, false);
    switch (addresses.lookup()) {
    case Lookup::found:
        break;
    case Lookup::tryLater:
        error = addresses.why();
        return Reach::nameNotYet;
    case Lookup::notFound:
        error = addresses.why();
        return Reach::failed;
    }
    for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - PlayClock::now());
        if (net::connects(*a, std::max(milliseconds(1), std::min(connectWait, left)))) return Reach::accepted;
    }
    return Reach::notYet;
}

}  // namespace kalt
