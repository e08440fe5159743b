// The network tests' ports (support/ports.h): outside the system's
// ephemeral range, free when given, and seen in use without being touched.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/bound_socket.h"
#include "support/ports.h"

namespace kalt::test {
namespace {

TEST(TestPorts, TestPortsLieOutsideTheEphemeralRangeAndTheReservedOnes) {
    const PortRange ephemeral{32768, 60999};
    struct Case {
        int port;
        bool test;
    };
    const Case cases[] = {{9999, false},  {10000, true}, {32767, true}, {32768, false}, {45000, false},
                          {60999, false}, {61000, true}, {65535, true}, {65536, false}, {0, false}};
    for (const Case& c : cases) EXPECT_EQ(isTestPort(c.port, ephemeral), c.test) << c.port;
    const PortRange system = ephemeralPorts();
    EXPECT_LE(system.first, system.last);
    EXPECT_FALSE(isTestPort(system.first, system));
    EXPECT_FALSE(isTestPort(system.last, system));
}

// Each protocol: the port given is a test port and free for both, a bound
// socket holds one, seen as in use for its own protocol, and not in use
// once it is closed.
TEST(TestPorts, AFreePortIsATestPortAndABoundOneIsSeenInUseUntilItIsClosed) {
    const int port = freeTestPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(isTestPort(port, ephemeralPorts())) << port;
    EXPECT_FALSE(portInUse(port, false)) << port;
    EXPECT_FALSE(portInUse(port, true)) << port;
    for (bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "UDP" : "TCP");
        int held = 0;
        {
            BoundSocket socket(udp);
            held = socket.port;
            EXPECT_TRUE(isTestPort(held, ephemeralPorts())) << held;
            EXPECT_TRUE(portInUse(held, udp)) << held;
        }
        EXPECT_FALSE(portInUse(held, udp)) << held;
    }
}

#if defined(__linux__)
// A TCP socket only bound (not listening) is not in use for TCP: only a
// listener is looked for, as the emulator's modem is one. (Elsewhere the
// look is a bind, which any bound socket fails.)
TEST(TestPorts, ABoundTcpSocketThatDoesNotListenIsNotInUse) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int port = bindTestPort(fd);
    ASSERT_NE(port, 0);
    EXPECT_FALSE(portInUse(port, false)) << port;
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(portInUse(port, false)) << port;
    ::close(fd);
}
#endif

}  // namespace
}  // namespace kalt::test
