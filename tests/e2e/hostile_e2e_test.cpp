// The launcher under hostile conditions: a terminal that stops taking
// output, and a limit on the size of the files it writes.
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/launcher_support.h"

namespace kalt::e2e {
namespace {

TEST(HostileE2e, AnEndingSignalEndsTheRunWhileTheTerminalTakesNoOutput) {
    for (int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.stopOutput();
        s.send("4");  // the setup screen's frame cannot get out
        ASSERT_TRUE(s.waitInputTaken());
        // While the frame waits for the terminal no key is read: one typed
        // now stays in the terminal's queue, which shows that the program
        // is held in the frame's write and not back at the keys.
        s.send("x");
        ASSERT_FALSE(s.waitInputTaken(500)) << "a key was read: the frame got out";
        s.sendSignal(signo);
        const ExitStatus st = s.waitExit(3000);
        EXPECT_TRUE(st.killedBy(signo)) << st;
        EXPECT_TRUE(sameTerminalModes(s.initialTermios(), s.slaveTermios()));
        EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
    }
}

TEST(HostileE2e, AFileSizeLimitIsReportedAndLeavesNoDstartBat) {
    // The single-player line is 36 characters and CR LF: a limit of 37 takes
    // all but the line feed, 10 a piece of the line, 0 nothing at all.
    for (const long limit : {0L, 10L, 37L}) {
        SCOPED_TRACE(limit);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir, {.fileSizeLimit = limit});
        ASSERT_TRUE(openFromMenu(s, "4", singlePlayerScreen()));
        s.send("\r");
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(1)) << st;
        EXPECT_TRUE(spanShown(s, 16, 1, "Error 61 at pgm-ctr: 10", dos::grey, dos::black)) << s.screenDump();
        expectTerminalGivenBack(s);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
    }
}

TEST(HostileE2e, StringsFromTheTerminalAreNoKeys) {
    // An OSC string would have opened the modem screen (its "2"), a DCS reply
    // the network screen (its "1"); a lone ESC ] typed by hand costs nothing
    // once the typing pauses.
    for (const char* string : {"\x1b]52;c;2AAAA\x1b\\", "\x1bP1$r0m\x1b\\", "\x1b]"}) {
        SCOPED_TRACE(string);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send(string);
        // Read on its own, then a pause longer than the ESC window.
        ASSERT_TRUE(s.waitInputTaken());
        s.settle(100);
        s.send("4");
        ASSERT_TRUE(waitForScreen(s, singlePlayerScreen()));
        s.send("\x1b");
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        expectQuitFromMenu(s);
    }
}

TEST(HostileE2e, TypedNumbersThatCannotReachTheGameAreRefused) {
    struct Case {
        const char* name;
        std::string keys;
        CursorPos after;  // where the typing leaves the cursor
        int column;  // where the message starts on row 24
        const char* message;
    };
    const Case cases[] = {
        // Under cmd.exe, which runs the same DSTART.BAT on a Windows host,
        // '&' would start a second command.
        {"a second command after &",
         "1&mkdir PWNED",
         {21, 43},
         17,
         "The dial number may not hold <, >, |, &, ^ or control characters"},
        // 41 characters of tail before the number: 86 digits make 127.
        {"one character too long for DOS",
         std::string(86, '5'),
         {22, 36},
         20,
         "The dial number is 1 characters too long for DOS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir);
        ASSERT_TRUE(openFromMenu(s, "2", modemScreen()));
        s.send("9");
        ASSERT_TRUE(s.waitFor([](const PtySession& p) { return p.cursorVisible(); })) << s.screenDump();
        s.send(c.keys);
        ASSERT_TRUE(s.waitFor([&c](const PtySession& p) { return p.cursor() == c.after; })) << s.screenDump();
        s.send("\r");
        ASSERT_TRUE(s.waitFor([](const PtySession& p) { return !p.cursorVisible(); }));
        s.send("\r");
        ASSERT_TRUE(waitForSpan(s, 24, c.column, c.message, dos::white, dos::red));
        EXPECT_FALSE(dir.exists("DSTART.BAT"));
        s.send("\x1b");
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        expectQuitFromMenu(s);
    }
}

}  // namespace
}  // namespace kalt::e2e
