#pragma once
// A UDP socket of this process connected to one address: what it sends goes
// there, only datagrams from there come in, and the system's report that
// nothing listens there (an ICMP port unreachable) comes back as `refused`.
// Unix in udp_link_unix.cpp, Windows in udp_link_windows.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

struct addrinfo;

namespace kalt {

// What one wait for a datagram brought.
enum class Heard { datagram, refused, nothing };

class UdpLink {
public:
    // Opens the socket (not inherited by the emulator) and connects it to
    // `address`, a getaddrinfo result; see isOpen().
    explicit UdpLink(const addrinfo& address);
    ~UdpLink();
    UdpLink(const UdpLink&) = delete;
    UdpLink& operator=(const UdpLink&) = delete;

    bool isOpen() const { return open_; }
    // Sends one datagram; false when the system refused it (a refusal of
    // the other side reported late counts too).
    bool send(const std::vector<unsigned char>& datagram);
    // Waits at most `wait` for one datagram and puts it into `datagram`.
    Heard listen(std::vector<unsigned char>& datagram, std::chrono::milliseconds wait);

private:
    std::intptr_t socket_ = -1;  // the system's socket (a descriptor, or a SOCKET on Windows)
    bool open_ = false;
};

}  // namespace kalt
