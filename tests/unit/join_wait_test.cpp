// The joiner's wait for its host: the IPX registration and the answer that
// counts, the bound of the wait and its status line, the wait against
// stand-ins of the host's IPX server and of a null-modem host on 127.0.0.1,
// and names a stand-in name service cannot find or asks to look up again.

#include <gtest/gtest.h>

#include <netdb.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "play/join_wait.h"
#include "play/net/ipx_probe.h"
#include "play/net/resolver.h"
#include "play/play.h"
#include "support/bound_socket.h"
#include "support/ipx_stand_in.h"

using namespace kalt;
using kalt::test::BoundSocket;
using kalt::test::ServerStandIn;

namespace {

using Bytes = std::vector<unsigned char>;

// `datagram` with byte `at` set to `value`.
Bytes withByte(Bytes datagram, std::size_t at, unsigned char value) {
    datagram.at(at) = value;
    return datagram;
}

// `datagram` with `extra` bytes of data after it.
Bytes withData(Bytes datagram, std::size_t extra) {
    datagram.resize(datagram.size() + extra, 7);
    return datagram;
}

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
        {"the answer with data after it", withData(answer, 4), true},
        {"the registration sent back", ipxRegistration(), false},
        {"one byte short", Bytes(answer.begin(), answer.end() - 1), false},
        {"another checksum", withByte(answer, 1, 0xfe), false},
        {"another socket", withByte(answer, 17, 3), false},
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

// What a wait told of itself (WaitProgress).
struct Told {
    std::vector<int> secondsLeft;
    std::vector<bool> nameNotYet;
    WaitProgress progress() {
        return [this](int left, bool notYet) {
            secondsLeft.push_back(left);
            nameNotYet.push_back(notYet);
        };
    }
    bool sawNameNotYet() const { return std::find(nameNotYet.begin(), nameNotYet.end(), true) != nameNotYet.end(); }
};

// A name service that answers `failures` times with `code` and then as the
// system's does (for 127.0.0.1 without asking anyone), and counts the
// questions.
struct FakeNames {
    int code;
    int failures;
    std::shared_ptr<int> asked = std::make_shared<int>(0);
    Resolver resolver() const {
        return [*this](const char* host, const char* service, const addrinfo* hints, addrinfo** found) {
            if ((*asked)++ < failures) return code;
            return systemResolver()(host, service, hints, found);
        };
    }
};

TEST(HostWait, TheStatusLineCountsTheSecondsLeft) {
    EXPECT_EQ(waitingText("host.example.net", 19213, 117, false),
              "Waiting for host.example.net:19213 ... 117 s left (Ctrl-C gives up)");
    EXPECT_EQ(waitingText("host.example.net", 19213, 9, true),
              "Waiting for host.example.net:19213 ... the name could not be looked up yet, 9 s left (Ctrl-C gives up)");
    EXPECT_EQ(waitingText("a\x1b[2Jb", 2000, 1, false), "Waiting for a?[2Jb:2000 ... 1 s left (Ctrl-C gives up)");
}

// The host of each kind is found: the IPX server with one registration, the
// null-modem host by a connection; also after the name service asked twice
// to try again, which the progress shows.
TEST(HostWait, FindsTheHostOfEachKind) {
    for (const bool namesLate : {false, true}) {
        SCOPED_TRACE(namesLate ? "the name service asks twice to try again" : "the name at once");
        {
            const FakeNames names{EAI_AGAIN, namesLate ? 2 : 0};
            ServerStandIn server(true);
            Told told;
            std::string error;
            EXPECT_TRUE(waitForHostAt(LinkKind::ipx, "127.0.0.1", server.port(), 5, error, names.resolver(),
                                      told.progress()))
                << error;
            EXPECT_EQ(server.received(), 1);
            EXPECT_EQ(told.sawNameNotYet(), namesLate);
            ASSERT_FALSE(told.secondsLeft.empty());
            EXPECT_EQ(told.secondsLeft.front(), 5);
        }
        {
            const FakeNames names{EAI_AGAIN, namesLate ? 2 : 0};
            BoundSocket host(false);
            Told told;
            std::string error;
            EXPECT_TRUE(waitForHostAt(LinkKind::nullModem, "127.0.0.1", host.port, 5, error, names.resolver(),
                                      told.progress()))
                << error;
            EXPECT_EQ(told.sawNameNotYet(), namesLate);
        }
    }
}

TEST(HostWait, GivesUpOnAHostThatNeverAnswers) {
    int closedPort = 0;
    {
        BoundSocket gone(true);
        closedPort = gone.port;
    }
    ServerStandIn echo(false);
    BoundSocket silent(true);
    const std::string tail = " did not answer within 1 seconds; the host starts first (kaltstartbord --play --host)";
    struct Case {
        const char* name;
        LinkKind kind;
        int port;
        std::string error;
    } cases[] = {
        {"IPX, nothing there", LinkKind::ipx, closedPort,
         "the IPX server at 127.0.0.1:" + std::to_string(closedPort) + " (UDP)" + tail},
        {"IPX, something that sends it back", LinkKind::ipx, echo.port(),
         "the IPX server at 127.0.0.1:" + std::to_string(echo.port()) + " (UDP)" + tail},
        {"IPX, silence", LinkKind::ipx, silent.port,
         "the IPX server at 127.0.0.1:" + std::to_string(silent.port) + " (UDP)" + tail},
        {"null-modem, nothing there", LinkKind::nullModem, closedPort,
         "127.0.0.1:" + std::to_string(closedPort) + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Told told;
        std::string error;
        EXPECT_FALSE(waitForHostAt(c.kind, "127.0.0.1", c.port, 1, error, systemResolver(), told.progress()));
        EXPECT_EQ(error, c.error);
        EXPECT_GE(told.secondsLeft.size(), 2u);
    }
    EXPECT_GE(echo.received(), 1);
}

// A host that runs the other kind of game is named within the first tries
// of a long wait, with the choice to pick: an IPX server for a null-modem
// joiner, a TCP listener for an IPX joiner.
TEST(HostWait, AHostOfTheOtherKindIsNamedAtOnce) {
    ServerStandIn ipxServer(true);
    BoundSocket nullModemHost(false);
    struct Case {
        const char* name;
        LinkKind kind;
        int port;
        std::string error;
    } cases[] = {
        {"a null-modem joiner, a network host", LinkKind::nullModem, ipxServer.port(),
         "the host at 127.0.0.1:" + std::to_string(ipxServer.port()) +
             " runs a network game (IPX over UDP), not a null-modem game: pick (1) Network Game"},
        {"an IPX joiner, a null-modem host", LinkKind::ipx, nullModemHost.port,
         "the host at 127.0.0.1:" + std::to_string(nullModemHost.port) +
             " runs a null-modem game (TCP), not a network game: pick (3) Null-Modem Game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Told told;
        std::string error;
        EXPECT_FALSE(waitForHostAt(c.kind, "127.0.0.1", c.port, 20, error, systemResolver(), told.progress()));
        EXPECT_EQ(error, c.error);
        ASSERT_FALSE(told.secondsLeft.empty());
        EXPECT_GE(told.secondsLeft.back(), 18) << "not within the first tries";
    }
    EXPECT_EQ(ipxServer.received(), 1);
}

// A name the name service does not know ends the wait at once with its
// reason, whichever the kind; one it asks to try again with keeps the wait
// going, says so, and ends it as a name that could not be looked up.
TEST(HostWait, NamesThatCannotBeFound) {
    std::vector<int> notFound = {EAI_NONAME, EAI_FAIL};
#ifdef EAI_NODATA
    notFound.push_back(EAI_NODATA);
#endif
    for (const LinkKind kind : {LinkKind::ipx, LinkKind::nullModem}) {
        SCOPED_TRACE(kind == LinkKind::ipx ? "IPX" : "null-modem");
        for (const int code : notFound) {
            SCOPED_TRACE(gai_strerror(code));
            const FakeNames names{code, 1000};
            Told told;
            std::string error;
            EXPECT_FALSE(waitForHostAt(kind, "no-such-host.invalid", 2000, 60, error, names.resolver(),
                                       told.progress()));
            EXPECT_EQ(error, std::string("cannot find the host 'no-such-host.invalid': ") + gai_strerror(code));
            EXPECT_EQ(*names.asked, 1);
            EXPECT_EQ(told.secondsLeft, std::vector<int>{60});
        }
        const FakeNames names{EAI_AGAIN, 1000};
        Told told;
        std::string error;
        EXPECT_FALSE(waitForHostAt(kind, "slow.example.net", 2000, 1, error, names.resolver(), told.progress()));
        EXPECT_EQ(error, std::string("cannot look up the host 'slow.example.net' within 1 seconds: ") +
                             gai_strerror(EAI_AGAIN));
        EXPECT_GE(*names.asked, 2);
        EXPECT_TRUE(told.sawNameNotYet());
    }
}

}  // namespace
