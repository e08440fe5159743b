// Winsock for the port check and the wait for a host.

#include "play/net/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kalt {

namespace {

// A socket the emulator does not inherit, closed when the object goes.
class Socket {
public:
    // The flag acts at creation, so there is no moment in which a child process could take the
    // handle along.
    Socket(int family, int type, int protocol)
        : socket_(WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)) {}
    ~Socket() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return socket_; }

private:
    SOCKET socket_;
};

}  // namespace

bool portIsFree(int port, bool udp) {
    // Declared before the socket so that it is destroyed after it: closesocket has to run before
    // WSACleanup.
    const NetworkInUse network;
    if (!network.started()) return true;  // cannot tell; the emulator will say
    Socket s(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (s.get() == INVALID_SOCKET) return true;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // SO_REUSEADDR is not set, unlike on Unix: in Winsock it would let bind take a port that
    // another socket holds.
    if (bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    // UDP has no listening state, so for it the bind settles the answer.
    return udp || listen(s.get(), 1) == 0;
}

bool connects(const addrinfo& address, std::chrono::milliseconds wait) {
    Socket s(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s.get() == INVALID_SOCKET) return false;
    u_long nonBlocking = 1;
    // Needed for the time limit: a blocking connect would wait as long as the system does.
    if (ioctlsocket(s.get(), FIONBIO, &nonBlocking) != 0) return false;
    if (connect(s.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s.get(), &writable);
    // Winsock's select reports a failed connection in this set, not as writable; without it a
    // refusal would run out the whole wait.
    FD_SET(s.get(), &failed);
    // 1500 ms becomes 1 s and 500000 microseconds.
    timeval timeout{static_cast<long>(wait.count() / 1000), static_cast<long>(wait.count() % 1000 * 1000)};
    if (select(0, nullptr, &writable, &failed, &timeout) != 1 || !FD_ISSET(s.get(), &writable)) return false;
    int error = 0;
    int size = sizeof error;
    return getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
}

NetworkInUse::NetworkInUse() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

NetworkInUse::~NetworkInUse() {
    // Each successful WSAStartup needs one WSACleanup; a failed one needs none.
    if (started_) WSACleanup();
}

}  // namespace kalt
