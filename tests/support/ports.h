#pragma once
// Ports for the network tests. A test port is one the system never hands
// out on its own: outside its range of ephemeral ports (the ones bind() to
// port 0 and every outgoing connection take), where any other program on
// the machine may take a port the moment a test has let it go again. A
// port from outside that range stays free until someone asks for it by its
// number.

namespace kalt::test {

// The first and last port of the system's ephemeral range in this thread's
// network: Linux's ip_local_port_range, else the IANA dynamic ports
// 49152-65535 (the BSDs' and macOS's default).
struct PortRange {
    int first = 0;
    int last = 0;
};
PortRange ephemeralPorts();

// Whether `port` is one for tests: from 10000 on, outside `ephemeral` and
// not one of the system's reserved ports (Linux's ip_local_reserved_ports,
// kept for programs that ask for them by number).
bool isTestPort(int port, const PortRange& ephemeral);

// Binds the socket `fd` (of this thread's network, AF_INET) to a test port
// on INADDR_ANY, from a random start so that test programs running at the
// same time seldom meet (to the system's choice where it hands out every
// port); the port, or 0 when none would bind.
int bindTestPort(int fd);

// A test port that neither TCP nor UDP uses in this thread's network right
// now; 0 when none was found.
int freeTestPort();

// Whether something in this thread's network listens on `port` (TCP) or
// is bound to it (UDP). On Linux read from the thread's own network tables,
// without touching the port; elsewhere by a bind to it, which for its
// moment keeps the port from anyone else.
bool portInUse(int port, bool udp);

}  // namespace kalt::test
