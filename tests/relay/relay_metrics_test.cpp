// kaltstartbord-relay's figures scraped over HTTP while an IPX game and a
// null-modem link run through it, and again once their rooms have closed.

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "relay/modem_room_call.h"
#include "relay/relay_support.h"
#include "support/ports.h"
#include "support/wait.h"

namespace kalt::test {
namespace {

// The samples of one scrape of 127.0.0.1:port/metrics, by name with labels;
// empty when it was not answered with 200.
std::map<std::string, long long> scrape(int port) {
    // Stays empty on each failure path, so a caller can tell a failed scrape from a figure that is
    // 0.
    std::map<std::string, long long> samples;
    const int fd = connectTo(port);
    // The order of the test matters: a failed connect skips the send, and a failed send still has
    // a descriptor to close below.
    if (fd < 0 || !sendAll(fd, "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) {
        if (fd >= 0) close(fd);
        return samples;
    }
    const std::string answer = readFor(fd, 1 << 20, 3000);
    close(fd);
    // An answer with any other status line counts as no scrape at all, even if it has a body.
    if (!answer.starts_with("HTTP/1.0 200 OK\r\n")) return samples;
    // The body starts after the blank line that ends the headers; the 4 skips its two CR LF pairs.
    std::istringstream lines(answer.substr(answer.find("\r\n\r\n") + 4));
    std::string line;
    while (std::getline(lines, line)) {
        // In the metrics text format, lines that start with # carry help and type notes, not
        // samples.
        if (line.empty() || line.starts_with("#")) continue;
        // Split at the last space, so a space inside a label value stays in the name. The line
        // kaltstartbord_relay_rooms{kind="ipx"} 1 gives the name up to the closing brace and the
        // value 1.
        const std::size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = std::stoll(line.substr(space + 1));
    }
    return samples;
}

// One expected sample. The name must match the scraped text exactly, labels and their quotes
// included, because it is used as the key into the map that scrape returns.
struct Figure {
    std::string name;
    long long value;
};

// Looks only at the figures listed and ignores others in the scrape. A missing name is a failure
// of its own and not read as 0, so expecting 0 also proves that the relay reports the figure.
// Failures do not end the test, so one run shows every mismatch.
void expectFigures(const std::map<std::string, long long>& got, std::initializer_list<Figure> expected) {
    for (const Figure& f : expected) {
        const auto found = got.find(f.name);
        if (found == got.end()) {
            ADD_FAILURE() << "no figure " << f.name;
            continue;
        }
        EXPECT_EQ(found->second, f.value) << f.name;
    }
}

// The same once the relay has come to them: a room's log line comes a
// moment before its figures change.
void expectFiguresSoon(int port, std::initializer_list<Figure> expected) {
    // Declared outside the polling lambda so that the last scrape outlives the wait and can be
    // reported on.
    std::map<std::string, long long> got;
    // Each try takes a new scrape, and all figures must match within that same one; values that
    // were right at different moments do not add up to a success.
    waitUntil(
        [&] {
            got = scrape(port);
            for (const Figure& f : expected)
                if (got.count(f.name) == 0 || got.at(f.name) != f.value) return false;
            return true;
        },
        3000);
    // Runs after a timeout as well as after a match. The result of the wait is not used: this
    // check on the last scrape is what fails the test, and it names the figures that differ.
    expectFigures(got, expected);
}

TEST(RelayMetrics, ScrapedDuringAGameAndAfterItsRoomsHaveClosed) {
    // The port has to be known before the relay starts, since it goes on its command line.
    const int metricsPort = freeTestPort();
    ASSERT_NE(metricsPort, 0);
    RelayProcess relay({"--metrics", "127.0.0.1:" + std::to_string(metricsPort), "--grace-seconds", "1"});
    ASSERT_TRUE(relay.started());
    // Wait for this line before the first scrape, which is tried only once and would fail if the
    // port were not open yet.
    ASSERT_TRUE(relay.waitForLog("metrics on http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics"));
    const auto before = scrape(metricsPort);
    ASSERT_FALSE(before.empty());
    expectFigures(before,
                  {{"kaltstartbord_relay_rooms{kind=\"ipx\"}", 0}, {"kaltstartbord_relay_control_connections", 0}});

    {
        Host refused;
        EXPECT_FALSE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM bogus", refused));
    }
    // The refused connection must have left the gauge before the hosts connect, or it could be
    // mixed up with theirs. It remains in the accepted total, which is why 3 are expected below
    // with only 2 open.
    EXPECT_TRUE(waitUntil([&] { return scrape(metricsPort)["kaltstartbord_relay_control_connections"] == 0; }, 3000));

    // An IPX game of two: both register (2 datagrams in, 2 answers out);
    // Ann's first packet finds no player yet, then Ben's and Ann's are
    // passed on (3 in, 2 out).
    Host ipxHost;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM ipx 2", ipxHost)) << ipxHost.reply;
    // Three clients for a room of two: Eve is there to be turned away.
    IpxClient ann(ipxHost.port), ben(ipxHost.port), eve(ipxHost.port);
    ASSERT_EQ(ann.registerWith().size(), 30u);
    ASSERT_EQ(ben.registerWith().size(), 30u);
    ann.send(ben.node(), "a");
    ben.send(ann.node(), "b");
    // Hearing Ben's packet proves that the relay has made him a player. Only then can Ann's second
    // packet reach him; sent earlier, it might go to nobody like her first and upset the count of
    // packets out.
    ASSERT_EQ(ann.receive(), "b");
    ann.send(ben.node(), "a");
    ASSERT_EQ(ben.receive(), "a");
    // Eve: locked out, unregistered, malformed (3 in, none out).
    EXPECT_TRUE(eve.registerWith(30, 300).empty());
    // Ann's node as the source does not help Eve: the packet comes from a socket that never got
    // registered. At 31 bytes it is well formed, so it counts as unregistered and not as
    // malformed.
    eve.sendRaw(eve.packetFrom(ann.node(), ben.node(), "x"));
    // Three bytes are too short for the 30-byte IPX header.
    eve.sendRaw({1, 2, 3});
    EXPECT_TRUE(ben.quiet());

    // A null-modem link: "hello" kept for the second, "world" back.
    Host serialHost;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM nullmodem", serialHost)) << serialHost.reply;
    const int first = connectTo(serialHost.port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(sendAll(first, "hello"));
    const int second = connectTo(serialHost.port);
    ASSERT_GE(second, 0);
    EXPECT_EQ(readFor(second, 5), "hello");
    ASSERT_TRUE(sendAll(second, "world"));
    EXPECT_EQ(readFor(first, 5), "world");

    // Worked out for IPX: in come 3 registrations of 30 bytes, 4 packets of 31 (header and one
    // letter) and Eve's 3 bytes, so 8 datagrams and 217 bytes. Out go 2 answers of 30 and 2
    // packets of 31, so 4 and 122 bytes. Dropped datagrams count as received. The link carries 5
    // bytes each way, counted once in and once out.
    expectFiguresSoon(metricsPort, {
                                       {"kaltstartbord_relay_rooms{kind=\"ipx\"}", 1},
                                       {"kaltstartbord_relay_rooms{kind=\"nullmodem\"}", 1},
                                       {"kaltstartbord_relay_rooms{kind=\"modem\"}", 0},
                                       {"kaltstartbord_relay_players{kind=\"ipx\"}", 2},
                                       {"kaltstartbord_relay_players{kind=\"nullmodem\"}", 2},
                                       {"kaltstartbord_relay_control_connections", 2},
                                       {"kaltstartbord_relay_control_connections_accepted_total", 3},
                                       {"kaltstartbord_relay_packets_in_total{kind=\"ipx\"}", 8},
                                       {"kaltstartbord_relay_bytes_in_total{kind=\"ipx\"}", 3 * 30 + 4 * 31 + 3},
                                       {"kaltstartbord_relay_packets_out_total{kind=\"ipx\"}", 4},
                                       {"kaltstartbord_relay_bytes_out_total{kind=\"ipx\"}", 2 * 30 + 2 * 31},
                                       {"kaltstartbord_relay_bytes_in_total{kind=\"nullmodem\"}", 10},
                                       {"kaltstartbord_relay_bytes_out_total{kind=\"nullmodem\"}", 10},
                                       {"kaltstartbord_relay_drops_total{reason=\"room_locked\"}", 1},
                                       {"kaltstartbord_relay_drops_total{reason=\"unregistered\"}", 1},
                                       {"kaltstartbord_relay_drops_total{reason=\"malformed\"}", 1},
                                       {"kaltstartbord_relay_refusals_total{reason=\"bad_request\"}", 1},
                                       {"kaltstartbord_relay_refusals_total{reason=\"rooms_total\"}", 0},
                                   });

    // The hosts go: the null-modem room closes with its link, the IPX room
    // after its grace; nothing of them stays in the figures.
    close(first);
    close(second);
    close(serialHost.fd);
    serialHost.fd = -1;
    close(ipxHost.fd);
    ipxHost.fd = -1;
    // The 5 s allowed here and below leave ample time for the one second of grace set at the
    // start.
    EXPECT_TRUE(relay.waitForLog("room " + std::to_string(serialHost.port) + " closed", 5000));
    EXPECT_TRUE(relay.waitForLog("room " + std::to_string(ipxHost.port) + " closed", 5000));
    // Rooms, players and connections fall back to 0, while the opened totals keep counting rooms
    // that are gone.
    expectFiguresSoon(metricsPort, {
                                       {"kaltstartbord_relay_rooms{kind=\"ipx\"}", 0},
                                       {"kaltstartbord_relay_rooms{kind=\"nullmodem\"}", 0},
                                       {"kaltstartbord_relay_players{kind=\"ipx\"}", 0},
                                       {"kaltstartbord_relay_players{kind=\"nullmodem\"}", 0},
                                       {"kaltstartbord_relay_control_connections", 0},
                                       {"kaltstartbord_relay_rooms_opened_total{kind=\"ipx\"}", 1},
                                       {"kaltstartbord_relay_rooms_opened_total{kind=\"nullmodem\"}", 1},
                                   });
    EXPECT_EQ(relay.stop(), 0);
}

TEST(RelayMetrics, OneScrapeCountsTheRoomsOfEveryWorker) {
    const int metricsPort = freeTestPort();
    ASSERT_NE(metricsPort, 0);
    RelayProcess relay({"--threads", "4", "--metrics", std::to_string(metricsPort)});
    ASSERT_TRUE(relay.started());
    ASSERT_TRUE(relay.waitForLog("4 worker threads"));
    // Four hosts, each handed to the worker that carries least: one room a
    // worker. In each a game of two: 2 registrations and 3 packets in, 2
    // answers and 2 packets out (Ann's first finds no player yet).
    std::vector<Host> hosts(4);
    // Keeps both players of each room alive beyond the loop, so their sockets are still open when
    // the figures are read.
    std::vector<std::unique_ptr<IpxClient>> clients;
    for (Host& host : hosts) {
        ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM ipx 2", host)) << host.reply;
        auto ann = std::make_unique<IpxClient>(host.port);
        auto ben = std::make_unique<IpxClient>(host.port);
        ASSERT_EQ(ann->registerWith().size(), 30u);
        ASSERT_EQ(ben->registerWith().size(), 30u);
        ann->send(ben->node(), "a");
        ben->send(ann->node(), "b");
        ASSERT_EQ(ann->receive(), "b");
        ann->send(ben->node(), "a");
        ASSERT_EQ(ben->receive(), "a");
        clients.push_back(std::move(ann));
        clients.push_back(std::move(ben));
    }
    // Each figure is the sum over four equal games: 20 packets in, 16 out and 4 * 122 = 488 bytes
    // out. A scrape that told only one worker's share would show 1 room and 2 players instead.
    expectFiguresSoon(metricsPort, {
                                       {"kaltstartbord_relay_rooms{kind=\"ipx\"}", 4},
                                       {"kaltstartbord_relay_rooms_opened_total{kind=\"ipx\"}", 4},
                                       {"kaltstartbord_relay_players{kind=\"ipx\"}", 8},
                                       {"kaltstartbord_relay_control_connections", 4},
                                       {"kaltstartbord_relay_control_connections_accepted_total", 4},
                                       {"kaltstartbord_relay_packets_in_total{kind=\"ipx\"}", 4 * 5},
                                       {"kaltstartbord_relay_packets_out_total{kind=\"ipx\"}", 4 * 4},
                                       {"kaltstartbord_relay_bytes_out_total{kind=\"ipx\"}", 4 * (2 * 30 + 2 * 31)},
                                   });
    EXPECT_EQ(relay.stop(), 0);
}

TEST(RelayMetrics, ScrapedDuringAModemCall) {
    const int metricsPort = freeTestPort();
    ASSERT_NE(metricsPort, 0);
    RelayProcess relay({"--metrics", std::to_string(metricsPort)});
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM modem", host)) << host.reply;
    // 11 characters, 32 for the token and the newline make 44 bytes, as long as the right answer
    // line. They count as bytes in although the line is refused.
    const std::string wrong = "KALTANSWER 00000000000000000000000000000000\n";
    const int impostor = connectTo(host.port);
    ASSERT_TRUE(sendAll(impostor, wrong));
    EXPECT_TRUE(closedWithin(impostor, 1000));
    close(impostor);
    const int answerer = connectTo(host.port);
    ASSERT_TRUE(sendAll(answerer, "KALTANSWER " + host.token + "\n"));
    // Gives the relay time to take the answering side before the call comes in.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int caller = -1;
    // A fatal failure inside the helper would only return from the helper; the macro ends this
    // test too, before it goes on with a caller that may not be connected.
    ASSERT_NO_FATAL_FAILURE(callWhileTheLineIsBusy(host.port, answerer, caller));
    // In: two answer lines of 44 bytes and 6 bytes from the calls, 94 together. Out: the 5 bytes
    // of the CALL line, which the relay writes itself, and 5 of those 6 bytes, so 10. The two
    // totals therefore need not agree as they do for a null-modem link.
    expectFiguresSoon(metricsPort, {
                                       {"kaltstartbord_relay_rooms{kind=\"modem\"}", 1},
                                       {"kaltstartbord_relay_players{kind=\"modem\"}", 2},
                                       {"kaltstartbord_relay_bytes_in_total{kind=\"modem\"}", 44 + 44 + 3 + 2 + 1},
                                       {"kaltstartbord_relay_bytes_out_total{kind=\"modem\"}", 5 + 3 + 2},
                                       {"kaltstartbord_relay_drops_total{reason=\"bad_answer\"}", 1},
                                       {"kaltstartbord_relay_drops_total{reason=\"modem_busy\"}", 1},
                                   });
    // The caller hanging up is enough: the relay then closes the answering side by itself.
    close(caller);
    EXPECT_TRUE(closedWithin(answerer, 2000));
    close(answerer);
    EXPECT_TRUE(relay.waitForLog("call ended"));
    // The host is still connected, so this checks that players leave the figure with their call
    // and not only with their room.
    expectFiguresSoon(metricsPort, {{"kaltstartbord_relay_players{kind=\"modem\"}", 0}});
}

}  // namespace
}  // namespace kalt::test
