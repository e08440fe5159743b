// Winsock for the launcher: the same helpers as on Unix, on sockets the
// emulator does not inherit. Winsock is started by a NetworkInUse.

#include "wire/socket.h"

#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <vector>

namespace kalt::net {

namespace {

// Winsock's SOCKET as the int of these helpers, and back: socket handles
// fit in 32 bits, and INVALID_SOCKET comes out as -1.
int asInt(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }
SOCKET asSocket(int fd) { return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd); }

// A socket of this process alone: not inherited by the emulator.
Fd newSocket(int family, int type, int protocol) {
    // The flag rules out inheritance from the moment the socket exists; clearing it afterwards
    // would leave a gap in which another thread could start a program. A failure becomes -1 and so
    // a closed Fd.
    return Fd(asInt(WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
}

bool setBlocking(int fd, bool blocking) {
    // FIONBIO takes 1 for non-blocking, the reverse of this function's parameter.
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(asSocket(fd), FIONBIO, &nonBlocking) == 0;
}

}  // namespace

int closeSocket(int fd) noexcept { return closesocket(asSocket(fd)) == 0 ? 0 : WSAGetLastError(); }

NetworkInUse::NetworkInUse() {
    WSADATA data{};
    // Winsock counts its starts, so several NetworkInUse objects may live at once, each balancing
    // its own successful start.
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

NetworkInUse::~NetworkInUse() {
    // A failed start must not be paired with a cleanup, which would take away a start that belongs
    // to another object.
    if (started_) WSACleanup();
}

bool makeNonBlocking(int fd) {
    if (!setBlocking(fd, false)) return false;
    // Sockets from newSocket are already not inherited; this covers those that accept() hands out.
    SetHandleInformation(reinterpret_cast<HANDLE>(asSocket(fd)), HANDLE_FLAG_INHERIT, 0);
    return true;
}

Fd openBoundSocket(const std::string& address, int port, int type, int backlog, int& error) {
    sockaddr_storage storage{};
    const int length = socketAddress(address, port, storage);
    if (length == 0) {
        // No Winsock call has failed here, so the code is set by hand, as EINVAL is on Unix.
        error = WSAEINVAL;
        return Fd();
    }
    Fd fd = newSocket(storage.ss_family, type, 0);
    if (!fd.isOpen() || !makeNonBlocking(fd.get())) {
        // Read before the return closes the socket, since closing may replace the last error.
        error = WSAGetLastError();
        return Fd();
    }
    // Winsock's SO_REUSEADDR would let another program take the port too;
    // SO_EXCLUSIVEADDRUSE keeps it this one's.
    const BOOL on = TRUE;
    const char* onBytes = reinterpret_cast<const char*>(&on);
    // Both options must be set before bind(), which is the call they influence.
    if (type == SOCK_STREAM) setsockopt(asSocket(fd.get()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, onBytes, sizeof on);
    if (storage.ss_family == AF_INET6) setsockopt(asSocket(fd.get()), IPPROTO_IPV6, IPV6_V6ONLY, onBytes, sizeof on);
    // The order counts: listen() runs only after a successful bind and only for streams, and the
    // error read below belongs to whichever of the two failed.
    if (bind(asSocket(fd.get()), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        (type == SOCK_STREAM && listen(asSocket(fd.get()), backlog) != 0)) {
        error = WSAGetLastError();
        return Fd();
    }
    error = 0;
    return fd;
}

bool portIsFree(int port, bool udp) {
    // Declared before the socket so that it is destroyed after it: the socket is closed while
    // Winsock is still running.
    const NetworkInUse network;
    if (!network.started()) return true;  // cannot tell; the emulator will say
    // Bound without openBoundSocket's SO_EXCLUSIVEADDRUSE: only whether the
    // port is held is asked.
    const Fd fd(asInt(WSASocketW(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
    if (!fd.isOpen()) return true;
    sockaddr_storage address{};
    const int length = socketAddress("0.0.0.0", port, address);
    if (bind(asSocket(fd.get()), reinterpret_cast<const sockaddr*>(&address), length) != 0) return false;
    // A UDP port is settled by the bind alone; a TCP port must also accept a listen().
    return udp || listen(asSocket(fd.get()), 1) == 0;
}

Fd acceptConnection(int listener) {
    // A closed Fd covers both "none waiting" and a failed accept; the listener is non-blocking, so
    // this does not wait.
    Fd fd(asInt(accept(asSocket(listener), nullptr, nullptr)));
    if (fd.isOpen() && !makeNonBlocking(fd.get())) return Fd();
    return fd;
}

// The same course as on Unix: start the connection on a non-blocking socket, wait for the socket,
// the stop or the time, ask how it went, then make the socket blocking again.
Fd connectWithin(const addrinfo& address, int timeoutMs, std::string& why, int stopFd) {
    Fd fd = newSocket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (!fd.isOpen() || !makeNonBlocking(fd.get())) return Fd();
    const SOCKET s = asSocket(fd.get());
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        // WSAEWOULDBLOCK is Winsock's way of saying that the attempt has started, where Unix says
        // EINPROGRESS. Other errors are final.
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            why = ": " + errorText(WSAGetLastError());
            return Fd();
        }
        // select(), not WSAPoll: it reports a refused connection.
        fd_set writable;
        fd_set failed;
        fd_set stop;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_ZERO(&stop);
        FD_SET(s, &writable);
        // Winsock shows a successful connection in the write set and a failed one in the except
        // set, so both are needed; without this one a refusal would look like silence until the
        // time ran out.
        FD_SET(s, &failed);
        if (stopFd >= 0) FD_SET(asSocket(stopFd), &stop);
        // Splits milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500 * 1000 =
        // 500000 µs.
        timeval timeout{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000 * 1000)};
        // Winsock ignores the first argument. Without a stopFd the read set is passed as null
        // rather than empty.
        const int ready = select(0, stopFd >= 0 ? &stop : nullptr, &writable, &failed, &timeout);
        // Looked at first, so a stop wins over a connection that is decided at the same moment.
        if (ready > 0 && stopFd >= 0 && FD_ISSET(asSocket(stopFd), &stop)) {
            why = ": stopped";
            return Fd();
        }
        if (ready <= 0) {
            why = ": no answer";
            return Fd();
        }
        int failure = 0;
        int size = sizeof failure;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &size) != 0 || failure != 0 ||
            !FD_ISSET(s, &writable)) {
            // When the socket is not writable and SO_ERROR gives no code, the failure is reported
            // as a refused connection rather than as error 0.
            why = ": " + errorText(failure != 0 ? failure : WSAECONNREFUSED);
            return Fd();
        }
    }
    // The socket was non-blocking only for the timed wait; callers get it blocking.
    setBlocking(fd.get(), true);
    return fd;
}

// On Windows getaddrinfo() returns Winsock error codes, so the system's own message table has the
// text.
std::string nameErrorText(int failure) { return errorText(failure); }

void noDelay(int fd) {
    const BOOL on = TRUE;
    setsockopt(asSocket(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

long sendBytes(int fd, const void* data, std::size_t size) {
    // Winsock takes the length as an int, so one call handles at most 1 GiB (1 << 30). A 3 GiB
    // buffer is sent in part, and the caller goes on from the returned count as after any short
    // send.
    const int part = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
    return send(asSocket(fd), static_cast<const char*>(data), part, 0);
}

long receiveBytes(int fd, void* data, std::size_t size) {
    const int part = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
    return recv(asSocket(fd), static_cast<char*>(data), part, 0);
}

long receiveFrom(int fd, void* data, std::size_t size, sockaddr_storage& from, int& fromSize) {
    const int part = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
    // In and out: it must hold the full room before each call and holds the length of the sender's
    // address afterwards.
    fromSize = sizeof from;
    return recvfrom(asSocket(fd), static_cast<char*>(data), part, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
}

long sendTo(int fd, const void* data, std::size_t size, const sockaddr_storage& to, int toSize) {
    const int part = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
    return sendto(asSocket(fd), static_cast<const char*>(data), part, 0, reinterpret_cast<const sockaddr*>(&to),
                  toSize);
}

bool peerEnded(int fd) {
    char byte = 0;
    // Nothing here keeps recv() from waiting as MSG_DONTWAIT does on Unix, so the socket must
    // already be readable or be non-blocking. Waiting data gives 1 and stays unread; only an
    // orderly end gives 0.
    return recv(asSocket(fd), &byte, 1, MSG_PEEK) == 0;
}

void keepAlive(int fd) {
    const BOOL on = TRUE;
    setsockopt(asSocket(fd), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive values{};
    values.onoff = 1;
    // These values are in milliseconds: 60000 is the 60 s before the first probe, 15000 the 15 s
    // between probes. The number of probes is not among them.
    values.keepalivetime = 60000;
    values.keepaliveinterval = 15000;
    DWORD returned = 0;
    WSAIoctl(asSocket(fd), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

int waitReady(Watched* watched, std::size_t count, int timeoutMs) {
    std::vector<WSAPOLLFD> p(count);
    for (std::size_t i = 0; i < count; ++i) {
        p[i].fd = asSocket(watched[i].fd);
        p[i].events = 0;
        // Read and write interest is given as the normal-data bits; hang-ups and errors come back
        // without being asked for.
        if ((watched[i].events & waitRead) != 0) p[i].events |= POLLRDNORM;
        if ((watched[i].events & waitWrite) != 0) p[i].events |= POLLWRNORM;
        p[i].revents = 0;
    }
    const int ready = WSAPoll(p.data(), static_cast<ULONG>(count), timeoutMs);
    for (std::size_t i = 0; i < count; ++i) {
        short got = 0;
        if (ready > 0) {
            if ((p[i].revents & (POLLRDNORM | POLLRDBAND)) != 0) got |= waitRead;
            if ((p[i].revents & POLLWRNORM) != 0) got |= waitWrite;
            if ((p[i].revents & POLLHUP) != 0) got |= waitHangUp;
            if ((p[i].revents & (POLLERR | POLLNVAL)) != 0) got |= waitError;
        }
        // Written for every entry, as 0 on timeout or failure, so a caller never sees bits from an
        // earlier wait.
        watched[i].revents = got;
    }
    return ready == SOCKET_ERROR ? -1 : ready;
}

int socketError() { return WSAGetLastError(); }

bool wouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

bool interrupted(int error) { return error == WSAEINTR; }

std::string errorText(int error) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer,
    // hence the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1
    // alone, as there are no arguments to fill them.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // Copied into a string before LocalFree gives the system's buffer back.
    std::string line = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages usually end in a full stop and a line break; "Refused.\r\n" becomes
    // "Refused", fit to stand inside a longer message.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    // A code without a system message still gives something to report, for example "error 12345".
    return line.empty() ? "error " + std::to_string(error) : line;
}

// A loopback connection of two sockets: what is sent on one end turns the
// other readable, which WSAPoll can wait for (it waits for sockets only).
StopSignal::StopSignal() {
    int error = 0;
    // Port 0 lets the system choose a free port, which localPort then reads back. Winsock must
    // already be started by a NetworkInUse.
    Fd listener = listenTcp("127.0.0.1", 0, 1, error);
    if (!listener.isOpen()) return;
    std::string why;
    // This can finish before accept() is called on the same thread, because the system completes
    // the connection into the listener's backlog.
    Fd raised = connectTcp("127.0.0.1", localPort(listener.get()), 2000, why);
    if (!raised.isOpen()) return;
    Watched waiting{listener.get(), waitRead, 0};
    // The listener is non-blocking, so accepting without this wait could find nothing yet.
    if (waitReady(&waiting, 1, 2000) != 1) return;
    Fd watched = acceptConnection(listener.get());
    // Only this end's own connection, not another program's on 127.0.0.1.
    sockaddr_in peer{};
    int size = sizeof peer;
    // The peer's port seen by the accepted end must be the local port of the connecting end;
    // otherwise some other program's connection was accepted first.
    if (!watched.isOpen() || getpeername(asSocket(watched.get()), reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        ntohs(peer.sin_port) != localPort(raised.get()))
        return;
    // Both ends are stored only after all checks, so ready() is false after any early return. The
    // listener closes when the constructor ends, and no further connection can come in.
    watched_ = std::move(watched);
    raised_ = std::move(raised);
}

StopSignal::~StopSignal() = default;

void StopSignal::raise() {
    const char byte = 0;
    // The byte's value does not matter, only that one arrives. Nothing in the class reads it, so
    // watchFd() stays readable for every later wait.
    if (raised_.isOpen()) sendBytes(raised_.get(), &byte, 1);
}

}  // namespace kalt::net
