#pragma once
// Bounded reads on a test's own POSIX sockets: whether a descriptor is
// readable, a connection taken from a listener, bytes read up to a count
// and whether the other side closes, each within its timeout.

#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "wire/socket.h"

namespace kalt::test {

inline bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

// A connection the listener `fd` takes within timeoutMs, or a closed Fd.
inline net::Fd acceptWithin(int fd, int timeoutMs) {
    if (!readable(fd, timeoutMs)) return net::Fd();
    return net::Fd(accept(fd, nullptr, nullptr));
}

// Up to `want` bytes, as many as come while each read is awaited at most
// timeoutMs.
inline std::string readSome(int fd, std::size_t want, int timeoutMs = 3000) {
    std::string bytes;
    while (bytes.size() < want && readable(fd, timeoutMs)) {
        char buffer[256];
        const long got = read(fd, buffer, std::min(sizeof buffer, want - bytes.size()));
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// A TCP connection to 127.0.0.1:port, or -1.
inline int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the other side of `fd` closes (or resets) within timeoutMs.
inline bool closesWithin(int fd, int timeoutMs) {
    char c = 0;
    return readable(fd, timeoutMs) && read(fd, &c, 1) <= 0;
}

}  // namespace kalt::test
