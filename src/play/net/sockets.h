#pragma once
// The sockets of the port check and the wait for a host: Unix in
// sockets_unix.cpp, Winsock in sockets_windows.cpp.

#include <chrono>

struct addrinfo;

namespace kalt {

// The system's sockets usable while the object lives (Winsock started on
// Windows; nothing to do on Unix).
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
// listening on it (TCP).
bool portIsFree(int port, bool udp);

// One TCP connection attempt to `address` (a getaddrinfo result) of at
// most `wait`, closed at once; true when it was accepted.
bool connects(const addrinfo& address, std::chrono::milliseconds wait);

}  // namespace kalt
