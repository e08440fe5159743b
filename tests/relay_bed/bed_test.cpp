// The relay bed end to end: no way between the players but through the
// relay, and through it the real DOSBox of each player (plain DOSBox, its
// own IPXNET CONNECT and null-modem and modem settings) plays with the
// others, the talking stand-ins recording what they heard.

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "dos/play/play_support.h"
#include "relay_bed/bed_dosbox.h"
#include "relay_bed/bed_fixture.h"
#include "relay_bed/bed_modem.h"
#include "support/namespaces.h"

namespace kalt::test {
namespace {

// A port nothing in the bed's fresh namespaces uses.
constexpr int probePort = 23000;

struct Try {
    Ns from;
    Ns to;  // where the listener is
    const char* address;
    bool reaches;
};

const Try tries[] = {
    // Within a LAN, and the router to its LAN: the listeners do answer.
    {Ns::rtra, Ns::host, bed::host, true},
    {Ns::rtrb, Ns::join1, bed::joiner1, true},
    {Ns::join3, Ns::join2, bed::joiner2, true},
    // From outside to the host: its LAN address, router A's and the
    // carrier-grade NAT's outside address; the provider itself.
    {Ns::join1, Ns::host, bed::host, false},
    {Ns::join1, Ns::host, bed::routerAOutside, false},
    {Ns::join1, Ns::host, bed::cgnOutside, false},
    {Ns::join2, Ns::host, bed::cgnOutside, false},
    {Ns::hostile, Ns::host, bed::host, false},
    {Ns::hostile, Ns::host, bed::cgnOutside, false},
    {Ns::cgn, Ns::host, bed::host, false},
    // From the host to the joiners, and between the joiners' LANs.
    {Ns::host, Ns::join1, bed::joiner1, false},
    {Ns::host, Ns::join1, bed::routerBOutside, false},
    {Ns::host, Ns::join2, bed::joiner2, false},
    {Ns::host, Ns::join2, bed::routerCOutside, false},
    {Ns::join1, Ns::join2, bed::joiner2, false},
};

std::string describe(const Try& t) {
    return std::string(RelayBed::shortName(t.from)) + " -> " + t.address + " (" + RelayBed::shortName(t.to) + ")";
}

TEST_F(RelayBedTest, NoWayBetweenThePlayersButOut) {
    // No router listens for anything: no UPnP, no NAT-PMP, no forwarding asked.
    for (Ns router : {Ns::cgn, Ns::rtra, Ns::rtrb, Ns::rtrc}) {
        int status = 0;
        EXPECT_EQ(bed().run(router, {"ss", "-Hltun"}, status), "") << RelayBed::shortName(router);
        EXPECT_EQ(status, 0);
    }

    std::vector<Fd> listeners;
    std::vector<Fd> datagramSockets;
    std::vector<Ns> listening;
    for (const Try& t : tries) {
        if (std::find(listening.begin(), listening.end(), t.to) != listening.end()) continue;
        listening.push_back(t.to);
        listeners.push_back(listenIn(bed(), t.to, probePort));
        datagramSockets.push_back(udpIn(bed(), t.to, probePort));
    }

    // TCP: every try at once, each bounded.
    std::vector<std::future<bool>> connects;
    for (const Try& t : tries)
        connects.push_back(std::async(std::launch::async, [&bed = bed(), t] {
            return connectFrom(bed, t.from, t.address, probePort, 2000).isOpen();
        }));
    for (std::size_t i = 0; i < std::size(tries); ++i)
        EXPECT_EQ(connects[i].get(), tries[i].reaches) << "TCP " << describe(tries[i]);

    // UDP: a datagram naming its try; then what arrived where.
    std::vector<Fd> senders;
    for (std::size_t i = 0; i < std::size(tries); ++i) {
        senders.push_back(udpIn(bed(), tries[i].from));
        sendDatagram(senders.back().get(), tries[i].address, probePort, std::to_string(i));
    }
    std::set<std::size_t> arrived;
    for (const Fd& socket : datagramSockets)
        while (const std::optional<std::string> got = receiveDatagram(socket.get(), 1500))
            arrived.insert(std::stoul(*got));
    for (std::size_t i = 0; i < std::size(tries); ++i)
        EXPECT_EQ(arrived.count(i) == 1, tries[i].reaches) << "UDP " << describe(tries[i]);

}

// Every side reaches the relay, which sees each by the outside address of
// its last NAT; the host keeps its room while its control connection stays.
TEST_F(RelayBedTest, EachSideReachesTheRelayAsItsNatsOutsideAddress) {
    const struct {
        Ns from;
        const char* seen;
        const char* request;
    } sides[] = {{Ns::host, bed::cgnOutside, "KALTRELAY 1 ROOM ipx 4"},
                 {Ns::join1, bed::routerBOutside, "KALTRELAY 1 ROOM nullmodem"},
                 {Ns::join2, bed::routerCOutside, "KALTRELAY 1 ROOM modem"},
                 {Ns::join3, bed::routerCOutside, "KALTRELAY 1 ROOM ipx 2"}};
    std::vector<RoomHold> rooms;
    std::set<int> ports;
    for (const auto& side : sides) {
        SCOPED_TRACE(RelayBed::shortName(side.from));
        rooms.push_back(room(side.from, side.request));
        EXPECT_EQ(rooms.back().offer().seen, side.seen);
        EXPECT_GE(rooms.back().port(), bed::firstRoomPort);
        EXPECT_LE(rooms.back().port(), bed::lastRoomPort);
        ports.insert(rooms.back().port());
    }
    EXPECT_EQ(ports.size(), std::size(sides)) << "two rooms on one port";
    EXPECT_NE(bed().relayLog().find("room " + std::to_string(rooms[0].port()) + " opened: ipx for 4 players, host " +
                                    bed::cgnOutside),
              std::string::npos)
        << bed().relayLog();
}

// A network game through the relay: a room for N players, and N plain
// DOSBoxes, on the host's side and on the joiners' sides, each connecting
// its IPX tunnel to the room; every stand-in must hear every other.
struct NetworkGame {
    const char* name;
    std::vector<Ns> players;
};

void PrintTo(const NetworkGame& game, std::ostream* os) { *os << game.name; }

class RelayBedNetworkGame : public RelayBedTest, public ::testing::WithParamInterface<NetworkGame> {};

TEST_P(RelayBedNetworkGame, EveryNodeHearsEveryOtherThroughTheRoom) {
    const std::vector<Ns>& players = GetParam().players;
    const std::string count = std::to_string(players.size());
    RoomHold game = room(Ns::host, "KALTRELAY 1 ROOM ipx " + count);
    ASSERT_TRUE(game.held());
    const std::string server = std::string(bed::relay) + " " + std::to_string(game.port());
    std::vector<std::string> tails;
    std::vector<std::unique_ptr<DosNode>> nodes;
    for (std::size_t i = 0; i < players.size(); ++i) {
        tails.push_back(" -nodes" + count + " -skill 3 -warp 1 " + std::to_string(i + 1));
        nodes.push_back(std::make_unique<DosNode>(bed(), players[i], "", server,
                                                  std::vector<std::string>{"IPXSETUP.EXE" + tails.back()}));
    }
    for (std::size_t i = 0; i < players.size(); ++i) {
        SCOPED_TRACE("node " + std::to_string(i) + " in " + RelayBed::shortName(players[i]));
        EXPECT_TRUE(nodes[i]->finish(gameMs)) << nodes[i]->log();
        std::vector<std::string> others;
        for (std::size_t j = 0; j < players.size(); ++j)
            if (j != i) others.push_back("PEER:" + tails[j]);
        std::sort(others.begin(), others.end());
        EXPECT_EQ(peersOf(nodes[i]->record(), ipxHead(tails[i])), others) << nodes[i]->record();
    }
    EXPECT_NE(bed().relayLog().find("joined (" + count + " of " + count + ")"), std::string::npos) << bed().relayLog();
}

INSTANTIATE_TEST_SUITE_P(, RelayBedNetworkGame,
                         ::testing::Values(NetworkGame{"TwoPlayers", {Ns::host, Ns::join1}},
                                           NetworkGame{"FourPlayers", {Ns::host, Ns::join1, Ns::join2, Ns::join3}}),
                         [](const ::testing::TestParamInfo<NetworkGame>& info) { return info.param.name; });

// A null-modem game: both DOSBoxes connect their COM1 to the room, which
// is the cable between them.
TEST_F(RelayBedTest, NullModemTextCrossesTheRoom) {
    RoomHold cable = room(Ns::host, "KALTRELAY 1 ROOM nullmodem");
    ASSERT_TRUE(cable.held());
    const std::string serial =
        "nullmodem server:" + std::string(bed::relay) + " port:" + std::to_string(cable.port());
    const std::string hostTail = " -skill 3 -warp 1 1 -com1";
    const std::string joinTail = " -skill 4 -warp 1 2 -com1";
    DosNode host(bed(), Ns::host, serial, "", {"SERSETUP.EXE" + hostTail});
    DosNode join(bed(), Ns::join1, serial, "", {"SERSETUP.EXE" + joinTail});
    EXPECT_TRUE(host.finish(gameMs)) << host.log();
    EXPECT_TRUE(join.finish(gameMs)) << join.log();
    EXPECT_EQ(host.record(), "SERSETUP:" + hostTail + "\r\nPEER:" + joinTail + "\r\n");
    EXPECT_EQ(join.record(), "SERSETUP:" + joinTail + "\r\nPEER:" + hostTail + "\r\n");
}

// A modem game: the answering side (the bed's bridge, as the launcher's
// would) waits in the room with the room's token; the joiner's DOSBox
// dials the room; the call rings at the host's DOSBox modem, which answers.
TEST_F(RelayBedTest, ModemCallThroughTheRoomRingsAtTheHost) {
    RoomHold line = room(Ns::host, "KALTRELAY 1 ROOM modem");
    ASSERT_TRUE(line.held());
    constexpr int modemPort = 23023;  // the host's own DOSBox modem, in its namespace
    const std::string number = std::string(bed::relay) + ":" + std::to_string(line.port());
    const std::string answerTail = " -skill 3 -warp 1 1 -com1 -answer";
    const std::string dialTail = " -skill 3 -warp 1 1 -com1 -dial " + number;
    DosNode answerer(bed(), Ns::host, "modem listenport:" + std::to_string(modemPort), "",
                     {"SERSETUP.EXE" + answerTail});
    const bool listening = modemListens(bed(), Ns::host, modemPort);
    ASSERT_TRUE(listening) << "the answering DOSBox's modem never listened:\n" << answerer.log();
    AnswerBridge bridge(bed(), Ns::host, line.offer(), modemPort, gameMs);
    DosNode dialler(bed(), Ns::join1, "modem", "", {"SERSETUP.EXE" + dialTail});
    EXPECT_TRUE(dialler.finish(gameMs)) << dialler.log();
    EXPECT_TRUE(answerer.finish(gameMs)) << answerer.log();
    const std::string answered = answerer.record();
    const std::string dialled = dialler.record();
    EXPECT_TRUE(bridge.called()) << bridge.story();
    EXPECT_EQ(answered.rfind("SERSETUP:" + answerTail + "\r\nMODEM:", 0), 0u) << answered;
    EXPECT_NE(answered.find("RING"), std::string::npos) << answered;
    EXPECT_NE(answered.find("CONNECT\r\nPEER:" + dialTail + "\r\n"), std::string::npos) << answered << bridge.story();
    EXPECT_EQ(dialled.rfind("SERSETUP:" + dialTail + "\r\nMODEM:ATDT" + number, 0), 0u) << dialled;
    EXPECT_NE(dialled.find("CONNECT\r\nPEER:" + answerTail + "\r\n"), std::string::npos) << dialled;
}

// Without the relay a joiner cannot reach a host behind the carrier-grade
// NAT, even with the launcher on both sides: the host's IPX server is up,
// and the joiner only waits for it.
TEST_F(RelayBedTest, WithoutTheRelayTheLaunchersJoinerOnlyWaits) {
    const std::string port = "19213";
    LauncherPlayer host(bed(), Ns::host, {"--host", "--port", port});
    ASSERT_TRUE(host.launch("1", "NETWORK SETUP:", ""));
    ASSERT_TRUE(bed().inside(Ns::host, [&] { return e2e::waitUntilHeld(19213, true, e2e::hostUpMs); }))
        << "the host's IPX server never came up";
    LauncherPlayer join(bed(), Ns::join1, {"--join", bed::cgnOutside, "--port", port});
    ASSERT_TRUE(join.launch("1", "NETWORK SETUP:", "7"));
    EXPECT_TRUE(join.said(std::string("Waiting for ") + bed::cgnOutside + ":" + port + " ... "));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_TRUE(join.session().running());
    join.session().send("\x03");
    EXPECT_FALSE(join.session().waitExit(10000).timedOut);
    // The host's stand-in heard nobody.
    host.expectCleanEnd();
    EXPECT_NE(host.record().find("PEER?"), std::string::npos) << host.record();
}

}  // namespace
}  // namespace kalt::test
