// The launcher's side of a relay's rooms that needs no network: the host's
// claims file (its form, and the file itself never written or read through
// a link), and the lines a player is shown: the panel's line for the next
// game, the joiner's refusals and wait, and the status line when the relay
// ends the room.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "play/join_wait.h"
#include "play/panel.h"
#include "play/relay_claim.h"
#include "play/run_status.h"
#include "support/game_dir.h"

namespace kalt {
namespace {

const std::string key(32, 'e');

TEST(RelayClaims, ReadBackAsWrittenAndNothingElse) {
    RelayClaims claims{key, {{"relay.example.net", 19214, 19300}, {"203.0.113.10", 19215, 19342}}};
    const std::string text = formatRelayClaims(claims);
    EXPECT_EQ(text, "KEY " + key + "\nROOM relay.example.net 19214 19300\nROOM 203.0.113.10 19215 19342\n");
    EXPECT_EQ(parseRelayClaims(text), claims);
    // What is not a line of the file is left out: a bad key, a name with
    // other characters, ports out of range, a second entry of a relay.
    const std::string odd = "KEY " + std::string(32, 'E') + "\nKEY " + key +
                            "\nROOM relay;rm 19214 19300\nROOM a 0 19300\nROOM a 19214 70000\n"
                            "ROOM a 19214 19301\nROOM a 19214 19302\n\ngarbage\n";
    EXPECT_EQ(parseRelayClaims(odd), (RelayClaims{key, {{"a", 19214, 19301}}}));
    EXPECT_EQ(claimedRoom(claims, "203.0.113.10", 19215), 19342);
    EXPECT_EQ(claimedRoom(claims, "203.0.113.10", 19214), 0);
}

TEST(RelayClaims, TheLatestRoomComesFirstAndTheListStaysShort) {
    RelayClaims claims{key, {}};
    for (int i = 0; i < 20; ++i) rememberRoom(claims, "relay" + std::to_string(i) + ".example.net", 19214, 19300 + i);
    rememberRoom(claims, "relay19.example.net", 19214, 19399);
    rememberRoom(claims, "bad name", 19214, 19300);
    EXPECT_EQ(claims.rooms.size(), mostClaimedRooms);
    EXPECT_EQ(claims.rooms.front(), (RelayClaims::Room{"relay19.example.net", 19214, 19399}));
    EXPECT_EQ(claims.rooms[1].relay, "relay18.example.net");
    EXPECT_EQ(claimedRoom(claims, "relay0.example.net", 19214), 0);
}

TEST(RelayClaims, AKeyIsFreshHexEachTime) {
    std::set<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        const std::string k = newRelayKey();
        ASSERT_EQ(k.size(), 32u);
        EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos) << k;
        keys.insert(k);
    }
    EXPECT_EQ(keys.size(), 8u);
}

// XDG_STATE_HOME set to a directory of the test's for the object's life.
class StateHome {
public:
    explicit StateHome(const std::string& path) {
        if (const char* was = getenv("XDG_STATE_HOME")) old_ = was;
        setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateHome() {
        if (old_.empty())
            unsetenv("XDG_STATE_HOME");
        else
            setenv("XDG_STATE_HOME", old_.c_str(), 1);
    }

private:
    std::string old_;
};

TEST(RelayClaims, TheFileIsTheUsersOwnAndNoLinkIsFollowed) {
    test::GameDir state;
    const StateHome home(state.path());
    RelayClaims claims = loadRelayClaims();  // nothing there yet: a new key
    ASSERT_EQ(claims.key.size(), 32u);
    EXPECT_TRUE(claims.rooms.empty());
    rememberRoom(claims, "relay.example.net", 19214, 19300);
    ASSERT_TRUE(saveRelayClaims(claims));
    const std::string file = state.pathOf("kaltstartbord/relay-rooms");
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(loadRelayClaims(), claims);

    // A link in its place is neither read nor written through: the next
    // save replaces the link itself.
    state.write("elsewhere", "KEY " + std::string(32, '1') + "\n");
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(symlink(state.pathOf("elsewhere").c_str(), file.c_str()), 0);
    const RelayClaims fresh = loadRelayClaims();
    EXPECT_NE(fresh.key, std::string(32, '1'));
    ASSERT_TRUE(saveRelayClaims(fresh));
    EXPECT_EQ(state.read("elsewhere"), "KEY " + std::string(32, '1') + "\n");
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(RelayLines, TheJoinerAndTheHostAreToldInTheirOwnLines) {
    RoomAnswer full;
    full.state = RoomAnswer::State::full;
    full.players = 2;
    full.capacity = 2;
    EXPECT_EQ(relayRefusalText(full, "relay.example.net", 19300),
              "the relay relay.example.net says room 19300 is full: 2 of 2 players");
    RoomAnswer notOpen;
    notOpen.state = RoomAnswer::State::notOpen;
    EXPECT_EQ(relayRefusalText(notOpen, "relay.example.net", 19330),
              "room 19330 is not open on the relay relay.example.net: the host's panel names the room");
    // The waiting line fits the line rewritten in place.
    const std::string kept = keptWaitingText(19300, 120);
    EXPECT_EQ(kept, "Waiting for the host's next game in room 19300 ... 120 s left (Ctrl-C gives up)");
    EXPECT_LE(kept.size(), 79u);
    EXPECT_EQ(
        relayEndedLines("relay.example.net", 19300, "idle for 600 s"),
        (std::vector<std::string>{"The relay relay.example.net ended room 19300 during the game: idle for 600 s"}));
    EXPECT_EQ(relayEndedLines("relay.example.net", 19300, ""),
              (std::vector<std::string>{"The relay relay.example.net went away during the game (room 19300)"}));
    const std::vector<std::string> two =
        relayEndedLines("a-rather-long-relay-name.example.net", 19300, "the host has gone, and 30 s of grace are over");
    ASSERT_EQ(two.size(), 2u);
    for (const std::string& line : two) EXPECT_LE(line.size(), 79u) << line;
}

TEST(RelayLines, ThePanelSaysTheLinesHoldForTheNextGameOnlyWhenTheRelayKeepsTheRoom) {
    const std::string next = "These lines stay valid for the next game";
    for (const int keep : {0, 600, 90}) {
        SCOPED_TRACE(keep);
        const std::vector<std::string> lines =
            relayPanelLines("relay.example.net", LinkKind::ipx, 1, NetworkChoices{}, 19300, "203.0.113.20", keep);
        std::string all;  // the lines as one, without their wrapping
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 80u) << line;
            all += " " + line.substr(std::min(line.find_first_not_of(' '), line.size()));
        }
        EXPECT_EQ(all.find(next) != std::string::npos, keep > 0) << all;
        if (keep == 600) {
            EXPECT_NE(all.find("keeps room 19300 for this machine for 10 min after the game."), std::string::npos)
                << all;
        }
        if (keep == 90) {
            EXPECT_NE(all.find("for 90 s after"), std::string::npos) << all;
        }
    }
}

}  // namespace
}  // namespace kalt
