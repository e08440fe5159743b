/*
 * Looks a host name up through a replaceable name service and keeps the list of IPv4 addresses
 * until the object goes, freeing it only when the look-up gave one.
 */
#include "play/net/resolver.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include "base/failure.h"

namespace kalt {

Resolver systemResolver() {
    return [](const char* host, const char* service, const addrinfo* hints, addrinfo** found) {
        return getaddrinfo(host, service, hints, found);
    };
}

HostAddresses::HostAddresses(const Resolver& resolve, const std::string& host, int port, bool udp) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    const int resolved = resolve(host.c_str(), std::to_string(port).c_str(), &hints, &found_);
    if (resolved == 0 && found_ != nullptr) {
        lookup_ = Lookup::found;
        return;
    }
    // After a failure the list is not the caller's to free.
    found_ = nullptr;
    // Success with an empty list is told as EAI_NONAME, so found always comes with at least one
    // address. lookup_ starts as notFound and stays so unless set here.
    const int reason = resolved == 0 ? EAI_NONAME : resolved;
    if (reason == EAI_AGAIN) {
        lookup_ = Lookup::tryLater;
        why_ = gai_strerror(reason);
        return;
    }
    why_ = "cannot find the host '" + printable(host) + "': " + gai_strerror(reason);
}

HostAddresses::~HostAddresses() {
    if (found_ != nullptr) freeaddrinfo(found_);
}

}  // namespace kalt
