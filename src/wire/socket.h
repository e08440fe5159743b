#pragma once
// Small socket helpers of the relay and its clients: POSIX sockets in
// socket_unix.cpp, Winsock in socket_windows.cpp (used while a
// NetworkInUse lives, play/net/sockets.h).
//
// A socket is an int here on both systems: a file descriptor on Unix, a
// Winsock SOCKET on Windows, whose handle values fit in 32 bits (INVALID_SOCKET
// is -1). On Windows every socket made here is one the emulator does not
// inherit; on Unix each is closed on exec.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

struct addrinfo;
struct sockaddr_storage;

namespace kalt::net {

// Owns one socket (or, on Unix, any file descriptor) and closes it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset();
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Non-blocking and not inherited by programs started later; false when
// the system refuses.
bool makeNonBlocking(int fd);

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to the numeric
// address `address` and `port`, non-blocking; listening when a stream
// (backlog `backlog`). An IPv6 socket takes IPv6 only. On failure the Fd is
// closed and `error` holds the system's error (errno, WSAGetLastError()).
Fd openBoundSocket(const std::string& address, int port, int type, int backlog, int& error);
// The same for a listening TCP socket.
Fd listenTcp(const std::string& address, int port, int backlog, int& error);

// The local port `fd` is bound to; 0 when it cannot tell.
int localPort(int fd);

// A connection `listener` has waiting, non-blocking; closed Fd when none.
Fd acceptConnection(int listener);

// A TCP connection to `host` (a name or numeric address) and `port`,
// within timeoutMs; blocking afterwards. Closed Fd and `error` (a message)
// on failure.
Fd connectTcp(const std::string& host, int port, int timeoutMs, std::string& error);

// The part of connectTcp each system does its own way: one connection to
// `address` (a getaddrinfo result) within timeoutMs, blocking afterwards;
// a closed Fd when it failed, and then `why` holds ": REASON" (or nothing
// when no socket could be had). With a `stopFd` (a StopSignal's watchFd(),
// or on Unix any descriptor) the attempt also ends as soon as that turns
// readable, `why` ": stopped".
Fd connectWithin(const addrinfo& address, int timeoutMs, std::string& why, int stopFd = -1);
// The name service's one-line text for a getaddrinfo result.
std::string nameErrorText(int failure);

// The numeric address of `address` ("203.0.113.5", "2001:db8::1"); an
// IPv4-mapped IPv6 address as its IPv4 form.
std::string addressText(const sockaddr_storage& address);
// The same with the port: "203.0.113.5:40000", "[2001:db8::1]:40000".
std::string endpointText(const sockaddr_storage& address);

// send() that never raises SIGPIPE (Winsock has none; on Unix per call
// where the system can say so, elsewhere the program ignores SIGPIPE);
// like send() otherwise: the bytes sent, or -1 with socketError().
long sendBytes(int fd, const void* data, std::size_t size);
// recv(): the bytes read, 0 at the end, -1 with socketError().
long receiveBytes(int fd, void* data, std::size_t size);
// Whether the peer of the readable socket `fd` has ended the connection
// with nothing left to read; does not wait and takes nothing.
bool peerEnded(int fd);

// Turns on TCP keepalive (idle 60 s where the system lets it be set).
void keepAlive(int fd);
// Turns Nagle's algorithm off (TCP_NODELAY): a serial link's few bytes go
// out at once instead of waiting for the answer to the last ones.
void noDelay(int fd);

// What a socket is waited for (`events`) and what it came to (`revents`),
// as with poll().
enum WaitEvent : short { waitRead = 1, waitWrite = 2, waitHangUp = 4, waitError = 8 };
struct Watched {
    int fd = -1;
    short events = 0;
    short revents = 0;
};
// Waits up to timeoutMs (-1: without end) until one of `count` sockets is
// ready: how many are, 0 when the time ran out, -1 with socketError() on
// failure. On Unix any descriptor may be watched (a pipe, say); on Windows
// only sockets.
int waitReady(Watched* watched, std::size_t count, int timeoutMs);

// The last socket call's error (errno, WSAGetLastError()).
int socketError();
// Whether `error` says only "not now" (would block) or "interrupted".
bool wouldBlock(int error);
bool interrupted(int error);
// The system's one-line text for `error`.
std::string errorText(int error);

// Something one thread raises to end another's wait: its watchFd() turns
// readable (to waitReady) once raise() was called. A pipe on Unix, a
// connected pair of loopback sockets on Windows.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Whether it could be set up.
    bool ready() const { return watched_.isOpen() && raised_.isOpen(); }
    int watchFd() const { return watched_.get(); }
    void raise();

private:
    Fd watched_;
    Fd raised_;
};

}  // namespace kalt::net
