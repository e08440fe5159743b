/*
 * Builds and recognises IPX registration datagrams, and sends them to a host to learn what answers
 * there. The probe opens its UDP link on the first ask that can look up the name and keeps it for
 * later asks. Each ask sends one registration, then sorts what comes back into a server's answer,
 * a launcher's game line or noise until its time is up.
 */
#include "play/net/ipx_probe.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/failure.h"
#include "play/net/reach.h"
#include "wire/socket.h"
#include "play/net/udp_link.h"

namespace kalt {

namespace {

using std::chrono::milliseconds;

// Header fields, by their offset.
constexpr std::size_t checksumAt = 0;
constexpr std::size_t lengthAt = 2;
constexpr std::size_t destinationNodeAt = 10;  // after checksum, length, control, type and network
// The node takes the 6 bytes from 10 to 15, so the socket follows at 16.
constexpr std::size_t destinationSocketAt = 16;
constexpr std::size_t sourceSocketAt = 28;
constexpr unsigned echoSocket = 2;

// High byte first: 0x00 0x1e reads as 30. There is no bounds check, so callers test the datagram's
// size before they read.
unsigned read16(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<unsigned>(bytes[at]) << 8 | bytes[at + 1];
}

void write16(std::vector<unsigned char>& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<unsigned char>(value >> 8);
    bytes[at + 1] = static_cast<unsigned char>(value & 0xff);
}

}  // namespace

// The fields not written stay 0. The zero destination network and node are what isIpxRegistration
// looks for.
std::vector<unsigned char> ipxRegistration() {
    std::vector<unsigned char> header(ipxHeaderSize, 0);
    // In IPX, 0xffff means that no checksum is used.
    write16(header, checksumAt, 0xffff);
    write16(header, lengthAt, ipxHeaderSize);
    write16(header, destinationSocketAt, echoSocket);
    write16(header, sourceSocketAt, echoSocket);
    return header;
}

// A registration sent back unchanged is not taken for an answer, because its node is still zero.
bool isIpxRegistrationAnswer(const std::vector<unsigned char>& datagram) {
    if (datagram.size() < ipxHeaderSize || read16(datagram, checksumAt) != 0xffff ||
        read16(datagram, destinationSocketAt) != echoSocket)
        return false;
    // The node holds the address the server saw: its IPv4 address, then the port.
    return std::any_of(datagram.begin() + destinationNodeAt, datagram.begin() + destinationNodeAt + 4,
                       [](unsigned char byte) { return byte != 0; });
}

// No datagram passes both this test and isIpxRegistrationAnswer: the ten bytes from 6 to 15 must
// be zero here, and they include the four that must not all be zero there.
bool isIpxRegistration(const std::vector<unsigned char>& datagram) {
    if (datagram.size() < ipxHeaderSize || read16(datagram, checksumAt) != 0xffff ||
        read16(datagram, destinationSocketAt) != echoSocket)
        return false;
    // Destination network and node: 0.
    return std::all_of(datagram.begin() + 6, datagram.begin() + destinationSocketAt,
                       [](unsigned char byte) { return byte == 0; });
}

IpxProbe::IpxProbe(const std::string& host, int port, Resolver resolve)
    : host_(host), port_(port), resolve_(std::move(resolve)) {}

// Destroying link_ needs the complete UdpLink type, which udp_link.h gives here.
IpxProbe::~IpxProbe() = default;

IpxAnswer IpxProbe::ask(milliseconds wait, std::string& error) {
    // While no link is open, each ask looks the name up again, so nameNotYet can turn into success
    // on a later call.
    if (!link_) {
        const HostAddresses addresses(resolve_, host_, port_, true);
        if (addresses.lookup() != Lookup::found) {
            error = addresses.why();
            return addresses.lookup() == Lookup::tryLater ? IpxAnswer::nameNotYet : IpxAnswer::failed;
        }
        auto link = std::make_unique<UdpLink>(*addresses.first());
        if (!link->isOpen()) {
            error = "cannot open a UDP socket to " + printable(host_) + ":" + std::to_string(port_);
            return IpxAnswer::failed;
        }
        // Kept only once it is open, so a failed socket is tried afresh next time.
        link_ = std::move(link);
    }
    if (!link_->send(ipxRegistration())) return IpxAnswer::refused;
    // Counted from after the look-up and the send, so `wait` limits the listening alone.
    const PlayClock::time_point answerBy = PlayClock::now() + wait;
    std::vector<unsigned char> datagram;
    for (;;) {
        // Worked out anew on each pass, so unrelated datagrams cannot prolong the wait.
        const auto left = std::chrono::duration_cast<milliseconds>(answerBy - PlayClock::now());
        if (left <= milliseconds(0)) return IpxAnswer::silent;
        const Heard heard = link_->listen(datagram, left);
        if (heard == Heard::datagram && isIpxRegistrationAnswer(datagram)) return IpxAnswer::answered;
        if (heard == Heard::datagram) {
            const std::optional<net::HostGame> game =
                net::parseHostGameMessage(std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
            if (game) {
                // Stored before returning, since askHostGame reads it through heardGame() after
                // hostGame.
                heard_ = *game;
                return IpxAnswer::hostGame;
            }
        }
        if (heard == Heard::refused) return IpxAnswer::refused;
    }
}

}  // namespace kalt
