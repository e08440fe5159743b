#pragma once
// A socket of this process bound to a free test port (support/ports.h:
// one the system does not hand out to others, so that the port stays free
// for the test once the socket is closed); listening when TCP. Closed when
// it goes, which frees the port again.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ports.h"

namespace kalt::test {

struct BoundSocket {
    explicit BoundSocket(bool udp) {
        fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        port = fd >= 0 ? bindTestPort(fd) : 0;
        if (port == 0 || (!udp && ::listen(fd, 4) != 0)) ADD_FAILURE() << "cannot bind a test socket";
    }
    ~BoundSocket() { ::close(fd); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    int fd = -1;
    int port = 0;
};

}  // namespace kalt::test
