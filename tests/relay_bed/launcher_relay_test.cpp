// The launcher through the relay, across the bed's NAT: the host behind
// the carrier-grade NAT plays with kaltstartbord --play --relay
// 203.0.113.10, its friends behind their routers join the room its panel
// names (--join 203.0.113.10 --port P, or for a modem game the room's
// number dialled from the phone book); every kind of game, with the real
// DOSBox and the talking stand-ins.

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dos/play/play_support.h"
#include "relay_bed/bed_fixture.h"

namespace kalt::test {
namespace {

const std::string relay = bed::relay;

struct NetworkCase {
    const char* name;
    std::string hostKeys;
    std::vector<Ns> joiners;
};

class RelayBedLauncherNetwork : public RelayBedTest, public ::testing::WithParamInterface<NetworkCase> {};

void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }

TEST_P(RelayBedLauncherNetwork, TheHostsFriendsJoinItsRoomAndAllHearEachOther) {
    const NetworkCase& c = GetParam();
    const std::size_t players = c.joiners.size() + 1;
    const std::string nodes = " -devparm -nodes" + std::to_string(players) + " -port 0";
    // The host leaves map 1; joiner i picks map i + 1, so that every tail is its own.
    std::vector<std::string> tails;
    for (std::size_t i = 0; i < players; ++i) tails.push_back(nodes + " -skill 3 -warp 1 " + std::to_string(i + 1));

    std::vector<std::unique_ptr<LauncherPlayer>> all;
    all.push_back(std::make_unique<LauncherPlayer>(bed(), Ns::host, std::vector<std::string>{"--relay", relay}));
    ASSERT_TRUE(all[0]->launch("1", "NETWORK SETUP:", c.hostKeys));
    const int port = roomOf(all[0]->session());
    ASSERT_NE(port, 0) << all[0]->session().output();
    EXPECT_TRUE(all[0]->said("The relay sees this machine as " + std::string(bed::cgnOutside) + "."));
    EXPECT_TRUE(all[0]->said("  kaltstartbord --play --join " + relay + " --port " + std::to_string(port)));
    for (std::size_t i = 1; i < players; ++i) {
        all.push_back(std::make_unique<LauncherPlayer>(
            bed(), c.joiners[i - 1], std::vector<std::string>{"--join", relay, "--port", std::to_string(port)}));
        ASSERT_TRUE(all.back()->launch("1", "NETWORK SETUP:", c.hostKeys + std::string(i, '6')));
    }
    for (auto& p : all) p->expectCleanEnd();
    for (std::size_t i = 0; i < players; ++i) {
        std::vector<std::string> others;
        for (std::size_t j = 0; j < players; ++j)
            if (j != i) others.push_back("PEER:" + tails[j]);
        std::sort(others.begin(), others.end());
        const std::string record = all[i]->record();
        EXPECT_EQ(peersOf(record, ipxHead(tails[i])), others) << "player " << i << " recorded:\n" << record;
    }
    EXPECT_NE(bed().relayLog().find("joined (" + std::to_string(players) + " of " + std::to_string(players) + ")"),
              std::string::npos)
        << bed().relayLog();
}

INSTANTIATE_TEST_SUITE_P(, RelayBedLauncherNetwork,
                         ::testing::Values(NetworkCase{"TwoPlayers", "", {Ns::join1}},
                                           NetworkCase{"FourPlayers", "11", {Ns::join1, Ns::join2, Ns::join3}}),
                         [](const ::testing::TestParamInfo<NetworkCase>& info) { return info.param.name; });

TEST_F(RelayBedTest, LauncherNullModemGameThroughTheRelay) {
    const std::string hostTail = " -devparm -skill 3 -warp 1 1 -com2";
    const std::string joinTail = " -devparm -skill 4 -warp 1 1 -com2";
    LauncherPlayer host(bed(), Ns::host, {"--relay", relay});
    ASSERT_TRUE(host.launch("3", "NULL-MODEM SETUP:", ""));
    const int port = roomOf(host.session());
    ASSERT_NE(port, 0) << host.session().output();
    EXPECT_TRUE(host.said("  serial2=nullmodem server:" + relay + " port:" + std::to_string(port)));
    LauncherPlayer join(bed(), Ns::join1, {"--join", relay, "--port", std::to_string(port)});
    ASSERT_TRUE(join.launch("3", "NULL-MODEM SETUP:", "7"));
    join.expectCleanEnd();
    host.expectCleanEnd();
    EXPECT_EQ(host.record(), e2e::recorded("SERSETUP", hostTail, "PEER:" + joinTail + "\r\n"));
    EXPECT_EQ(join.record(), e2e::recorded("SERSETUP", joinTail, "PEER:" + hostTail + "\r\n"));
}

// A modem game: the host answers in its room (its launcher's bridge holds
// the line); the friend dials the room's number from its phone book.
TEST_F(RelayBedTest, LauncherModemGameThroughTheRelay) {
    const std::string answerTail = " -devparm -skill 3 -warp 1 1 -com2 -answer";
    LauncherPlayer host(bed(), Ns::host, {"--relay", relay});
    ASSERT_TRUE(host.launch("2", "MODEM SETUP:", "8"));
    const int port = roomOf(host.session());
    ASSERT_NE(port, 0) << host.session().output();
    const std::string number = relay + ":" + std::to_string(port);
    EXPECT_TRUE(host.said("  " + number));
    const std::string dialTail = " -devparm -skill 3 -warp 1 1 -com1 -dial " + number;
    LauncherPlayer dialler(bed(), Ns::join1, {}, "Relay room         " + number + "\r\nAda Quist          555-0199\r\n");
    ASSERT_TRUE(dialler.launch("2", "MODEM SETUP:", "111"));  // COM2 round to COM1
    dialler.expectCleanEnd();
    host.expectCleanEnd();
    const std::string answered = host.record();
    const std::string dialled = dialler.record();
    EXPECT_EQ(answered.rfind(e2e::recorded("SERSETUP", answerTail, "MODEM:"), 0), 0u) << answered;
    EXPECT_NE(answered.find("RING"), std::string::npos) << answered;
    EXPECT_NE(answered.find("CONNECT\r\nPEER:" + dialTail + "\r\n"), std::string::npos) << answered;
    EXPECT_EQ(dialled.rfind(e2e::recorded("SERSETUP", dialTail, "MODEM:ATDT" + number), 0), 0u) << dialled;
    EXPECT_NE(dialled.find("CONNECT\r\nPEER:" + answerTail + "\r\n"), std::string::npos) << dialled;
}

}  // namespace
}  // namespace kalt::test
