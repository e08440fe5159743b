#pragma once
// This machine's IPv4 addresses, from the system: getifaddrs on Unix,
// GetAdaptersAddresses on Windows.

#include <string>
#include <vector>

namespace kalt {

// One IPv4 address of this machine and the interface that has it, as the
// system names them (the name is outside input).
struct LocalAddress {
    std::string interfaceName;
    std::string address;  // dotted quad
    bool operator==(const LocalAddress&) const = default;
};

// The IPv4 addresses of the interfaces that are up, in the system's order,
// loopback included; empty when the system cannot tell.
std::vector<LocalAddress> localAddresses();

}  // namespace kalt
