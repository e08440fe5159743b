#pragma once
// Small socket helpers of the relay and its clients (POSIX sockets).

#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kalt::net {

// Owns one file descriptor and closes it.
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

// Non-blocking and closed on exec; false when fcntl fails.
bool makeNonBlocking(int fd);

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to the numeric
// address `address` and `port`, non-blocking; listening when a stream
// (backlog `backlog`). An IPv6 socket takes IPv6 only. On failure the Fd is
// closed and `error` holds errno.
Fd openBoundSocket(const std::string& address, int port, int type, int backlog, int& error);

// A TCP connection to `host` (a name or numeric address) and `port`,
// within timeoutMs; blocking afterwards. Closed Fd and `error` (a message)
// on failure.
Fd connectTcp(const std::string& host, int port, int timeoutMs, std::string& error);

// The numeric address of `address` ("203.0.113.5", "2001:db8::1"); an
// IPv4-mapped IPv6 address as its IPv4 form.
std::string addressText(const sockaddr_storage& address);
// The same with the port: "203.0.113.5:40000", "[2001:db8::1]:40000".
std::string endpointText(const sockaddr_storage& address);

// send() that never raises SIGPIPE where the system can say so per call
// (elsewhere the program ignores SIGPIPE); like send() otherwise.
long sendBytes(int fd, const void* data, std::size_t size);

// Turns on TCP keepalive (idle 60 s where the system lets it be set).
void keepAlive(int fd);

}  // namespace kalt::net
