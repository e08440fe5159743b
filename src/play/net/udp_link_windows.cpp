// The connected UDP socket on Windows (Winsock, started by the caller with
// NetworkInUse). A connected UDP socket there reports the other side's ICMP
// port unreachable as WSAECONNRESET.

#include "play/net/udp_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kalt {

namespace {

// Winsock fails the read of a larger datagram with WSAEMSGSIZE, so listen gives nothing for it
// where Unix gives the first 1500 bytes.
constexpr std::size_t largestDatagram = 1500;

SOCKET handle(std::intptr_t socket) { return static_cast<SOCKET>(socket); }

}  // namespace

UdpLink::UdpLink(const addrinfo& address) {
    const SOCKET s = WSASocketW(address.ai_family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return;
    socket_ = static_cast<std::intptr_t>(s);
    // A failed connect leaves open_ false but socket_ set, and the destructor closes it.
    open_ = connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0;
}

UdpLink::~UdpLink() {
    // -1 is INVALID_SOCKET as an intptr_t, the value socket_ keeps when none was opened.
    if (socket_ != -1) closesocket(handle(socket_));
}

bool UdpLink::send(const std::vector<unsigned char>& datagram) {
    const int sent =
        ::send(handle(socket_), reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
    // SOCKET_ERROR is -1, which no size equals, so one comparison covers a failure and a short
    // send.
    return sent == static_cast<int>(datagram.size());
}

Heard UdpLink::listen(std::vector<unsigned char>& datagram, std::chrono::milliseconds wait) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle(socket_), &readable);
    timeval timeout{static_cast<long>(wait.count() / 1000), static_cast<long>(wait.count() % 1000 * 1000)};
    // The 0 is a count that Winsock ignores.
    if (select(0, &readable, nullptr, nullptr, &timeout) != 1) return Heard::nothing;
    datagram.resize(largestDatagram);
    const int size =
        recv(handle(socket_), reinterpret_cast<char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
    if (size < 0) {
        datagram.clear();
        // The refusal belongs to an earlier send, whose port unreachable is handed out by this
        // read.
        return WSAGetLastError() == WSAECONNRESET ? Heard::refused : Heard::nothing;
    }
    datagram.resize(static_cast<std::size_t>(size));
    return Heard::datagram;
}

}  // namespace kalt
