#pragma once
// The datagrams of DOSBox's IPX tunnel: each an IPX header of 30 bytes
// (numbers high byte first) and the packet's data.
//
//   offset  0  checksum (2)        a registration and its answer: FFFFh
//           2  length (2)          the whole datagram, header included
//           4  transport control, 5 packet type
//           6  destination network (4), 10 node (6), 16 socket (2)
//          18  source network (4),      22 node (6), 28 socket (2)
//
// A node is a client's IPv4 address (4 bytes) and UDP port (2 bytes) as
// the server sees them. A registration is addressed to the echo socket 2
// with a destination node whose address is 0; the server answers with a
// header of checksum FFFFh, destination network 0, the client's node and
// socket 2, source network 1, its own node and socket 2; the destination
// network of the answer is the one DOSBox takes as its own and writes as
// the source network of every packet it sends. A destination node whose
// address is FF.FF.FF.FF is a broadcast.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kalt::relay {

inline constexpr std::size_t ipxHeaderBytes = 30;
// The largest IPX packet on Ethernet, header included.
inline constexpr std::size_t ipxMaxBytes = 1500;
inline constexpr std::uint16_t ipxEchoSocket = 2;

using IpxNode = std::array<std::uint8_t, 6>;

// addressBytes: the IPv4 address in network order; port in host order.
IpxNode ipxNodeOf(const std::array<std::uint8_t, 4>& addressBytes, std::uint16_t port);

enum class IpxKind {
    malformed,     // shorter than a header, longer than ipxMaxBytes, or its length field disagrees
    registration,  // to the echo socket, destination address 0
    broadcast,     // to every other node
    unicast,       // to the node `destination`
};

struct IpxDatagram {
    IpxKind kind = IpxKind::malformed;
    IpxNode destination{};
    IpxNode source{};
    std::uint32_t sourceNetwork = 0;
};

IpxDatagram readIpxDatagram(std::span<const std::uint8_t> bytes);

// The server's answer to a registration from `client`, naming `network`
// as the client's network.
std::array<std::uint8_t, ipxHeaderBytes> ipxRegistrationAnswer(const IpxNode& client, const IpxNode& server,
                                                               std::uint32_t network = 0);

}  // namespace kalt::relay
