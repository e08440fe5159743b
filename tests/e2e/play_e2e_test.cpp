// --play on a real terminal where no emulator is needed: refusals of the
// command line and the settings file, a missing emulator, a game directory
// the emulator could not mount, a taken port; and the settings file
// switching --play on, with a script standing in for the emulator. (The
// runs with the real DOSBox are in tests/dos/play/.)

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/launcher_support.h"
#include "support/bound_socket.h"

namespace kalt::e2e {
namespace {

using kalt::test::BoundSocket;

const std::string staleScript = "doom.exe -devparm -warp 1 1 -skill 3\r\n";

// A throw-away HOME and config directory, so that no real settings file of
// whoever runs the tests counts.
struct Home {
    GameDir dir;
    void settings(std::string_view text) const {
        dir.makeDir("config");
        dir.makeDir("config/kaltstartbord");
        dir.write("config/kaltstartbord/config", text);
    }
    void apply(PtyOptions& o) const {
        o.env.push_back({"HOME", dir.path()});
        o.env.push_back({"XDG_CONFIG_HOME", dir.pathOf("config")});
        o.env.push_back({"KALT_EMULATOR", std::nullopt});
    }
};

PtyOptions playerOptions(const GameDir& game, const Home& home, const std::vector<std::string>& arguments) {
    PtyOptions o = kaltOptions(game.path());
    o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
    home.apply(o);
    return o;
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
         "kaltstartbord: option '--join' needs a host name or IPv4 address, not 'host;exit'"},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("DSTART.BAT", staleScript);
        Home home;
        if (!c.settingsFile.empty()) home.settings(c.settingsFile);
        PtySession s(playerOptions(game, home, c.arguments));
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(c.status)) << st;
        EXPECT_NE(s.output().find(c.said), std::string::npos) << s.output();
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
    if (taken.port < 1024) GTEST_SKIP() << "the system gave a port below 1024";
    GameDir game;
    game.write("PNUMBERS.DAT", phoneBook);
    game.write("SERSETUP.EXE", "");
    game.write("emulator", "#!/bin/sh\ntouch \"$0.ran\"\n");
    game.setMode("emulator", 0755);
    Home home;
    PtySession s(playerOptions(
        game, home, {"--play", "--emulator", game.pathOf("emulator"), "--port", std::to_string(taken.port)}));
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

// "play = yes" in the settings file is --play; the emulator gets the
// terminal after the launch and its exit status is the program's. With
// --no-play the same file launches as without it.
TEST(PlayOptionsE2e, SettingsFileSwitchesPlayOnAndTheEmulatorsStatusComesBack) {
    for (const bool noPlay : {false, true}) {
        SCOPED_TRACE(noPlay ? "--no-play" : "from the settings file");
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("doom.exe", "");  // the game's own program, in any case
        game.write("emulator",
                   "#!/bin/sh\n[ -t 0 ] && [ -t 1 ] && echo \"EMULATOR ON THE TERMINAL $1 $2\"\n"
                   "cat \"$3\" > \"$0.conf\"\nexit 3\n");
        game.setMode("emulator", 0755);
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
        EXPECT_TRUE(s.waitForText("EMULATOR ON THE TERMINAL -userconf -conf")) << s.output();
        const std::string conf = game.read("emulator.conf");
        const std::string where = std::filesystem::canonical(game.path()).string();
        EXPECT_NE(conf.find("mount c \"" + where + "\"\n"), std::string::npos) << conf;
        EXPECT_NE(conf.find("\nc:\ncall d:\\DSTART.BAT\nexit\n"), std::string::npos) << conf;
    }
}

// A stand-in emulator that records that it ran.
void writeRecordingEmulator(const GameDir& game) {
    game.write("emulator", "#!/bin/sh\ntouch \"$0.ran\"\n");
    game.setMode("emulator", 0755);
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
        PtySession s(playerOptions(game, home, {"--play", "--emulator", game.pathOf("emulator")}));
        expectQuitFromMenu(s);
        EXPECT_FALSE(game.exists("emulator.ran"));
    }
    {
        SCOPED_TRACE("a fatal error: no phone book");
        GameDir game;
        writeRecordingEmulator(game);
        PtySession s(playerOptions(game, home, {"--play", "--emulator", game.pathOf("emulator")}));
        EXPECT_TRUE(s.waitExit().exitedWith(1));
        EXPECT_TRUE(s.waitForText("Error 53 at pgm-ctr: 6")) << s.screenDump();
        EXPECT_FALSE(game.exists("emulator.ran"));
    }
    {
        SCOPED_TRACE("the modem screen");
        GameDir game;
        game.write("PNUMBERS.DAT", phoneBook);  // entry 1 is a telephone number, entry 2 a host
        game.write("SERSETUP.EXE", "");
        writeRecordingEmulator(game);
        PtySession s(playerOptions(game, home, {"--play", "--emulator", game.pathOf("emulator")}));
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
        EXPECT_EQ(game.read("DSTART.BAT"),
                  "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial bbs.example.net:2323\r\n");
        EXPECT_TRUE(game.exists("emulator.ran"));
    }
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
        PtySession s(playerOptions(game, home, {"--play", "--emulator", game.pathOf("emulator")}));
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send(c.menuKey);
        ASSERT_TRUE(s.waitForText(c.headline)) << s.screenDump();
        s.send("\r");
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(1)) << st;
        const std::string where = std::filesystem::canonical(game.path()).string();
        EXPECT_NE(s.output().find(std::string("\nkaltstartbord: ") + c.program + " is not in the game directory '" +
                                  where + "'; bring your own DOOM v1.2 files"),
                  std::string::npos)
            << s.output();
        EXPECT_TRUE(game.exists("DSTART.BAT"));
        EXPECT_FALSE(game.exists("emulator.ran"));
        expectTerminalGivenBack(s);
    }
}

// What follows the launch goes below the picture, which stays whole: here
// the status line of a null-modem join waiting for its host.
TEST(PlayOptionsE2e, OutputAfterTheLaunchGoesBelowThePicture) {
    int port = 0;
    {
        BoundSocket gone(false);  // closed again: nobody listens there
        port = gone.port;
    }
    if (port < 1024) GTEST_SKIP() << "the system gave a port below 1024";
    GameDir game;
    game.write("PNUMBERS.DAT", phoneBook);
    game.write("SERSETUP.EXE", "");
    writeRecordingEmulator(game);
    Home home;
    PtyOptions o = kaltOptions(game.path(), 30, 80);
    o.argv.insert(o.argv.end(), {"--play", "--emulator", game.pathOf("emulator"), "--join", "127.0.0.1", "--port",
                                 std::to_string(port)});
    home.apply(o);
    PtySession s(o);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("3");
    ASSERT_TRUE(waitForSpan(s, 5, 20, "NULL-MODEM SETUP:", dos::yellow, dos::blue));
    ASSERT_TRUE(s.settle(150));
    std::vector<std::string> picture;
    for (int row = 1; row <= 25; ++row) picture.push_back(s.rowText(row));
    s.send("\r");
    const std::string waiting = "Waiting for 127.0.0.1:" + std::to_string(port) + " ... (Ctrl-C gives up)";
    ASSERT_TRUE(s.waitForRowText(26, waiting)) << s.screenDump();
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(s.rowText(row), picture[row - 1]) << "row " << row;
    s.send("\x03");
    EXPECT_TRUE(s.waitExit().killedBy(SIGINT));
    EXPECT_FALSE(game.exists("emulator.ran"));
}

// Ctrl-C while the emulator runs is the emulator's: it gets SIGINT and ends
// as it likes, and the program stays to hand its exit status on.
TEST(PlayOptionsE2e, CtrlCWhileTheEmulatorRunsIsTheEmulators) {
    GameDir game;
    game.write("PNUMBERS.DAT", phoneBook);
    game.write("DOOM.EXE", "");
    game.write("emulator",
               "#!/bin/sh\ntrap 'echo INTERRUPTED; exit 5' INT\necho EMULATOR READY\n"
               "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\nexit 9\n");
    game.setMode("emulator", 0755);
    Home home;
    PtySession s(playerOptions(game, home, {"--play", "--emulator", game.pathOf("emulator")}));
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("4\r");
    ASSERT_TRUE(s.waitForText("EMULATOR READY")) << s.output();
    s.send("\x03");
    const ExitStatus st = s.waitExit();
    EXPECT_TRUE(st.exitedWith(5)) << st;
    EXPECT_TRUE(s.waitForText("INTERRUPTED")) << s.output();
}

// A parent that ignores SIGCHLD (SIG_IGN survives exec) makes the system
// reap children unseen: the emulator's end is still seen and its exit
// status is the program's.
TEST(PlayOptionsE2e, StartedWithSigchldIgnoredTheEmulatorsStatusStillComesBack) {
    GameDir game;
    game.write("PNUMBERS.DAT", phoneBook);
    game.write("DOOM.EXE", "");
    game.write("emulator", "#!/bin/sh\necho EMULATOR RAN\nexit 3\n");
    game.setMode("emulator", 0755);
    Home home;
    PtyOptions o = playerOptions(game, home, {"--play", "--emulator", game.pathOf("emulator")});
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
        game.write("PNUMBERS.DAT", phoneBook);
        game.write("DOOM.EXE", "");
        // The stand-in's own core is not the point: it writes none.
        game.write("emulator", "#!/bin/sh\nulimit -c 0\necho EMULATOR CRASHES\nkill -SEGV $$\n");
        game.setMode("emulator", 0755);
        Home home;
        PtyOptions o = playerOptions(game, home, {"--play", "--emulator", game.pathOf("emulator")});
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

}  // namespace
}  // namespace kalt::e2e
