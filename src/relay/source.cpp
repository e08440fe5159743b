/*
 * Turns an address, binary or text, into the string its connections are counted under. Both
 * overloads end in the same two helpers, so the two forms of one address give equal strings.
 */
#include "relay/source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace kalt::relay {
namespace {

std::string ipv4Text(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string ipv6Source(const in6_addr& address) {
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4{};
        // The IPv4 address is the last 4 of the 16 bytes, already in network order.
        std::memcpy(&v4, address.s6_addr + 12, 4);
        return ipv4Text(v4);
    }
    // The lower 8 bytes stay zero, so addresses that share the first 8 yield one text.
    in6_addr prefix{};
    std::memcpy(prefix.s6_addr, address.s6_addr, 8);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &prefix, text, sizeof text);
    return std::string(text) + "/64";
}

}  // namespace

std::string sourceOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ipv4Text(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    if (address.ss_family == AF_INET6) return ipv6Source(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    return "?";
}

std::string sourceOf(std::string_view addressText) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(addressText);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return ipv4Text(v4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return ipv6Source(v6);
    return text;
}

}  // namespace kalt::relay
