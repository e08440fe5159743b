// POSIX sockets for the launcher and the relay.

#include "wire/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kalt::net {

int closeSocket(int fd) noexcept { return close(fd) == 0 ? 0 : errno; }

NetworkInUse::NetworkInUse() : started_(true) {}
NetworkInUse::~NetworkInUse() = default;

// The two settings live in separate flag words, the file status flags and the descriptor flags, so
// each is read and written by its own pair of calls. Reading first keeps the other flags that are
// already set.
bool makeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    const int fdFlags = fcntl(fd, F_GETFD);
    return fdFlags >= 0 && fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) == 0;
}

Fd openBoundSocket(const std::string& address, int port, int type, int backlog, int& error) {
    sockaddr_storage storage{};
    const int length = socketAddress(address, port, storage);
    if (length == 0) {
        // No system call has failed here, so errno says nothing about the bad address and a
        // fitting code is set by hand.
        error = EINVAL;
        return Fd();
    }
    Fd fd(socket(storage.ss_family, type, 0));
    if (!fd.isOpen() || !makeNonBlocking(fd.get())) {
        // errno is copied before the return, because closing the socket on the way out may change
        // it.
        error = errno;
        return Fd();
    }
    const int on = 1;
    // These options influence bind() and so must come before it. SO_REUSEADDR lets a restarted
    // listener take its port while old connections are in TIME_WAIT; it is left off for datagram
    // sockets, where some systems would let two sockets share the port.
    if (type == SOCK_STREAM) setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // With IPv6 only, an IPv4 socket can hold the same port number beside this one.
    if (storage.ss_family == AF_INET6) setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(length)) != 0 ||
        (type == SOCK_STREAM && listen(fd.get(), backlog) != 0)) {
        error = errno;
        return Fd();
    }
    error = 0;
    return fd;
}

bool portIsFree(int port, bool udp) {
    Fd fd(socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0));
    if (!fd.isOpen() || fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) return true;  // cannot tell; the emulator will say
    if (!udp) {
        // A connection of an earlier game still in TIME_WAIT does not hold
        // the port for the emulator, which sets this too.
        const int one = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_storage address{};
    const int length = socketAddress("0.0.0.0", port, address);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) return false;
    // For UDP a successful bind settles it. For TCP the bind may pass under SO_REUSEADDR and the
    // port still be refused at listen(), so both are tried.
    return udp || listen(fd.get(), 1) == 0;
}

Fd acceptConnection(int listener) {
    // The listener is non-blocking, so accept() returns at once with -1 when nothing waits, which
    // becomes a closed Fd. The accepted socket needs its own makeNonBlocking, as Linux does not
    // pass the listener's flag on.
    Fd fd(accept(listener, nullptr, nullptr));
    if (fd.isOpen() && !makeNonBlocking(fd.get())) return Fd();
    return fd;
}

// Made non-blocking first so that connect() returns at once and the waiting is done by poll(),
// which can watch the time and the stop descriptor together. Every early return closes the socket
// through its Fd.
Fd connectWithin(const addrinfo& address, int timeoutMs, std::string& why, int stopFd) {
    Fd fd(socket(address.ai_family, address.ai_socktype, address.ai_protocol));
    if (!fd.isOpen() || !makeNonBlocking(fd.get())) return Fd();
    if (connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
        // EINPROGRESS means the attempt is under way; other errors are final. When connect()
        // succeeds at once, the whole wait is skipped and stopFd is not looked at.
        if (errno != EINPROGRESS) {
            why = std::string(": ") + std::strerror(errno);
            return Fd();
        }
        pollfd p[2] = {{fd.get(), POLLOUT, 0}, {stopFd, POLLIN, 0}};  // a negative fd is not waited for
        int ready = -1;
        while ((ready = poll(p, 2, timeoutMs)) < 0 && errno == EINTR) {
        }
        // Checked before the socket's own result, so a stop wins when both turn ready together.
        if (ready > 0 && p[1].revents != 0) {
            why = ": stopped";
            return Fd();
        }
        if (ready <= 0) {
            why = ": no answer";
            return Fd();
        }
        // poll() reports the socket ready when the attempt has ended, whether well or badly;
        // SO_ERROR tells which, with 0 for a connection made.
        int failure = 0;
        socklen_t size = sizeof failure;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
            why = std::string(": ") + std::strerror(failure);
            return Fd();
        }
    }
    // Takes back only the non-blocking mode, as callers expect a blocking socket; close-on-exec is
    // in the other flag word and stays.
    const int flags = fcntl(fd.get(), F_GETFL);
    fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string nameErrorText(int failure) { return gai_strerror(failure); }

long sendBytes(int fd, const void* data, std::size_t size) {
#ifdef MSG_NOSIGNAL
    // Writing to a connection the peer has closed then gives -1 with EPIPE instead of a signal
    // that would by default end the process.
    return send(fd, data, size, MSG_NOSIGNAL);
#elif defined(SO_NOSIGPIPE)
    // macOS and the BSDs say it per socket instead.
    const int on = 1;
    // Set again at each call, since no record is kept of which sockets already have it.
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    return send(fd, data, size, 0);
#else
    return send(fd, data, size, 0);
#endif
}

long receiveBytes(int fd, void* data, std::size_t size) { return recv(fd, data, size, 0); }

long receiveFrom(int fd, void* data, std::size_t size, sockaddr_storage& from, int& fromSize) {
    // Goes in as the room available and comes back as the length of the sender's address.
    socklen_t length = sizeof from;
    const long got = recvfrom(fd, data, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
    fromSize = static_cast<int>(length);
    return got;
}

long sendTo(int fd, const void* data, std::size_t size, const sockaddr_storage& to, int toSize) {
    return sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), static_cast<socklen_t>(toSize));
}

bool peerEnded(int fd) {
    char byte = 0;
    // MSG_PEEK leaves a waiting byte for the next read, and MSG_DONTWAIT turns "nothing yet" into
    // -1. Only an orderly end gives 0, so an error such as a reset counts as not ended.
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Where all three values can be set, a silent dead peer is noticed after about 60 + 4 * 15 = 120
// seconds.
void keepAlive(int fd) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    const int idle = 60;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#endif
#ifdef TCP_KEEPINTVL
    const int interval = 15;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
#endif
#ifdef TCP_KEEPCNT
    const int count = 4;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

void noDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Translates to and from the system's poll bits, so callers use WaitEvent alone. A signal is not
// retried here: it comes back as -1, which callers can tell apart with interrupted().
int waitReady(Watched* watched, std::size_t count, int timeoutMs) {
    std::vector<pollfd> p(count);
    for (std::size_t i = 0; i < count; ++i) {
        p[i] = {watched[i].fd, 0, 0};
        if ((watched[i].events & waitRead) != 0) p[i].events |= POLLIN;
        if ((watched[i].events & waitWrite) != 0) p[i].events |= POLLOUT;
    }
    const int ready = poll(p.data(), static_cast<nfds_t>(count), timeoutMs);
    for (std::size_t i = 0; i < count; ++i) {
        short got = 0;
        if (ready > 0) {
            if ((p[i].revents & POLLIN) != 0) got |= waitRead;
            if ((p[i].revents & POLLOUT) != 0) got |= waitWrite;
            // Hang-up and error are reported by poll() without being asked for, so a caller must
            // expect them in revents even when it set only waitRead.
            if ((p[i].revents & POLLHUP) != 0) got |= waitHangUp;
            if ((p[i].revents & (POLLERR | POLLNVAL)) != 0) got |= waitError;
        }
        // Written on timeout and failure too, as 0, so no result of an earlier wait remains.
        watched[i].revents = got;
    }
    return ready;
}

int socketError() { return errno; }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

bool interrupted(int error) { return error == EINTR; }

std::string errorText(int error) { return std::strerror(error); }

StopSignal::StopSignal() {
    int ends[2] = {-1, -1};
    // Both Fds stay closed when there is no pipe, which is how ready() comes to be false.
    if (pipe(ends) != 0) return;
    watched_ = Fd(ends[0]);
    raised_ = Fd(ends[1]);
    // Non-blocking matters most for the write end: raise() must not hang on a full pipe.
    makeNonBlocking(ends[0]);
    makeNonBlocking(ends[1]);
}

StopSignal::~StopSignal() = default;

void StopSignal::raise() {
    const char byte = 0;
    // Only an interrupted write is repeated. A full pipe fails with EAGAIN and ends the loop
    // without loss, as the unread bytes already keep watchFd() readable. The class never reads the
    // byte, so a raised signal stays raised.
    while (raised_.isOpen() && write(raised_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace kalt::net
