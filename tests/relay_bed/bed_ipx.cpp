#include "relay_bed/bed_ipx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace kalt::test {

std::string word(std::uint16_t value) { return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)}; }

std::string node(const std::string& address, int port) {
    in_addr a{};
    ::inet_pton(AF_INET, address.c_str(), &a);
    return std::string(reinterpret_cast<const char*>(&a), 4) + word(static_cast<std::uint16_t>(port));
}

std::string ipx(const std::string& destinationNode, std::uint16_t destinationSocket, const std::string& sourceNode,
                std::uint16_t sourceSocket, const std::string& data, int lengthSkew, std::uint32_t sourceNetwork) {
    std::string d =
        word(0xffff) + word(static_cast<std::uint16_t>(30 + data.size() + static_cast<std::size_t>(lengthSkew)));
    d += std::string(2, '\0') + std::string(4, '\0') + destinationNode + word(destinationSocket);
    d += word(static_cast<std::uint16_t>(sourceNetwork >> 16)) +
         word(static_cast<std::uint16_t>(sourceNetwork & 0xffff));
    d += sourceNode + word(sourceSocket) + data;
    return d;
}

std::string registration() { return ipx(std::string(6, '\0'), 2, std::string(6, '\0'), 2, ""); }

std::string broadcastFrom(const std::string& sourceNode, const std::string& text, std::uint32_t sourceNetwork) {
    return ipx(std::string(6, '\xff'), gameSocket, sourceNode, gameSocket, text, 0, sourceNetwork);
}

std::uint32_t networkOf(const std::string& answer) {
    if (answer.size() < 10) return 0;
    std::uint32_t network = 0;
    for (std::size_t i = 6; i < 10; ++i) network = network << 8 | static_cast<std::uint8_t>(answer[i]);
    return network;
}

void forge(int raw, const std::string& from, int fromPort, const std::string& to, int toPort, const std::string& data) {
    std::string packet(28, '\0');
    packet[0] = 0x45;
    const std::uint16_t total = static_cast<std::uint16_t>(28 + data.size());
    packet.replace(2, 2, word(total));
    packet[8] = 64;
    packet[9] = IPPROTO_UDP;
    in_addr a{};
    ::inet_pton(AF_INET, from.c_str(), &a);
    std::memcpy(&packet[12], &a, 4);
    ::inet_pton(AF_INET, to.c_str(), &a);
    std::memcpy(&packet[16], &a, 4);
    packet.replace(20, 2, word(static_cast<std::uint16_t>(fromPort)));
    packet.replace(22, 2, word(static_cast<std::uint16_t>(toPort)));
    packet.replace(24, 2, word(static_cast<std::uint16_t>(8 + data.size())));
    packet += data;
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr = a;
    ::sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&dst), sizeof dst);
}

}  // namespace kalt::test
