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
#include <thread>

#include "base/failure.h"
#include "play/net/reach.h"
#include "play/net/sockets.h"
#include "play/net/udp_link.h"

namespace kalt {

namespace {

using std::chrono::milliseconds;

// How long an answer to one registration may take before it goes again.
constexpr milliseconds answerWait{1000};

// Header fields, by their offset.
constexpr std::size_t checksumAt = 0;
constexpr std::size_t lengthAt = 2;
constexpr std::size_t destinationNodeAt = 10;  // after checksum, length, control, type and network
constexpr std::size_t destinationSocketAt = 16;
constexpr std::size_t sourceSocketAt = 28;
constexpr unsigned echoSocket = 2;

unsigned read16(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<unsigned>(bytes[at]) << 8 | bytes[at + 1];
}

void write16(std::vector<unsigned char>& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<unsigned char>(value >> 8);
    bytes[at + 1] = static_cast<unsigned char>(value & 0xff);
}

std::string hostAndPort(const std::string& host, int port) { return printable(host) + ":" + std::to_string(port); }

// Resolves `host` for UDP over IPv4 (the emulator speaks it), asking again
// while the name service says to try later; nullptr with `error` set when
// it cannot.
addrinfo* resolveDatagramHost(const std::string& host, int port, PlayClock::time_point deadline, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    for (;;) {
        addrinfo* found = nullptr;
        const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        if (resolved == 0 && found != nullptr) return found;
        if (resolved != EAI_AGAIN) {
            error = "cannot find the host '" + printable(host) + "': " + gai_strerror(resolved);
            return nullptr;
        }
        if (PlayClock::now() + retryPause >= deadline) return nullptr;
        std::this_thread::sleep_for(retryPause);
    }
}

// Sends registrations over `link` until one is answered (true) or the
// deadline passes.
bool registrationAnswered(UdpLink& link, PlayClock::time_point deadline) {
    const std::vector<unsigned char> registration = ipxRegistration();
    std::vector<unsigned char> datagram;
    while (PlayClock::now() < deadline) {
        bool refused = !link.send(registration);
        const PlayClock::time_point answerBy = std::min(deadline, PlayClock::now() + answerWait);
        while (!refused && PlayClock::now() < answerBy) {
            const auto left = std::chrono::duration_cast<milliseconds>(answerBy - PlayClock::now());
            const Heard heard = link.listen(datagram, std::max(milliseconds(1), left));
            if (heard == Heard::datagram && isIpxRegistrationAnswer(datagram)) return true;
            if (heard == Heard::refused) refused = true;
        }
        if (refused && PlayClock::now() + retryPause < deadline) std::this_thread::sleep_for(retryPause);
    }
    return false;
}

}  // namespace

std::vector<unsigned char> ipxRegistration() {
    std::vector<unsigned char> header(ipxHeaderSize, 0);
    write16(header, checksumAt, 0xffff);
    write16(header, lengthAt, ipxHeaderSize);
    write16(header, destinationSocketAt, echoSocket);
    write16(header, sourceSocketAt, echoSocket);
    return header;
}

bool isIpxRegistrationAnswer(const std::vector<unsigned char>& datagram) {
    if (datagram.size() < ipxHeaderSize || read16(datagram, checksumAt) != 0xffff ||
        read16(datagram, destinationSocketAt) != echoSocket)
        return false;
    // The node holds the address the server saw: its IPv4 address, then the port.
    return std::any_of(datagram.begin() + destinationNodeAt, datagram.begin() + destinationNodeAt + 4,
                       [](unsigned char byte) { return byte != 0; });
}

bool waitForIpxServer(const std::string& host, int port, int seconds, std::string& error) {
    const PlayClock::time_point deadline = PlayClock::now() + std::chrono::seconds(seconds);
    const NetworkInUse network;
    addrinfo* found = resolveDatagramHost(host, port, deadline, error);
    if (found == nullptr && !error.empty()) return false;
    bool answered = false;
    if (found != nullptr) {
        UdpLink link(*found);
        freeaddrinfo(found);
        if (!link.isOpen()) {
            error = "cannot open a UDP socket to " + hostAndPort(host, port);
            return false;
        }
        answered = registrationAnswered(link, deadline);
    }
    if (!answered) {
        error = "the IPX server at " + hostAndPort(host, port) + " (UDP) did not answer within " +
                std::to_string(seconds) + " seconds; the host starts first (kaltstartbord --play --host)";
    }
    return answered;
}

}  // namespace kalt
