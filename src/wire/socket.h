#pragma once
// The socket helpers of the launcher and the relay: the system's sockets
// usable (NetworkInUse), the port check, bound and listening sockets,
// connections within a time, addresses as text, waiting and the stop
// signal. What is the same on both systems is in socket.cpp; POSIX sockets
// in socket_unix.cpp, Winsock in socket_windows.cpp.
//
// A socket is an int here on both systems: a file descriptor on Unix, a
// Winsock SOCKET on Windows, whose handle values fit in 32 bits (INVALID_SOCKET
// is -1). On Windows every socket made here is one the emulator does not
// inherit; on Unix each is closed on exec.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/descriptor.h"

struct addrinfo;
struct sockaddr_storage;

namespace kalt::net {

// Closes a socket (on Unix any file descriptor): close(), closesocket();
// 0 or the system's error.
int closeSocket(int fd) noexcept;

// Owns one socket (or, on Unix, any file descriptor) and closes it.
using Fd = Descriptor<closeSocket>;

// The system's sockets usable while the object lives (Winsock started on
// Windows; nothing to do on Unix). Every helper below needs one on Windows.
class NetworkInUse {
public:
    NetworkInUse();
    ~NetworkInUse();
    NetworkInUse(const NetworkInUse&) = delete;
    NetworkInUse& operator=(const NetworkInUse&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};

// Whether nothing on this machine holds the port: bound to it (UDP) or
// listening on it (TCP), tried with a socket of its own on every IPv4
// address; true when no socket can be had to tell (the emulator then says
// what is wrong). Starts the system's sockets itself.
bool portIsFree(int port, bool udp);

// Non-blocking and not inherited by programs started later; false when
// the system refuses.
bool makeNonBlocking(int fd);

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to the numeric
// address `address` and `port`, non-blocking; listening when a stream
// (backlog `backlog`). An IPv6 socket takes IPv6 only. On failure the Fd is
// closed and `error` holds the system's error (errno, WSAGetLastError()).
Fd openBoundSocket(const std::string& address, int port, int type, int backlog, int& error);
// The same for a listening TCP socket (socket.cpp).
Fd listenTcp(const std::string& address, int port, int backlog, int& error);

// The local port `fd` is bound to; 0 when it cannot tell (socket.cpp).
int localPort(int fd);

// A connection `listener` has waiting, non-blocking; closed Fd when none.
Fd acceptConnection(int listener);

// A TCP connection to `host` (a name or numeric address) and `port`: its
// addresses tried in turn, each within timeoutMs (connectWithin), until
// one takes it; blocking afterwards. Closed Fd and `error` (a message) on
// failure.
Fd connectTcp(const std::string& host, int port, int timeoutMs, std::string& error);

// The one connection within a time, each system's own: one connection to
// `address` (a getaddrinfo result) within timeoutMs, blocking afterwards;
// a closed Fd when it failed, and then `why` holds ": REASON" (or nothing
// when no socket could be had). With a `stopFd` (a StopSignal's watchFd(),
// or on Unix any descriptor) the attempt also ends as soon as that turns
// readable, `why` ": stopped".
Fd connectWithin(const addrinfo& address, int timeoutMs, std::string& why, int stopFd = -1);
// Whether connectWithin gets a connection to `address` within `wait`; the
// connection is closed at once.
bool connects(const addrinfo& address, std::chrono::milliseconds wait);
// The name service's one-line text for a getaddrinfo result.
std::string nameErrorText(int failure);

// The numeric IPv4 or IPv6 address `address` with `port` as a socket
// address of the system, into `storage`: its length, 0 when `address` is
// no numeric address (socket.cpp).
int socketAddress(const std::string& address, int port, sockaddr_storage& storage);
// The numeric address of `address` ("203.0.113.5", "2001:db8::1"); an
// IPv4-mapped IPv6 address as its IPv4 form.
std::string addressText(const sockaddr_storage& address);
// The same with the port: "203.0.113.5:40000", "[2001:db8::1]:40000".
std::string endpointText(const sockaddr_storage& address);

// send() without SIGPIPE: per call where the system can say so
// (MSG_NOSIGNAL), per socket where it says it that way (SO_NOSIGPIPE:
// macOS, the BSDs); Winsock has no SIGPIPE. A system with neither raises it
// as send() does, which the relay ignores. Like send() otherwise: the bytes
// sent, or -1 with socketError().
long sendBytes(int fd, const void* data, std::size_t size);
// recv(): the bytes read, 0 at the end, -1 with socketError().
long receiveBytes(int fd, void* data, std::size_t size);
// recvfrom() and sendto() of a datagram socket: the bytes, or -1 with
// socketError(). `from` is filled with the sender's address (`fromSize`
// its length); `to` of `toSize` bytes is where the datagram goes.
long receiveFrom(int fd, void* data, std::size_t size, sockaddr_storage& from, int& fromSize);
long sendTo(int fd, const void* data, std::size_t size, const sockaddr_storage& to, int toSize);
// Whether the peer of the readable socket `fd` has ended the connection
// with nothing left to read; does not wait and takes nothing.
bool peerEnded(int fd);

// Turns on TCP keepalive: the first probe after 60 s without traffic, then
// one every 15 s (on Unix 4 at most), where the system lets each be set.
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
