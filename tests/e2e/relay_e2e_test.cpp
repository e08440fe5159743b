// A host through a relay, on one machine: the real kaltstartbord-relay on
// 127.0.0.1, the launcher with --relay, and a script standing in for the
// emulator that records the settings it was given. The host's panel names
// the relay's room and what the friends type; the host's own emulator joins
// the room; a relay that cannot be reached or has no room starts nothing.
// (Games through a relay with the real DOSBox, across NAT routers, are in
// tests/relay_bed/.)

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/launcher_support.h"
#include "play/net/relay_room.h"
#include "support/ports.h"

namespace kalt::e2e {
namespace {

// The relay on 127.0.0.1, its control port and a few room ports; it logs
// to its terminal.
struct Relay {
    int control = test::freeTestPort();
    int firstRoom = test::freeTestPort();
    PtySession session;
    explicit Relay(int rooms = 1) : session(options(rooms)) {}
    PtyOptions options(int rooms) const {
        PtyOptions o;
        o.argv = {KALT_RELAY_BINARY, "--port", std::to_string(control), "--room-ports",
                  std::to_string(firstRoom) + "-" + std::to_string(firstRoom + rooms - 1), "--bind", "127.0.0.1"};
        return o;
    }
};

// The stand-in emulator: answers --version as DOSBox 0.74 and copies the
// settings file it is given (the argument after -conf) to emulator.conf
// beside itself.
void writeRecordingEmulator(const GameDir& game) {
    writeDosboxEmulator(game,
                        "while [ $# -gt 0 ]; do [ \"$1\" = -conf ] && cp \"$2\" \"$0.conf\"; shift; done\n"
                        "echo EMULATOR RAN\n");
}

TEST(RelayE2e, AHostPlaysInTheRelaysRoomAndIsShownWhatItsFriendsType) {
    struct Case {
        const char* menuKey;
        const char* headline;
        const char* keys;
        const char* program;
        std::vector<std::string> panel;  // ROOM stands for the room's port
        std::string settingsLine;        // in the emulator's settings
    } cases[] = {
        {"1",
         "NETWORK SETUP:",
         "11",
         "IPXSETUP.EXE",
         {"Playing through the relay 127.0.0.1, in its room on port ROOM (UDP).",
          "The relay sees this machine as 127.0.0.1.", "A friend joins with:",
          "  kaltstartbord --play --join 127.0.0.1 --port ROOM",
          "  then picks (1) Network Game, 4 players, and (8) Port # 0 as on this machine;",
          "  (8) Port # is the game's own socket (0 to 9), not the network port ROOM.",
          "A friend with plain DOSBox (ipx=true) types at its prompt:", "  ipxnet connect 127.0.0.1 ROOM"},
         "ipxnet connect 127.0.0.1 ROOM"},
        {"3",
         "NULL-MODEM SETUP:",
         "",
         "SERSETUP.EXE",
         {"Playing through the relay 127.0.0.1, in its room on port ROOM (TCP).",
          "The relay sees this machine as 127.0.0.1.", "A friend joins with:",
          "  kaltstartbord --play --join 127.0.0.1 --port ROOM", "  then picks (3) Null-Modem Game.",
          "A friend with plain DOSBox sets, in [serial]:", "  serial2=nullmodem server:127.0.0.1 port:ROOM"},
         "serial2=nullmodem server:127.0.0.1 port:ROOM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline);
        Relay relay;
        ASSERT_TRUE(relay.session.waitForText("rooms on ports")) << relay.session.output();
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write(c.program, "");
        writeRecordingEmulator(game);
        Home home;
        PtyOptions o =
            playerOptions(game, home, withStandIn(game, {"--relay", "127.0.0.1:" + std::to_string(relay.control)}), 45);
        PtySession s(o);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send(c.menuKey);
        ASSERT_TRUE(s.waitForText(c.headline));
        s.send(c.keys);
        ASSERT_TRUE(s.settle(150));
        s.send("\r");
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(0)) << st << s.screenDump();
        const std::string room = std::to_string(relay.firstRoom);
        std::vector<std::string> below = rowsShown(s, 26, 45);
        for (std::string want : c.panel) {
            for (std::size_t at; (at = want.find("ROOM")) != std::string::npos;) want.replace(at, 4, room);
            EXPECT_NE(std::find(below.begin(), below.end(), want), below.end()) << want << "\n" << s.screenDump();
        }
        std::string line = c.settingsLine;
        line.replace(line.find("ROOM"), 4, room);
        const std::optional<std::string> settings = test::readFileIfThere(game.pathOf("emulator.conf"));
        ASSERT_TRUE(settings) << "the emulator did not run\n" << s.screenDump();
        EXPECT_NE(settings->find(line + "\n"), std::string::npos) << *settings;
        EXPECT_EQ(settings->find("startserver"), std::string::npos) << *settings;
        // The host's room goes when the host does.
        EXPECT_TRUE(relay.session.waitForText(" closed: ", 40000)) << relay.session.output();
    }
}

// A relay that is not there, or that has no room left, is one line; the
// emulator is not started and DSTART.BAT stays written.
TEST(RelayE2e, NoRelayOrNoRoomStartsNothing) {
    Relay relay(1);
    ASSERT_TRUE(relay.session.waitForText("rooms on ports")) << relay.session.output();
    // The one room is taken by another host, who holds it.
    std::string error;
    const std::optional<RelayRoom> held =
        RelayRoom::open("127.0.0.1", relay.control, {net::RoomKind::nullModem, 2}, 5000, error);
    ASSERT_TRUE(held) << error;
    struct Case {
        std::string relay;
        std::string said;
    } cases[] = {
        {"127.0.0.1:" + std::to_string(test::freeTestPort()), "kaltstartbord: cannot reach the relay 127.0.0.1:"},
        {"127.0.0.1:" + std::to_string(relay.control),
         "kaltstartbord: the relay 127.0.0.1:" + std::to_string(relay.control) + " has no room for this game: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relay);
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("SERSETUP.EXE", "");
        writeRecordingEmulator(game);
        Home home;
        PtyOptions o = playerOptions(game, home, withStandIn(game, {"--relay", c.relay}), 30);
        PtySession s(o);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send("3");
        ASSERT_TRUE(s.waitForText("NULL-MODEM SETUP:"));
        s.send("\r");
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(1)) << st;
        EXPECT_NE(s.output().find(c.said), std::string::npos) << s.output();
        EXPECT_FALSE(game.exists("emulator.conf"));
        EXPECT_TRUE(game.exists("DSTART.BAT"));
    }
}

}  // namespace
}  // namespace kalt::e2e
