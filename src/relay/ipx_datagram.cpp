/*
 * Reads and writes the tunnel's 30-byte header at fixed offsets, high byte first whatever the
 * machine's own order. readIpxDatagram() checks the size, copies out both nodes and the source
 * network, and then sorts the datagram by its destination; ipxRegistrationAnswer() builds the
 * header that answers a registration. Nothing here keeps state.
 */
#include "relay/ipx_datagram.h"

#include <algorithm>

namespace kalt::relay {
namespace {

constexpr std::size_t lengthAt = 2;
constexpr std::size_t destinationNetworkAt = 6;
constexpr std::size_t destinationNodeAt = 10;
constexpr std::size_t destinationSocketAt = 16;
constexpr std::size_t sourceNetworkAt = 18;
constexpr std::size_t sourceNodeAt = 22;
constexpr std::size_t sourceSocketAt = 28;

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    // For example, the bytes 05h DCh give 5 * 256 + 220 = 1500.
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

template <std::size_t N>
void write16(std::array<std::uint8_t, N>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

IpxNode nodeAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    IpxNode node{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), node.size(), node.begin());
    return node;
}

}  // namespace

IpxNode ipxNodeOf(const std::array<std::uint8_t, 4>& addressBytes, std::uint16_t port) {
    return IpxNode{addressBytes[0], addressBytes[1], addressBytes[2], addressBytes[3],
                   static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xff)};
}

IpxDatagram readIpxDatagram(std::span<const std::uint8_t> bytes) {
    IpxDatagram datagram;
    // The size is tested first, so that the length field and all fields below lie inside the
    // bytes. A refused datagram keeps the default kind, malformed.
    if (bytes.size() < ipxHeaderBytes || bytes.size() > ipxMaxBytes || read16(bytes, lengthAt) != bytes.size())
        return datagram;
    datagram.destination = nodeAt(bytes, destinationNodeAt);
    datagram.source = nodeAt(bytes, sourceNodeAt);
    // Widened before the shift: a 16-bit value would be promoted to a signed int, which a high
    // half of 8000h or more would overflow.
    datagram.sourceNetwork = static_cast<std::uint32_t>(read16(bytes, sourceNetworkAt)) << 16 |
                             read16(bytes, sourceNetworkAt + 2);
    const auto address = std::span(datagram.destination).first(4);
    // Both conditions count: address 0 with another socket falls through to unicast. The node's
    // last two bytes, the port, play no part in either test.
    if (read16(bytes, destinationSocketAt) == ipxEchoSocket &&
        std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; })) {
        datagram.kind = IpxKind::registration;
    } else if (std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0xff; })) {
        datagram.kind = IpxKind::broadcast;
    } else {
        datagram.kind = IpxKind::unicast;
    }
    return datagram;
}

std::array<std::uint8_t, ipxHeaderBytes> ipxRegistrationAnswer(const IpxNode& client, const IpxNode& server,
                                                               std::uint32_t network) {
    // Starts zeroed, which leaves transport control and packet type at 0.
    std::array<std::uint8_t, ipxHeaderBytes> header{};
    write16(header, 0, 0xffff);
    write16(header, lengthAt, ipxHeaderBytes);
    // The client's network, its node, the echo socket.
    write16(header, destinationNetworkAt, static_cast<std::uint16_t>(network >> 16));
    // Network 12345678h goes out as 12 34 at offset 6 and 56 78 at offset 8.
    write16(header, destinationNetworkAt + 2, static_cast<std::uint16_t>(network & 0xffff));
    std::copy(client.begin(), client.end(), header.begin() + destinationNodeAt);
    write16(header, destinationSocketAt, ipxEchoSocket);
    // Source network 1: the lowest byte of the four is the last.
    header[sourceNetworkAt + 3] = 1;
    std::copy(server.begin(), server.end(), header.begin() + sourceNodeAt);
    write16(header, sourceSocketAt, ipxEchoSocket);
    return header;
}

}  // namespace kalt::relay
