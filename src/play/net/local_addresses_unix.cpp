// This machine's IPv4 addresses on Unix, from getifaddrs.

#include "play/net/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kalt {

// Walks the system's linked list once and copies each match into strings, so nothing returned
// points into the list once it is freed.
std::vector<LocalAddress> localAddresses() {
    std::vector<LocalAddress> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // The null test has to come first: getifaddrs may list an interface without an address,
        // and the family is read through that pointer.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        found.push_back({i->ifa_name != nullptr ? i->ifa_name : "", text});
    }
    freeifaddrs(list);
    return found;
}

}  // namespace kalt
