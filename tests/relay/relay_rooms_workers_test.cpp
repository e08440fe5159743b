// The rooms' games, the kept ports and a joiner's question across the
// relay's worker threads: whichever worker a host's or a joiner's
// connection goes to, the answer and the port are the same.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "relay/relay_support.h"
#include "support/wait.h"
#include "wire/room_question.h"

namespace kalt::test {
namespace {

const std::string key(32, 'c');

class RelayRoomsOnWorkers : public ::testing::TestWithParam<int> {};

// With one worker the host's next game comes to the worker of its last
// room; with two, the least loaded is the other one.
TEST_P(RelayRoomsOnWorkers, TheHostsNextGameTakesItsPortOverFromItsLastRoomWherever) {
    RelayProcess relay({"--grace-seconds", "30", "--threads", std::to_string(GetParam())});
    ASSERT_TRUE(relay.started());
    const int control = relay.controlPort();
    Host first;
    ASSERT_TRUE(openRoom(control, "KALTRELAY 1 ROOM ipx 3 GAMEPORT 2 KEY " + key, first));
    const int port = first.port;
    // Every worker answers of the room what its own worker knows.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(askRoom(control, port), "ROOM OPEN ipx 3 2");
    IpxClient ann(port), ben(port);
    ASSERT_FALSE(ann.registerWith().empty());
    ann.send(broadcastNode, "a");
    // A player before its host goes (the two may reach the relay in one wait).
    ASSERT_TRUE(relay.waitForLog("room " + std::to_string(port) + ": player")) << relay.log();
    close(first.fd);
    first.fd = -1;
    ASSERT_TRUE(waitUntil([&] { return askRoom(control, port) == "ROOM KEPT ipx 3 2"; }, 3000));
    Host next;
    ASSERT_TRUE(openRoom(control, "KALTRELAY 1 ROOM ipx 2 GAMEPORT 0 KEY " + key + " WANT " + std::to_string(port),
                         next));
    EXPECT_EQ(next.port, port);
    EXPECT_TRUE(relay.waitForLog("room " + std::to_string(port) + " closed: its host plays again")) << relay.log();
    EXPECT_FALSE(ben.registerWith().empty());  // the new room answers
    EXPECT_EQ(askRoom(control, port), "ROOM OPEN ipx 2 0");
}

INSTANTIATE_TEST_SUITE_P(Threads, RelayRoomsOnWorkers, ::testing::Values(1, 2));

}  // namespace
}  // namespace kalt::test
