#pragma once
// DOSBox's IPX tunnel datagrams as the bed's hostile peers write them, and
// UDP datagrams with a forged source address sent on a raw socket.

#include <cstdint>
#include <string>

namespace kalt::test {

inline constexpr std::uint16_t gameSocket = 0x869C;  // the stand-ins' IPX socket
inline constexpr std::size_t registrationBytes = 30;

// A number as two bytes, high byte first.
std::string word(std::uint16_t value);
// A node as the relay's IPX tunnel names one: the address and the port.
std::string node(const std::string& address, int port);
// An IPX tunnel datagram: checksum FFFFh, the length (wrong by
// `lengthSkew`), then the addresses (source network `sourceNetwork`).
std::string ipx(const std::string& destinationNode, std::uint16_t destinationSocket, const std::string& sourceNode,
                std::uint16_t sourceSocket, const std::string& data, int lengthSkew = 0,
                std::uint32_t sourceNetwork = 0);
std::string registration();
std::string broadcastFrom(const std::string& sourceNode, const std::string& text, std::uint32_t sourceNetwork = 0);
// The network a registration's answer names as the client's (its bytes 6 to 9).
std::uint32_t networkOf(const std::string& answer);
// A UDP datagram from from:fromPort to to:toPort sent on the raw socket
// `raw` (IPPROTO_RAW; the kernel fills in the IP checksum, a UDP checksum
// of 0 means none).
void forge(int raw, const std::string& from, int fromPort, const std::string& to, int toPort, const std::string& data);

}  // namespace kalt::test
