// What the command line takes for --play, on an 80x25 terminal: the
// options that only --play uses are a wrong command line without it (the
// settings file's are not), --join and --relay never go together, and
// --join HOST:PORT names the port as --port does. And the program's own
// lines wrapped at blanks within the 80 columns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/launcher_support.h"
#include "support/ports.h"

namespace kalt::e2e {
namespace {

const std::string staleScript = "doom.exe -devparm -warp 1 1 -skill 3\r\n";
const std::string tryHelp = "Try 'kaltstartbord --help' for more information.\n";

PtyOptions runIn(const GameDir& game, const Home& home, const std::vector<std::string>& arguments) {
    PtyOptions o = kaltOptions(game.path());
    o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
    home.apply(o);
    return o;
}

const std::string needsPlay =
    " with --play (or play = yes in the settings file); without it only DSTART.BAT is written";

TEST(PlayCommandLineE2e, WrongCommandLinesNameTheConflictInOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string settingsFile;
        std::string said;  // the line after "kaltstartbord: "
    } cases[] = {
        {{"--play", "--join", "192.0.2.7", "--relay", "203.0.113.10"},
         "",
         "options '--join' and '--relay' cannot be used together: the host names the relay, a friend joins its "
         "room with --join RELAY --port ROOM"},
        {{"--relay=203.0.113.10", "--join=192.0.2.7"},
         "",
         "options '--join' and '--relay' cannot be used together: the host names the relay, a friend joins its "
         "room with --join RELAY --port ROOM"},
        {{"--join", "192.0.2.7"}, "", "option '--join' only applies" + needsPlay},
        {{"--host"}, "", "option '--host' only applies" + needsPlay},
        {{"--relay", "203.0.113.10,203.0.113.11"}, "", "option '--relay' only applies" + needsPlay},
        {{"--upnp"}, "", "option '--upnp' only applies" + needsPlay},
        {{"--host", "--upnp", "--relay", "203.0.113.10"},
         "",
         "options '--host', '--relay' and '--upnp' only apply" + needsPlay},
        // --no-play over the file's play = yes.
        {{"--no-play", "--upnp"}, "play = yes\n", "option '--upnp' only applies" + needsPlay},
        {{"--play", "--join", "192.0.2.7:2000", "--port", "3000"},
         "",
         "option '--join' names port 2000 and '--port' port 3000: name the host's port once"},
        {{"--play", "--port=3000", "--join=192.0.2.7:2000"},
         "",
         "option '--join' names port 2000 and '--port' port 3000: name the host's port once"},
        {{"--play", "--join", "192.0.2.7:80"},
         "",
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not "
         "'192.0.2.7:80'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments) + " " + c.settingsFile);
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("DSTART.BAT", staleScript);
        Home home;
        if (!c.settingsFile.empty()) home.settings(c.settingsFile);
        PtySession s(runIn(game, home, c.arguments));
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(2)) << st;
        EXPECT_EQ(s.output(), asShown("kaltstartbord: " + c.said + "\n" + tryHelp));
        EXPECT_EQ(game.read("DSTART.BAT"), staleScript);
    }
}

// The settings file's join, relay and upnp wait for --play: without it the
// menu comes; with play = yes the command line's --host is no conflict.
TEST(PlayCommandLineE2e, TheSettingsFilesPlayOptionsAreNoConflictWithoutPlay) {
    struct Case {
        std::vector<std::string> arguments;
        std::string settingsFile;
    } cases[] = {
        {{}, "join = 192.0.2.7\nupnp = yes\n"},
        {{}, "relay = 203.0.113.10, 203.0.113.11:2000\n"},
        {{"--no-play"}, "play = yes\nrelay = 203.0.113.10\n"},
        {{"--host", "--upnp", "--emulator", "/bin/true"}, "play = yes\n"},
        {{"--join", "192.0.2.7:2000", "--port", "2000", "--play", "--emulator", "/bin/true"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments) + " " + c.settingsFile);
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        Home home;
        home.settings(c.settingsFile);
        PtySession s(runIn(game, home, c.arguments));
        EXPECT_TRUE(waitForScreen(s, connectMenu()));
        s.send("\x1b");
        EXPECT_TRUE(s.waitExit().exitedWith(0));
    }
}

// --join HOST:PORT waits for the host at that port, as --join HOST --port
// PORT does; the message that ends the wait is wrapped at blanks within
// the 80 columns, its continuation indented, no word cut.
TEST(PlayCommandLineE2e, JoinHostAndPortWaitsThereAndItsMessageWrapsAtBlanks) {
    const int port = test::freeTestPort();
    ASSERT_NE(port, 0);
    GameDir game;
    game.write("PNUMBERS.DAT", phoneBook);
    game.write("IPXSETUP.EXE", "");
    writeStandInEmulator(game, "touch \"$0.ran\"\n");
    Home home;
    PtyOptions o = runIn(
        game, home, {"--play", "--emulator", game.pathOf("emulator"), "--join", "127.0.0.1:" + std::to_string(port)});
    o.env.push_back({"KALT_JOIN_WAIT", "1"});
    PtySession s(o);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("1");
    ASSERT_TRUE(s.waitForText("NETWORK SETUP:")) << s.screenDump();
    s.send("\r");
    const ExitStatus st = s.waitExit();
    EXPECT_TRUE(st.exitedWith(1)) << st;
    EXPECT_FALSE(game.exists("emulator.ran"));
    const std::string message = "kaltstartbord: the IPX server at 127.0.0.1:" + std::to_string(port) +
                                " (UDP) did not answer within 1 seconds; the host starts first (kaltstartbord "
                                "--play --host)";
    EXPECT_NE(s.output().find("Waiting for 127.0.0.1:" + std::to_string(port) + " ... "), std::string::npos)
        << s.output();
    // On the screen: two rows, the first up to the last blank within 80
    // columns, the second indented by two.
    std::vector<std::string> rows;
    for (int row = 1; row <= s.rows(); ++row) rows.push_back(s.rowText(row));
    const auto first = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
        return r.rfind("kaltstartbord: the IPX server", 0) == 0;
    });
    ASSERT_NE(first, rows.end()) << s.screenDump();
    ASSERT_NE(first + 1, rows.end()) << s.screenDump();
    const std::string head = first->substr(0, first->find_last_not_of(' ') + 1);
    const std::string next = (first + 1)->substr(0, (first + 1)->find_last_not_of(' ') + 1);
    EXPECT_LE(head.size(), 80u);
    EXPECT_EQ(next.rfind("  ", 0), 0u) << next;
    EXPECT_NE(next[2], ' ') << next;
    EXPECT_EQ(head + " " + next.substr(2), message) << s.screenDump();
    // The break is at the last blank that keeps the first row within 80.
    EXPECT_GT(head.size() + 1 + next.substr(2, next.find(' ', 2) - 2).size(), 80u) << s.screenDump();
}

}  // namespace
}  // namespace kalt::e2e
