// Hostile peers on the internet beside a game: from 203.0.113.66 they ask
// for rooms of their own and flood them with registrations, send malformed,
// oversized and forged datagrams to those rooms and to the game's, forge the
// carrier-grade NAT's address and a victim's, hold control connections
// open, send half lines and junk, and leave TCP handshakes half open. The
// game of the host and joiner 1 in a room of its own must still complete,
// and the relay must go on serving.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "relay_bed/bed_dosbox.h"
#include "relay_bed/bed_fixture.h"
#include "relay_bed/bed_ipx.h"

namespace kalt::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int victimPort = 5000;

// What a control connection got before the relay closed it, within `timeoutMs`.
std::string tillClosed(int fd, int timeoutMs) { return receiveUntil(fd, "\x01never", timeoutMs); }

// A control connection as it stands: W open and silent, E holding the
// refusal for too many connections, C closed by the relay (nothing to
// read), X anything else.
char stateOf(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return 'W';
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK);
    if (n == 0) return 'C';
    if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == "ERR too many connections from your address\n")
        return 'E';
    return 'X';
}

// The game beside the hostile peers: plain DOSBox's IPXSETUP for two, the
// host's and joiner 1's, in the relay's room on `port`.
struct GameBeside {
    static constexpr const char* hostTail = " -nodes2 -skill 3 -warp 1 1";
    static constexpr const char* joinTail = " -nodes2 -skill 3 -warp 1 2";
    DosNode host;
    DosNode join;

    GameBeside(const RelayBed& bed, int port)
        : host(bed, Ns::host, "", server(port), {std::string("IPXSETUP.EXE") + hostTail}),
          join(bed, Ns::join1, "", server(port), {std::string("IPXSETUP.EXE") + joinTail}) {}
    // Waits for both to end; each that does not end cleanly is a failure.
    void finish() {
        EXPECT_TRUE(host.finish(gameMs)) << host.log();
        EXPECT_TRUE(join.finish(gameMs)) << join.log();
    }
    // What each stand-in records when it heard the other.
    static std::string hostRecord() { return ipxHead(hostTail) + "PEER:" + joinTail + "\r\n"; }
    static std::string joinRecord() { return ipxHead(joinTail) + "PEER:" + hostTail + "\r\n"; }

private:
    static std::string server(int port) { return std::string(bed::relay) + " " + std::to_string(port); }
};

struct Findings {
    std::vector<std::string> failures;
    void expect(bool holds, const std::string& what) {
        if (!holds) failures.push_back(what);
    }
};

TEST_F(RelayBedTest, HostilePeersBesideAGameThatStillCompletes) {
    RoomHold game = room(Ns::host, "KALTRELAY 1 ROOM ipx 2");
    ASSERT_TRUE(game.held());
    // The hostile side's own rooms, as many as one address may hold.
    std::vector<RoomHold> own;
    for (const char* kind : {"ipx 4", "nullmodem", "modem", "ipx 2"}) own.push_back(room(Ns::hostile, std::string("KALTRELAY 1 ROOM ") + kind));
    ASSERT_FALSE(HasFailure());
    std::string refused;
    EXPECT_FALSE(askRoom(bed(), Ns::hostile, "KALTRELAY 1 ROOM ipx 2", refused));
    EXPECT_EQ(refused, "ERR too many rooms from your address\n");
    const int floodRoom = own[0].port();
    const int cableRoom = own[1].port();

    std::atomic<bool> stop{false};
    std::atomic<long> floodAnswers{0};
    // The datagrams, over and over until the game is over.
    auto datagrams = std::async(std::launch::async, [&] {
        const RelayBed& b = bed();
        std::vector<Fd> flood;
        for (int i = 0; i < 64; ++i) flood.push_back(udpIn(b, Ns::hostile));
        Fd odd = udpIn(b, Ns::hostile, 40123);
        Fd raw = b.socketIn(Ns::hostile, SOCK_RAW, IPPROTO_RAW);
        const std::string oddNode = node(bed::hostile, 40123);
        const std::string hostile = "<HOSTILE>";
        const std::vector<std::string> bad = {
            "",
            "x",
            std::string(29, '\xff'),
            broadcastFrom(oddNode, hostile).substr(0, 35),          // shorter than its length says
            ipx(std::string(6, '\xff'), gameSocket, oddNode, gameSocket, hostile, -1),  // longer
            broadcastFrom(oddNode, hostile + std::string(1500, 'H')),  // beyond the largest IPX packet
            std::string(65000, '\xff'),
            broadcastFrom(oddNode, hostile),                                  // not registered
            broadcastFrom(node(bed::relay, floodRoom), hostile),              // the server's own node
            broadcastFrom(node(bed::cgnOutside, 40000), hostile),             // the host's NAT
            ipx(node(bed::cgnOutside, 40000), gameSocket, oddNode, gameSocket, hostile),  // unicast, unregistered
        };
        long rounds = 0;
        const auto limit = Clock::now() + std::chrono::milliseconds(gameMs);
        while (!stop && Clock::now() < limit) {
            for (const Fd& f : flood) sendDatagram(f.get(), bed::relay, floodRoom, registration());
            for (const std::string& d : bad) {
                sendDatagram(odd.get(), bed::relay, floodRoom, d);
                sendDatagram(odd.get(), bed::relay, game.port(), d);
            }
            // Forged: the carrier-grade NAT's address, and a victim's.
            forge(raw.get(), bed::cgnOutside, 40001, bed::relay, game.port(),
                  broadcastFrom(node(bed::cgnOutside, 40001), hostile));
            forge(raw.get(), bed::victim, victimPort, bed::relay, floodRoom, registration());
            forge(raw.get(), bed::victim, victimPort, bed::relay, floodRoom, std::string(1400, 'V'));
            for (const Fd& f : flood)
                while (receiveDatagram(f.get(), 0)) ++floodAnswers;
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return rounds;
    });
    Fd victim = udpIn(bed(), Ns::victim, victimPort, bed::victim);

    // The TCP side, in steps, while the game goes on.
    auto streams = std::async(std::launch::async, [&] {
        const RelayBed& b = bed();
        Findings found;
        // Control connections held open. One address may have 8, four of
        // which hold its rooms: the next four wait for their line (until
        // lineSeconds), eight more are told why and closed, and beyond
        // twice the bound they are closed at once without a word.
        std::vector<Fd> held;
        for (int i = 0; i < 20; ++i) held.push_back(connectFrom(b, Ns::hostile, bed::relay, bed::controlPort, 3000));
        std::string other;
        std::optional<RoomHold> meanwhile = askRoom(b, Ns::join1, "KALTRELAY 1 ROOM nullmodem", other);
        found.expect(meanwhile.has_value(), "another address got no room while one held 20 connections: " + other);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        std::string states;
        for (const Fd& c : held) states += c.isOpen() ? stateOf(c.get()) : '?';
        found.expect(states == "WWWWEEEEEEEECCCCCCCC",
                     "the held connections were " + states +
                         " (W waiting, E told why, C closed without a word), not WWWWEEEEEEEECCCCCCCC");
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string got = held[i].isOpen() ? tillClosed(held[i].get(), 8000) : "?";
            found.expect(got.empty(), "a silent control connection got '" + got + "'");
            found.expect(stateOf(held[i].get()) == 'C', "a silent control connection was never closed");
        }

        // Half a line, one too long, junk, a bad request.
        const std::vector<std::pair<std::string, std::string>> lines = {
            {"KALTRELAY 1 ROO", ""},
            {std::string(300, 'A'), "ERR bad request\n"},
            {"GET / HTTP/1.0\r\n\r\n", "ERR bad request\n"},
            {"KALTRELAY 1 ROOM ipx 9\n", "ERR bad request\n"},
            {"KALTRELAY 2 ROOM ipx 2\n", "ERR bad request\n"},
        };
        for (const auto& [sent, answer] : lines) {
            Fd c = connectFrom(b, Ns::hostile, bed::relay, bed::controlPort, 3000);
            found.expect(c.isOpen() && sendAll(c.get(), sent), "no control connection for '" + sent + "'");
            const std::string got = c.isOpen() ? tillClosed(c.get(), 8000) : "";
            found.expect(got == answer, "'" + sent.substr(0, 40) + "' was answered '" + got + "'");
        }

        // Handshakes left half open: the hostile side drops the relay's
        // SYN-ACKs to the ports it connects from.
        int status = 0;
        b.files().write("halfopen.nft",
                        "table inet halfopen {\n"
                        "  chain input {\n"
                        "    type filter hook input priority 0; policy accept;\n"
                        "    tcp dport 41000-41199 tcp flags & (syn | ack) == (syn | ack) drop\n"
                        "  }\n"
                        "}\n");
        const std::string nft = b.run(Ns::hostile, {"nft", "-f", b.files().pathOf("halfopen.nft")}, status);
        found.expect(status == 0, "nft: " + nft);
        std::vector<Fd> half;
        for (int i = 0; i < 200; ++i) {
            Fd s = b.socketIn(Ns::hostile, SOCK_STREAM);
            ::fcntl(s.get(), F_SETFL, ::fcntl(s.get(), F_GETFL) | O_NONBLOCK);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(static_cast<std::uint16_t>(41000 + i));
            ::inet_pton(AF_INET, bed::hostile, &local.sin_addr);
            ::bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(i % 2 == 0 ? bed::controlPort : cableRoom));
            ::inet_pton(AF_INET, bed::relay, &to.sin_addr);
            ::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
            half.push_back(std::move(s));
        }
        // The hostile side's own cable: connections that say nothing, and
        // ones that send junk, more than a cable has ends.
        std::vector<Fd> cable;
        for (int i = 0; i < 10; ++i) {
            cable.push_back(connectFrom(b, Ns::hostile, bed::relay, cableRoom, 3000));
            if (i % 2 == 1 && cable.back().isOpen()) sendAll(cable.back().get(), std::string(70000, 'J'));
        }
        std::optional<RoomHold> after = askRoom(b, Ns::join2, "KALTRELAY 1 ROOM modem", other);
        found.expect(after.has_value(), "no room during the half-open handshakes: " + other);
        return found;
    });

    GameBeside played(bed(), game.port());
    played.finish();
    const Findings found = streams.get();
    stop = true;
    const long rounds = datagrams.get();

    EXPECT_EQ(played.host.record(), GameBeside::hostRecord());
    EXPECT_EQ(played.join.record(), GameBeside::joinRecord());
    for (const std::string& failure : found.failures) ADD_FAILURE() << failure;
    EXPECT_GT(rounds, 10) << "the hostile datagrams hardly ran";
    EXPECT_GT(floodAnswers.load(), 64) << "the flood was never answered: it did not reach the relay";

    // The victim whose address was forged got registration answers of its
    // room, each no longer than the registration that asked for it, and
    // nothing else.
    long victimDatagrams = 0;
    while (const std::optional<std::string> got = receiveDatagram(victim.get(), 200)) {
        ++victimDatagrams;
        EXPECT_LE(got->size(), registrationBytes);
    }
    EXPECT_LE(victimDatagrams, 2 * rounds);

    // The relay still serves.
    std::string reply;
    EXPECT_TRUE(askRoom(bed(), Ns::join3, "KALTRELAY 1 ROOM ipx 3", reply)) << reply;
}

// Registrations forged with a victim's address, to the room of a game
// about to start: the relay answers each with no more than it was sent,
// and the game's own traffic never goes to the victim, who never spoke.
TEST_F(RelayBedTest, AForgedRegistrationTurnsNoGameTowardsTheForgedAddress) {
    RoomHold game = room(Ns::host, "KALTRELAY 1 ROOM ipx 2");
    ASSERT_TRUE(game.held());
    Fd victim = udpIn(bed(), Ns::victim, victimPort, bed::victim);
    Fd raw = bed().socketIn(Ns::hostile, SOCK_RAW, IPPROTO_RAW);
    std::atomic<bool> stop{false};
    auto forging = std::async(std::launch::async, [&] {
        long sent = 0;
        const auto limit = Clock::now() + std::chrono::milliseconds(gameMs);
        while (!stop && Clock::now() < limit) {
            forge(raw.get(), bed::victim, victimPort, bed::relay, game.port(), registration());
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return sent;
    });
    GameBeside played(bed(), game.port());
    played.finish();
    stop = true;
    const long sent = forging.get();
    EXPECT_EQ(played.join.record(), GameBeside::joinRecord());

    long answers = 0;
    long longer = 0;
    std::size_t longest = 0;
    while (const std::optional<std::string> got = receiveDatagram(victim.get(), 200)) {
        ++(got->size() <= registrationBytes ? answers : longer);
        longest = std::max(longest, got->size());
    }
    EXPECT_GT(answers, 0) << "no forged registration was answered: the test forged nothing";
    EXPECT_LE(answers, sent);
    EXPECT_EQ(longer, 0) << "the relay sent " << longer << " datagrams of the game (up to " << longest
                         << " bytes) to an address that only a forger named";
}

}  // namespace
}  // namespace kalt::test
