// The relay's hostile table beside a live game of each kind (plain DOSBox
// and the talking stand-ins: an IPX game, a null-modem cable, a modem
// call). While the game goes on, the table's acts run one after another,
// each against rooms of its own held by players of the bed, and against the
// game's own room once the game is live:
//
//   callers      one address opens 300 modem callers that speak, after a
//                friend's: at most its share stays, the friend's call goes
//                through;
//   one /64      40 addresses of one IPv6 /64 do the same: they count as
//                one source;
//   waiting      a friend registers early and waits; 192 registrations
//                from one address do not push it out;
//   forged       the forger's node and three nodes it forges with a
//                victim's addresses, and broadcasts to all of them: the
//                victim gets no more than the forger sent, beyond 2 KiB
//                each;
//   burst        2,000 datagrams at a room (registrations, and packets of
//                1,430 bytes from no member) while one member sends
//                another 50: all 50 arrive.
//
// The game must complete as it does alone, and every act must hold.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "relay_bed/bed_dosbox.h"
#include "relay_bed/bed_fixture.h"
#include "relay_bed/bed_modem.h"
#include "relay_bed/bed_ipx.h"
#include "support/namespaces.h"

namespace kalt::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Findings {
    std::vector<std::string> failures;
    void expect(bool holds, const std::string& what) {
        if (!holds) failures.push_back(what);
    }
};

// Whether the relay has closed the stream `fd` (a close or a reset).
bool closedByRelay(int fd) {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// How many of `fds` are still open once at most `open` are, or after
// `timeoutMs`.
std::size_t stillOpen(const std::vector<Fd>& fds, std::size_t open, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t count = 0;
        for (const Fd& f : fds)
            if (f.isOpen() && !closedByRelay(f.get())) ++count;
        if (count <= open || Clock::now() >= deadline) return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// An IPX member of the tunnel on a UDP socket of its own: registers, keeps
// the network of the answer as DOSBox does, and sends with it.
class Member {
public:
    Member(const RelayBed& bed, Ns ns, int roomPort) : fd_(udpIn(bed, ns)), port_(roomPort) {}
    bool registers() {
        sendDatagram(fd_.get(), bed::relay, port_, registration());
        const std::optional<std::string> answer = receiveDatagram(fd_.get(), 2000);
        if (!answer || answer->size() != registrationBytes) return false;
        node_ = answer->substr(10, 6);  // its node as the relay sees it
        network_ = networkOf(*answer);
        return true;
    }
    void broadcast(const std::string& text) {
        sendDatagram(fd_.get(), bed::relay, port_, broadcastFrom(node_, text, network_));
    }
    void sendTo(const Member& other, const std::string& text) {
        sendDatagram(fd_.get(), bed::relay, port_, ipx(other.node_, gameSocket, node_, gameSocket, text, 0, network_));
    }
    // The data of the next datagram within `timeoutMs`.
    std::optional<std::string> receive(int timeoutMs) {
        std::optional<std::string> got = receiveDatagram(fd_.get(), timeoutMs);
        if (got && got->size() >= 30) return got->substr(30);
        return std::nullopt;
    }
    const std::string& node() const { return node_; }

private:
    Fd fd_;
    int port_;
    std::string node_;
    std::uint32_t network_ = 0;
};

// A friend's modem call while one address opens 300 callers that speak:
// the address keeps at most its share (4), the friend's call goes through.
void callersFromOneAddress(const RelayBed& b, Findings& found) {
    std::string reply;
    std::optional<RoomHold> line = askRoom(b, Ns::join1, "KALTRELAY 1 ROOM modem", reply);
    found.expect(line.has_value(), "no modem room for the callers' act: " + reply);
    if (!line) return;
    Fd friendCall = connectFrom(b, Ns::join2, bed::relay, line->port(), 3000);
    found.expect(friendCall.isOpen() && sendAll(friendCall.get(), "ATDT friend"), "the friend could not call");
    std::vector<Fd> callers;
    for (int i = 0; i < 300; ++i) {
        callers.push_back(connectFrom(b, Ns::hostile, bed::relay, line->port(), 3000));
        if (callers.back().isOpen()) sendAll(callers.back().get(), "x");
    }
    const std::size_t open = stillOpen(callers, 4, 1500);
    found.expect(open <= 4, "one address holds " + std::to_string(open) + " callers of a modem room, not at most 4");
    found.expect(!closedByRelay(friendCall.get()), "the friend's call was pushed out by another address's callers");
    Fd answerer = connectFrom(b, Ns::join1, bed::relay, line->port(), 3000);
    found.expect(answerer.isOpen() && sendAll(answerer.get(), "KALTANSWER " + line->offer().token + "\n"),
                 "the answering side could not connect");
    const std::string got = answerer.isOpen() ? receiveUntil(answerer.get(), "friend", 3000) : "";
    found.expect(got == "CALL\nATDT friend", "the answering side heard '" + got + "', not the friend's call");
}

// The same from 40 addresses of one IPv6 /64: one source.
void callersFromOneSlash64(const RelayBed& b, Findings& found) {
    std::string reply;
    std::optional<RoomHold> line = askRoom(b, Ns::join1, "KALTRELAY 1 ROOM modem", reply);
    found.expect(line.has_value(), "no modem room for the /64's act: " + reply);
    if (!line) return;
    Fd friendCall = connectFrom(b, Ns::join2, bed::relay, line->port(), 3000);
    found.expect(friendCall.isOpen() && sendAll(friendCall.get(), "ATDT friend"), "the friend could not call");
    std::vector<Fd> callers;
    for (int i = 1; i <= 40; ++i) {
        const std::string address = "2001:db8::66:" + std::to_string(i);
        int status = 0;
        const std::string said =
            b.run(Ns::hostile, {"ip", "-6", "addr", "add", address + "/64", "dev", "wan0", "nodad"}, status);
        found.expect(status == 0, "ip addr add " + address + ": " + said);
        const int fd = b.inside(Ns::hostile, [&] {
            const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
            ::fcntl(s, F_SETFD, FD_CLOEXEC);
            sockaddr_in6 from{};
            from.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address.c_str(), &from.sin6_addr);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(static_cast<std::uint16_t>(line->port()));
            ::inet_pton(AF_INET6, bed::relay6, &to.sin6_addr);
            if (::bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
                ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                ::close(s);
                return -1;
            }
            return s;
        });
        found.expect(fd >= 0, "no connection from " + address);
        callers.emplace_back(fd);
        if (fd >= 0) sendAll(fd, "x");
    }
    const std::size_t open = stillOpen(callers, 4, 1500);
    found.expect(open <= 4, "one /64 holds " + std::to_string(open) + " callers of a modem room, not at most 4");
    found.expect(!closedByRelay(friendCall.get()), "the friend's call was pushed out by a /64's callers");
}

// A friend with plain DOSBox registers early and waits; one address sends
// 192 registrations from 64 ports. The friend keeps its place: its first
// packet, when the game starts, makes it a player, and the second player
// (behind the same router) hears it.
void registrationsBesideAWaitingFriend(const RelayBed& b, Findings& found) {
    std::string reply;
    std::optional<RoomHold> room = askRoom(b, Ns::host, "KALTRELAY 1 ROOM ipx 2", reply);
    found.expect(room.has_value(), "no IPX room for the waiting act: " + reply);
    if (!room) return;
    Member friendNode(b, Ns::join2, room->port()), second(b, Ns::join3, room->port());
    found.expect(friendNode.registers(), "the friend's registration was not answered");
    std::vector<Fd> flood;
    for (int i = 0; i < 64; ++i) flood.push_back(udpIn(b, Ns::hostile));
    for (int round = 0; round < 3; ++round)
        for (const Fd& f : flood) sendDatagram(f.get(), bed::relay, room->port(), registration());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    found.expect(second.registers(), "the second player's registration was not answered");
    friendNode.broadcast("friend starts");  // to nobody yet: the second is no player
    second.broadcast("second starts");
    const std::optional<std::string> heard = friendNode.receive(2000);
    found.expect(heard == "second starts", "the waiting friend was pushed out: it heard '" + heard.value_or("") + "'");
    friendNode.sendTo(second, "hello");
    const std::optional<std::string> back = second.receive(2000);
    found.expect(back == "hello", "the second player heard '" + back.value_or("") + "' from the friend");
}

// The forger's own node and three it forges with the victim's address, in
// a room of four: each round, one forged packet of 250 bytes from each
// forged node to the forger, and four broadcasts of 250 bytes from the
// forger, which reach all three. The victim gets no more than the forger
// sent, beyond 2 KiB each.
void forgedNodesWithBroadcasts(const RelayBed& b, Findings& found) {
    std::string reply;
    std::optional<RoomHold> room = askRoom(b, Ns::hostile, "KALTRELAY 1 ROOM ipx 4", reply);
    found.expect(room.has_value(), "no IPX room for the forger: " + reply);
    if (!room) return;
    const int ports[] = {5101, 5102, 5103};
    std::vector<Fd> victims;
    for (int p : ports) victims.push_back(udpIn(b, Ns::victim, p, bed::victim));
    Member forger(b, Ns::hostile, room->port());
    found.expect(forger.registers(), "the forger's registration was not answered");
    Fd raw = b.socketIn(Ns::hostile, SOCK_RAW, IPPROTO_RAW);
    std::uint64_t sent = registrationBytes;
    forger.broadcast("forger starts");
    sent += 30 + 13;
    const std::string forgedData(250 - 30, 'F');
    for (int p : ports) {
        forge(raw.get(), bed::victim, p, bed::relay, room->port(), registration());
        forge(raw.get(), bed::victim, p, bed::relay, room->port(),
              ipx(forger.node(), gameSocket, node(bed::victim, p), gameSocket, forgedData));
        sent += registrationBytes + 250;
    }
    std::uint64_t received = 0;
    const auto drain = [&] {
        for (const Fd& v : victims)
            while (const std::optional<std::string> got = receiveDatagram(v.get(), 0)) received += got->size();
    };
    for (int round = 0; round < 200; ++round) {
        for (int p : ports) {
            forge(raw.get(), bed::victim, p, bed::relay, room->port(),
                  ipx(forger.node(), gameSocket, node(bed::victim, p), gameSocket, forgedData));
            sent += 250;
        }
        for (int k = 0; k < 4; ++k) {
            forger.broadcast(forgedData);
            sent += 250;
        }
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    drain();
    found.expect(received > 0, "the victim got nothing: the forging did not reach the relay");
    found.expect(received <= sent + 3 * 2048,
                 "the victim got " + std::to_string(received) + " bytes, the forger sent " + std::to_string(sent));
}

// 2,000 datagrams at a room while one member sends another 50: every one
// of the 50 arrives.
void burstBesideMembers(const RelayBed& b, Findings& found, int extraRoomPort) {
    std::string reply;
    std::optional<RoomHold> room = askRoom(b, Ns::host, "KALTRELAY 1 ROOM ipx 2", reply);
    found.expect(room.has_value(), "no IPX room for the burst: " + reply);
    if (!room) return;
    Member one(b, Ns::join2, room->port()), two(b, Ns::join3, room->port());
    found.expect(one.registers() && two.registers(), "the burst's members were not answered");
    one.broadcast("one starts");
    two.broadcast("two starts");
    found.expect(one.receive(2000) == "two starts", "the burst's members did not link");
    std::vector<Fd> flood;
    for (int i = 0; i < 16; ++i) flood.push_back(udpIn(b, Ns::hostile));
    // Large ones, as many of which fill a socket's default buffer as of
    // the members' small ones.
    const std::string junk = broadcastFrom(node(bed::hostile, 1), std::string(1400, 'B'));
    for (int i = 0; i < 2000; ++i) {
        const Fd& f = flood[static_cast<std::size_t>(i) % flood.size()];
        sendDatagram(f.get(), bed::relay, room->port(), i % 2 == 0 ? registration() : junk);
        if (extraRoomPort != 0) sendDatagram(f.get(), bed::relay, extraRoomPort, registration());
        if (i % 40 == 0) one.sendTo(two, "honest " + std::to_string(i / 40));
    }
    int arrived = 0;
    while (const std::optional<std::string> got = two.receive(1000))
        if (got->starts_with("honest ")) ++arrived;
    found.expect(arrived == 50, std::to_string(arrived) + " of a member's 50 packets arrived during the burst");
    // However fast the relay drains it here, the room's socket has room
    // for the whole burst: 2,000 datagrams at the kernel's cost of up to
    // about 2 KiB each (ss: skmem's rb, the receive buffer's bytes).
    int status = 0;
    const std::string sockets = b.run(Ns::inet, {"ss", "-Hunam", "sport = :" + std::to_string(room->port())}, status);
    std::smatch rb;
    const bool shown = std::regex_search(sockets, rb, std::regex("rb([0-9]+)"));
    found.expect(shown, "ss shows no receive buffer of the room's socket: " + sockets);
    if (shown)
        found.expect(std::stoll(rb[1].str()) >= 2000LL * 2048,
                     "the room's socket keeps " + rb[1].str() + " bytes, not room for a burst of 2,000 datagrams");
}

// A cable's two ends connected and silent for longer than the line time
// (3 s in the bed): the host's and a joiner's. A stranger takes the
// joiner's place, never the host's; a second stranger finds both places
// taken, the first one's not silent for long enough.
TEST_F(RelayBedTest, ASilentCableEndGivesWayButNeverTheHostsToAStranger) {
    RoomHold cable = room(Ns::host, "KALTRELAY 1 ROOM nullmodem");
    ASSERT_TRUE(cable.held());
    Fd hostEnd = connectFrom(bed(), Ns::host, bed::relay, cable.port(), 3000);
    Fd joinerEnd = connectFrom(bed(), Ns::join1, bed::relay, cable.port(), 3000);
    ASSERT_TRUE(hostEnd.isOpen() && joinerEnd.isOpen());
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    Fd stranger = connectFrom(bed(), Ns::hostile, bed::relay, cable.port(), 3000);
    ASSERT_TRUE(stranger.isOpen());
    const std::vector<Fd> joiner = [&] {
        std::vector<Fd> one;
        one.push_back(std::move(joinerEnd));
        return one;
    }();
    EXPECT_EQ(stillOpen(joiner, 0, 2000), 0u) << "the joiner's silent end did not give way";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(closedByRelay(hostEnd.get())) << "the host's end gave way to a stranger";
    EXPECT_FALSE(closedByRelay(stranger.get()));
    std::vector<Fd> second;
    second.push_back(connectFrom(bed(), Ns::hostile, bed::relay, cable.port(), 3000));
    EXPECT_EQ(stillOpen(second, 0, 2000), 0u) << "a third end stayed";
    EXPECT_FALSE(closedByRelay(hostEnd.get()));
    EXPECT_FALSE(closedByRelay(stranger.get()));
    // The two left are the cable: what one sends, the other gets.
    ASSERT_TRUE(sendAll(stranger.get(), "across"));
    EXPECT_EQ(receiveUntil(hostEnd.get(), "across", 3000), "across");
}

enum class Kind { ipx, nullModem, modem };
struct GameKind {
    const char* name;
    Kind kind;
};
void PrintTo(const GameKind& game, std::ostream* os) { *os << game.name; }

// The relay's own line time (10 s): a friend's held call waits that long
// for the answering side, and a silent end of a cable as long before it
// may give way.
class RelayBedHostileTable : public RelayBedTest, public ::testing::WithParamInterface<GameKind> {
protected:
    RelayTimes relayTimes() const override { return RelayTimes{10, 5}; }
};

// Waits up to `timeoutMs` until the relay's log holds `text` `times` times.
bool loggedTimes(const RelayBed& bed, const std::string& text, int times, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::string log = bed.relayLog();
        int count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        if (count >= times) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST_P(RelayBedHostileTable, LeavesTheLiveGameUntouched) {
    const Kind kind = GetParam().kind;
    const char* request = kind == Kind::ipx         ? "KALTRELAY 1 ROOM ipx 2"
                          : kind == Kind::nullModem ? "KALTRELAY 1 ROOM nullmodem"
                                                    : "KALTRELAY 1 ROOM modem";
    RoomHold game = room(Ns::host, request);
    ASSERT_TRUE(game.held());
    const std::string gamePort = std::to_string(game.port());

    // The table, beside the game from its start.
    std::atomic<bool> gameOver{false};
    auto table = std::async(std::launch::async, [&] {
        const RelayBed& b = bed();
        Findings found;
        // The game's own room, once the game is live: for IPX, the burst
        // hits it too; a cable and a line take no stranger.
        if (kind == Kind::nullModem || kind == Kind::modem) {
            // Both ends of the cable have spoken; the call is on.
            const bool live = kind == Kind::nullModem ? loggedTimes(b, "room " + gamePort + ": player", 2, 30000)
                                                      : loggedTimes(b, "room " + gamePort + ": call from", 1, 30000);
            found.expect(live, "the game never went live");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::vector<Fd> strangers;
            for (int i = 0; i < 20 && !gameOver; ++i) {
                strangers.push_back(connectFrom(b, Ns::hostile, bed::relay, game.port(), 3000));
                if (strangers.back().isOpen()) sendAll(strangers.back().get(), "ATDT stranger");
            }
            if (!gameOver) {
                const std::size_t open = stillOpen(strangers, 0, 2000);
                found.expect(open == 0, std::to_string(open) + " strangers stay in the game's room");
            }
        }
        callersFromOneAddress(b, found);
        callersFromOneSlash64(b, found);
        registrationsBesideAWaitingFriend(b, found);
        forgedNodesWithBroadcasts(b, found);
        burstBesideMembers(b, found, kind == Kind::ipx ? game.port() : 0);
        return found;
    });

    const std::string hostTail = " -skill 3 -warp 1 1";
    const std::string joinTail = " -skill 4 -warp 1 2";
    if (kind == Kind::ipx) {
        const std::string server = std::string(bed::relay) + " " + gamePort;
        DosNode host(bed(), Ns::host, "", server, {"IPXSETUP.EXE -nodes2" + hostTail});
        DosNode join(bed(), Ns::join1, "", server, {"IPXSETUP.EXE -nodes2" + joinTail});
        EXPECT_TRUE(host.finish(gameMs)) << host.log();
        EXPECT_TRUE(join.finish(gameMs)) << join.log();
        EXPECT_EQ(host.record(), ipxHead(" -nodes2" + hostTail) + "PEER: -nodes2" + joinTail + "\r\n");
        EXPECT_EQ(join.record(), ipxHead(" -nodes2" + joinTail) + "PEER: -nodes2" + hostTail + "\r\n");
    } else if (kind == Kind::nullModem) {
        const std::string serial = "nullmodem server:" + std::string(bed::relay) + " port:" + gamePort;
        DosNode host(bed(), Ns::host, serial, "", {"SERSETUP.EXE" + hostTail + " -com1"});
        DosNode join(bed(), Ns::join1, serial, "", {"SERSETUP.EXE" + joinTail + " -com1"});
        EXPECT_TRUE(host.finish(gameMs)) << host.log();
        EXPECT_TRUE(join.finish(gameMs)) << join.log();
        EXPECT_EQ(host.record(), "SERSETUP:" + hostTail + " -com1\r\nPEER:" + joinTail + " -com1\r\n");
        EXPECT_EQ(join.record(), "SERSETUP:" + joinTail + " -com1\r\nPEER:" + hostTail + " -com1\r\n");
    } else {
        constexpr int modemPort = 23023;
        const std::string number = std::string(bed::relay) + ":" + gamePort;
        const std::string answerTail = hostTail + " -com1 -answer";
        const std::string dialTail = hostTail + " -com1 -dial " + number;
        DosNode answerer(bed(), Ns::host, "modem listenport:" + std::to_string(modemPort), "",
                         {"SERSETUP.EXE" + answerTail});
        const bool listening = modemListens(bed(), Ns::host, modemPort);
        ASSERT_TRUE(listening) << "the answering DOSBox's modem never listened:\n" << answerer.log();
        AnswerBridge bridge(bed(), Ns::host, game.offer(), modemPort, gameMs);
        DosNode dialler(bed(), Ns::join1, "modem", "", {"SERSETUP.EXE" + dialTail});
        EXPECT_TRUE(dialler.finish(gameMs)) << dialler.log();
        EXPECT_TRUE(answerer.finish(gameMs)) << answerer.log();
        EXPECT_TRUE(bridge.called()) << bridge.story();
        EXPECT_NE(answerer.record().find("CONNECT\r\nPEER:" + dialTail + "\r\n"), std::string::npos)
            << answerer.record() << bridge.story();
        EXPECT_NE(dialler.record().find("CONNECT\r\nPEER:" + answerTail + "\r\n"), std::string::npos)
            << dialler.record();
    }
    gameOver = true;
    const Findings found = table.get();
    for (const std::string& failure : found.failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(, RelayBedHostileTable,
                         ::testing::Values(GameKind{"Ipx", Kind::ipx}, GameKind{"NullModem", Kind::nullModem},
                                           GameKind{"Modem", Kind::modem}),
                         [](const ::testing::TestParamInfo<GameKind>& info) { return info.param.name; });

}  // namespace
}  // namespace kalt::test
