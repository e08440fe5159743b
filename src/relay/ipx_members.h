#pragma once
// Who an IPX room holds and what it sends where: the decisions of the room
// (ipx_room.cpp) without its sockets, so that they can be tried with any
// address.
//
// A client registers and is answered while fewer than `players` nodes are
// players; a node becomes a player with its first packet that is no
// registration. A node that has only registered waits, and is forgotten
// after `probe`; a player silent for `silent` is dropped.
//
// Waiting nodes are bounded per source (sourceOf: an IPv4 address, an IPv6
// /64) and in all. A registration from a source that holds its share makes
// that source's own longest-silent waiting node give way; one that finds
// the room's waiting places taken is not answered. No source ever takes a
// place from another: a friend who registered early keeps it, however many
// registrations others send.
//
// Proof of receipt: the answer to a registration names, as the client's
// network, a number drawn for that node at random; DOSBox takes its
// network from the answer and writes it into every packet it sends. A
// node whose packet carries its number has shown that it receives at its
// address. A forger who writes another's address into its registrations
// and packets never sees that number, so to such a node the room sends at
// most what came from it (its packets as the forger sent them) and a start
// of startBytes: summed over every forged node and every broadcast, the
// room sends forged addresses no more than the forger sent, beyond that
// start. A registration is answered with no more bytes than it had.

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "relay/clock.h"
#include "relay/metrics.h"
#include "relay/ipx_datagram.h"

namespace kalt::relay {

struct IpxBounds {
    int players = 4;
    std::size_t waitingPerSource = 8;
    std::size_t waitingTotal = 32;
    std::chrono::seconds probe{300};
    std::chrono::seconds silent{60};
};

// What the room may send a node that has not shown it receives, beyond
// what came from it.
inline constexpr std::uint64_t ipxStartBytes = 2 * 1024;

class IpxMembers {
public:
    using Random = std::function<std::uint32_t()>;
    using Say = std::function<void(const std::string&)>;
    IpxMembers(IpxBounds bounds, Random random, Say say);
    // Told of each datagram or node the room lets go, and why (the figures).
    void onDrop(std::function<void(Drop)> dropped) { dropped_ = std::move(dropped); }

    struct Answer {
        bool send = false;
        std::array<std::uint8_t, ipxHeaderBytes> bytes{};
    };
    // A registration of `size` bytes from `from` on the room's socket
    // `socket`, whose node is `server`.
    Answer registration(const sockaddr_in& from, std::size_t socket, const IpxNode& server, std::size_t size,
                        Time now);

    struct Delivery {
        sockaddr_in to{};
        std::size_t socket = 0;
    };
    // A datagram that is no registration from `from`: where it goes
    // (cleared first); false when it came from no member.
    bool packet(const sockaddr_in& from, const IpxDatagram& datagram, std::size_t size, Time now,
                std::vector<Delivery>& deliveries);

    void expire(Time now);
    Time nextExpiry() const;
    int playerCount() const;
    std::size_t waitingCount() const;
    void clear() { members_.clear(); }

private:
    struct Member {
        IpxNode node{};
        sockaddr_in address{};
        std::string source;
        std::size_t socket = 0;
        bool player = false;
        bool proven = false;      // has shown it receives at its address
        std::uint32_t proof = 0;  // the network named in its answer
        Time lastHeard{};
        std::uint64_t bytesIn = 0;   // what came from it
        std::uint64_t bytesOut = 0;  // what the room sent it
    };
    Member* find(const IpxNode& node);
    bool mayReceive(const Member& m, std::size_t size) const;

    IpxBounds bounds_;
    Random random_;
    Say say_;
    std::function<void(Drop)> dropped_ = [](Drop) {};
    std::vector<Member> members_;
};

}  // namespace kalt::relay
