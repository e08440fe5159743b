// What the relay's workers share: the bounds of control connections and
// rooms per source and in all, and the room ports.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "relay/relay.h"
#include "relay/relay_options.h"
#include "relay/shared_state.h"
#include "relay/source.h"

namespace kalt {
namespace {

using Admission = relay::SharedState::Admission;

// Bounds small enough for a few calls to reach each of them; options not set here keep their
// defaults.
relay::RelayOptions bounded() {
    relay::RelayOptions options;
    options.roomFirst = 3000;
    options.roomLast = 3004;  // five rooms in all
    options.maxRoomsPerAddress = 2;
    options.maxControlPerAddress = 3;
    options.maxControlTotal = 6;
    return options;
}

// admitControl returns the verdict and writes the source's number of connections through its
// second argument.
TEST(RelaySharedState, BoundsControlConnectionsPerSourceAndInAll) {
    const relay::RelayOptions options = bounded();
    relay::SharedState shared(options);
    // Addresses of one /64 are one source; another /64 and an IPv4 address are others.
    const std::string a = relay::sourceOf("2001:db8:1:2::10");
    const std::string sameA = relay::sourceOf("2001:db8:1:2:ffff::1");
    const std::string b = relay::sourceOf("2001:db8:1:3::10");
    const std::string c = relay::sourceOf("203.0.113.5");
    // The table below relies on both addresses giving the same key, so the test stops here if they
    // don't.
    ASSERT_EQ(a, sameA);
    struct Case {
        std::string source;
        Admission admission;
        int count;
    };
    // The fourth connection of a is over its limit of 3 but still takes a place, in its source's
    // count and in the total. Hence the total reaches 6 after a's four, one of b and one of c, and
    // c's second is refused without being counted.
    const std::vector<Case> cases = {
        {a, Admission::admitted, 1},   {sameA, Admission::admitted, 2}, {a, Admission::admitted, 3},
        {sameA, Admission::overSource, 4},  // counted, and told
        {b, Admission::admitted, 1},   {c, Admission::admitted, 1},
        {c, Admission::overTotal, 0},  // six in all: not counted
    };
    for (const Case& each : cases) {
        // Starts at a value no case expects, so that the 0 of a refusal over the total must have
        // been written by the call.
        int count = -1;
        EXPECT_EQ(shared.admitControl(each.source, count), each.admission) << each.source;
        EXPECT_EQ(count, each.count) << each.source;
    }
    EXPECT_EQ(shared.controls(), 6);
    // One that ends makes a place for anyone; the source's count goes down.
    shared.releaseControl(sameA);
    int count = 0;
    // The release left 5 in all and 3 for a, so c gets the free place and the relay is full again.
    EXPECT_EQ(shared.admitControl(c, count), Admission::admitted);
    EXPECT_EQ(count, 2);
    // Here a is at its own limit too, yet the answer is overTotal: the total is tested before the
    // source's bound.
    EXPECT_EQ(shared.admitControl(a, count), Admission::overTotal);
    shared.releaseControl(b);
    // With b's connection gone the total is 5, so now the source's bound decides, and a's fourth
    // connection is counted once more.
    EXPECT_EQ(shared.admitControl(a, count), Admission::overSource);
    EXPECT_EQ(count, 4);
}

// takeRoomPort asks the caller's function to open a candidate port and goes on to the next when it
// answers false. A refusal has port 0.
TEST(RelaySharedState, GivesEachRoomAFreePortWithinTheBoundsOfItsSourceAndTheRange) {
    const relay::RelayOptions options = bounded();
    relay::SharedState shared(options);
    const std::string a = relay::sourceOf("2001:db8:1:2::10");
    const std::string b = relay::sourceOf("198.51.100.7");
    const std::string c = relay::sourceOf("198.51.100.8");
    std::set<int> busy = {3001};  // held by another program: passed over
    // Captures the set by reference, so clearing it later changes what the same function answers.
    auto open = [&](int port) { return busy.count(port) == 0; };
    struct Case {
        std::string source;
        Admission admission;
        int port;
    };
    // The second room of a skips 3001 and gets 3002; its third is over the limit of 2, although
    // ports are left. After b has taken 3003 and 3004, only the busy 3001 remains for c.
    const std::vector<Case> cases = {
        {a, Admission::admitted, 3000},
        {relay::sourceOf("2001:db8:1:2::99"), Admission::admitted, 3002},
        {a, Admission::overSource, 0},
        {b, Admission::admitted, 3003},
        {b, Admission::admitted, 3004},
        {c, Admission::overTotal, 0},  // 3001 cannot be opened: the relay is full
    };
    for (const Case& each : cases) {
        const relay::SharedState::RoomGrant grant = shared.takeRoomPort(each.source, open);
        EXPECT_EQ(grant.admission, each.admission) << each.source;
        EXPECT_EQ(grant.port, each.port) << each.source;
    }
    EXPECT_EQ(shared.rooms(), 4);
    // A room given back frees its port and its source's place; the search
    // goes on after the last port given, round the range.
    shared.releaseRoom(a, 3000);
    busy.clear();
    // The last port given was 3004, the end of the range, so the search starts again at 3000 and
    // then reaches 3001.
    EXPECT_EQ(shared.takeRoomPort(c, open).port, 3000);
    EXPECT_EQ(shared.takeRoomPort(c, open).port, 3001);
    // a holds only 3002 and would be allowed a second room, but all five ports are taken.
    EXPECT_EQ(shared.takeRoomPort(a, open).admission, Admission::overTotal);
}

// The caller passes the time in, so the test can jump ahead without waiting. True means that this
// call should be reported; repeats at 1 and 50 seconds are silent, and at 200 seconds a new report
// is due.
TEST(RelaySharedState, TellsOfRunningOutOfDescriptorsOncePerSpell) {
    const relay::RelayOptions options = bounded();
    relay::SharedState shared(options);
    const relay::Time start = relay::Clock::now();
    EXPECT_TRUE(shared.outOfDescriptors(start));
    EXPECT_FALSE(shared.outOfDescriptors(start + std::chrono::seconds(1)));
    EXPECT_FALSE(shared.outOfDescriptors(start + std::chrono::seconds(50)));
    EXPECT_TRUE(shared.outOfDescriptors(start + std::chrono::seconds(200)));
}

TEST(RelaySharedState, ItsBoundsAndWorkersComeFromTheCommandLine) {
    const auto defaults = relay::parseRelayCommandLine({});
    ASSERT_EQ(defaults.action, relay::RelayCommand::Action::run) << defaults.error;
    EXPECT_EQ(defaults.options.roomCount(), 1000);
    // Without --connections the total follows from the number of rooms, 1000 here, plus 1024.
    EXPECT_EQ(defaults.options.controlTotal(), 1000 + 1024);  // every room's host, and more
    // The default number of workers may depend on the machine, so only its limits of 1 and 64 are
    // tested.
    EXPECT_GE(relay::workerThreads(defaults.options.threads), 1);
    EXPECT_LE(relay::workerThreads(defaults.options.threads), 64);
    const auto given = relay::parseRelayCommandLine({"--threads", "3", "--connections=50", "--rooms-per-address", "9",
                                                     "--connections-per-address", "12", "--room-ports", "3000-3099"});
    ASSERT_EQ(given.action, relay::RelayCommand::Action::run) << given.error;
    EXPECT_EQ(relay::workerThreads(given.options.threads), 3);
    // A given total is taken as it is, even when it is lower than the 100 rooms of this range.
    EXPECT_EQ(given.options.controlTotal(), 50);
    EXPECT_EQ(given.options.maxRoomsPerAddress, 9);
    EXPECT_EQ(given.options.maxControlPerAddress, 12);
    // Each list must have two words, since the failure message below prints both.
    for (const std::vector<std::string_view>& bad : {std::vector<std::string_view>{"--threads", "0"},
                                                     {"--threads", "1025"},
                                                     {"--connections", "-3"},
                                                     {"--connections-per-address", "x"}}) {
        const auto refused = relay::parseRelayCommandLine(bad);
        EXPECT_EQ(refused.action, relay::RelayCommand::Action::refuse) << bad[0] << " " << bad[1];
    }
}

}  // namespace
}  // namespace kalt
