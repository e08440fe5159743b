// The joiner's wait for its host: the IPX registration and the answer that
// counts, the bound of the wait, and the probe against stand-ins of the
// host's IPX server on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "play/host_wait.h"
#include "play/net/ipx_probe.h"
#include "play/play.h"
#include "support/bound_socket.h"

using namespace kalt;
using kalt::test::BoundSocket;

namespace {

using Bytes = std::vector<unsigned char>;

TEST(HostWait, TheRegistrationIsTheHeaderADosboxClientSends) {
    const Bytes expected = {0xff, 0xff, 0x00, 0x1e, 0, 0,  // checksum, length, control, type
                            0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0x00, 0x02,  // destination: network, node, socket
                            0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0x00, 0x02};  // source
    EXPECT_EQ(ipxRegistration(), expected);
}

TEST(HostWait, OnlyTheServersAnswerCounts) {
    // As DOSBox 0.74 answered a registration from 127.0.0.1 port 37980.
    const Bytes answer = {0xff, 0xff, 0x00, 0x1e, 0x00, 0x55, 0, 0, 0, 0, 0x7f, 0,    0,    1, 0x94,
                          0x5c, 0,    2,    0,    0,    0,    1, 0, 0, 0, 0,    0x72, 0x1d, 0, 2};
    ASSERT_EQ(answer.size(), ipxHeaderSize);
    struct Case {
        const char* name;
        Bytes datagram;
        bool counts;
    } cases[] = {
        {"the answer", answer, true},
        {"the answer with data after it",
         [&] {
             Bytes b = answer;
             b.resize(ipxHeaderSize + 4, 7);
             return b;
         }(),
         true},
        {"the registration sent back", ipxRegistration(), false},
        {"one byte short", Bytes(answer.begin(), answer.end() - 1), false},
        {"another checksum",
         [&] {
             Bytes b = answer;
             b[1] = 0xfe;
             return b;
         }(),
         false},
        {"another socket",
         [&] {
             Bytes b = answer;
             b[17] = 3;
             return b;
         }(),
         false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isIpxRegistrationAnswer(c.datagram), c.counts);
    }
}

// The whole wait is 120 seconds, as the manual page and the README say;
// KALT_JOIN_WAIT shortens it to 1 to 120 seconds, anything else counts as
// unset.
TEST(HostWait, TheWaitIsBoundedAndOnlyShortenedByAPlainNumber) {
    constexpr int whole = 120;
    struct Case {
        const char* value;
        int seconds;
    } cases[] = {
        {nullptr, whole}, {"", whole},   {"1", 1},      {"3", 3},      {"120", 120},  {"121", whole},
        {"0", whole},     {"-1", whole}, {"+3", whole}, {"3s", whole}, {" 3", whole}, {"99999999999", whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        EXPECT_EQ(joinWaitLimit(c.value), c.seconds);
    }
}

// A stand-in of the host's IPX server on a socket of its own: answers each
// registration as DOSBox does (`answers`), or sends every datagram back as
// it came, and counts what it got.
class ServerStandIn {
public:
    explicit ServerStandIn(bool answers) : answers_(answers) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ServerStandIn() {
        stop_ = true;
        thread_.join();
    }
    ServerStandIn(const ServerStandIn&) = delete;
    ServerStandIn& operator=(const ServerStandIn&) = delete;
    int port() const { return socket_.port; }
    int received() const { return received_; }

private:
    void serve() {
        while (!stop_) {
            pollfd watched{socket_.fd, POLLIN, 0};
            if (poll(&watched, 1, 50) != 1) continue;
            Bytes datagram(1500);
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got =
                recvfrom(socket_.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (got <= 0) continue;
            ++received_;
            datagram.resize(static_cast<std::size_t>(got));
            if (answers_) {
                datagram = ipxRegistration();
                std::memcpy(&datagram[10], &from.sin_addr, 4);
                std::memcpy(&datagram[14], &from.sin_port, 2);
            }
            sendto(socket_.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }
    BoundSocket socket_{true};
    bool answers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
    std::thread thread_;
};

TEST(HostWait, FindsTheIpxServerWithOneRegistration) {
    ServerStandIn server(true);
    std::string error;
    EXPECT_TRUE(waitForIpxServer("127.0.0.1", server.port(), 5, error)) << error;
    EXPECT_EQ(server.received(), 1);
}

TEST(HostWait, GivesUpOnAPortThatNeverAnswersAsTheServer) {
    int closedPort = 0;
    {
        BoundSocket gone(true);
        closedPort = gone.port;
    }
    ServerStandIn echo(false);
    BoundSocket silent(true);
    struct Case {
        const char* name;
        int port;
    } cases[] = {
        {"nothing there", closedPort}, {"something that sends it back", echo.port()}, {"silence", silent.port}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(waitForIpxServer("127.0.0.1", c.port, 1, error));
        EXPECT_EQ(error,
                  "the IPX server at 127.0.0.1:" + std::to_string(c.port) +
                      " (UDP) did not answer within 1 seconds; the host starts first (kaltstartbord --play --host)");
    }
    EXPECT_GE(echo.received(), 1);
    std::string error;
    EXPECT_FALSE(waitForIpxServer("no-such-host.invalid", 2000, 1, error));
    EXPECT_EQ(error.rfind("cannot find the host 'no-such-host.invalid': ", 0), 0u) << error;
}

}  // namespace
