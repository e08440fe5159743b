// A relay room off the happy path, across the bed's NAT with the real
// DOSBox and the real relay: a joiner whose room is full or not open is
// told so at once (and never to start as a host); a host that plays again
// gets the same room, so that its friends' lines, the launcher's and plain
// DOSBox's `ipxnet connect`, work for the next game unchanged, a friend
// who comes first waiting for the kept room; and a relay that ends during
// the game is named on the host's status line.

#include <arpa/inet.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dos/play/play_support.h"
#include "relay_bed/bed_dosbox.h"
#include "relay_bed/bed_fixture.h"
#include "support/text.h"
#include "support/wait.h"

namespace kalt::test {
namespace {

const std::string relay = bed::relay;

// A player whose HOME (and with it the launcher's state directory, where
// a host keeps its claim on its room) is `home`, kept from game to game.
class ReturningPlayer {
public:
    ReturningPlayer(const RelayBed& bed, Ns ns, const e2e::Home& home, const std::vector<std::string>& arguments) {
        e2e::fillGameDirectory(game_, "", e2e::phoneBook);
        session_ =
            std::make_unique<e2e::PtySession>(e2e::playerRun(game_.path(), bed.under(ns), arguments, home, tmp_));
    }
    e2e::PtySession& session() { return *session_; }
    ::testing::AssertionResult launch(const std::string& menuKey, const char* headline, const std::string& keys) {
        ::testing::AssertionResult chosen = e2e::chooseSetup(*session_, menuKey, headline, keys);
        if (chosen) session_->send("\r");
        return chosen;
    }
    ::testing::AssertionResult said(const std::string& text, int timeoutMs = 20000) {
        if (session_->waitFor([&](const e2e::PtySession& p) { return p.output().find(text) != std::string::npos; },
                              timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "never said '" << text << "'; the output:\n" << session_->output();
    }
    void expectCleanEnd() {
        const e2e::ExitStatus st = session_->waitExit(gameMs);
        EXPECT_TRUE(st.exitedWith(0)) << st << "\n" << session_->output();
    }
    std::string record() const { return e2e::standInRecord(game_.path(), *session_); }

private:
    GameDir game_;
    GameDir tmp_;
    std::unique_ptr<e2e::PtySession> session_;
};

std::string tail(int players, int map) {
    return " -devparm -nodes" + std::to_string(players) + " -port 0 -skill 3 -warp 1 " + std::to_string(map);
}

// A player of a network room as DOSBox's IPX tunnel is one: it registers,
// learns its node from the answer and broadcasts from it.
bool playIn(const RelayBed& bed, Ns ns, int room, Fd& socket) {
    socket = udpIn(bed, ns);
    const auto word = [](unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; };
    const auto ipx = [&](const std::string& destination, const std::string& source, unsigned ipxSocket,
                         const std::string& data) {
        return word(0xffff) + word(static_cast<unsigned>(30 + data.size())) + std::string(2, '\0') +
               std::string(4, '\0') + destination + word(ipxSocket) + std::string(4, '\0') + source + word(ipxSocket) +
               data;
    };
    // A registration: no nodes, socket 2 on both sides.
    sendDatagram(socket.get(), relay, room, ipx(std::string(6, '\0'), std::string(6, '\0'), 2, ""));
    const std::optional<std::string> answer = receiveDatagram(socket.get(), 3000);
    if (!answer || answer->size() < 16) {
        ADD_FAILURE() << "no answer from room " << room << (answer ? " (short)" : "");
        return false;
    }
    sendDatagram(socket.get(), relay, room, ipx(std::string(6, '\xff'), answer->substr(10, 6), 0x869C, "hello"));
    return true;
}

// Full, and not open, whichever kind of game the joiner picks: one line at
// once, exit 1, and no word of starting as a host.
TEST_F(RelayBedTest, AJoinerIsToldAtOnceOfARoomThatIsFullOrNotOpen) {
    RoomHold game = room(Ns::host, "KALTRELAY 1 ROOM ipx 2");
    ASSERT_TRUE(game.held());
    Fd ann, ben;
    ASSERT_TRUE(playIn(bed(), Ns::join2, game.port(), ann));
    ASSERT_TRUE(playIn(bed(), Ns::join3, game.port(), ben));
    ASSERT_TRUE(waitUntil([&] { return bed().relayLog().find("joined (2 of 2)") != std::string::npos; }, 5000))
        << bed().relayLog();
    const std::string full =
        "kaltstartbord: the relay " + relay + " says room " + std::to_string(game.port()) + " is full: 2 of 2 players";
    const std::string notOpen =
        "kaltstartbord: room 19330 is not open on the relay " + relay + ": the host's panel names the room";
    struct Case {
        const char* name;
        std::string menuKey;
        const char* headline;
        std::vector<std::string> arguments;
        std::string book;
        std::string keys;
        std::string said;
    };
    const std::string book(e2e::phoneBook);
    const std::vector<Case> cases = {
        {"network, full",
         "1",
         "NETWORK SETUP:",
         {"--join", relay, "--port", std::to_string(game.port())},
         book,
         "",
         full},
        {"network, not open", "1", "NETWORK SETUP:", {"--join", relay, "--port", "19330"}, book, "", notOpen},
        {"null-modem, not open", "3", "NULL-MODEM SETUP:", {"--join", relay, "--port", "19330"}, book, "", notOpen},
        {"modem, not open", "2", "MODEM SETUP:", {}, "Relay room         " + relay + ":19330\r\n", "111", notOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherPlayer joiner(bed(), Ns::join1, c.arguments, c.book);
        ASSERT_TRUE(joiner.launch(c.menuKey, c.headline, c.keys));
        // At once: long before a wait for a host would have run out.
        const e2e::ExitStatus st = joiner.session().waitExit(20000);
        EXPECT_TRUE(st.exitedWith(1)) << st << "\n" << joiner.session().output();
        const std::string out = joiner.session().output();
        EXPECT_NE(flat(out).find(c.said), std::string::npos) << out;
        EXPECT_EQ(out.find("--host"), std::string::npos) << out;
        EXPECT_EQ(out.find("Waiting for"), std::string::npos) << out;
    }
}

// Two games in a row with the same line: the host gets its room back; the
// friend of the second game starts first and waits for the kept room.
TEST_F(RelayBedTest, TheHostsNextGameThroughTheRelayTakesTheFriendsSameLine) {
    e2e::Home hostHome, friendHome;
    int port = 0;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("game " + std::to_string(round));
        std::unique_ptr<ReturningPlayer> host, friendly;
        const auto startHost = [&] {
            host = std::make_unique<ReturningPlayer>(bed(), Ns::host, hostHome,
                                                     std::vector<std::string>{"--relay", relay});
            ASSERT_TRUE(host->launch("1", "NETWORK SETUP:", ""));
            const int got = roomOf(host->session());
            ASSERT_NE(got, 0) << host->session().output();
            if (port == 0) port = got;
            EXPECT_EQ(got, port) << host->session().output();
            EXPECT_TRUE(host->said("These lines stay valid for the next game"));
        };
        const auto startFriend = [&] {
            friendly = std::make_unique<ReturningPlayer>(
                bed(), Ns::join1, friendHome,
                std::vector<std::string>{"--join", relay, "--port", std::to_string(port)});
            ASSERT_TRUE(friendly->launch("1", "NETWORK SETUP:", "6"));
        };
        if (round == 1) {
            startHost();
            if (HasFatalFailure()) return;
            startFriend();
        } else {
            startFriend();
            if (HasFatalFailure()) return;
            ASSERT_TRUE(friendly->said("Waiting for the host's next game in room " + std::to_string(port)));
            startHost();
        }
        if (HasFatalFailure()) return;
        friendly->expectCleanEnd();
        host->expectCleanEnd();
        EXPECT_EQ(peersOf(host->record(), ipxHead(tail(2, 1))), std::vector<std::string>{"PEER:" + tail(2, 2)});
        EXPECT_EQ(peersOf(friendly->record(), ipxHead(tail(2, 2))), std::vector<std::string>{"PEER:" + tail(2, 1)});
    }
    // The claim is the host's own file; its key is shown nowhere.
    namespace fs = std::filesystem;
    const fs::path claims = fs::path(hostHome.dir.path()) / ".local/state/kaltstartbord/relay-rooms";
    ASSERT_TRUE(fs::is_regular_file(claims));
    EXPECT_EQ(fs::status(claims).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string key = hostHome.dir.read(".local/state/kaltstartbord/relay-rooms").substr(4, 32);
    EXPECT_EQ(bed().relayLog().find(key), std::string::npos);
}

// A friend with plain DOSBox types the same `ipxnet connect` for the
// host's second game as for its first.
TEST_F(RelayBedTest, APlainDosboxFriendsIpxnetLineHoldsForTheNextGame) {
    e2e::Home hostHome;
    int port = 0;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("game " + std::to_string(round));
        ReturningPlayer host(bed(), Ns::host, hostHome, {"--relay", relay});
        ASSERT_TRUE(host.launch("1", "NETWORK SETUP:", ""));
        const int got = roomOf(host.session());
        ASSERT_NE(got, 0) << host.session().output();
        if (port == 0) port = got;
        EXPECT_EQ(got, port);
        ASSERT_TRUE(host.said("  ipxnet connect " + relay + " " + std::to_string(port)));
        const std::string friendTail = " -nodes2 -skill 3 -warp 1 2";
        DosNode friendly(bed(), Ns::join1, "", relay + " " + std::to_string(port), {"IPXSETUP.EXE" + friendTail});
        EXPECT_TRUE(friendly.finish(gameMs)) << friendly.log();
        host.expectCleanEnd();
        EXPECT_EQ(peersOf(host.record(), ipxHead(tail(2, 1))), std::vector<std::string>{"PEER:" + friendTail});
        EXPECT_EQ(peersOf(friendly.record(), ipxHead(friendTail)), std::vector<std::string>{"PEER:" + tail(2, 1)});
    }
}

// The relay ends while the host's game runs (its friend never came): the
// host's status line names the relay, the room and why.
TEST_F(RelayBedTest, TheHostIsToldWhenTheRelayEndsDuringTheGame) {
    LauncherPlayer host(bed(), Ns::host, {"--relay", relay});
    ASSERT_TRUE(host.launch("1", "NETWORK SETUP:", ""));
    const int port = roomOf(host.session());
    ASSERT_NE(port, 0) << host.session().output();
    ASSERT_TRUE(host.said(": running;", 30000));
    EXPECT_EQ(bed().stopRelay(), 0);
    EXPECT_TRUE(
        host.said("The relay " + relay + " ended room " + std::to_string(port) + " during the game: the relay ends"));
    const e2e::ExitStatus st = host.session().waitExit(gameMs);
    EXPECT_TRUE(st.exited) << st;
    bed().startRelay(KALT_RELAY);  // for the fixture's end
}

}  // namespace
}  // namespace kalt::test
