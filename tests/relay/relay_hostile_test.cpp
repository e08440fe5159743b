// The relay under attack while a game goes on in one of its rooms: every
// hostile act is refused or dropped, and the game loses nothing.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "relay/relay_support.h"

namespace kalt::test {
namespace {

// Two IPX players sending each other a numbered packet every 5 ms.
class Game {
public:
    // Ready once both are players: each has heard the other, so no
    // registration that comes later can take their places.
    explicit Game(int roomPort) : ann_(roomPort), ben_(roomPort) {
        ready_ = !ann_.registerWith().empty() && !ben_.registerWith().empty();
        if (!ready_) return;
        // Ann's first goes to nobody: Ben is no player before his own.
        ann_.send(ben_.node(), "game opening");
        ben_.send(ann_.node(), "game opening");
        ann_.send(ben_.node(), "game opening");
        ready_ = ann_.receive(2000) == "game opening" && ben_.receive(2000) == "game opening";
        if (ready_) thread_ = std::thread([this] { play(); });
    }
    ~Game() { finish(); }
    bool ready() const { return ready_; }
    IpxClient::Node annNode() const { return ann_.node(); }
    IpxClient::Node benNode() const { return ben_.node(); }
    // Stops, waits for the last packets; what was sent and what came, and
    // whether anything but the game's own packets came.
    void finish() {
        if (!thread_.joinable()) return;
        // Long enough a game to tell (about half a second, at most two).
        for (int i = 0; i < 200 && sent_ < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop_ = true;
        thread_.join();
        for (IpxClient* c : {&ann_, &ben_}) {
            std::string got;
            while (!(got = c->receive(300)).empty()) count(got);
        }
    }
    int sent() const { return sent_; }
    int received() const { return received_; }
    int strangers() const { return strangers_; }

private:
    void count(const std::string& payload) {
        if (payload.starts_with("game ")) ++received_;
        else ++strangers_;
    }
    void play() {
        for (int i = 0; !stop_; ++i) {
            ann_.send(ben_.node(), "game " + std::to_string(i));
            ben_.send(ann_.node(), "game " + std::to_string(i));
            sent_ += 2;
            std::string got;
            for (IpxClient* c : {&ann_, &ben_})
                while (!(got = c->receive(0)).empty()) count(got);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    IpxClient ann_, ben_;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    int received_ = 0, strangers_ = 0;
    std::thread thread_;
};

class RelayHostile : public ::testing::Test {
protected:
    void SetUp() override {
        relay_ = std::make_unique<RelayProcess>(std::vector<std::string>{"--line-seconds", "1"});
        ASSERT_TRUE(relay_->started());
        ASSERT_TRUE(openRoom(relay_->controlPort(), "KALTRELAY 1 ROOM ipx 4", gameHost_));
        game_ = std::make_unique<Game>(gameHost_.port);
        ASSERT_TRUE(game_->ready());
    }
    void TearDown() override {
        if (!game_) return;
        game_->finish();
        EXPECT_GE(game_->sent(), 200);
        EXPECT_EQ(game_->received(), game_->sent()) << "the game lost packets";
        EXPECT_EQ(game_->strangers(), 0) << "a hostile packet reached a player";
        EXPECT_EQ(relay_->stop(), 0);
    }
    std::unique_ptr<RelayProcess> relay_;
    Host gameHost_;
    std::unique_ptr<Game> game_;
};

TEST_F(RelayHostile, DatagramsThatAreNoFairPacketsGoNowhere) {
    IpxClient attacker(gameHost_.port), stranger(gameHost_.port);
    ASSERT_EQ(attacker.registerWith().size(), 30u);
    const auto good = attacker.packet(game_->benNode(), "evil");
    auto wrongLength = good;
    wrongLength[3] = static_cast<std::uint8_t>(wrongLength[3] + 1);
    auto oversized = attacker.packet(game_->benNode(), std::string(1600, 'e'));
    const std::vector<std::vector<std::uint8_t>> datagrams = {
        {},
        std::vector<std::uint8_t>(good.begin(), good.begin() + 10),
        std::vector<std::uint8_t>(good.begin(), good.begin() + 29),
        wrongLength,
        oversized,
        attacker.packetFrom(game_->annNode(), game_->benNode(), "evil"),    // spoofed: Ann's node
        attacker.packetFrom(game_->annNode(), broadcastNode, "evil"),
    };
    for (int round = 0; round < 20; ++round)
        for (const auto& d : datagrams) attacker.sendRaw(d);
    // Not registered: nothing passes, nothing comes back.
    for (int round = 0; round < 20; ++round) stranger.sendRaw(stranger.packet(game_->benNode(), "evil"));
    EXPECT_TRUE(stranger.quiet(500));
}

TEST_F(RelayHostile, ARegistrationFloodNeitherAmplifiesNorStopsTheGame) {
    std::vector<std::unique_ptr<IpxClient>> flood;
    for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<IpxClient>(gameHost_.port));
    std::size_t answered = 0;
    for (int round = 0; round < 5; ++round) {
        for (auto& c : flood) {
            const auto answer = c->registerWith(100, 200);
            EXPECT_LE(answer.size(), 100u);  // never more than was sent
            if (!answer.empty()) ++answered;
        }
    }
    EXPECT_GT(answered, 0u);
    // The game's two players still leave room for two more.
    IpxClient late(gameHost_.port);
    EXPECT_EQ(late.registerWith().size(), 30u);
}

TEST_F(RelayHostile, ControlConnectionsAreBoundedAndMustSpeakInTime) {
    // Unknown, malformed and oversized requests.
    const std::vector<std::string> bad = {
        "HELLO",
        "KALTRELAY 2 ROOM ipx 2",
        "KALTRELAY 1 ROOM ipx 5",
        "KALTRELAY 1 ROOM ipx 1",
        "KALTRELAY 1 ROOM ipx",
        "KALTRELAY 1 ROOM ipx 02",
        "KALTRELAY 1 ROOM  modem",
        "KALTRELAY 1 ROOM modem extra",
        "KALTRELAY 1 ROOM nullmodem\nKALTRELAY 1 ROOM modem",
        std::string("KALTRELAY 1 ROOM mo\0dem", 23),
        std::string(300, 'A'),
    };
    for (const std::string& line : bad) {
        const int fd = connectTo(relay_->controlPort());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, line + "\n"));
        EXPECT_EQ(readLine(fd), "ERR bad request") << line;
        EXPECT_TRUE(closedWithin(fd, 3000)) << line;
        close(fd);
    }
    // Slow: half a line, or nothing at all, is closed after the line's time.
    const int half = connectTo(relay_->controlPort());
    const int silent = connectTo(relay_->controlPort());
    ASSERT_TRUE(sendAll(half, "KALTRELAY 1 RO"));
    EXPECT_TRUE(closedWithin(half, 3000));
    EXPECT_TRUE(closedWithin(silent, 3000));
    close(half);
    close(silent);

    // At most 8 connections from one address (the game's host holds one);
    // the ones above are gone once the relay has seen them close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<int> many;
    for (int i = 0; i < 7; ++i) many.push_back(connectTo(relay_->controlPort()));
    const int ninth = connectTo(relay_->controlPort());
    EXPECT_EQ(readLine(ninth), "ERR too many connections from your address");
    close(ninth);
    for (int fd : many) close(fd);
}

TEST_F(RelayHostile, RoomsAreBoundedPerAddress) {
    // The game's room and three more; the fifth is refused.
    std::vector<std::unique_ptr<Host>> hosts;
    for (int i = 0; i < 3; ++i) {
        hosts.push_back(std::make_unique<Host>());
        ASSERT_TRUE(openRoom(relay_->controlPort(), "KALTRELAY 1 ROOM nullmodem", *hosts.back()));
    }
    Host fifth;
    EXPECT_FALSE(openRoom(relay_->controlPort(), "KALTRELAY 1 ROOM modem", fifth));
    EXPECT_EQ(fifth.reply, "ERR too many rooms from your address");
    // A room given back makes room again.
    close(hosts.back()->fd);
    hosts.back()->fd = -1;
    ASSERT_TRUE(relay_->waitForLog("closed: the host has gone"));
    Host again;
    EXPECT_TRUE(openRoom(relay_->controlPort(), "KALTRELAY 1 ROOM modem", again)) << again.reply;
}

TEST_F(RelayHostile, StreamRoomsShrugOffSilentAndStrayConnections) {
    Host nullHost, modemHost;
    ASSERT_TRUE(openRoom(relay_->controlPort(), "KALTRELAY 1 ROOM nullmodem", nullHost));
    ASSERT_TRUE(openRoom(relay_->controlPort(), "KALTRELAY 1 ROOM modem", modemHost));
    // Two silent connections hold a null-modem room; after the line's time a
    // real player still gets in, in place of one of them.
    const int squat1 = connectTo(nullHost.port), squat2 = connectTo(nullHost.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const int player = connectTo(nullHost.port);
    ASSERT_TRUE(sendAll(player, "hi"));
    const bool reached = readFor(squat1, 2, 500) == "hi" || readFor(squat2, 2, 500) == "hi";
    EXPECT_TRUE(reached);
    // A modem room: a half answer line is closed in time, and many silent
    // callers do not keep the answerer from its call.
    const int halfAnswer = connectTo(modemHost.port);
    ASSERT_TRUE(sendAll(halfAnswer, "KALTANSW"));
    EXPECT_TRUE(closedWithin(halfAnswer, 3000));
    std::vector<int> silent;
    for (int i = 0; i < 12; ++i) silent.push_back(connectTo(modemHost.port));
    const int answerer = connectTo(modemHost.port);
    ASSERT_TRUE(sendAll(answerer, "KALTANSWER " + modemHost.token + "\n"));
    const int caller = connectTo(modemHost.port);
    ASSERT_TRUE(sendAll(caller, "ATDT"));
    EXPECT_EQ(readFor(answerer, 9), "CALL\nATDT");
    for (int fd : silent) close(fd);
    for (int fd : {squat1, squat2, player, halfAnswer, answerer, caller}) close(fd);
}

}  // namespace
}  // namespace kalt::test

namespace kalt::test {
namespace {

// An address forged into the room (a registration and one packet, all it
// takes to be a player) has never shown that it receives: the relay's
// answer, with the number it must write into its packets, went to it, not
// to the forger. It is sent no more than came from it and a start of 2 KiB,
// however much the game sends it. Here the "victim" is a client of the
// test, which counts, and writes packets as a forger would, without the
// number.
TEST_F(RelayHostile, AForgedPlayerIsSentNoMoreThanItSent) {
    IpxClient victim(gameHost_.port), loud(gameHost_.port);
    ASSERT_EQ(victim.registerWith().size(), 30u);
    ASSERT_EQ(loud.registerWith().size(), 30u);
    victim.forgetNetwork();
    victim.send(loud.node(), "hi");  // 32 bytes: now a player of the room
    const std::string payload(400, 'x');
    for (int i = 0; i < 400; ++i) {  // 160 KB for it
        loud.send(victim.node(), payload);
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::size_t heard = 0;
    for (std::string got; !(got = victim.receive(300)).empty();) heard += got.size() + 30;
    EXPECT_GT(heard, 0u) << "a player is sent what the others send it";
    EXPECT_LE(heard, 32 + 2048u) << "sent more than it sent itself";
}

}  // namespace
}  // namespace kalt::test
