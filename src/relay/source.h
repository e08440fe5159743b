#pragma once
// The source an address counts against in the relay's bounds: an IPv4
// address on its own, an IPv6 address by its /64 (one machine or one home
// network may hold a whole /64, and must not count as many sources).

#include <string>
#include <string_view>

struct sockaddr_storage;

namespace kalt::relay {

// "203.0.113.5" for 203.0.113.5 and for ::ffff:203.0.113.5;
// "2001:db8:1:2::/64" for any address of 2001:db8:1:2::/64.
std::string sourceOf(const sockaddr_storage& address);
// The same for an address in the relay's text form (wire/socket.h's
// addressText); text that is no address is its own source.
std::string sourceOf(std::string_view addressText);

}  // namespace kalt::relay
