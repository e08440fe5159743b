#pragma once
// A stand-in of the host's IPX server (DOSBox's IPX tunnel) on a UDP
// socket of its own on a free test port: answers each registration as
// DOSBox does, or sends every datagram back as it came, and counts what it
// got.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "play/net/ipx_probe.h"
#include "support/bound_socket.h"

namespace kalt::test {

// `answers`: answers registrations; otherwise sends datagrams back.
class ServerStandIn {
public:
    explicit ServerStandIn(bool answers) : answers_(answers) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ServerStandIn() {
        stop_ = true;
        thread_.join();
    }
    ServerStandIn(const ServerStandIn&) = delete;
    ServerStandIn& operator=(const ServerStandIn&) = delete;
    int port() const { return socket_.port; }
    int received() const { return received_; }

private:
    void serve() {
        while (!stop_) {
            pollfd watched{socket_.fd, POLLIN, 0};
            if (poll(&watched, 1, 50) != 1) continue;
            std::vector<unsigned char> datagram(1500);
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got =
                recvfrom(socket_.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (got <= 0) continue;
            ++received_;
            datagram.resize(static_cast<std::size_t>(got));
            if (answers_) {
                datagram = ipxRegistration();
                std::memcpy(&datagram[10], &from.sin_addr, 4);
                std::memcpy(&datagram[14], &from.sin_port, 2);
            }
            sendto(socket_.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }
    BoundSocket socket_{true};
    bool answers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
    std::thread thread_;
};

}  // namespace kalt::test
