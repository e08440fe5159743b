// The relay's figures: the counters and their text for Prometheus, the
// responder that serves them (GET /metrics and nothing else, bounded), and
// --metrics on the command line. The server runs here on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "relay/metrics.h"
#include "relay/metrics_server.h"
#include "relay/relay_error.h"
#include "relay/relay_options.h"
#include "support/ports.h"

#include "support/socket_io.h"

namespace kalt {
namespace {

using test::connectTo;

using relay::Bound;
using relay::Drop;
using relay::Refusal;

// The samples of an exposition: "name{label=\"value\"}" (or "name") to its value.
std::map<std::string, long long> samples(const std::string& text) {
    std::map<std::string, long long> found;
    std::istringstream lines(text);
    std::string line;
    const std::regex sample(R"(([a-z_]+(\{[a-z_]+="[a-z0-9_.]+"\})?) (-?[0-9]+))");
    while (std::getline(lines, line)) {
        if (line.starts_with("#")) continue;
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, sample)) << line;
        if (!m.empty()) {
            EXPECT_TRUE(found.emplace(m[1], std::stoll(m[3])).second) << "twice: " << line;
        }
    }
    return found;
}

TEST(RelayMetrics, EveryFamilyHasItsHelpAndTypeAndEveryLabelItsSample) {
    const std::string text = relay::formatMetrics(relay::Metrics().snapshot());
    ASSERT_TRUE(text.ends_with("\n"));
    const std::map<std::string, long long> all = samples(text);
    // Each sample belongs to a family announced before it, once.
    std::set<std::string> families;
    std::istringstream lines(text);
    std::string line;
    std::string typed;
    while (std::getline(lines, line)) {
        if (line.starts_with("# HELP ")) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_TRUE(families.insert(name).second) << name;
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            std::istringstream words(line.substr(7));
            std::string type;
            words >> typed >> type;
            EXPECT_TRUE(families.count(typed) == 1) << line;
            EXPECT_TRUE(type == "counter" || type == "gauge") << line;
            EXPECT_EQ(typed.ends_with("_total"), type == "counter") << line;
            continue;
        }
        EXPECT_EQ(line.substr(0, line.find_first_of("{ ")), typed) << line;
    }
    // Every kind, reason and bound is there, even at zero.
    for (const char* kind : {"ipx", "nullmodem", "modem"})
        EXPECT_EQ(all.count(std::string("kaltstartbord_relay_bytes_in_total{kind=\"") + kind + "\"}"), 1u) << kind;
    for (std::size_t i = 0; i < static_cast<std::size_t>(Drop::count); ++i)
        EXPECT_EQ(all.count("kaltstartbord_relay_drops_total{reason=\"" +
                            std::string(relay::dropName(static_cast<Drop>(i))) + "\"}"),
                  1u);
    for (std::size_t i = 0; i < static_cast<std::size_t>(Refusal::count); ++i)
        EXPECT_EQ(all.count("kaltstartbord_relay_refusals_total{reason=\"" +
                            std::string(relay::refusalName(static_cast<Refusal>(i))) + "\"}"),
                  1u);
    for (std::size_t i = 0; i < static_cast<std::size_t>(Bound::count); ++i)
        EXPECT_EQ(all.count("kaltstartbord_relay_bounds_reached_total{bound=\"" +
                            std::string(relay::boundName(static_cast<Bound>(i))) + "\"}"),
                  1u);
    // And the man page names every family.
    std::ifstream page(KALT_SOURCE_DIR "/man/kaltstartbord-relay.8");
    const std::string man((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(man.empty());
    for (const std::string& family : families) {
        std::string escaped;
        for (char c : family) escaped += c == '_' ? std::string("\\(ul") : std::string(1, c);
        EXPECT_TRUE(man.find(family) != std::string::npos || man.find(escaped) != std::string::npos) << family;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(Drop::count); ++i)
        EXPECT_NE(man.find(relay::dropName(static_cast<Drop>(i))), std::string::npos)
            << relay::dropName(static_cast<Drop>(i));
    for (std::size_t i = 0; i < static_cast<std::size_t>(Refusal::count); ++i)
        EXPECT_NE(man.find(relay::refusalName(static_cast<Refusal>(i))), std::string::npos);
    for (std::size_t i = 0; i < static_cast<std::size_t>(Bound::count); ++i)
        EXPECT_NE(man.find(relay::boundName(static_cast<Bound>(i))), std::string::npos)
            << relay::boundName(static_cast<Bound>(i));
}

TEST(RelayMetrics, CountsWhatIsBumpedAndBoundsBehindDropsAndRefusals) {
    relay::Metrics a;
    a.opened(net::RoomKind::ipx);
    a.opened(net::RoomKind::modem);
    a.opened(net::RoomKind::modem);
    a.closed(net::RoomKind::modem);
    a.players(net::RoomKind::ipx, 3);
    a.players(net::RoomKind::ipx, -1);
    a.received(net::RoomKind::ipx, 30);
    a.received(net::RoomKind::ipx, 40);
    a.sent(net::RoomKind::nullModem, 5);
    a.controlOpened();
    a.controlOpened();
    a.controlClosed();
    a.dropped(Drop::sendCap);
    a.dropped(Drop::forgedSource);
    a.refused(Refusal::roomsPerSource);
    a.refused(Refusal::badRequest);
    a.reached(Bound::descriptors);
    relay::Metrics b;  // a second worker's
    b.received(net::RoomKind::ipx, 100);
    b.dropped(Drop::sendCap);
    relay::MetricsSnapshot sum = a.snapshot();
    sum.add(b.snapshot());
    const std::map<std::string, long long> got = samples(relay::formatMetrics(sum));
    const std::pair<std::string, long long> expected[] = {
        {"kaltstartbord_relay_rooms{kind=\"ipx\"}", 1},
        {"kaltstartbord_relay_rooms{kind=\"modem\"}", 1},
        {"kaltstartbord_relay_rooms{kind=\"nullmodem\"}", 0},
        {"kaltstartbord_relay_rooms_opened_total{kind=\"modem\"}", 2},
        {"kaltstartbord_relay_players{kind=\"ipx\"}", 2},
        {"kaltstartbord_relay_packets_in_total{kind=\"ipx\"}", 3},
        {"kaltstartbord_relay_bytes_in_total{kind=\"ipx\"}", 170},
        {"kaltstartbord_relay_packets_out_total{kind=\"nullmodem\"}", 1},
        {"kaltstartbord_relay_bytes_out_total{kind=\"nullmodem\"}", 5},
        {"kaltstartbord_relay_bytes_out_total{kind=\"ipx\"}", 0},
        {"kaltstartbord_relay_control_connections", 1},
        {"kaltstartbord_relay_control_connections_accepted_total", 2},
        {"kaltstartbord_relay_drops_total{reason=\"send_cap\"}", 2},
        {"kaltstartbord_relay_drops_total{reason=\"forged_source\"}", 1},
        {"kaltstartbord_relay_drops_total{reason=\"malformed\"}", 0},
        {"kaltstartbord_relay_refusals_total{reason=\"rooms_per_source\"}", 1},
        {"kaltstartbord_relay_refusals_total{reason=\"bad_request\"}", 1},
        // A drop or refusal that comes from a bound counts the bound too.
        {"kaltstartbord_relay_bounds_reached_total{bound=\"ipx_send_cap\"}", 2},
        {"kaltstartbord_relay_bounds_reached_total{bound=\"rooms_per_source\"}", 1},
        {"kaltstartbord_relay_bounds_reached_total{bound=\"descriptors\"}", 1},
        {"kaltstartbord_relay_bounds_reached_total{bound=\"rooms_total\"}", 0},
    };
    for (const auto& [name, value] : expected) {
        ASSERT_EQ(got.count(name), 1u) << name;
        EXPECT_EQ(got.at(name), value) << name;
    }
}

std::string statusOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(RelayMetricsServer, AnswersGetMetricsAndNothingElse) {
    const auto figures = [] { return std::string("kaltstartbord_relay_info 1\n"); };
    const struct {
        std::string request;
        std::string status;
    } cases[] = {
        {"GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
        {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9100\r\nAccept: text/plain\r\n\r\n", "HTTP/1.0 200 OK"},
        {"GET /metrics?name=x HTTP/1.1\n\n", "HTTP/1.0 200 OK"},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found"},
        {"GET /metrics/ HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found"},
        {"GET /../metrics HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found"},
        {"HEAD /metrics HTTP/1.0\r\n\r\n", "HTTP/1.0 405 Method Not Allowed"},
        {"POST /metrics HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 405 Method Not Allowed"},
        {"GET /metrics\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET  /metrics HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET /metrics HTTP/2.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET /metrics HTTP/1.0 x\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"\r\n\r\n", "HTTP/1.0 400 Bad Request"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(relay::requestComplete(c.request)) << c.request;
        const std::string answer = relay::answerRequest(c.request, figures);
        EXPECT_EQ(statusOf(answer), c.status) << c.request;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
        const std::size_t body = answer.find("\r\n\r\n") + 4;
        EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(answer.size() - body) + "\r\n"),
                  std::string::npos)
            << c.request;
        EXPECT_EQ(answer.find("kaltstartbord_relay_info") != std::string::npos, c.status.ends_with("200 OK"));
    }
    EXPECT_NE(relay::answerRequest(cases[0].request, figures).find("\r\nContent-Type: text/plain; version=0.0.4"),
              std::string::npos);
    EXPECT_FALSE(relay::requestComplete("GET /metrics HTTP/1.0\r\n"));
    EXPECT_FALSE(relay::requestComplete("GET /metrics HTTP/1.0\r\nHost: x\r\n\r"));
}


// Everything until the server closes, within timeoutMs.
std::string readToEnd(int fd, int timeoutMs = 3000) {
    std::string bytes;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0) {
        char buffer[4096];
        const long got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

void send(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
}

struct Server {
    Server() {
        port = test::freeTestPort();
        server = std::make_unique<relay::MetricsServer>("127.0.0.1", port, [] { return std::string("x_total 7\n"); });
    }
    int port = 0;
    std::unique_ptr<relay::MetricsServer> server;
};

TEST(RelayMetricsServer, ServesARequestThatComesInPiecesAndRefusesAnOverlongOne) {
    Server s;
    const int fd = connectTo(s.port);
    ASSERT_GE(fd, 0);
    send(fd, "GET /metr");
    send(fd, "ics HTTP/1.1\r\nHost: x\r\n");
    send(fd, "\r\n");
    const std::string answer = readToEnd(fd);
    close(fd);
    EXPECT_EQ(statusOf(answer), "HTTP/1.0 200 OK");
    EXPECT_TRUE(answer.ends_with("\r\n\r\nx_total 7\n"));

    const int big = connectTo(s.port);
    ASSERT_GE(big, 0);
    send(big, "GET /metrics HTTP/1.0\r\nX: " + std::string(relay::maxRequestBytes, 'a'));
    EXPECT_EQ(statusOf(readToEnd(big)), "HTTP/1.0 400 Bad Request");
    close(big);
}

TEST(RelayMetricsServer, ServesABoundedNumberAtATimeAndClosesTheSilentOnes) {
    Server s;
    std::vector<int> idle;
    for (int k = 0; k < relay::maxMetricsConnections; ++k) idle.push_back(connectTo(s.port));
    // One more waits in the backlog, unanswered, while all places are held.
    const int waiting = connectTo(s.port);
    ASSERT_GE(waiting, 0);
    send(waiting, "GET /metrics HTTP/1.0\r\n\r\n");
    pollfd p{waiting, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0);
    // The silent ones are closed when their time is up; then it is served.
    const std::string answer = readToEnd(waiting, static_cast<int>(relay::requestTime.count()) + 3000);
    EXPECT_EQ(statusOf(answer), "HTTP/1.0 200 OK");
    for (int fd : idle) {
        EXPECT_EQ(readToEnd(fd, 1000), "");  // closed without a word
        close(fd);
    }
    close(waiting);
}

TEST(RelayMetricsServer, CannotListenTwiceOnOnePort) {
    Server s;
    EXPECT_THROW(relay::MetricsServer("127.0.0.1", s.port, [] { return std::string(); }), relay::RelayError);
}

TEST(RelayOptions, ServesMetricsOnLoopbackUnlessAnAddressIsNamed) {
    const struct {
        std::vector<std::string_view> arguments;
        std::string address;
        int port;
    } good[] = {
        {{}, "127.0.0.1", 0},
        {{"--metrics", "9100"}, "127.0.0.1", 9100},
        {{"--metrics=127.0.0.1:9100"}, "127.0.0.1", 9100},
        {{"--metrics", "0.0.0.0:9100"}, "0.0.0.0", 9100},
        {{"--metrics", "203.0.113.10:9100"}, "203.0.113.10", 9100},
        {{"--metrics", "[::1]:9100"}, "::1", 9100},
        {{"--metrics", "[2001:db8::1]:9100"}, "2001:db8::1", 9100},
    };
    for (const auto& c : good) {
        const relay::RelayCommand command = relay::parseRelayCommandLine(c.arguments);
        ASSERT_EQ(command.action, relay::RelayCommand::Action::run) << command.error;
        EXPECT_EQ(command.options.metricsAddress, c.address);
        EXPECT_EQ(command.options.metricsPort, c.port);
    }
    const std::vector<std::string_view> bad[] = {
        {"--metrics"},
        {"--metrics", ""},
        {"--metrics", ":9100"},
        {"--metrics", "localhost:9100"},
        {"--metrics", "::1:9100"},
        {"--metrics", "[127.0.0.1]:9100"},
        {"--metrics", "[::1]"},
        {"--metrics", "127.0.0.1"},
        {"--metrics", "127.0.0.1:0"},
        {"--metrics", "127.0.0.1:65536"},
        {"--metrics", "19214"},  // the control port
        {"--metrics", "19350"},  // a room's port
    };
    for (const auto& arguments : bad) {
        const relay::RelayCommand command = relay::parseRelayCommandLine(arguments);
        EXPECT_EQ(command.action, relay::RelayCommand::Action::refuse) << arguments.back();
        EXPECT_TRUE(command.error.starts_with("kaltstartbord-relay: ")) << command.error;
    }
    EXPECT_NE(relay::relayHelpText().find("--metrics"), std::string::npos);
}

}  // namespace
}  // namespace kalt
