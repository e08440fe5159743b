// What the relay knows of its rooms beside their sockets: the host's game
// (the second form of the room request), the port of a closed room kept
// for its host's next game, a joiner's question about a room and its
// answer; and the launcher's side of them (RelayRoom, askRelayRoom) against
// the real relay and against stand-ins that answer as an older relay or
// reset the connection.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "play/net/relay_room.h"
#include "relay/relay_support.h"
#include "relay/room_directory.h"
#include "support/ports.h"
#include "support/wait.h"
#include "wire/relay_protocol.h"
#include "wire/room_question.h"

namespace kalt::test {
namespace {

using net::HostGame;
using net::RoomKind;
using net::RoomState;
using net::RoomStatus;

const std::string keyA(32, 'a');
const std::string keyB = "0123456789abcdef0123456789abcdef";

TEST(RelayRoomRequest, TheSecondFormTellsTheGameAndTheClaimAndTheFirstStays) {
    struct Case {
        std::string line;
        std::optional<net::RoomRequest> request;
    };
    const std::vector<Case> cases = {
        {"KALTRELAY 1 ROOM ipx 3", net::RoomRequest{RoomKind::ipx, 3}},
        {"KALTRELAY 1 ROOM modem", net::RoomRequest{RoomKind::modem, 2}},
        {"KALTRELAY 1 ROOM ipx 3 GAMEPORT 7 KEY " + keyA, net::RoomRequest{RoomKind::ipx, 3, 7, keyA, 0}},
        {"KALTRELAY 1 ROOM ipx 4 GAMEPORT 0 KEY " + keyB + " WANT 19300",
         net::RoomRequest{RoomKind::ipx, 4, 0, keyB, 19300}},
        {"KALTRELAY 1 ROOM nullmodem KEY " + keyA + " WANT 19301",
         net::RoomRequest{RoomKind::nullModem, 2, 0, keyA, 19301}},
        {"KALTRELAY 1 ROOM modem KEY " + keyB, net::RoomRequest{RoomKind::modem, 2, 0, keyB, 0}},
        // Refused: no game port for ipx, a key that is no key, a port out of range, words left over.
        {"KALTRELAY 1 ROOM ipx 3 KEY " + keyA, std::nullopt},
        {"KALTRELAY 1 ROOM ipx 3 GAMEPORT 10 KEY " + keyA, std::nullopt},
        {"KALTRELAY 1 ROOM nullmodem KEY " + keyA.substr(1), std::nullopt},
        {"KALTRELAY 1 ROOM nullmodem KEY " + std::string(32, 'A'), std::nullopt},
        {"KALTRELAY 1 ROOM modem KEY " + keyA + " WANT 0", std::nullopt},
        {"KALTRELAY 1 ROOM modem KEY " + keyA + " WANT 19300 WANT 19301", std::nullopt},
        {"KALTRELAY 1 ROOM nullmodem GAMEPORT 1 KEY " + keyA, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(net::parseRoomRequest(c.line), c.request);
        if (c.request) {
            EXPECT_EQ(net::formatRoomRequest(*c.request), c.line + "\n");
        }
    }
}

TEST(RelayRoomRequest, AnOfferToTheSecondFormSaysHowLongThePortIsKept) {
    const std::string token(32, 'f');
    const net::RoomOffer kept{19300, "203.0.113.20", token, 600};
    EXPECT_EQ(net::formatOffer(kept), "OK PORT 19300 SEEN 203.0.113.20 TOKEN " + token + " KEEP 600\n");
    EXPECT_EQ(net::parseRelayReply("OK PORT 19300 SEEN 203.0.113.20 TOKEN " + token + " KEEP 600")->offer, kept);
    EXPECT_EQ(net::parseRelayReply("OK PORT 19300 SEEN 203.0.113.20 TOKEN " + token)->offer->keepSeconds, 0);
    EXPECT_FALSE(net::parseRelayReply("OK PORT 19300 SEEN 203.0.113.20 TOKEN " + token + " KEEP 0"));
    EXPECT_FALSE(net::parseRelayReply("OK PORT 19300 SEEN 203.0.113.20 TOKEN " + token + " LATER 60"));
    EXPECT_EQ(net::formatClosedLine("idle for 600 s"), "CLOSED idle for 600 s\n");
    EXPECT_EQ(net::parseClosedLine("CLOSED the relay ends"), "the relay ends");
    EXPECT_FALSE(net::parseClosedLine("CLOSED"));
}

TEST(RelayRoomQuestion, EachAnswerReadsBackAsItWasWritten) {
    const std::vector<std::pair<RoomStatus, std::string>> cases = {
        {{RoomState::open, HostGame{RoomKind::ipx, 3, 0}, 0, 0}, "ROOM OPEN ipx 3 0"},
        {{RoomState::open, std::nullopt, 0, 0}, "ROOM OPEN"},
        {{RoomState::kept, HostGame{RoomKind::modem, 2, 0}, 0, 0}, "ROOM KEPT modem"},
        {{RoomState::kept, HostGame{RoomKind::nullModem, 2, 0}, 0, 0}, "ROOM KEPT nullmodem"},
        {{RoomState::full, std::nullopt, 2, 2}, "ROOM FULL 2 2"},
        {{RoomState::notOpen, std::nullopt, 0, 0}, "ROOM NOTOPEN"},
    };
    for (const auto& [status, line] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(net::formatRoomStatus(status), line + "\n");
        EXPECT_EQ(net::parseRoomStatus(line), status);
    }
    for (const char* bad : {"ROOM OPEN ipx 5 0", "ROOM FULL 2", "ROOM OPEN ", "ROOM SHUT", "ERR bad request"})
        EXPECT_FALSE(net::parseRoomStatus(bad)) << bad;
    EXPECT_EQ(net::formatRoomQuestion(19300), "KALTRELAY 1 ASK 19300\n");
    EXPECT_EQ(net::parseRoomQuestion("KALTRELAY 1 ASK 19300"), 19300);
    EXPECT_FALSE(net::parseRoomQuestion("KALTRELAY 1 ASK 019300"));
    EXPECT_FALSE(net::parseRoomQuestion("KALTRELAY 1 ASK"));
}

TEST(RelayRoomDirectory, KeepsAClosedRoomsPortForItsHostAlone) {
    using namespace std::chrono_literals;
    relay::RoomDirectory rooms(60);
    const relay::Time t0{};
    const HostGame game{RoomKind::ipx, 3, 1};
    rooms.opened(19300, keyA, game);
    rooms.opened(19301, "", std::nullopt);  // a host of the first form
    const relay::RoomOccupancy waiting{false, 1, 3};
    EXPECT_EQ(rooms.status(19300, waiting, t0), (RoomStatus{RoomState::open, game, 0, 0}));
    EXPECT_EQ(rooms.status(19300, relay::RoomOccupancy{false, 3, 3}, t0),
              (RoomStatus{RoomState::full, std::nullopt, 3, 3}));
    // Its host gone, a room of the second form is kept for it; one of the first is not.
    EXPECT_EQ(rooms.status(19300, relay::RoomOccupancy{true, 1, 3}, t0).state, RoomState::kept);
    EXPECT_EQ(rooms.status(19301, relay::RoomOccupancy{true, 1, 2}, t0).state, RoomState::open);
    EXPECT_TRUE(rooms.heldBy(19300, keyA));
    EXPECT_FALSE(rooms.heldBy(19300, keyB));
    EXPECT_FALSE(rooms.heldBy(19301, ""));

    rooms.closed(19300, t0);
    rooms.closed(19301, t0);
    EXPECT_EQ(rooms.status(19300, std::nullopt, t0 + 59s), (RoomStatus{RoomState::kept, game, 0, 0}));
    EXPECT_EQ(rooms.status(19301, std::nullopt, t0 + 1s).state, RoomState::notOpen);
    EXPECT_EQ(rooms.status(19302, std::nullopt, t0).state, RoomState::notOpen);
    // The same key gets it back, whatever it wants; another key neither it nor its wish.
    EXPECT_EQ(rooms.claim(keyA, 0, t0 + 59s), 19300);
    EXPECT_EQ(rooms.claim(keyA, 19305, t0 + 59s), 19300);
    EXPECT_EQ(rooms.claim(keyB, 19300, t0 + 59s), 0);
    EXPECT_EQ(rooms.claim(keyB, 19301, t0 + 59s), 19301);
    EXPECT_EQ(rooms.claim("", 19301, t0), 0);
    EXPECT_TRUE(rooms.keptForOther(19300, keyB, t0 + 59s));
    EXPECT_TRUE(rooms.keptForOther(19300, "", t0 + 59s));
    EXPECT_FALSE(rooms.keptForOther(19300, keyA, t0 + 59s));
    // After its time, no one's.
    EXPECT_FALSE(rooms.keptForOther(19300, keyB, t0 + 60s));
    EXPECT_EQ(rooms.claim(keyA, 0, t0 + 60s), 0);
    EXPECT_EQ(rooms.status(19300, std::nullopt, t0 + 60s).state, RoomState::notOpen);
    // Given to another when no other port was free, the claim is gone.
    rooms.opened(19303, keyA, std::nullopt);
    rooms.closed(19303, t0);
    rooms.release(19303);
    EXPECT_EQ(rooms.claim(keyA, 0, t0 + 1s), 0);
}

TEST(RelayRoomQuestion, TheRelayTellsAJoinerOfEveryRoomAndOfItsHostsGame) {
    RelayProcess relay({"--grace-seconds", "1"});
    ASSERT_TRUE(relay.started());
    const int control = relay.controlPort();
    EXPECT_EQ(askRoom(control, relay.firstRoomPort()), "ROOM NOTOPEN");
    Host host;
    ASSERT_TRUE(openRoom(control, "KALTRELAY 1 ROOM ipx 2 GAMEPORT 4 KEY " + keyA, host));
    EXPECT_NE(host.reply.find(" KEEP 600"), std::string::npos) << host.reply;
    EXPECT_EQ(askRoom(control, host.port), "ROOM OPEN ipx 2 4");
    {
        // A room of the first form: open, its game untold, and no KEEP in its offer.
        Host plain;
        ASSERT_TRUE(openRoom(control, "KALTRELAY 1 ROOM nullmodem", plain));
        EXPECT_EQ(plain.reply.find("KEEP"), std::string::npos) << plain.reply;
        EXPECT_EQ(askRoom(control, plain.port), "ROOM OPEN");
    }
    IpxClient ann(host.port), ben(host.port);
    ASSERT_FALSE(ann.registerWith().empty());
    ASSERT_FALSE(ben.registerWith().empty());
    ann.send(broadcastNode, "a");
    EXPECT_EQ(askRoom(control, host.port), "ROOM OPEN ipx 2 4");  // a probe takes no place
    ben.send(ann.node(), "b");
    ASSERT_EQ(ann.receive(), "b");
    EXPECT_EQ(askRoom(control, host.port), "ROOM FULL 2 2");
    // The host gone, the room is kept for it, during its grace and after.
    close(host.fd);
    host.fd = -1;
    EXPECT_TRUE(waitUntil([&] { return askRoom(control, host.port) == "ROOM KEPT ipx 2 4"; }, 3000));
    ASSERT_TRUE(relay.waitForLog("room " + std::to_string(host.port) + " closed: "));
    EXPECT_EQ(askRoom(control, host.port), "ROOM KEPT ipx 2 4");
    EXPECT_EQ(askRoom(control, host.port + 1), "ROOM NOTOPEN");
}

TEST(RelayRoomKeep, TheHostsNextGameGetsItsPortBackAndNoOneElseDoes) {
    RelayProcess relay({"--grace-seconds", "30"});
    ASSERT_TRUE(relay.started());
    const int control = relay.controlPort();
    int first = 0;
    {
        Host host;
        ASSERT_TRUE(openRoom(control, "KALTRELAY 1 ROOM nullmodem KEY " + keyA, host));
        first = host.port;
    }
    ASSERT_TRUE(relay.waitForLog("room " + std::to_string(first) + " closed: the host has gone"));
    // Others, with or without a key, and wanting it, get other ports.
    Host other, plain;
    ASSERT_TRUE(
        openRoom(control, "KALTRELAY 1 ROOM ipx 2 GAMEPORT 0 KEY " + keyB + " WANT " + std::to_string(first), other));
    ASSERT_TRUE(openRoom(control, "KALTRELAY 1 ROOM nullmodem", plain));
    EXPECT_NE(other.port, first);
    EXPECT_NE(plain.port, first);
    // Its host gets it back, another kind of game too.
    Host again;
    ASSERT_TRUE(openRoom(control, "KALTRELAY 1 ROOM ipx 2 GAMEPORT 0 KEY " + keyA, again));
    EXPECT_EQ(again.port, first);
    // While its room is in its grace (a player still in it), the host's
    // next game takes the port over at once.
    IpxClient ann(again.port), ben(again.port);
    ASSERT_FALSE(ann.registerWith().empty());
    ann.send(broadcastNode, "a");
    // A player before its host goes (the two may reach the relay in one wait).
    ASSERT_TRUE(relay.waitForLog("room " + std::to_string(again.port) + ": player")) << relay.log();
    close(again.fd);
    again.fd = -1;
    ASSERT_TRUE(waitUntil([&] { return askRoom(control, first) == "ROOM KEPT ipx 2 0"; }, 3000));
    Host third;
    ASSERT_TRUE(
        openRoom(control, "KALTRELAY 1 ROOM ipx 2 GAMEPORT 0 KEY " + keyA + " WANT " + std::to_string(first), third));
    EXPECT_EQ(third.port, first);
    EXPECT_TRUE(relay.waitForLog("room " + std::to_string(first) + " closed: its host plays again"));
    EXPECT_FALSE(ben.registerWith().empty());  // the new room answers
    // A free port it wants is given when nothing is kept there.
    Host wanted;
    const int free = relay.firstRoomPort() + roomPorts - 1;
    ASSERT_TRUE(openRoom(control, "KALTRELAY 1 ROOM modem KEY " + keyB.substr(0, 31) + "9 WANT " + std::to_string(free),
                         wanted));
    EXPECT_EQ(wanted.port, free);
}

TEST(RelayRoomEnd, TheRelaySaysWhyItEndsAHeldRoom) {
    RelayProcess relay({"--idle-seconds", "1"});
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM nullmodem KEY " + keyA, host));
    EXPECT_EQ(readLine(host.fd, 5000), "CLOSED idle for 1 s");
    EXPECT_TRUE(closedWithin(host.fd, 3000));
}

// A relay stand-in on 127.0.0.1: answers each connection's line with the
// next of `answers` and records the lines; end() ends the last connection,
// after `farewell`, with a reset when `reset`, else with a close.
class StandIn {
public:
    StandIn(std::vector<std::string> answers, bool reset, std::string farewell = "")
        : answers_(std::move(answers)), reset_(reset), farewell_(std::move(farewell)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        port_ = bindTestPort(listener_);
        if (port_ != 0 && listen(listener_, 4) != 0) port_ = 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~StandIn() {
        ended_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    // Ends the last connection (a reset when asked for); the lines seen.
    std::vector<std::string> end() {
        ended_ = true;
        thread_.join();
        thread_ = std::thread([] {});
        return lines_;
    }

private:
    void serve() {
        for (std::size_t i = 0; i < answers_.size(); ++i) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            lines_.push_back(readLine(fd));
            sendAll(fd, answers_[i]);
            if (i + 1 < answers_.size()) {
                close(fd);
                continue;
            }
            while (!ended_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!farewell_.empty()) sendAll(fd, farewell_);
            if (reset_) {
                const linger abort{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            close(fd);
        }
    }

    std::vector<std::string> answers_;
    bool reset_;
    std::string farewell_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> ended_{false};
    std::vector<std::string> lines_;
    std::thread thread_;
};

const std::string offerLine = "OK PORT 19342 SEEN 127.0.0.1 TOKEN " + std::string(32, 'c') + "\n";

// Whether `fd` turns readable within timeoutMs.
bool readableWithin(int fd, int timeoutMs) {
    net::Watched watched{fd, net::waitRead, 0};
    return net::waitReady(&watched, 1, timeoutMs) == 1;
}

// The first look once the relay's end has come tells it: a reset, a close,
// and a close after the relay's CLOSED line alike.
TEST(RelayRoomClient, AResetOrACloseFromTheRelayEndsTheRoom) {
    struct Case {
        const char* name;
        bool reset;
        std::string farewell;
        std::string reason;
    };
    const Case cases[] = {
        {"reset", true, "", ""},
        {"closed", false, "", ""},
        {"closed after its line", false, "CLOSED the relay ends\n", "the relay ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn relay({offerLine}, c.reset, c.farewell);
        std::string error;
        const std::optional<RelayRoom> room =
            RelayRoom::open("127.0.0.1", relay.port(), {RoomKind::nullModem, 2}, 3000, error);
        ASSERT_TRUE(room) << error;
        EXPECT_FALSE(room->closedByRelay());
        relay.end();
        ASSERT_TRUE(readableWithin(room->controlSocket(), 3000));
        if (!c.farewell.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the close behind it
        EXPECT_TRUE(room->closedByRelay());
        EXPECT_EQ(room->closeReason(), c.reason);
    }
}

TEST(RelayRoomClient, AskingAnOlderRelayFallsBackToTheFirstForm) {
    StandIn relay({"ERR bad request\n", offerLine}, false);
    net::RoomRequest request{RoomKind::ipx, 3, 2, keyA, 19300};
    std::string error;
    const std::optional<RelayRoom> room = RelayRoom::open("127.0.0.1", relay.port(), request, 3000, error);
    ASSERT_TRUE(room) << error;
    EXPECT_EQ(room->offer().port, 19342);
    EXPECT_EQ(room->offer().keepSeconds, 0);
    EXPECT_EQ(relay.end(), (std::vector<std::string>{"KALTRELAY 1 ROOM ipx 3 GAMEPORT 2 KEY " + keyA + " WANT 19300",
                                                     "KALTRELAY 1 ROOM ipx 3"}));
}

TEST(RelayRoomClient, AJoinerLearnsOfItsRoomFromTheRealRelayAndNothingFromOthers) {
    RelayProcess relay({"--grace-seconds", "1"});
    ASSERT_TRUE(relay.started());
    std::string error;
    std::optional<RelayRoom> room =
        RelayRoom::open("127.0.0.1", relay.controlPort(), {RoomKind::ipx, 3, 5, keyA, 0}, 3000, error);
    ASSERT_TRUE(room) << error;
    const int port = room->offer().port;
    EXPECT_EQ(room->offer().keepSeconds, 600);
    RoomAnswer open = askRelayRoom("127.0.0.1", relay.controlPort(), port, 3000);
    EXPECT_EQ(open.state, RoomAnswer::State::open);
    EXPECT_EQ(open.game, (HostGame{RoomKind::ipx, 3, 5}));
    EXPECT_EQ(askRelayRoom("127.0.0.1", relay.controlPort(), port + 1, 3000).state, RoomAnswer::State::notOpen);
    room.reset();
    ASSERT_TRUE(relay.waitForLog("room " + std::to_string(port) + " closed: "));
    const RoomAnswer kept = askRelayRoom("127.0.0.1", relay.controlPort(), port, 3000);
    EXPECT_EQ(kept.state, RoomAnswer::State::kept);
    EXPECT_EQ(kept.game, (HostGame{RoomKind::ipx, 3, 5}));
    // An older relay, a stranger and nobody: nothing to learn.
    StandIn older({"ERR bad request\n"}, false);
    EXPECT_EQ(askRelayRoom("127.0.0.1", older.port(), port, 3000).state, RoomAnswer::State::noRelay);
    StandIn stranger({"SSH-2.0-OpenSSH\n"}, false);
    EXPECT_EQ(askRelayRoom("127.0.0.1", stranger.port(), port, 3000).state, RoomAnswer::State::noRelay);
    EXPECT_EQ(askRelayRoom("127.0.0.1", freeTestPort(), port, 3000).state, RoomAnswer::State::noRelay);
    older.end();
    stranger.end();
}

}  // namespace
}  // namespace kalt::test
