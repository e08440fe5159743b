#pragma once
// This machine's IPv4 addresses, from the system: getifaddrs on Unix,
// GetAdaptersAddresses on Windows.

#include <vector>

#include "launch/host_panel.h"

namespace kalt {

// The IPv4 addresses of the interfaces that are up, in the system's order,
// loopback included; empty when the system cannot tell.
std::vector<LocalAddress> localAddresses();

}  // namespace kalt
