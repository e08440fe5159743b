// The rooms' bounds and times through the real relay on 127.0.0.1 (one
// source): a node that only registered is forgotten after --probe-seconds,
// a source over --waiting-per-address or --callers-per-address gives up
// its own oldest, and a modem connection that says nothing is closed after
// --line-seconds.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "relay/relay_support.h"

namespace kalt::test {
namespace {

// Ann and Ben play in a room of 4; both have heard each other.
void startGame(IpxClient& ann, IpxClient& ben) {
    ASSERT_EQ(ann.registerWith().size(), 30u);
    ASSERT_EQ(ben.registerWith().size(), 30u);
    ann.send(ben.node(), "0");  // to nobody: Ben is no player yet
    ben.send(ann.node(), "1");
    ASSERT_EQ(ann.receive(), "1");
}

TEST(RelayRoomBounds, ANodeThatOnlyRegisteredIsForgottenAfterTheProbeTime) {
    RelayProcess relay({"--probe-seconds", "1"});
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM ipx 4", host));
    IpxClient ann(host.port), ben(host.port), probe(host.port), fresh(host.port);
    startGame(ann, ben);
    ASSERT_EQ(probe.registerWith().size(), 30u);
    // The game goes on for longer than the probe time.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ben.send(ann.node(), "tick");
        ASSERT_EQ(ann.receive(), "tick");
    }
    // Forgotten: what it sends now is no member's and goes nowhere.
    probe.send(ann.node(), "late");
    EXPECT_TRUE(ann.quiet(500));
    // One that registered just now is still a member.
    ASSERT_EQ(fresh.registerWith().size(), 30u);
    fresh.send(ann.node(), "fresh");
    EXPECT_EQ(ann.receive(), "fresh");
}

TEST(RelayRoomBounds, ASourceOverItsWaitingShareGivesUpItsOwnOldestNode) {
    RelayProcess relay({"--waiting-per-address", "2"});
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM ipx 4", host));
    IpxClient ann(host.port), ben(host.port), first(host.port), second(host.port), third(host.port);
    startGame(ann, ben);
    for (IpxClient* c : {&first, &second, &third}) {
        ASSERT_EQ(c->registerWith().size(), 30u);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    first.send(ann.node(), "first");
    EXPECT_TRUE(ann.quiet(300)) << "the oldest of the three gave way";
    second.send(ann.node(), "second");
    EXPECT_EQ(ann.receive(), "second");
    third.send(ann.node(), "third");
    EXPECT_EQ(ann.receive(), "third");
}

TEST(RelayRoomBounds, ModemCallersAreBoundedPerSourceAndSilentOnesClosed) {
    RelayProcess relay({"--callers-per-address", "2", "--line-seconds", "1"});
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM modem", host));
    // Three callers speak while no answerer waits: the oldest gives way.
    std::vector<int> callers;
    for (const char* text : {"1", "2", "3"}) {
        callers.push_back(connectTo(host.port));
        ASSERT_TRUE(sendAll(callers.back(), text));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closedWithin(callers[0], 1000));
    // The answerer comes from the same source: its connection, too, counts
    // until it has said what it is, and the next oldest gives way to it.
    const int answerer = connectTo(host.port);
    ASSERT_TRUE(sendAll(answerer, "KALTANSWER " + host.token + "\n"));
    EXPECT_EQ(readFor(answerer, 6), "CALL\n3");
    EXPECT_TRUE(closedWithin(callers[1], 1000));
    // A connection that says nothing is closed after the line's time.
    const int silent = connectTo(host.port);
    EXPECT_TRUE(closedWithin(silent, 3000));
    for (int fd : callers) close(fd);
    for (int fd : {answerer, silent}) close(fd);
}

}  // namespace
}  // namespace kalt::test
