// The socket helpers that are the same on every system: a listening TCP
// socket and its port, a TCP connection to a host by name, the check that
// one connects, and addresses as text. (What each system does its own way:
// socket_unix.cpp, socket_windows.cpp.)

#include "wire/socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>

namespace kalt::net {

namespace {

// A socket of these helpers as the system's calls take it: the descriptor
// itself on Unix, a SOCKET on Windows (-1 as INVALID_SOCKET).
#ifdef _WIN32
SOCKET native(int fd) { return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd); }
#else
int native(int fd) { return fd; }
#endif

}  // namespace

// The SOCK_STREAM type is what makes openBoundSocket also call listen(), so a returned open Fd is
// already taking connections into its backlog.
Fd listenTcp(const std::string& address, int port, int backlog, int& error) {
    return openBoundSocket(address, port, SOCK_STREAM, backlog, error);
}

// Useful after binding to port 0, where the system picks the port: the number asked for then says
// nothing, and only getsockname() knows the real one.
int localPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(native(fd), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// The Fd returned by connectWithin is a temporary, so its destructor closes the connection at the
// end of this statement. The reason for a failure is dropped.
bool connects(const addrinfo& address, std::chrono::milliseconds wait) {
    std::string why;
    return connectWithin(address, static_cast<int>(wait.count()), why).isOpen();
}

Fd connectTcp(const std::string& host, int port, int timeoutMs, std::string& error) {
    addrinfo hints{};
    // AF_UNSPEC asks for IPv4 and IPv6 addresses alike; the socket type keeps the list from naming
    // each address once per type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int failure = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failure != 0) {
        error = "cannot find " + host + ": " + nameErrorText(failure);
        return Fd();
    }
    error = "cannot connect to " + host + " port " + service;
    Fd result;
    // The time limit applies to each address, not to the whole call: three silent addresses at
    // 2000 ms each take about 6 seconds.
    for (addrinfo* a = found; a != nullptr && !result.isOpen(); a = a->ai_next) {
        std::string why;
        result = connectWithin(*a, timeoutMs, why);
        // Each failed address adds its own ": REASON", so two failures may read "cannot connect to
        // HOST port 2323: Connection refused: no answer".
        error += why;
    }
    // The entries of the list are used throughout the loop, so it can be freed only here, once,
    // whether or not a connection was made.
    freeaddrinfo(found);
    // An earlier address may have failed before a later one answered; its reason must not be left
    // beside an open Fd.
    if (result.isOpen()) error.clear();
    return result;
}

int socketAddress(const std::string& address, int port, sockaddr_storage& storage) {
    storage = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Both pointers view the same zeroed storage, so the family is written only once the text has
    // parsed as that kind. A host name such as "localhost" parses as neither and gives 0.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        // The cast keeps the low 16 bits, so the port has to be within 0 to 65535 already.
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        return static_cast<int>(sizeof(sockaddr_in));
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        return static_cast<int>(sizeof(sockaddr_in6));
    }
    return 0;
}

std::string addressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        in_addr a = reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
        inet_ntop(AF_INET, &a, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        in6_addr a = reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    return text;
}

std::string endpointText(const sockaddr_storage& address) {
    int port = 0;
    bool bracket = false;
    if (address.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        port = ntohs(v6->sin6_port);
        // Must agree with addressText: a mapped address is printed there in IPv4 form, which takes
        // no brackets.
        bracket = !IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr);
    }
    const std::string host = addressText(address);
    return (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace kalt::net
