// The relay's datagrams in batches (recvmmsg/sendmmsg on Linux, one call
// each elsewhere and in a KALT_FORCE_SELECT build): every datagram handed
// on once, in order, what is sent while they are handed on going out, and
// the count of what went out and what did not.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/datagram_batch.h"

namespace kalt {
namespace {

int boundUdp(sockaddr_in& address) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return -1;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    return fd;
}

std::string take(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return "";
    char buffer[4096];
    const long got = recv(fd, buffer, sizeof buffer, 0);
    return got < 0 ? "" : std::string(buffer, static_cast<std::size_t>(got));
}

TEST(RelayDatagramBatch, HandsOnEveryDatagramAndSendsWhatItsHandlerQueued) {
    sockaddr_in relayAddress{}, peerAddress{};
    const int relay = boundUdp(relayAddress);
    const int peer = boundUdp(peerAddress);
    ASSERT_GE(relay, 0);
    ASSERT_GE(peer, 0);
    // More than a batch, and one longer than the largest.
    const int count = relay::DatagramBatch::batchSize + 7;
    for (int i = 0; i < count; ++i) {
        const std::string text = "datagram " + std::to_string(i);
        ASSERT_EQ(sendto(peer, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&relayAddress), sizeof relayAddress),
                  static_cast<long>(text.size()));
    }
    const std::string tooLong(40, 'x');
    sendto(peer, tooLong.data(), tooLong.size(), 0, reinterpret_cast<sockaddr*>(&relayAddress), sizeof relayAddress);

    relay::DatagramBatch batch(32);
    std::vector<std::string> handed;
    auto echo = [&](const sockaddr_storage& from, std::span<const std::uint8_t> bytes) {
        handed.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const auto& sender = reinterpret_cast<const sockaddr_in&>(from);
        EXPECT_EQ(sender.sin_port, peerAddress.sin_port);
        const std::string answer = "back " + handed.back().substr(0, 12);
        batch.send(relay, reinterpret_cast<const sockaddr*>(&from), sizeof(sockaddr_in),
                   std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
    };
    // At most `most` at a time: the rest waits for the next turn.
    batch.receive(relay, 10, echo);
    EXPECT_EQ(handed.size(), 10u);
    batch.receive(relay, 1000, echo);
    ASSERT_EQ(handed.size(), static_cast<std::size_t>(count + 1));
    for (int i = 0; i < count; ++i) EXPECT_EQ(handed[static_cast<std::size_t>(i)], "datagram " + std::to_string(i));
    EXPECT_EQ(handed.back(), std::string(33, 'x'));  // cut to one byte more than the largest: it shows
    for (int i = 0; i < count; ++i) EXPECT_EQ(take(peer), "back " + ("datagram " + std::to_string(i)).substr(0, 12));
    EXPECT_EQ(take(peer), "back " + std::string(12, 'x'));
    // What went out is told once, with its bytes.
    std::uint64_t answered = 5 + 12;
    for (int i = 0; i < count; ++i) answered += 5 + ("datagram " + std::to_string(i)).substr(0, 12).size();
    const relay::DatagramBatch::Sent sent = batch.takeSent();
    EXPECT_EQ(sent.datagrams, static_cast<std::uint64_t>(count + 1));
    EXPECT_EQ(sent.bytes, answered);
    EXPECT_EQ(sent.failed, 0u);
    EXPECT_EQ(batch.takeSent().datagrams, 0u);
    // A send outside receive() goes at once; nothing waits to be handed on.
    batch.send(relay, reinterpret_cast<const sockaddr*>(&peerAddress), sizeof peerAddress,
               std::span(reinterpret_cast<const std::uint8_t*>("alone"), 5));
    EXPECT_EQ(take(peer), "alone");
    // One the system does not take (no socket) counts as failed.
    batch.send(-1, reinterpret_cast<const sockaddr*>(&peerAddress), sizeof peerAddress,
               std::span(reinterpret_cast<const std::uint8_t*>("never"), 5));
    const relay::DatagramBatch::Sent alone = batch.takeSent();
    EXPECT_EQ(alone.datagrams, 1u);
    EXPECT_EQ(alone.bytes, 5u);
    EXPECT_EQ(alone.failed, 1u);
    batch.receive(relay, 10, echo);
    EXPECT_EQ(handed.size(), static_cast<std::size_t>(count + 1));
    close(relay);
    close(peer);
}

}  // namespace
}  // namespace kalt
