// The network room: DOSBox's IPX tunnel server (IPXNET STARTSERVER) on the
// room's UDP port, for a fixed number of players. Who it holds, what it
// answers and where a packet goes are IpxMembers' (ipx_members.h): the
// places of waiting nodes bounded per source and in all, none taken from
// another source, and to a node that has not shown it receives no more
// than came from it. A packet goes on only from a registered node whose
// header names the address it came from.
//
// Each socket keeps a receive buffer for a burst (roomReceiveBytes), so
// that a member's packets are still there to read while a flood of foreign
// datagrams hits the room.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "relay/ipx_datagram.h"
#include "relay/ipx_members.h"
#include "relay/random_token.h"
#include "relay/room.h"

namespace kalt::relay {
namespace {

// Datagrams taken from a socket per readiness (in batches where the system
// has them, datagram_batch.h), so one busy room cannot hold up the others
// for long.
constexpr int datagramsPerTurn = 64;
// A room socket's receive buffer: room for a burst of a few thousand small
// datagrams (the kernel counts each at about twice its size, and bounds
// the buffer by net.core.rmem_max unless the relay may go beyond it).
constexpr int roomReceiveBytes = 4 * 1024 * 1024;

void widenReceiveBuffer(int fd) {
    const int bytes = roomReceiveBytes;
#ifdef SO_RCVBUFFORCE
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return;
#endif
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

IpxBounds boundsOf(const RelayOptions& options, int players) {
    IpxBounds bounds;
    bounds.players = players;
    bounds.waitingPerSource = static_cast<std::size_t>(options.waitingPerAddress);
    bounds.waitingTotal = static_cast<std::size_t>(options.waitingPerRoom);
    bounds.probe = std::chrono::seconds(options.probeSeconds);
    bounds.silent = std::chrono::seconds(options.silentSeconds);
    return bounds;
}

class IpxRoom final : public Room {
public:
    IpxRoom(RoomContext& context, std::uint64_t id, std::string host, int players, Time now)
        : Room(context, id, std::move(host), now),
          players_(players),
          members_(boundsOf(context.options(), players), randomWord, [this](const std::string& line) { say(line); }) {
        members_.onDrop([this](Drop why) { context_.metrics().dropped(why); });
    }

    bool open(int port, const std::vector<std::string>& addresses) override {
        for (const std::string& address : addresses) {
            in_addr v4{};
            if (inet_pton(AF_INET, address.c_str(), &v4) != 1) continue;  // the tunnel is IPv4 only
            int error = 0;
            net::Fd fd = net::openBoundSocket(address, port, SOCK_DGRAM, 0, error);
            if (!fd.isOpen()) {
                shutDown();
                return false;
            }
            widenReceiveBuffer(fd.get());
            std::array<std::uint8_t, 4> bytes{};
            std::memcpy(bytes.data(), &v4, 4);
            Socket socket{std::move(fd), context_.newKey(*this), ipxNodeOf(bytes, static_cast<std::uint16_t>(port))};
            context_.loop().watch(socket.fd.get(), socket.key, true, false);
            sockets_.push_back(std::move(socket));
        }
        port_ = port;
        return !sockets_.empty();
    }

    void ready(std::uint64_t key, const LoopEvent& event, Time now) override {
        if (!event.readable) return;
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            if (sockets_[i].key != key) continue;
            context_.datagrams().receive(sockets_[i].fd.get(), datagramsPerTurn,
                                         [&](const sockaddr_storage& from, std::span<const std::uint8_t> bytes) {
                                             context_.metrics().received(net::RoomKind::ipx, bytes.size());
                                             if (from.ss_family == AF_INET)
                                                 received(i, reinterpret_cast<const sockaddr_in&>(from), bytes, now);
                                         });
            countSent();
            return;
        }
    }

    void expire(Time now) override { members_.expire(now); }
    Time nextExpiry() const override { return members_.nextExpiry(); }

    bool hasPlayers() const override { return members_.playerCount() > 0; }
    int occupants() const override { return members_.playerCount(); }
    int places() const override { return players_; }
    std::string describe() const override { return "ipx for " + std::to_string(players_) + " players"; }
    net::RoomKind kind() const override { return net::RoomKind::ipx; }
    int playerCount() const override { return members_.playerCount(); }

    void shutDown() override {
        for (Socket& socket : sockets_) {
            context_.loop().forget(socket.fd.get());
            context_.dropKey(socket.key);
            socket.fd.reset();
        }
        sockets_.clear();
        members_.clear();
    }

private:
    struct Socket {
        net::Fd fd;
        std::uint64_t key = 0;
        IpxNode node{};  // the server's node in its registration answers
    };

    void received(std::size_t socket, const sockaddr_in& from, std::span<const std::uint8_t> bytes, Time now) {
        const IpxDatagram datagram = readIpxDatagram(bytes);
        if (datagram.kind == IpxKind::malformed) return context_.metrics().dropped(Drop::malformed);
        if (datagram.kind == IpxKind::registration) {
            const IpxMembers::Answer answer =
                members_.registration(from, socket, sockets_[socket].node, bytes.size(), now);
            if (answer.send)
                context_.datagrams().send(sockets_[socket].fd.get(), reinterpret_cast<const sockaddr*>(&from),
                                          sizeof from, answer.bytes);
            return;
        }
        if (!members_.packet(from, datagram, bytes.size(), now, deliveries_)) return;
        traffic(now);
        for (const IpxMembers::Delivery& d : deliveries_)
            context_.datagrams().send(sockets_[d.socket].fd.get(), reinterpret_cast<const sockaddr*>(&d.to),
                                      sizeof d.to, bytes);
    }

    // What the worker's datagram batch sent for the room (every datagram
    // it carries is IPX), into the figures; one look per batch received.
    void countSent() {
        const DatagramBatch::Sent sent = context_.datagrams().takeSent();
        context_.metrics().sent(net::RoomKind::ipx, sent.bytes, sent.datagrams);
        for (std::uint64_t k = 0; k < sent.failed; ++k) context_.metrics().dropped(Drop::sendFailed);
    }

    int players_;
    std::vector<Socket> sockets_;
    IpxMembers members_;
    std::vector<IpxMembers::Delivery> deliveries_;
};

}  // namespace

std::unique_ptr<Room> makeIpxRoom(RoomContext& context, std::uint64_t id, std::string host, int players, Time now) {
    return std::make_unique<IpxRoom>(context, id, std::move(host), players, now);
}

}  // namespace kalt::relay
