// The command line around the menu: help and version touch no file, -C runs
// in another game directory, a wrong argument is named with a hint.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "e2e/launcher_support.h"

namespace kalt::e2e {
namespace {

const std::string staleScript = "doom.exe -devparm -warp 1 1 -skill 3\r\n";

TEST(CommandLineE2e, InformationAndWrongArgumentsTouchNoFile) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> shown;  // texts the output must hold
    } cases[] = {
        {{"--help"}, 0, {"Usage: kaltstartbord", "DSTART.BAT", "PNUMBERS.DAT", "Exit status"}},
        {{"--version"}, 0, {"kaltstartbord 1.1"}},
        {{"--bogus"}, 2, {"'--bogus'", "--help"}},
        {{"-C"}, 2, {"'-C'", "--help"}},
        {{"--host", "--join", "192.0.2.7"}, 2, {"'--host' and '--join'", "--help"}},
        {{"-C", "/nonexistent/doom12"}, 1, {"/nonexistent/doom12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        dir.write("DSTART.BAT", staleScript);
        PtySession s = startLauncher(dir, {.arguments = c.arguments});
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(c.status)) << st;
        for (const std::string& text : c.shown) EXPECT_NE(s.output().find(text), std::string::npos) << s.output();
        EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << "drew on the terminal";
        EXPECT_EQ(dir.read("DSTART.BAT"), staleScript);
        EXPECT_TRUE(sameTerminalModes(s.initialTermios(), s.slaveTermios()));
    }
}

// Help or version that cannot be written (a full disk, no standard output at
// all) is a failure: exit status 1 and one line on standard error that says
// why, never a silent success.
TEST(CommandLineE2e, HelpAndVersionThatCannotBeWrittenFail) {
    struct Case {
        const char* name;
        std::string redirection;  // of standard output, for sh
        int why;  // the errno value named
    } cases[] = {
        {"a full device", ">/dev/full", ENOSPC},
        {"standard output closed", ">&-", EBADF},
    };
    for (const Case& c : cases) {
        // A system without /dev/full (macOS) has the closed output only.
        if (c.redirection == ">/dev/full" && access("/dev/full", W_OK) != 0) continue;
        for (const std::string option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + option);
            GameDir dir;
            dir.write("PNUMBERS.DAT", phoneBook);
            dir.write("DSTART.BAT", staleScript);
            PtySession s = startLauncher(
                dir, {.arguments = {option}, .under = {"sh", "-c", "exec \"$0\" \"$@\" " + c.redirection}});
            const ExitStatus st = s.waitExit();
            EXPECT_TRUE(st.exitedWith(1)) << st;
            const std::string what = option == "--help" ? "help" : "version";
            EXPECT_EQ(s.output(), "kaltstartbord: cannot write the " + what +
                                      " to standard output: " + std::strerror(c.why) + "\r\n");
            EXPECT_EQ(dir.read("DSTART.BAT"), staleScript);
        }
    }
}

TEST(CommandLineE2e, DirectoryOptionRunsInTheGameDirectory) {
    GameDir here;  // where the program is started: no phone book at all
    GameDir game;
    game.write("pnumbers.dat", phoneBook);
    game.write("DSTART.BAT", staleScript);
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"-C", game.path()}, std::vector<std::string>{"--dir=" + game.path()}}) {
        SCOPED_TRACE(form.front());
        PtySession s = startLauncher(here, {.arguments = form});
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        EXPECT_FALSE(game.exists("DSTART.BAT"));  // the stale one in the game directory is gone
        s.send("4\r");
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(0)) << st;
        EXPECT_EQ(game.read("DSTART.BAT"), staleScript);  // written there, not where it started
        EXPECT_FALSE(here.exists("DSTART.BAT"));
    }
}

}  // namespace
}  // namespace kalt::e2e
