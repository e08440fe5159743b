// --play on a real terminal where no emulator is needed: refusals of the
// command line and the settings file, a missing emulator, a game directory
// the emulator could not mount, a taken port, the host's panel, a joiner's
// wait for its host; and the settings file
// switching --play on, with a script standing in for the emulator. (The
// runs with the real DOSBox are in tests/dos/play/.)

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/launcher_support.h"
#include "play/net/local_addresses.h"
#include "support/bound_socket.h"
#include "support/ipx_stand_in.h"
#include "support/wait.h"

namespace kalt::e2e {
namespace {

using kalt::test::BoundSocket;
using kalt::test::ServerStandIn;

const std::string staleScript = "doom.exe -devparm -warp 1 1 -skill 3\r\n";

// A stand-in emulator that records that it ran.
void writeRecordingEmulator(const GameDir& game) { writeStandInEmulator(game, "touch \"$0.ran\"\n"); }

// A single player's launch with --play and the stand-in emulator of
// `game` on an 80x25 terminal: phoneBook and the game's program in `game`.
PtyOptions singlePlayer(const GameDir& game, const Home& home) {
    game.write("PNUMBERS.DAT", phoneBook);
    game.write("DOOM.EXE", "");
    return playerOptions(game, home, withStandIn(game));
}

TEST(PlayOptionsE2e, RefusedBeforeAnythingIsDrawn) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string settingsFile;  // empty: none
        int status;
        std::string said;
    } cases[] = {
        {"join with a command in it",
         {"--play", "--join", "host;exit"},
         "",
         2,
         "kaltstartbord: option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, "
         "not 'host;exit'"},
        {"port below 1024",
         {"--play", "--port", "213"},
         "",
         2,
         "kaltstartbord: option '--port' needs a number from 1024 to 65535, not '213'"},
        {"unknown settings key",
         {},
         "play = yes\ncolour = red\n",
         2,
         "/config/kaltstartbord/config:2: unknown key 'colour'"},
        {"bad settings value, even with --no-play",
         {"--no-play"},
         "join = a b\n",
         2,
         "/config/kaltstartbord/config:1: join must be a host name or IPv4 address, not 'a b'"},
        {"no emulator",
         {"--play", "--emulator", "no-such-emulator"},
         "",
         1,
         "kaltstartbord: the emulator 'no-such-emulator' was not found; install DOSBox (on Debian: sudo apt-get "
         "install dosbox) or name the emulator with --emulator CMD or KALT_EMULATOR"},
        {"no emulator named in the settings file",
         {},
         "play = yes\nemulator = /nonexistent/dosbox\n",
         1,
         "the emulator '/nonexistent/dosbox' was not found"},
        // play on in other words, comments after the values.
        {"play = TRUE and comments",
         {},
         "play = TRUE   # straight into the game\nemulator = /nonexistent/dos#box\t# the patched one\n",
         1,
         "kaltstartbord: the emulator '/nonexistent/dos#box' was not found;"},
        {"play = on, overridden by --no-play: the menu comes",
         {"--no-play"},
         "play = on # always\nemulator = /nonexistent/dosbox\n",
         -1,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("DSTART.BAT", staleScript);
        Home home;
        if (!c.settingsFile.empty()) home.settings(c.settingsFile);
        PtySession s(playerOptions(game, home, c.arguments));
        if (c.status < 0) {
            // Taken without complaint, and the menu is drawn.
            EXPECT_TRUE(s.waitForText("SELECT CONNECT TYPE:"));
            s.send("\x1b");
            EXPECT_TRUE(s.waitExit().exitedWith(0));
            continue;
        }
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(c.status)) << st;
        EXPECT_NE(unwrapped(s.output()).find(c.said), std::string::npos) << s.output();
        EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << "drew on the terminal";
        EXPECT_EQ(game.read("DSTART.BAT"), staleScript);
    }
}

// An emulator named by a file that is no program is not called missing:
// the message says it cannot be run, and why, before anything is drawn.
TEST(PlayOptionsE2e, AnEmulatorThatIsNoProgramCannotBeRun) {
    GameDir tools;
    tools.makeDir("dosbox-0.74");
    tools.write("dosbox.txt", "the emulator is in /opt\n");
    const std::string tail = "; name the emulator's program with --emulator CMD or KALT_EMULATOR";
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{"--play", "--emulator", tools.pathOf("dosbox-0.74")},
         "kaltstartbord: the emulator '" + tools.pathOf("dosbox-0.74") + "' cannot be run: " +
             tools.pathOf("dosbox-0.74") + " is a directory" + tail},
        {{"--play", "--emulator", tools.pathOf("dosbox.txt")},
         "kaltstartbord: the emulator '" + tools.pathOf("dosbox.txt") + "' cannot be run: " +
             tools.pathOf("dosbox.txt") + " is not executable" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("DSTART.BAT", staleScript);
        Home home;
        PtySession s(playerOptions(game, home, c.arguments));
        EXPECT_TRUE(s.waitExit().exitedWith(1));
        EXPECT_NE(unwrapped(s.output()).find(c.said + "\r\n"), std::string::npos) << s.output();
        EXPECT_EQ(s.output().find("not found"), std::string::npos) << s.output();
        EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << "drew on the terminal";
        EXPECT_EQ(game.read("DSTART.BAT"), staleScript);
    }
}

TEST(PlayOptionsE2e, GameDirectoryWithAQuoteIsRefusedOnlyWithPlay) {
    GameDir parent;
    parent.makeDir("say \"doom\"");
    const std::string game = parent.pathOf("say \"doom\"");
    parent.write("say \"doom\"/PNUMBERS.DAT", phoneBook);
    Home home;
    {
        PtyOptions o = kaltOptions(parent.path());
        o.argv.insert(o.argv.end(), {"-C", game, "--play", "--emulator", "/bin/true"});
        home.apply(o);
        PtySession s(o);
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(1)) << st;
        EXPECT_NE(s.output().find("the emulator cannot mount the game directory"), std::string::npos) << s.output();
        EXPECT_NE(s.output().find("say \"doom\""), std::string::npos) << s.output();
        EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << "drew on the terminal";
    }
    // Without --play the directory is as good as any.
    {
        PtyOptions o = kaltOptions(parent.path());
        o.argv.insert(o.argv.end(), {"-C", game});
        home.apply(o);
        PtySession s(o);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send("4\r");
        EXPECT_TRUE(s.waitExit().exitedWith(0));
        EXPECT_EQ(parent.read("say \"doom\"/DSTART.BAT"), staleScript);
    }
}

TEST(PlayOptionsE2e, TakenPortEndsWithStatusOneAndTheBatchFileWritten) {
    BoundSocket taken(false);
    GameDir game;
    game.write("PNUMBERS.DAT", phoneBook);
    game.write("SERSETUP.EXE", "");
    writeRecordingEmulator(game);
    Home home;
    PtySession s(playerOptions(game, home, withStandIn(game, {"--port", std::to_string(taken.port)})));
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("3");
    ASSERT_TRUE(waitForSpan(s, 5, 20, "NULL-MODEM SETUP:", dos::yellow, dos::blue));
    s.send("\r");
    const ExitStatus st = s.waitExit();
    EXPECT_TRUE(st.exitedWith(1)) << st;
    EXPECT_TRUE(s.waitForText("kaltstartbord: port " + std::to_string(taken.port) +
                              " (TCP) is in use here; choose another with --port N"))
        << s.output();
    EXPECT_EQ(game.read("DSTART.BAT"), "sersetup.exe -devparm -skill 3 -warp 1 1 -com2\r\n");
    EXPECT_FALSE(game.exists("emulator.ran"));
    expectTerminalGivenBack(s);
}

// "play = yes" in the settings file is --play; the emulator reads the
// terminal after the launch (its output goes to its log, whose last lines
// a failure shows) and its exit status is the program's. With --no-play
// the same file launches as without it.
TEST(PlayOptionsE2e, SettingsFileSwitchesPlayOnAndTheEmulatorsStatusComesBack) {
    for (const bool noPlay : {false, true}) {
        SCOPED_TRACE(noPlay ? "--no-play" : "from the settings file");
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("doom.exe", "");  // the game's own program, in any case
        writeStandInEmulator(game,
                             "[ -t 0 ] && ! [ -t 1 ] && echo \"EMULATOR READS THE TERMINAL $1 $2\"\n"
                             "cat \"$3\" > \"$0.conf\"\nexit 3\n");
        Home home;
        home.settings("# mine\nplay = yes\nemulator = " + game.pathOf("emulator") + "\n");
        PtySession s(
            playerOptions(game, home, noPlay ? std::vector<std::string>{"--no-play"} : std::vector<std::string>{}));
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send("4\r");
        const ExitStatus st = s.waitExit();
        EXPECT_EQ(game.read("DSTART.BAT"), staleScript);
        if (noPlay) {
            EXPECT_TRUE(st.exitedWith(0)) << st;
            EXPECT_FALSE(game.exists("emulator.conf"));
            continue;
        }
        EXPECT_TRUE(st.exitedWith(3)) << st;
        EXPECT_TRUE(s.waitForText("  EMULATOR READS THE TERMINAL -userconf -conf")) << s.output();
        const std::string conf = game.read("emulator.conf");
        const std::string where = std::filesystem::canonical(game.path()).string();
        EXPECT_NE(conf.find("mount c \"" + where + "\"\n"), std::string::npos) << conf;
        EXPECT_NE(conf.find("\nc:\ncall d:\\DSTART.BAT\nexit\n"), std::string::npos) << conf;
    }
}

// Takes in the terminal's output until `done` holds, looking at it every
// 50 ms; false when it did not within `timeoutMs`.
bool lookUntil(PtySession& s, const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        s.waitFor([](const PtySession&) { return false; }, 50);
    }
    return true;
}

// ESC on the menu and a fatal error start nothing; a dial number the
// emulator's modem could not dial is refused on row 24 and the screen goes
// on, until a host is dialled.
TEST(PlayOptionsE2e, OnlyALaunchStartsTheEmulator) {
    Home home;
    {
        SCOPED_TRACE("ESC on the menu");
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        writeRecordingEmulator(game);
        PtySession s(playerOptions(game, home, withStandIn(game)));
        expectQuitFromMenu(s);
        EXPECT_FALSE(game.exists("emulator.ran"));
    }
    {
        SCOPED_TRACE("a fatal error: no phone book");
        GameDir game;
        writeRecordingEmulator(game);
        PtySession s(playerOptions(game, home, withStandIn(game)));
        EXPECT_TRUE(s.waitExit().exitedWith(1));
        EXPECT_TRUE(s.waitForText("Error 53 at pgm-ctr: 6")) << s.screenDump();
        EXPECT_FALSE(game.exists("emulator.ran"));
    }
    {
        SCOPED_TRACE("the modem screen");
        // Entry 1 is a telephone number, entry 2 a host, which answers.
        BoundSocket answerer(false);
        const std::string target = "127.0.0.1:" + std::to_string(answerer.port);
        GameDir game;
        game.write("PNUMBERS.DAT", "Ada Quist          555-0199\r\nNodebox BBS        " + target + "\r\n");
        game.write("SERSETUP.EXE", "");
        writeRecordingEmulator(game);
        PtySession s(playerOptions(game, home, withStandIn(game)));
        ASSERT_TRUE(openFromMenu(s, "2", modemScreen()));
        s.send("\r");
        ASSERT_TRUE(
            waitForSpan(s, 24, 20, "With --play the number to dial must be host or host:port", dos::white, dos::red));
        EXPECT_FALSE(game.exists("DSTART.BAT"));
        s.send("a");
        ASSERT_TRUE(waitForSpan(s, 24, 1, std::string(80, ' '), dos::grey, dos::black));
        s.send("\r");
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(0)) << st;
        EXPECT_EQ(game.read("DSTART.BAT"), "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial " + target + "\r\n");
        EXPECT_TRUE(game.exists("emulator.ran"));
    }
}

// A modem that dials waits for its answerer as a joiner waits for its host,
// bounded, and starts no game without one: the answering side's bridge
// takes a caller that says nothing for no call, so the wait rings nobody.
TEST(PlayOptionsE2e, ADiallingModemWaitsForItsAnswererAndStartsNothingWithoutOne) {
    const int port = BoundSocket(false).port;  // closed again: nobody answers there
    const std::string target = "127.0.0.1:" + std::to_string(port);
    GameDir game;
    game.write("PNUMBERS.DAT", "Ann                " + target + "\r\n");
    game.write("SERSETUP.EXE", "");
    writeRecordingEmulator(game);
    Home home;
    PtyOptions o = playerOptions(game, home, withStandIn(game));
    o.env.push_back({"KALT_JOIN_WAIT", "2"});
    PtySession s(o);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("2");
    ASSERT_TRUE(s.waitForText(target)) << s.screenDump();
    s.send("\r");
    EXPECT_TRUE(s.waitForText("Waiting for " + target + " ... ")) << s.screenDump();
    const ExitStatus st = s.waitExit();
    EXPECT_TRUE(st.exitedWith(1)) << st;
    EXPECT_NE(unwrapped(s.output())
                  .find("kaltstartbord: " + target +
                        " did not answer within 2 seconds; the answering side "
                        "starts first (its modem screen set to answer with 8)"),
              std::string::npos)
        << s.output();
    EXPECT_FALSE(game.exists("emulator.ran"));
    EXPECT_TRUE(game.exists("DSTART.BAT"));
}

// A game directory without the program the line starts (the shipped
// example's, say) starts no emulator: one line names the file and the
// directory, the exit status is 1, and DSTART.BAT stays written.
TEST(PlayOptionsE2e, MissingGameProgramStartsNoEmulator) {
    struct Case {
        const char* menuKey;
        const char* headline;
        const char* program;
        const char* decoy;  // a directory of the program's name does not count
    } cases[] = {
        {"4", "SINGLE PLAYER SETUP:", "DOOM.EXE", "doom.exe"},
        {"1", "NETWORK SETUP:", "IPXSETUP.EXE", "DOOM.EXE"},
        {"3", "NULL-MODEM SETUP:", "SERSETUP.EXE", "sersetup.exe"},
    };
    Home home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.makeDir(c.decoy);
        writeRecordingEmulator(game);
        PtySession s(playerOptions(game, home, withStandIn(game)));
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send(c.menuKey);
        ASSERT_TRUE(s.waitForText(c.headline)) << s.screenDump();
        s.send("\r");
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(1)) << st;
        const std::string where = std::filesystem::canonical(game.path()).string();
        EXPECT_NE(unwrapped(s.output())
                      .find(std::string("\nkaltstartbord: ") + c.program + " is not in the game directory '" + where +
                            "'; bring your own DOOM v1.2 files"),
                  std::string::npos)
            << s.output();
        EXPECT_TRUE(game.exists("DSTART.BAT"));
        EXPECT_FALSE(game.exists("emulator.ran"));
        expectTerminalGivenBack(s);
    }
}

// A test port nobody holds right now (bound, and closed again).
int closedPort(bool udp) {
    BoundSocket gone(udp);
    return gone.port;
}

// The picture of the setup screen of `menuKey` (its headline `headline`),
// once it is drawn.
::testing::AssertionResult drawnSetupScreen(PtySession& s, const std::string& menuKey, const char* headline,
                                            const std::string& keys, std::vector<std::string>& picture) {
    ::testing::AssertionResult menu = waitForScreen(s, connectMenu());
    if (!menu) return menu;
    s.send(menuKey);
    if (!waitForSpan(s, 5, 20, headline, dos::yellow, dos::blue))
        return ::testing::AssertionFailure() << "no " << headline << "\n" << s.screenDump();
    s.send(keys);
    if (!s.settle(150)) return ::testing::AssertionFailure() << "output never settled";
    picture.clear();
    for (int row = 1; row <= 25; ++row) picture.push_back(s.rowText(row));
    return ::testing::AssertionSuccess();
}

void expectPictureIntact(const PtySession& s, const std::vector<std::string>& picture) {
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(s.rowText(row), picture[row - 1]) << "row " << row;
}

// A joiner of 127.0.0.1:`port` with the recording stand-in emulator on a
// terminal of `rows` x 80: phoneBook and the game's `program` in its game
// directory, and a throw-away HOME.
struct Joiner {
    GameDir game;
    Home home;
    PtySession session;

    std::vector<std::string> picture;  // the setup screen's, at the launch

    Joiner(const char* program, int port, int rows = 25, std::optional<std::string> joinWait = std::nullopt)
        : session(options(game, home, program, port, rows, joinWait)) {}

    // Opens the setup screen of `menuKey` (its headline `headline`), keeps
    // its picture and launches.
    ::testing::AssertionResult launch(const std::string& menuKey, const char* headline) {
        ::testing::AssertionResult drawn = drawnSetupScreen(session, menuKey, headline, "", picture);
        if (drawn) session.send("\r");
        return drawn;
    }

    // The end of a joiner that gave up within `timeoutMs`: exit status 1,
    // `said` in its output, no emulator started, the terminal given back.
    void expectGaveUp(const std::string& said, int timeoutMs = defaultTimeoutMs) {
        const ExitStatus st = session.waitExit(timeoutMs);
        EXPECT_TRUE(st.exitedWith(1)) << st << "\n" << session.output();
        // As written, or (a message wrapped at blanks) as the one line it is.
        EXPECT_NE(unwrapped(session.output()).find(said), std::string::npos) << session.output();
        EXPECT_FALSE(game.exists("emulator.ran"));
        expectTerminalGivenBack(session);
    }

private:
    static PtyOptions options(const GameDir& game, const Home& home, const char* program, int port, int rows,
                              const std::optional<std::string>& joinWait) {
        game.write("PNUMBERS.DAT", phoneBook);
        game.write(program, "");
        writeRecordingEmulator(game);
        PtyOptions o =
            playerOptions(game, home, withStandIn(game, {"--join", "127.0.0.1", "--port", std::to_string(port)}), rows);
        if (joinWait) o.env.push_back({"KALT_JOIN_WAIT", *joinWait});
        return o;
    }
};

// What follows the launch goes below the picture, which stays whole: here
// the status line of a joiner waiting for its host, IPX or null-modem;
// Ctrl-C gives the wait up and starts nothing.
TEST(PlayOptionsE2e, AJoinersWaitGoesBelowThePictureAndCtrlCGivesItUp) {
    struct Case {
        const char* menuKey;
        const char* headline;
        const char* program;
        bool udp;
    } cases[] = {{"3", "NULL-MODEM SETUP:", "SERSETUP.EXE", false}, {"1", "NETWORK SETUP:", "IPXSETUP.EXE", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline);
        const int port = closedPort(c.udp);
        Joiner joiner(c.program, port, 30);
        PtySession& s = joiner.session;
        ASSERT_TRUE(joiner.launch(c.menuKey, c.headline));
        const std::string waiting = "Waiting for 127.0.0.1:" + std::to_string(port) + " ... ";
        ASSERT_TRUE(s.waitForRowText(26, waiting + "120 s left (Ctrl-C gives up)")) << s.screenDump();
        // Counted down in place, once a second.
        ASSERT_TRUE(s.waitForRowText(26, waiting + "118 s left (Ctrl-C gives up)", 5000)) << s.screenDump();
        EXPECT_EQ(s.rowText(27), std::string(80, ' '));
        expectPictureIntact(s, joiner.picture);
        s.send("\x03");
        EXPECT_TRUE(s.waitExit().killedBy(SIGINT));
        EXPECT_FALSE(joiner.game.exists("emulator.ran"));
    }
}

// A joiner whose host never answers: one line says so, the exit status is
// 1 and the emulator is not started. The wait is shortened for the test
// ($KALT_JOIN_WAIT); for IPX a port that takes datagrams but is no IPX
// server counts as no host.
TEST(PlayOptionsE2e, AJoinerWhoseHostNeverAnswersStartsNoEmulator) {
    BoundSocket notAServer(true);
    struct Case {
        const char* menuKey;
        const char* headline;
        const char* program;
        int port;
        std::string said;
    } cases[] = {
        {"3", "NULL-MODEM SETUP:", "SERSETUP.EXE", closedPort(false), " did not answer within 1 seconds"},
        {"1", "NETWORK SETUP:", "IPXSETUP.EXE", closedPort(true), " (UDP) did not answer within 1 seconds"},
        {"1", "NETWORK SETUP:", "IPXSETUP.EXE", notAServer.port, " (UDP) did not answer within 1 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.headline) + " port " + std::to_string(c.port));
        Joiner joiner(c.program, c.port, 25, "1");
        ASSERT_TRUE(joiner.launch(c.menuKey, c.headline));
        joiner.expectGaveUp("127.0.0.1:" + std::to_string(c.port) + c.said +
                            "; the host starts first (kaltstartbord --play --host)");
    }
}

// A joiner who picked the other kind of game than its host is told at once
// which game the host runs and what to pick, with exit status 1 and no
// emulator started: a null-modem joiner whose host answers as an IPX
// server, an IPX joiner whose host listens on TCP.
TEST(PlayOptionsE2e, AJoinerWhoPickedTheOtherGameIsToldWhatToPick) {
    ServerStandIn ipxServer(true);
    BoundSocket nullModemHost(false);
    struct Case {
        const char* menuKey;
        const char* headline;
        const char* program;
        int port;
        std::string said;
    } cases[] = {
        {"3", "NULL-MODEM SETUP:", "SERSETUP.EXE", ipxServer.port(),
         " runs a network game (IPX over UDP), not a null-modem game: pick (1) Network Game"},
        {"1", "NETWORK SETUP:", "IPXSETUP.EXE", nullModemHost.port,
         " runs a null-modem game (TCP), not a network game: pick (3) Null-Modem Game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline);
        Joiner joiner(c.program, c.port);
        ASSERT_TRUE(joiner.launch(c.menuKey, c.headline));
        // The whole wait would be two minutes; the test's bound is far less.
        joiner.expectGaveUp("kaltstartbord: the host at 127.0.0.1:" + std::to_string(c.port) + c.said + "\r\n", 10000);
    }
}

// Without a graphical display (neither DISPLAY nor WAYLAND_DISPLAY, empty
// or not set) and no SDL video driver chosen, --play refuses before the
// menu in one line and touches nothing of the game directory; with a
// display named the menu comes.
TEST(PlayOptionsE2e, WithoutADisplayPlayIsRefusedBeforeTheMenu) {
    const std::string said =
        "kaltstartbord: the emulator needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set: "
        "start kaltstartbord from a terminal of the desktop session, or set SDL_VIDEODRIVER=dummy to run the emulator "
        "without a window\n";
    using Value = std::optional<std::string>;
    struct Case {
        const char* name;
        Value display;
        Value wayland;
        Value driver;
        bool refused;
    } cases[] = {
        {"none set", std::nullopt, std::nullopt, std::nullopt, true},
        {"all empty", "", "", "", true},
        {"an X display", ":0", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("DSTART.BAT", staleScript);
        writeRecordingEmulator(game);
        Home home;
        PtyOptions o = playerOptions(game, home, withStandIn(game));
        o.env.push_back({"DISPLAY", c.display});
        o.env.push_back({"WAYLAND_DISPLAY", c.wayland});
        o.env.push_back({"SDL_VIDEODRIVER", c.driver});
        PtySession s(o);
        if (!c.refused) {
            EXPECT_TRUE(s.waitForText("SELECT CONNECT TYPE:"));
            s.send("\x1b");
            EXPECT_TRUE(s.waitExit().exitedWith(0));
            continue;
        }
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(1)) << st;
        EXPECT_EQ(s.output(), asShown(said));
        EXPECT_EQ(game.read("DSTART.BAT"), staleScript);
        EXPECT_FALSE(game.exists("emulator.ran"));
    }
}

// This machine's IPv4 addresses other than loopback, each once, from the
// system's list the panel is made from.
std::vector<std::string> nonLoopbackAddresses() {
    std::vector<std::string> found;
    for (const LocalAddress& a : localAddresses())
        if (a.address.rfind("127.", 0) != 0 && std::find(found.begin(), found.end(), a.address) == found.end())
            found.push_back(a.address);
    return found;
}

// A host (network, null-modem, answering modem) is shown, below the
// picture and before the emulator starts, what the other players need:
// this machine's addresses, the port and protocol, and for each address
// the command to type or the number to dial.
TEST(PlayOptionsE2e, AHostIsShownWhatItsFriendsTypeBelowThePicture) {
    struct Case {
        const char* menuKey;
        const char* headline;
        const char* keys;
        const char* program;
        bool udp;
        bool dials;
        std::string before;  // in the line before the commands or numbers
        std::vector<std::string> picks;  // the lines after them (PORT: the port)
    } cases[] = {
        // Three players, (8) Port # 2.
        {"1", "NETWORK SETUP:", "188", "IPXSETUP.EXE", true, false, " joins with",
         {"  then picks (1) Network Game, 3 players, and (8) Port # 2 as on this machine;",
          "  (8) Port # is the game's own socket (0 to 9), not the network port PORT."}},
        {"3", "NULL-MODEM SETUP:", "", "SERSETUP.EXE", false, false, " joins with",
         {"  then picks (3) Null-Modem Game."}},
        {"2", "MODEM SETUP:", "8", "SERSETUP.EXE", false, true, " picks (2) Modem Game and types at (9) Dial", {}},
    };
    const std::vector<std::string> addresses = nonLoopbackAddresses();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline);
        const int port = closedPort(c.udp);
        const std::string p = std::to_string(port);
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write(c.program, "");
        writeDosboxEmulator(game, "echo EMULATOR STARTED\n");
        Home home;
        PtyOptions o = playerOptions(game, home, withStandIn(game, {"--port", p}), 45);
        PtySession s(o);
        std::vector<std::string> picture;
        ASSERT_TRUE(drawnSetupScreen(s, c.menuKey, c.headline, c.keys, picture));
        s.send("\r");
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(0)) << st;
        expectPictureIntact(s, picture);
        const std::vector<std::string> below = rowsShown(s, 26, 45);
        const auto rowOf = [&below](const std::string& line) {
            return static_cast<int>(std::find(below.begin(), below.end(), line) - below.begin());
        };
        const std::string dump = s.screenDump();
        EXPECT_EQ(below[0].rfind(
                      addresses.empty() ? "No network address here but loopback" : "Addresses of this machine: ", 0),
                  0u)
            << dump;
        const int portRow = rowOf("Port: " + p + (c.udp ? " (UDP)" : " (TCP)"));
        EXPECT_LT(portRow, static_cast<int>(below.size())) << dump;
        std::vector<std::string> reached = addresses;
        if (reached.empty()) reached.push_back("127.0.0.1");
        if (reached.size() > 4) reached.resize(4);
        ASSERT_LT(portRow + 1, static_cast<int>(below.size())) << dump;
        EXPECT_NE(below[static_cast<std::size_t>(portRow) + 1].find(c.before), std::string::npos) << dump;
        int last = portRow;
        for (const std::string& a : reached) {
            const int row = rowOf(c.dials ? "  " + a + ":" + p : "  kaltstartbord --play --join " + a + " --port " + p);
            EXPECT_GT(row, last) << a << "\n" << dump;
            last = row;
        }
        // What the friend then picks on the menu.
        for (const std::string& line : c.picks) {
            std::string expected = line;
            if (const std::size_t at = expected.find("PORT"); at != std::string::npos) expected.replace(at, 4, p);
            EXPECT_EQ(rowOf(expected), last + 1) << dump;
            ++last;
        }
        if (!addresses.empty()) {
            EXPECT_EQ(rowOf("Outside this network: the router must forward " + std::string(c.udp ? "UDP" : "TCP") +
                            " port " + p + " to this machine;"),
                      last + 1)
                << dump;
            EXPECT_EQ(rowOf("  --upnp asks the router to do it for the length of the game."), last + 2) << dump;
            last += 2;
        }
        const auto statusRow = std::find_if(below.begin(), below.end(), [](const std::string& line) {
            return line.rfind("DOSBox 0.74-3, ", 0) == 0;
        });
        EXPECT_EQ(statusRow - below.begin(), last + 1) << "the status line follows the panel\n" << dump;
        EXPECT_GT(rowOf("  EMULATOR STARTED"), last + 1) << "the emulator's output comes after both\n" << dump;
    }
}

// Ctrl-C while the emulator runs is the emulator's: it gets SIGINT and ends
// as it likes, and the program stays to hand its exit status on.
TEST(PlayOptionsE2e, CtrlCWhileTheEmulatorRunsIsTheEmulators) {
    GameDir game;
    writeStandInEmulator(game,
                         "[ \"$1\" = --version ] && exit 0\ntrap 'echo INTERRUPTED; exit 5' INT\ntouch \"$0.ready\"\n"
                         "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\nexit 9\n");
    Home home;
    PtySession s(singlePlayer(game, home));
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("4\r");
    ASSERT_TRUE(lookUntil(s, [&game] { return game.exists("emulator.ready"); })) << s.output();
    s.send("\x03");
    const ExitStatus st = s.waitExit();
    EXPECT_TRUE(st.exitedWith(5)) << st;
    EXPECT_TRUE(s.waitForText("INTERRUPTED")) << s.output();
}

// Ctrl-C, or SIGTERM to the program, while the emulator is slow to answer
// --version (it runs in a process group of its own, which neither
// reaches) ends the program by that signal and leaves no emulator behind;
// the game's run does not start.
TEST(PlayOptionsE2e, ASignalDuringTheVersionQuestionLeavesNoEmulatorBehind) {
    struct Case {
        const char* name;
        int signal;
    } cases[] = {{"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir game;
        writeStandInEmulator(game,
                             "if [ \"$1\" = --version ]; then echo $$ > \"$0.new\"; mv \"$0.new\" \"$0.pid\"; "
                             "exec sleep 30; fi\ntouch \"$0.ran\"\n");
        Home home;
        PtySession s(singlePlayer(game, home));
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send("4\r");
        ASSERT_TRUE(test::waitUntil([&] { return game.exists("emulator.pid"); }, 10000)) << s.output();
        const pid_t standIn = static_cast<pid_t>(std::stol(game.read("emulator.pid")));
        if (c.signal == SIGINT) {
            s.send("\x03");
        } else {
            s.sendSignal(c.signal);
        }
        const ExitStatus st = s.waitExit(10000);
        EXPECT_TRUE(st.killedBy(c.signal)) << st << "\n" << s.output();
        const bool gone = test::waitUntil([&] { return kill(standIn, 0) == -1 && errno == ESRCH; }, 3000);
        EXPECT_TRUE(gone) << "the emulator's --version is still running";
        if (!gone) kill(standIn, SIGKILL);
        EXPECT_FALSE(game.exists("emulator.ran"));
    }
}

// Each emulator in its own dialect, told by its --version: a stand-in
// answers --version as that emulator does and then records the arguments
// and the settings file of the game's run. The game is a null-modem host,
// whose line DOSBox-X needs nonlocal:1 on. An emulator that names none of
// them, or never answers, gets DOSBox 0.74's dialect and one line below
// the picture saying so.
TEST(PlayOptionsE2e, EachEmulatorGetsItsOwnDialect) {
    const int port = closedPort(false);
    const std::string serial = "[serial]\nserial2=nullmodem port:" + std::to_string(port);
    const std::string dosbox074 = "printf '\\nDOSBox version 0.74-3, copyright 2002-2019 DOSBox Team.\\n'; exit 0";
    struct Case {
        const char* name;
        std::string version;  // the stand-in's answer to --version
        std::string arguments;  // what the game's run got, FILE for the settings file
        std::string settingsStart;
        const char* says;  // the one line below the picture: "unknown", "no answer" or "" for none
    } cases[] = {
        {"DOSBox 0.74", dosbox074, "-userconf\n-conf\nFILE\n", serial + "\n[autoexec]\n", ""},
        {"DOSBox Staging", "echo 'dosbox-staging, version 0.82.2 (f8c24)'; exit 0", "-conf\nFILE\n",
         "[dosbox]\nautoexec_section = overwrite\n" + serial + "\n[autoexec]\n", ""},
        // On standard error after a blank line, status 1. DOSBox-X on
        // Windows waits for Enter after that; this one waits first, so that
        // it names itself only when its standard input is closed.
        {"DOSBox-X", "read enter; printf '\\nDOSBox-X version 2026.08.02 SDL2, 64-bit\\n' >&2; exit 1",
         "-userconf\n-conf\nFILE\n-exit\n-fastlaunch\n-nopromptfolder\n", serial + " nonlocal:1\n[autoexec]\n", ""},
        {"another DOSBox", "echo 'DOSBox version 0.75'; exit 0", "-userconf\n-conf\nFILE\n", serial + "\n[autoexec]\n",
         "unknown"},
        {"one that never answers", "exec sleep 60", "-userconf\n-conf\nFILE\n", serial + "\n[autoexec]\n",
         "no answer"},
    };
    Home home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("SERSETUP.EXE", "");
        writeStandInEmulator(game, "if [ \"$1\" = --version ]; then " + c.version +
                                       "; fi\n"
                                       "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                                       "for a; do [ \"$prev\" = -conf ] && cat \"$a\" > \"$0.conf\"; prev=$a; done\n");
        PtyOptions o = playerOptions(game, home, withStandIn(game, {"--port", std::to_string(port)}), 45);
        PtySession s(o);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send("3");
        ASSERT_TRUE(waitForSpan(s, 5, 20, "NULL-MODEM SETUP:", dos::yellow, dos::blue));
        ASSERT_TRUE(s.settle(150));
        std::vector<std::string> picture;
        for (int row = 1; row <= 25; ++row) picture.push_back(s.rowText(row));
        s.send("\r");
        const ExitStatus st = s.waitExit(20000);  // the wait for --version is 5 seconds
        EXPECT_TRUE(st.exitedWith(0)) << st << "\n" << s.output();
        std::string arguments = game.read("emulator.args");
        const std::size_t file = arguments.find("/emulator.conf\n");
        ASSERT_NE(file, std::string::npos) << arguments;
        const std::size_t start = arguments.rfind('\n', file) + 1;
        arguments.replace(start, file + 14 - start, "FILE");
        EXPECT_EQ(arguments, c.arguments);
        const std::string settings = game.read("emulator.conf");
        EXPECT_EQ(settings.rfind(c.settingsStart, 0), 0u) << settings;
        const std::string unknown = "kaltstartbord: the emulator '" + game.pathOf("emulator") +
                                    "' did not name itself DOSBox 0.74, DOSBox Staging or DOSBox-X on --version; "
                                    "it gets the DOSBox 0.74 settings";
        const std::string noAnswer = "kaltstartbord: could not ask the emulator '" + game.pathOf("emulator") +
                                     "' which it is (no answer to --version within 5 seconds); speaking to it as "
                                     "DOSBox 0.74";
        const std::string says = c.says;
        EXPECT_EQ(unwrapped(s.output()).find(unknown) != std::string::npos, says == "unknown") << s.output();
        EXPECT_EQ(unwrapped(s.output()).find(noAnswer) != std::string::npos, says == "no answer") << s.output();
        if (!says.empty()) {
            for (int row = 1; row <= 25; ++row) EXPECT_EQ(s.rowText(row), picture[row - 1]) << "row " << row;
        }
    }
}

// A parent that ignores SIGCHLD (SIG_IGN survives exec) makes the system
// reap children unseen: the emulator's end is still seen and its exit
// status is the program's.
TEST(PlayOptionsE2e, StartedWithSigchldIgnoredTheEmulatorsStatusStillComesBack) {
    GameDir game;
    writeDosboxEmulator(game, "echo EMULATOR RAN\nexit 3\n");
    Home home;
    PtyOptions o = singlePlayer(game, home);
    o.ignoredSignals = {SIGCHLD};
    PtySession s(o);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("4\r");
    ASSERT_TRUE(s.waitForText("EMULATOR RAN")) << s.output();
    const ExitStatus st = s.waitExit(15000);
    EXPECT_TRUE(st.exitedWith(3)) << st;
    expectTerminalGivenBack(s);
}

// Whether a process of this test may write a core file at all (its hard
// limit is above 0); where not, a missing core proves nothing.
bool coreFilesPossible() {
    rlimit limit{};
    return getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_max != 0;
}

bool holdsCoreFile(const GameDir& game) {
    for (const std::string& name : game.list())
        if (name.rfind("core", 0) == 0) return true;
    return false;
}

// An emulator that crashes, and Ctrl-\ on the menu, end the program by
// the same signal, but without a core of its own, even with core files
// allowed (the kernel's core_pattern here may write them into the current
// directory or hand them to a crash reporter; either way the exit status
// says whether one was dumped).
TEST(PlayOptionsE2e, AnEmulatorThatCrashesLeavesNoCoreOfOurs) {
    if (!coreFilesPossible()) GTEST_SKIP() << "the hard limit of core files is 0 here";
    struct Case {
        const char* name;
        const char* keys;
        int signal;
    } cases[] = {
        {"the emulator dies by SIGSEGV", "4\r", SIGSEGV},
        {"Ctrl-\\ on the menu", "\x1c", SIGQUIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir game;
        // The stand-in's own core is not the point: it writes none.
        writeDosboxEmulator(game, "ulimit -c 0\necho EMULATOR CRASHES\nkill -SEGV $$\n");
        Home home;
        PtyOptions o = singlePlayer(game, home);
        o.coreFiles = true;
        PtySession s(o);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send(c.keys);
        const ExitStatus st = s.waitExit(15000);
        EXPECT_TRUE(st.killedBy(c.signal)) << st << "\n" << s.output();
        EXPECT_FALSE(st.coreDumped);
        EXPECT_FALSE(holdsCoreFile(game)) << testing::PrintToString(game.list());
        expectTerminalGivenBack(s);
    }
}

// The emulator's log, and the status line that names it: the rows of the
// screen, each without the blanks at its end.
std::vector<std::string> screenLines(const PtySession& s) { return rowsShown(s, 1, s.rows()); }

// Whether `block` stands on consecutive rows of `lines`.
bool showsBlock(const std::vector<std::string>& lines, const std::vector<std::string>& block) {
    return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

// An emulator that fails: its last ten lines (standard output and error,
// a control character in one as '?') come below the status line, and its
// whole output stays in its log, named on the status line and below them.
TEST(PlayOptionsE2e, AFailingEmulatorShowsItsLastLinesAndKeepsItsLog) {
    GameDir game;
    writeDosboxEmulator(game,
                        "i=1; while [ $i -le 15 ]; do echo \"LINE $i\"; i=$((i+1)); done\n"
                        "echo 'ON ERROR' >&2\nprintf 'ESC \\033[2J\\n'\nexit 3\n");
    Home home;
    PtySession s(singlePlayer(game, home));
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("4\r");
    const ExitStatus st = s.waitExit(15000);
    EXPECT_TRUE(st.exitedWith(3)) << st;
    const std::vector<std::string> logs = emulatorLogs(home);
    ASSERT_EQ(logs.size(), 1u) << s.screenDump();
    EXPECT_TRUE(std::regex_match(logs[0], std::regex("emulator-[0-9]{8}-[0-9]{6}-[0-9]+\\.log"))) << logs[0];
    const std::string file = ".local/state/kaltstartbord/" + logs[0];
    std::string output;
    for (int i = 1; i <= 15; ++i) output += "LINE " + std::to_string(i) + "\n";
    EXPECT_EQ(home.dir.read(file), output + "ON ERROR\nESC \x1b[2J\n");
    EXPECT_EQ(std::filesystem::status(home.dir.pathOf(file)).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string log = "~/" + file;
    std::vector<std::string> block = {"DOSBox 0.74-3, " + game.pathOf("emulator") + ": running;",
                                      "  its output: " + log};
    for (int i = 8; i <= 15; ++i) block.push_back("  LINE " + std::to_string(i));
    block.insert(block.end(), {"  ON ERROR", "  ESC"});
    const std::vector<std::string> lines = screenLines(s);
    const auto at = std::search(lines.begin(), lines.end(), block.begin(), block.end());
    ASSERT_NE(at, lines.end()) << s.screenDump();
    // Then how it ended, after how long, and the log kept.
    ASSERT_LE(at + static_cast<std::ptrdiff_t>(block.size()) + 2, lines.end()) << s.screenDump();
    const auto ended = at + static_cast<std::ptrdiff_t>(block.size());
    EXPECT_TRUE(std::regex_match(
        *ended, std::regex("DOSBox 0\\.74-3 ended after [0-9] s \\(status 3\\); its output is kept in")))
        << s.screenDump();
    EXPECT_EQ(*(ended + 1), "  " + log) << s.screenDump();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "  LINE 7"), lines.end()) << s.screenDump();
    expectTerminalGivenBack(s);
}

// A run that lasts and ends well: while it runs its output goes only to
// the log, below the status line nothing moves, and at its end the line
// says how long it ran and how it ended, and the log, removed, is not named.
TEST(PlayOptionsE2e, ALongRunThatEndsWellRemovesItsLog) {
    GameDir game;
    writeStandInEmulator(
        game,
        "if [ \"$1\" = --version ]; then echo 'dosbox-staging, version 0.82.2 (f8c24)'; exit 0; fi\n"
        "echo 'BANNER OF THE EMULATOR'\necho 'SOUND LIBRARY NOISE' >&2\ntouch \"$0.running\"\nsleep 6\n");
    Home home;
    PtySession s(singlePlayer(game, home));
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("4\r");
    ASSERT_TRUE(lookUntil(s, [&game] { return game.exists("emulator.running"); })) << s.screenDump();
    ASSERT_TRUE(s.settle(150));
    const std::vector<std::string> logs = emulatorLogs(home);
    ASSERT_EQ(logs.size(), 1u);
    const std::string file = ".local/state/kaltstartbord/" + logs[0];
    EXPECT_EQ(home.dir.read(file), "BANNER OF THE EMULATOR\nSOUND LIBRARY NOISE\n");
    const std::vector<std::string> lines = screenLines(s);
    EXPECT_TRUE(showsBlock(lines, {"DOSBox Staging 0.82.2, " + game.pathOf("emulator") + ": running;",
                                   "  its output: ~/" + file}))
        << s.screenDump();
    const ExitStatus st = s.waitExit(20000);
    EXPECT_TRUE(st.exitedWith(0)) << st;
    EXPECT_EQ(emulatorLogs(home), std::vector<std::string>{});
    EXPECT_EQ(s.output().find("BANNER"), std::string::npos) << s.output();
    EXPECT_EQ(s.output().find("NOISE"), std::string::npos) << s.output();
    // How it ended, and no log named: it was removed.
    const std::vector<std::string> after = screenLines(s);
    const auto ended = std::find_if(after.begin(), after.end(), [](const std::string& line) {
        return line.rfind("DOSBox Staging 0.82.2 ended after ", 0) == 0;
    });
    ASSERT_NE(ended, after.end()) << s.screenDump();
    EXPECT_TRUE(std::regex_match(*ended, std::regex("DOSBox Staging 0\\.82\\.2 ended after [0-9]+ s \\(status 0\\)")))
        << *ended;
    EXPECT_TRUE(std::all_of(ended + 1, after.end(), [](const std::string& line) { return line.empty(); }))
        << s.screenDump();
}

// Where no log can be made, the status line says why and the emulator
// writes on the terminal; the game goes on as ever.
TEST(PlayOptionsE2e, WithoutAPlaceForTheLogTheEmulatorWritesOnTheTerminal) {
    GameDir game;
    writeDosboxEmulator(game, "[ -t 1 ] && [ -t 2 ] && echo 'EMULATOR ON THE TERMINAL'\nexit 0\n");
    Home home;
    home.dir.write("taken", "");
    PtyOptions o = singlePlayer(game, home);
    o.env.push_back({"XDG_STATE_HOME", home.dir.pathOf("taken")});
    PtySession s(o);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("4\r");
    const ExitStatus st = s.waitExit(15000);
    EXPECT_TRUE(st.exitedWith(0)) << st;
    EXPECT_TRUE(showsBlock(screenLines(s), {"DOSBox 0.74-3, " + game.pathOf("emulator") + ": running;",
                                            "  its output here, no log: cannot make ~/taken/kaltstartbord: Not a "
                                            "directory",
                                            "EMULATOR ON THE TERMINAL"}))
        << s.screenDump();
}

}  // namespace
}  // namespace kalt::e2e
