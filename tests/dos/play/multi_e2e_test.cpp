// A network game of four: one host and three players who join it with the
// same command, each its own kaltstartbord --play and DOSBox, on one
// machine and on two (the host on one, the three others on the second).
// Every node's stand-in IPXSETUP.EXE broadcasts its tail and records the
// tail of each other node it heard, told apart by node address; each must
// have heard all three others.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dos/play/play_support.h"

namespace kalt::e2e {
namespace {

class NetworkGameE2e : public PlayAcrossE2e {};

TEST_P(NetworkGameE2e, FourPlayersOneHostThreeJoinersAllHearEachOther) {
    constexpr int players = 4;
    const int port = freePort(first());
    // The host leaves map 1; joiner i picks map i + 1 on its screen, so that
    // every node's tail is its own.
    std::vector<std::string> tails;
    for (int map = 1; map <= players; ++map)
        tails.push_back(" -devparm -nodes4 -port 0 -skill 3 -warp 1 " + std::to_string(map));

    std::vector<std::unique_ptr<Player>> nodes;
    nodes.push_back(
        std::make_unique<Player>(first(), std::vector<std::string>{"--host", "--port", std::to_string(port)}));
    ASSERT_TRUE(nodes[0]->choose("1", "NETWORK SETUP:", "11"));
    nodes[0]->start();
    ASSERT_TRUE(waitUntilHeld(port, true, hostUpMs, first())) << "the host's IPX server never came up:\n"
                                                              << nodes[0]->terminal();

    const std::vector<std::string> join{"--join", first().address(), "--port", std::to_string(port)};
    for (int i = 1; i < players; ++i) {
        nodes.push_back(std::make_unique<Player>(second(), join));
        ASSERT_TRUE(nodes.back()->choose("1", "NETWORK SETUP:", "11" + std::string(static_cast<std::size_t>(i), '6')));
        nodes.back()->start();
    }
    for (auto& node : nodes) node->expectCleanEnd();

    for (int i = 0; i < players; ++i) {
        std::vector<std::string> others;
        for (int j = 0; j < players; ++j)
            if (j != i) others.push_back("PEER:" + tails[static_cast<std::size_t>(j)]);
        std::sort(others.begin(), others.end());
        const std::string record = nodes[static_cast<std::size_t>(i)]->record();
        EXPECT_EQ(peersOf(record, recorded("IPXSETUP", tails[static_cast<std::size_t>(i)], "IPX:FF\r\n")), others)
            << "node " << i << " recorded:\n"
            << record;
    }
}

INSTANTIATE_TEST_SUITE_P(, NetworkGameE2e, ::testing::Values(Machines::one, Machines::two), machinesName);

}  // namespace
}  // namespace kalt::e2e
