// The connected UDP socket on Unix.

#include "play/net/udp_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kalt {

namespace {

// Datagrams larger than this are not the ones waited for; they come in cut.
constexpr std::size_t largestDatagram = 1500;

int fd(std::intptr_t socket) { return static_cast<int>(socket); }

}  // namespace

UdpLink::UdpLink(const addrinfo& address) {
    const int s = ::socket(address.ai_family, SOCK_DGRAM, 0);
    if (s < 0) return;
    socket_ = s;
    // socket_ is set before this, so the destructor closes the descriptor even when a step fails
    // and open_ stays false.
    open_ = fcntl(s, F_SETFD, FD_CLOEXEC) == 0 && connect(s, address.ai_addr, address.ai_addrlen) == 0;
}

UdpLink::~UdpLink() {
    if (socket_ >= 0) close(fd(socket_));
}

bool UdpLink::send(const std::vector<unsigned char>& datagram) {
    for (;;) {
        const ssize_t sent = ::send(fd(socket_), datagram.data(), datagram.size(), 0);
        if (sent >= 0) return static_cast<std::size_t>(sent) == datagram.size();
        // A signal that came before anything was sent is no refusal, so the send is made again.
        if (errno != EINTR) return false;
    }
}

Heard UdpLink::listen(std::vector<unsigned char>& datagram, std::chrono::milliseconds wait) {
    pollfd watched{fd(socket_), POLLIN, 0};
    const int ready = poll(&watched, 1, static_cast<int>(wait.count()));
    // A signal that cuts the poll short counts as nothing heard too.
    if (ready <= 0) return Heard::nothing;
    datagram.resize(largestDatagram);
    // MSG_DONTWAIT because a socket that poll calls readable can still have nothing to give, as
    // when Linux drops a datagram with a bad checksum; the call would then block past `wait`.
    const ssize_t size = recv(fd(socket_), datagram.data(), datagram.size(), MSG_DONTWAIT);
    if (size < 0) {
        datagram.clear();
        return errno == ECONNREFUSED ? Heard::refused : Heard::nothing;
    }
    datagram.resize(static_cast<std::size_t>(size));
    return Heard::datagram;
}

}  // namespace kalt
