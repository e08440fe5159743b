// The network room: DOSBox's IPX tunnel server (IPXNET STARTSERVER) on the
// room's UDP port, for a fixed number of players.
//
// A client registers and is answered while fewer than `players` nodes of
// the room are players; a node becomes a player with its first packet that
// is no registration. So a joiner's probe, which only registers, takes no
// player's place: a node that has only registered is forgotten after
// probeSeconds, a player silent for silentSeconds is dropped. A packet goes
// on only from a registered node whose header names the address it came
// from; nothing is ever sent to an address that has not registered, and a
// registration is answered with a header no longer than itself. Packets
// go only to players, and to none more than a few times what it has sent
// itself (a game sends about as much as it is sent), so an address forged
// into a registration or a packet receives little the forger did not send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "relay/ipx_datagram.h"
#include "relay/room.h"

namespace kalt::relay {
namespace {

// Registered nodes that are not players yet, beyond the players' places.
constexpr std::size_t waitingNodes = 8;
// Datagrams taken from a socket per readiness (in batches where the system
// has them, datagram_batch.h), so one busy room cannot hold up the others
// for long.
constexpr int datagramsPerTurn = 64;

struct Member {
    IpxNode node{};
    sockaddr_in address{};
    std::size_t socket = 0;  // the room's socket it talks to
    bool player = false;
    Time lastHeard{};
    std::uint64_t bytesIn = 0;   // what it sent the room
    std::uint64_t bytesOut = 0;  // what the room sent it
};

// What a player may be sent beyond what it sent: in a game of four, each
// node hears three; before the game, the others' broadcasts.
constexpr std::uint64_t sentFactor = 4;
constexpr std::uint64_t sentAllowance = 8 * 1024;

std::string nodeText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

IpxNode nodeOf(const sockaddr_in& address) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &address.sin_addr, 4);
    return ipxNodeOf(bytes, ntohs(address.sin_port));
}

class IpxRoom final : public Room {
public:
    IpxRoom(RoomContext& context, std::uint64_t id, std::string host, int players, Time now)
        : Room(context, id, std::move(host), now), players_(players) {}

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
                                             if (from.ss_family == AF_INET)
                                                 received(i, reinterpret_cast<const sockaddr_in&>(from), bytes, now);
                                         });
            return;
        }
    }

    void expire(Time now) override {
        const auto probe = std::chrono::seconds(context_.options().probeSeconds);
        const auto silent = std::chrono::seconds(context_.options().silentSeconds);
        std::erase_if(members_, [&](const Member& m) {
            if (m.player && m.lastHeard + silent <= now) {
                say("player " + nodeText(m.address) + " left (silent " +
                    std::to_string(context_.options().silentSeconds) + " s, " + std::to_string(playerCount() - 1) +
                    " of " + std::to_string(players_) + " left)");
                return true;
            }
            return !m.player && m.lastHeard + probe <= now;
        });
    }

    Time nextExpiry() const override {
        Time next = never;
        for (const Member& m : members_) {
            const int seconds = m.player ? context_.options().silentSeconds : context_.options().probeSeconds;
            next = std::min(next, m.lastHeard + std::chrono::seconds(seconds));
        }
        return next;
    }

    bool hasPlayers() const override { return playerCount() > 0; }
    int occupants() const override { return playerCount(); }
    int places() const override { return players_; }
    std::string describe() const override { return "ipx for " + std::to_string(players_) + " players"; }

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

    int playerCount() const {
        return static_cast<int>(std::count_if(members_.begin(), members_.end(), [](const Member& m) { return m.player; }));
    }

    Member* find(const IpxNode& node) {
        for (Member& m : members_)
            if (m.node == node) return &m;
        return nullptr;
    }

    void received(std::size_t socket, const sockaddr_in& from, std::span<const std::uint8_t> bytes, Time now) {
        const IpxDatagram datagram = readIpxDatagram(bytes);
        if (datagram.kind == IpxKind::malformed) return;
        const IpxNode sender = nodeOf(from);
        Member* member = find(sender);
        if (datagram.kind == IpxKind::registration) {
            if (member == nullptr) {
                if (playerCount() >= players_) return;  // locked: the game has its players
                const auto waiting = static_cast<std::size_t>(std::count_if(
                    members_.begin(), members_.end(), [](const Member& m) { return !m.player; }));
                if (waiting >= waitingNodes) {
                    // The longest-silent waiting node makes room.
                    auto oldest = members_.end();
                    for (auto m = members_.begin(); m != members_.end(); ++m)
                        if (!m->player && (oldest == members_.end() || m->lastHeard < oldest->lastHeard)) oldest = m;
                    members_.erase(oldest);
                }
                members_.push_back(Member{sender, from, socket, false, now});
                member = &members_.back();
            } else if (!member->player && playerCount() >= players_) {
                return;
            }
            member->lastHeard = now;
            member->socket = socket;
            const auto answer = ipxRegistrationAnswer(sender, sockets_[socket].node);
            context_.datagrams().send(sockets_[socket].fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from,
                                      answer);
            return;
        }
        if (member == nullptr || datagram.source != sender) return;  // unregistered, or not its own address
        if (!member->player) {
            if (playerCount() >= players_) {
                std::erase_if(members_, [&](const Member& m) { return m.node == sender; });
                return;
            }
            member->player = true;
            say("player " + nodeText(from) + " joined (" + std::to_string(playerCount()) + " of " +
                std::to_string(players_) + ")");
        }
        member->lastHeard = now;
        member->bytesIn += bytes.size();
        traffic(now);
        for (Member& m : members_) {
            const bool to = datagram.kind == IpxKind::broadcast ? m.node != sender : m.node == datagram.destination;
            if (!to || !m.player || m.bytesOut > sentFactor * m.bytesIn + sentAllowance) continue;
            m.bytesOut += bytes.size();
            context_.datagrams().send(sockets_[m.socket].fd.get(), reinterpret_cast<const sockaddr*>(&m.address),
                                      sizeof m.address, bytes);
        }
    }

    int players_;
    std::vector<Socket> sockets_;
    std::vector<Member> members_;
};

}  // namespace

std::unique_ptr<Room> makeIpxRoom(RoomContext& context, std::uint64_t id, std::string host, int players, Time now) {
    return std::make_unique<IpxRoom>(context, id, std::move(host), players, now);
}

}  // namespace kalt::relay
