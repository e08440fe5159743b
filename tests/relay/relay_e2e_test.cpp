// kaltstartbord-relay end to end: its command line, its control port, and
// each kind of room with the clients the emulators would be.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "relay/modem_room_call.h"
#include "relay/relay_support.h"

extern char** environ;

namespace kalt::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome runRelay(std::vector<std::string> args) {
    args.insert(args.begin(), KALT_RELAY_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int failure = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Outcome run;
    if (failure == 0) {
        run.out = readFor(fds[0], 1 << 16, 5000);
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(fds[0]);
    return run;
}

TEST(RelayCommandLine, RefusesWithOneLineAndStatusTwo) {
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus"}, {"--port"}, {"--port", "0"}, {"--port", "70000"}, {"--room-ports", "19400-19300"},
        {"--room-ports", "19300"}, {"--bind", "localhost"}, {"--idle-seconds", "0"}, {"extra"},
        {"--port", "19350"},  // inside the room range
    };
    for (const auto& args : refused) {
        const Outcome run = runRelay(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_TRUE(run.out.starts_with("kaltstartbord-relay: ")) << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    }
    const Outcome help = runRelay({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--room-ports A-B"), std::string::npos);
    const Outcome version = runRelay({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("kaltstartbord-relay 1.")) << version.out;
}

TEST(RelayControl, OffersARoomOfEachKindOnItsOwnPort) {
    RelayProcess relay;
    ASSERT_TRUE(relay.started());
    Host ipx, nullModem, modem;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM ipx 4", ipx)) << ipx.reply;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM nullmodem", nullModem)) << nullModem.reply;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM modem", modem)) << modem.reply;
    for (const Host* h : {&ipx, &nullModem, &modem}) {
        EXPECT_GE(h->port, relay.firstRoomPort());
        EXPECT_LT(h->port, relay.firstRoomPort() + roomPorts);
        EXPECT_EQ(h->token.size(), 32u);
    }
    EXPECT_NE(ipx.port, nullModem.port);
    EXPECT_NE(nullModem.port, modem.port);
    EXPECT_NE(ipx.token, modem.token);
    EXPECT_TRUE(relay.waitForLog("room " + std::to_string(ipx.port) + " opened: ipx for 4 players, host 127.0.0.1"));
    EXPECT_TRUE(relay.waitForLog("room " + std::to_string(modem.port) + " opened: modem, host 127.0.0.1"));
    // SIGTERM: every room closes, the hosts see their connections end, status 0.
    EXPECT_EQ(relay.stop(), 0);
    EXPECT_TRUE(closedWithin(modem.fd, 1000));
    EXPECT_NE(relay.log().find("room " + std::to_string(ipx.port) + " closed: the relay ends"), std::string::npos);
    EXPECT_NE(relay.log().find("kaltstartbord-relay: ended"), std::string::npos);
}

TEST(RelayIpx, RegistersForwardsAndLocksAtItsPlayersWithoutCountingAProbe) {
    RelayProcess relay;
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM ipx 2", host));
    IpxClient probe(host.port), ann(host.port), ben(host.port), cid(host.port);

    // The answer: checksum FFFFh, the client's own node as destination, socket 2.
    const std::vector<std::uint8_t> answer = probe.registerWith();
    ASSERT_EQ(answer.size(), 30u);
    EXPECT_EQ(answer[0], 0xff);
    EXPECT_EQ(answer[17], 2);
    EXPECT_TRUE(std::equal(answer.begin() + 10, answer.begin() + 16, probe.node().begin()));
    // The probe only registered: both players still find a place.
    ASSERT_EQ(ann.registerWith().size(), 30u);
    ASSERT_EQ(ben.registerWith().size(), 30u);

    // A node is sent packets once it is a player, from its first packet on:
    // Ben's first goes to nobody yet, Ann's then reaches Ben alone, not the
    // probe, which only registered, and never Ann herself.
    ben.send(broadcastNode, "ben here");
    EXPECT_TRUE(ann.quiet());
    ann.send(broadcastNode, "hello all");
    EXPECT_EQ(ben.receive(), "hello all");
    EXPECT_TRUE(probe.quiet());
    EXPECT_TRUE(ann.quiet());
    ben.send(ann.node(), "to ann");
    EXPECT_EQ(ann.receive(), "to ann");
    EXPECT_TRUE(probe.quiet());
    EXPECT_TRUE(relay.waitForLog("joined (2 of 2)"));

    // Locked: the game has its two players.
    EXPECT_TRUE(cid.registerWith(30, 300).empty());
    // A player registering again (DOSBox reconnecting) is answered.
    EXPECT_EQ(ann.registerWith().size(), 30u);
    // The probe, registered before the lock, still takes no player's place.
    probe.send(ann.node(), "let me in");
    EXPECT_TRUE(ann.quiet());
}

TEST(RelayIpx, DropsASilentPlayerAndFreesItsPlace) {
    RelayProcess relay({"--silent-seconds", "1", "--probe-seconds", "1"});
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM ipx 2", host));
    IpxClient ann(host.port), ben(host.port), cid(host.port);
    ASSERT_FALSE(ann.registerWith().empty());
    ASSERT_FALSE(ben.registerWith().empty());
    ann.send(ben.node(), "a");  // Ben is no player yet: to nobody
    ben.send(ann.node(), "b");
    ann.send(ben.node(), "a");
    ASSERT_EQ(ann.receive(), "b");
    ASSERT_EQ(ben.receive(), "a");
    ASSERT_TRUE(ben.quiet());
    ASSERT_TRUE(cid.registerWith(30, 300).empty());
    // Ann keeps playing, Ben falls silent.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ann.send(broadcastNode, "tick");
    }
    EXPECT_TRUE(relay.waitForLog("left (silent 1 s, 1 of 2 left)"));
    EXPECT_FALSE(cid.registerWith().empty());
    cid.send(ann.node(), "c");
    EXPECT_EQ(ann.receive(), "c");
    ann.send(cid.node(), "d");
    EXPECT_EQ(cid.receive(), "d");
}

TEST(RelayNullModem, PairsPastAProbeAndKeepsWhatTheHostSent) {
    RelayProcess relay;
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM nullmodem", host));
    const int first = connectTo(host.port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(sendAll(first, "hello"));
    // A probe connects, may hear something, and goes without a word.
    const int probe = connectTo(host.port);
    ASSERT_GE(probe, 0);
    readFor(probe, 5, 300);
    close(probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int second = connectTo(host.port);
    ASSERT_GE(second, 0);
    EXPECT_EQ(readFor(second, 5), "hello");
    ASSERT_TRUE(sendAll(second, "world"));
    EXPECT_EQ(readFor(first, 5), "world");
    // Byte for byte, both ways, in bulk.
    const std::string bulk(300000, 'x');
    std::thread writer([&] { sendAll(first, bulk); });
    EXPECT_EQ(readFor(second, bulk.size(), 10000).size(), bulk.size());
    writer.join();
    // A third while the two are paired: closed at once.
    const int third = connectTo(host.port);
    EXPECT_TRUE(closedWithin(third, 1000));
    close(third);
    // One side goes: so does the other.
    close(first);
    EXPECT_TRUE(closedWithin(second, 2000));
    close(second);
    EXPECT_TRUE(relay.waitForLog("the link is closed"));
}

TEST(RelayModem, PassesACallOnlyFromItsFirstByte) {
    RelayProcess relay;
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM modem", host));
    // A wrong token is closed.
    const int impostor = connectTo(host.port);
    ASSERT_TRUE(sendAll(impostor, "KALTANSWER 00000000000000000000000000000000\n"));
    EXPECT_TRUE(closedWithin(impostor, 1000));
    close(impostor);

    const int answerer = connectTo(host.port);
    ASSERT_TRUE(sendAll(answerer, "KALTANSWER " + host.token + "\n"));
    // A caller that says nothing is no call.
    const int probe = connectTo(host.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(probe);
    EXPECT_EQ(readFor(answerer, 1, 300), "");

    // One call at a time.
    int caller = -1;
    ASSERT_NO_FATAL_FAILURE(callWhileTheLineIsBusy(host.port, answerer, caller));
    close(caller);
    EXPECT_TRUE(closedWithin(answerer, 2000));
    close(answerer);
    EXPECT_TRUE(relay.waitForLog("call ended"));

    // The next caller speaks before the answering side is back: held, and
    // passed on once it has answered again.
    const int next = connectTo(host.port);
    ASSERT_TRUE(sendAll(next, "ATD"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int again = connectTo(host.port);
    ASSERT_TRUE(sendAll(again, "KALTANSWER " + host.token + "\n"));
    EXPECT_EQ(readFor(again, 8), "CALL\nATD");
    close(next);
    close(again);
}

TEST(RelayRoomEnd, ClosesWhenTheHostGoesAfterItsPlayersOrItsGrace) {
    RelayProcess relay({"--grace-seconds", "1"});
    ASSERT_TRUE(relay.started());
    // No players: the room closes as its host goes, and its port with it.
    {
        Host host;
        ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM nullmodem", host));
        close(host.fd);
        host.fd = -1;
        ASSERT_TRUE(relay.waitForLog("room " + std::to_string(host.port) + " closed: the host has gone"));
        EXPECT_LT(connectTo(host.port), 0);
    }
    // Players still there: they go first, and the room closes with them.
    {
        Host host;
        ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM ipx 2", host));
        IpxClient ann(host.port), ben(host.port);
        ASSERT_FALSE(ann.registerWith().empty());
        ASSERT_FALSE(ben.registerWith().empty());
        ann.send(ben.node(), "0");  // to nobody: Ben is no player yet
        ben.send(ann.node(), "1");
        ASSERT_EQ(ann.receive(), "1");
        ann.send(ben.node(), "a");
        ASSERT_EQ(ben.receive(), "a");
        close(host.fd);
        host.fd = -1;
        // Grace: the game goes on for a while...
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ann.send(ben.node(), "b");
        EXPECT_EQ(ben.receive(), "b");
        // ... and ends after it.
        EXPECT_TRUE(relay.waitForLog("room " + std::to_string(host.port) +
                                     " closed: the host has gone, and 1 s of grace are over"));
        ann.send(ben.node(), "c");
        EXPECT_TRUE(ben.quiet());
    }
    // A null-modem pair that ends before the grace does closes the room at once.
    {
        Host host;
        ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM nullmodem", host));
        const int a = connectTo(host.port), b = connectTo(host.port);
        ASSERT_TRUE(sendAll(a, "1"));
        ASSERT_TRUE(sendAll(b, "2"));
        ASSERT_EQ(readFor(b, 1), "1");
        close(host.fd);
        host.fd = -1;
        close(a);
        EXPECT_TRUE(closedWithin(b, 1000));
        close(b);
        EXPECT_TRUE(relay.waitForLog("room " + std::to_string(host.port) + " closed: the host has gone\n", 900));
    }
}

TEST(RelayRoomEnd, ClosesAnIdleRoom) {
    RelayProcess relay({"--idle-seconds", "1"});
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM modem", host));
    EXPECT_TRUE(closedWithin(host.fd, 3000));
    EXPECT_TRUE(relay.waitForLog("room " + std::to_string(host.port) + " closed: idle for 1 s"));
}

}  // namespace
}  // namespace kalt::test
