#include "play/net/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/file_descriptor.h"

namespace kalt {

namespace {

// A socket closed on exec (the emulator must not inherit it), optionally
// non-blocking; -1 when it cannot be had. The flags are set apart from
// socket(), which takes them only on some systems.
int openSocket(int family, int type, int protocol, bool nonBlocking) {
    const int fd = socket(family, type, protocol);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 ||
        (nonBlocking && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool portIsFree(int port, bool udp) {
    FileDescriptor fd(openSocket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0, false));
    if (fd.get() < 0) return true;  // cannot tell; the emulator will say
    if (!udp) {
        // A connection of an earlier game still in TIME_WAIT does not hold
        // the port for the emulator, which sets this too.
        const int one = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    return udp || listen(fd.get(), 1) == 0;
}

bool connects(const addrinfo& address, std::chrono::milliseconds wait) {
    FileDescriptor fd(openSocket(address.ai_family, address.ai_socktype, address.ai_protocol, true));
    if (fd.get() < 0) return false;
    if (connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd watched{fd.get(), POLLOUT, 0};
    if (poll(&watched, 1, static_cast<int>(wait.count())) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

NetworkInUse::NetworkInUse() : started_(true) {}
NetworkInUse::~NetworkInUse() = default;

}  // namespace kalt
