// The connect-type menu on a real terminal: drawn cell by cell in both
// colour forms, on the common terminal sizes, through resizes, and every
// way of leaving it (ESC, Ctrl-C and other signals, no terminal at all).
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/launcher_support.h"

namespace kalt::e2e {
namespace {

// How often `part` stands in `text`.
std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Everything on the screen as one text, rows joined by blanks and runs of
// blanks squeezed, so that a wrapped notice reads as one sentence.
std::string screenWords(const PtySession& s) {
    std::string all;
    for (int r = 1; r <= s.rows(); ++r) all += s.rowText(r) + " ";
    std::string words;
    for (char c : all) {
        if (c == ' ' && (words.empty() || words.back() == ' ')) continue;
        words += c;
    }
    return words;
}

bool containsNumber(const std::string& words, int n) {
    const std::string digits = std::to_string(n);
    for (std::size_t at = words.find(digits); at != std::string::npos; at = words.find(digits, at + 1)) {
        const bool before = at == 0 || words[at - 1] < '0' || words[at - 1] > '9';
        const std::size_t end = at + digits.size();
        const bool after = end == words.size() || words[end] < '0' || words[end] > '9';
        if (before && after) return true;
    }
    return false;
}

TEST(MenuE2e, DrawsTheMenuCellByCellAndEndsOnEscapeLeavingItStanding) {
    for (ColorForm form : bothColorForms) {
        SCOPED_TRACE(colorFormName(form));
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir, {.form = form});
        ASSERT_TRUE(waitForScreen(s, connectMenu(), form));
        EXPECT_FALSE(s.cursorVisible());
        EXPECT_EQ(s.scrolledLines(), 0);

        expectQuitFromMenu(s);
        EXPECT_TRUE(connectMenu().shownBy(s, form)) << "the menu must stay on the screen";
        EXPECT_EQ(s.scrolledLines(), 0);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
    }
}

TEST(MenuE2e, ShowsRowsOneToTwentyFourOnAnEightyByTwentyFourTerminal) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir, {.rows = 24});
    ASSERT_TRUE(waitForScreen(s, connectMenu(), ColorForm::ansi16, 24));
    expectQuitFromMenu(s);
    EXPECT_TRUE(connectMenu().shownBy(s, ColorForm::ansi16, 24));
    EXPECT_EQ(s.scrolledLines(), 0);
}

TEST(MenuE2e, ATooSmallTerminalShowsANoticeUntilItIsLargeEnough) {
    struct Size {
        int rows, cols;
    };
    for (Size small : {Size{20, 60}, Size{25, 79}, Size{23, 80}}) {
        SCOPED_TRACE(std::to_string(small.cols) + "x" + std::to_string(small.rows));
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir, {.rows = small.rows, .cols = small.cols});
        auto noticeShown = [&small](const PtySession& p) {
            const std::string words = screenWords(p);
            return containsNumber(words, 80) && containsNumber(words, 24) && containsNumber(words, small.cols) &&
                   containsNumber(words, small.rows);
        };
        ASSERT_TRUE(s.waitFor(noticeShown)) << s.screenDump();
        EXPECT_EQ(screenWords(s).find("SELECT CONNECT TYPE"), std::string::npos) << s.screenDump();

        s.resize(25, 80);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        expectQuitFromMenu(s);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
    }
}

// Keys typed while the notice stands act on nothing: not the menu's "1"
// and the setup screen's RETURN, which would launch, nor ESC, which would
// end the program; once the terminal is large enough, the menu is as it
// was and takes keys again. Ctrl-C still ends the program.
TEST(MenuE2e, KeysTypedWhileTheNoticeStandsDoNothing) {
    struct Case {
        const char* name;
        std::string keys;
    };
    for (const Case& c : {Case{"1 then RETURN", "1\r"}, Case{"ESC", "\x1b"}, Case{"4, ESC, ESC", "4\x1b\x1b"}}) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir, {.rows = 20, .cols = 60});
        ASSERT_TRUE(s.waitFor([](const PtySession& p) { return containsNumber(screenWords(p), 60); }))
            << s.screenDump();
        s.send(c.keys);
        ASSERT_TRUE(s.waitInputTaken());
        s.resize(25, 80);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        EXPECT_TRUE(s.running());
        EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
        s.send("4");
        ASSERT_TRUE(waitForScreen(s, singlePlayerScreen()));
        s.send("\x1b");
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        expectQuitFromMenu(s);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
    }

    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir, {.rows = 20, .cols = 60});
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return containsNumber(screenWords(p), 60); })) << s.screenDump();
    s.send("\x03");
    const ExitStatus st = s.waitExit();
    EXPECT_TRUE(st.killedBy(SIGINT)) << st;
    expectTerminalGivenBack(s);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
}

TEST(MenuE2e, EveryResizeRepaintsTheWholeScreen) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    struct Size {
        int rows, cols;
    };
    for (Size size : {Size{30, 100}, Size{24, 80}, Size{25, 80}, Size{25, 120}, Size{25, 80}}) {
        SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
        const std::size_t before = s.outputSize();
        s.resize(size.rows, size.cols);
        const int shown = size.rows < 25 ? size.rows : 25;
        // Nothing changed on the DOS screen, so any output is the repaint; the
        // screen must be whole once it is in.
        ASSERT_TRUE(s.waitFor([&](const PtySession& p) {
            return p.outputSize() > before && connectMenu().shownBy(p, ColorForm::ansi16, shown);
        })) << connectMenu().shownBy(s, ColorForm::ansi16, shown)
            << "\nbytes since the resize: " << s.outputSize() - before;
    }
    expectQuitFromMenu(s);
}

TEST(MenuE2e, InterruptsEndWithTheTerminalRestoredAndTheSameSignal) {
    struct Case {
        const char* name;
        bool typingDialNumber;  // interrupted inside the modem screen's line editor
        const char* keys;  // typed, or empty: the signal is sent
        int signal;
    };
    const Case cases[] = {
        {"Ctrl-C on the menu", false, "\x03", SIGINT},
        {"SIGTERM on the menu", false, "", SIGTERM},
        {"SIGHUP on the menu", false, "", SIGHUP},
        {"Ctrl-C while typing a dial number", true, "\x03", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        dir.write("DSTART.BAT", "doom.exe -devparm -warp 1 1 -skill 3\r\n");
        PtySession s = startLauncher(dir);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        if (c.typingDialNumber) {
            s.send("2");
            ASSERT_TRUE(waitForSpan(s, 5, 20, "MODEM SETUP:", dos::yellow, dos::blue));
            s.send("9");
            ASSERT_TRUE(s.waitFor([](const PtySession& p) {
                return p.cursorVisible() && p.cursor() == CursorPos{21, 30};
            })) << s.screenDump();
            s.send("55");
            ASSERT_TRUE(waitForSpan(s, 21, 30, "55", dos::white, dos::blue));
        }
        if (*c.keys != '\0') {
            s.send(c.keys);
        } else {
            s.sendSignal(c.signal);
        }
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.killedBy(c.signal)) << st;
        expectTerminalGivenBack(s);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
    }
}

TEST(MenuE2e, CtrlZSuspendsWithTheTerminalRestoredAndFgRepaints) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    // A job-control shell, as a player's: Ctrl-Z stops the launcher and gives
    // the shell the terminal; the shell waits for a line, then runs fg.
    PtySession s = startLauncher(
        dir, {.under = {"sh", "-mc", "\"$0\"; echo \"STOPPED $?\"; read x; fg >/dev/null; echo \"DONE $?\""}});
    ASSERT_TRUE(waitForScreen(s, connectMenu()));

    s.send("\x1a");
    ASSERT_TRUE(s.waitForText("STOPPED 148")) << s.screenDump();  // 128 + SIGTSTP
    expectTerminalGivenBack(s);

    const std::size_t beforeFg = s.outputSize();
    s.send("\r");  // the shell's read; then fg
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    EXPECT_FALSE(s.cursorVisible());
    // Back once: the modes entered and the screen repainted one time each,
    // though both the fg's SIGCONT and the return from the stop report it.
    ASSERT_TRUE(s.settle());
    const std::string afterFg = s.output().substr(beforeFg);
    EXPECT_EQ(occurrences(afterFg, "\x1b[?7l"), 1u) << ::testing::PrintToString(afterFg);
    EXPECT_EQ(occurrences(afterFg, "\x1b[2J"), 1u) << ::testing::PrintToString(afterFg);
    s.send("4");
    ASSERT_TRUE(waitForSpan(s, 5, 20, "SINGLE PLAYER SETUP:", dos::yellow, dos::blue));
    s.send("\x1b");
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("\x1b");
    ASSERT_TRUE(s.waitForText("DONE 0")) << s.screenDump();
    EXPECT_TRUE(s.waitExit().exitedWith(0));
    expectTerminalGivenBack(s);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
}

TEST(MenuE2e, RefusesToRunWithoutATerminalItCanDrawOnBeforeTouchingAnyFile) {
    struct Case {
        const char* name;
        bool stdinTty, stdoutTty;
        std::vector<std::string> under;  // how the environment changes
        std::string said;  // in the one line on standard error
    };
    const std::string cannotPlace = "needs a terminal that can place the cursor";
    const Case cases[] = {
        {"stdin /dev/null", false, true, {}, "needs a terminal on standard input and output"},
        {"stdout /dev/null", true, false, {}, "needs a terminal on standard input and output"},
        {"TERM=dumb", true, true, {"env", "TERM=dumb"}, cannotPlace + ", which TERM=dumb cannot"},
        {"TERM=dumb-emacs-ansi", true, true, {"env", "TERM=dumb-emacs-ansi"}, "TERM=dumb-emacs-ansi cannot"},
        {"TERM=unknown", true, true, {"env", "TERM=unknown"}, "TERM=unknown cannot"},
        {"TERM unset", true, true, {"env", "-u", "TERM"}, cannotPlace + ", and TERM names none"},
        {"TERM empty", true, true, {"env", "TERM="}, cannotPlace + ", and TERM names none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        const std::string stale = "ipxsetup.exe -devparm -nodes2 -port 0 -skill 3 -warp 1 1\r\n";
        dir.write("DSTART.BAT", stale);
        PtySession s =
            startLauncher(dir, {.under = c.under, .stdinIsTerminal = c.stdinTty, .stdoutIsTerminal = c.stdoutTty});
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(1)) << st;
        // Only standard error reaches the terminal: one line (wrapped at
        // blanks), no drawing.
        EXPECT_NE(unwrapped(s.output()).find(c.said), std::string::npos) << s.output();
        EXPECT_EQ(occurrences(unwrapped(s.output()), "\n"), 1u) << s.output();
        EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << s.output();
        EXPECT_TRUE(sameTerminalModes(s.initialTermios(), s.slaveTermios()));
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"DSTART.BAT", "PNUMBERS.DAT"}));
        EXPECT_EQ(dir.read("DSTART.BAT"), stale);
    }
}

}  // namespace
}  // namespace kalt::e2e
