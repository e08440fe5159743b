// Clicks and pastes on a real terminal: the test side writes what a
// terminal sends for them (SGR mouse reports, bracketed pastes) into the
// pseudo-terminal, and reads the modes the program asked for back from the
// bytes it wrote.
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/launcher_support.h"

namespace kalt::e2e {
namespace {

// What a terminal in modes 1000 and 1006 sends for a press and release of
// `button` (0 the left one) on a cell, both 1-based.
std::string clickReport(int row, int col, int button = 0) {
    const std::string cell = std::to_string(button) + ";" + std::to_string(col) + ";" + std::to_string(row);
    return "\x1b[<" + cell + "M\x1b[<" + cell + "m";
}

// What a terminal in mode 2004 sends for a paste.
std::string pasteOf(std::string_view text) { return "\x1b[200~" + std::string(text) + "\x1b[201~"; }

// Cells from (row, col) that show `text`.
struct Span {
    int row, col;
    const char* text;
};

const std::vector<std::string_view> reportModes{"1000", "1006", "2004"};

// The program asked for mouse reports and bracketed pastes, and they are on.
void expectReportsOn(const PtySession& s) {
    for (std::string_view mode : reportModes) EXPECT_EQ(lastPrivateMode(s.output(), mode), 'h') << "mode " << mode;
}

// Nothing is left to act on what was sent, and the menu still stands.
void expectMenuStill(PtySession& s) {
    ASSERT_TRUE(s.waitInputTaken());
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(connectMenu().shownBy(s, ColorForm::ansi16)) << s.screenDump();
}

TEST(MouseE2e, AClickOnEachChoiceOpensItsScreenAndEscGivesTheModesBack) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    expectReportsOn(s);
    struct Choice {
        int row, col;
        const char* headline;
    };
    // Each choice on a cell of its own text: first, middle and last.
    for (const Choice& c : {Choice{7, 20, "NETWORK SETUP:"}, Choice{8, 27, "MODEM SETUP:"},
                            Choice{9, 38, "NULL-MODEM SETUP:"}, Choice{10, 41, "SINGLE PLAYER SETUP:"}}) {
        SCOPED_TRACE(c.headline);
        s.send(clickReport(c.row, c.col));
        ASSERT_TRUE(waitForSpan(s, 5, 20, c.headline, dos::yellow, dos::blue)) << s.screenDump();
        s.send("\x1b");
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
    }
    expectQuitFromMenu(s);
    for (std::string_view mode : reportModes) EXPECT_EQ(lastPrivateMode(s.output(), mode), 'l') << "mode " << mode;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
}

TEST(MouseE2e, OtherButtonsTheWheelAndClicksBesideTheChoicesDoNothing) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send(clickReport(10, 25, 1) + clickReport(10, 25, 2) + "\x1b[<64;25;10M\x1b[<65;25;10M" +  // middle, right, wheel
           "\x1b[<32;25;10M\x1b[<35;26;10M" +  // drag and movement
           clickReport(10, 19) + clickReport(10, 42) + clickReport(1, 30) + clickReport(25, 1) +  // beside
           "\x1b[<0;25;10m");  // a release alone
    expectMenuStill(s);
    s.send(clickReport(10, 25));
    ASSERT_TRUE(waitForSpan(s, 5, 20, "SINGLE PLAYER SETUP:", dos::yellow, dos::blue));
    s.send("\x1b");
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    expectQuitFromMenu(s);
}

TEST(MouseE2e, AClickOnAFieldStepsItAndAClickOnReturnLaunches) {
    struct Case {
        const char* menuKey;
        const char* headline;
        int fieldRow, fieldCol;  // a cell of the label or its value
        Span shown;  // after the click, white on blue
        int startRow;  // RETURN to Start the Game
        const char* script;
    };
    const Case cases[] = {
        {"4",
         "SINGLE PLAYER SETUP:",
         12,
         45,
         {12, 31, "Ultra-Violence !    "},
         16,
         "doom.exe -devparm -warp 1 1 -skill 4\r\n"},
        {"1",
         "NETWORK SETUP:",
         7,
         20,
         {7, 43, " 3 "},
         22,
         "ipxsetup.exe -devparm -nodes3 -port 0 -skill 3 -warp 1 1\r\n"},
        {"3", "NULL-MODEM SETUP:", 7, 32, {7, 29, " 3 "}, 20, "sersetup.exe -devparm -skill 3 -warp 1 1 -com3\r\n"},
        {"2",
         "MODEM SETUP:",
         22,
         24,
         {22, 30, "Nodebox BBS        "},
         23,
         "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial bbs.example.net:2323\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send(c.menuKey);
        ASSERT_TRUE(waitForSpan(s, 5, 20, c.headline, dos::yellow, dos::blue));
        s.send(clickReport(c.fieldRow, c.fieldCol));
        ASSERT_TRUE(waitForSpan(s, c.shown.row, c.shown.col, c.shown.text, dos::white, dos::blue)) << s.screenDump();
        s.send(clickReport(c.startRow, 44));  // one right of the text: nothing
        ASSERT_TRUE(s.waitInputTaken());
        ASSERT_TRUE(s.settle());
        EXPECT_TRUE(s.running());
        s.send(clickReport(c.startRow, 43));
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(0)) << st;
        EXPECT_EQ(dir.read("DSTART.BAT"), c.script);
        expectTerminalGivenBack(s);
    }
}

TEST(MouseE2e, WhileADialNumberIsTypedClicksDoNothing) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("2");
    ASSERT_TRUE(waitForSpan(s, 5, 20, "MODEM SETUP:", dos::yellow, dos::blue));
    s.send(clickReport(21, 22));  // (9) Dial: the line editor
    ASSERT_TRUE(s.waitFor([](const PtySession& p) {
        return p.cursorVisible() && p.cursor() == CursorPos{21, 30};
    })) << s.screenDump();
    s.send("55");
    ASSERT_TRUE(waitForSpan(s, 21, 30, "55", dos::white, dos::blue));
    s.send(clickReport(7, 22) + clickReport(23, 25) + clickReport(21, 22) + "1");  // (1) COM, RETURN, (9) Dial
    ASSERT_TRUE(waitForSpan(s, 21, 30, "551 ", dos::white, dos::blue)) << s.screenDump();
    EXPECT_TRUE(spanShown(s, 7, 29, " 2 ", dos::white, dos::blue));
    EXPECT_TRUE(s.cursorVisible());
    s.send("\r");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return !p.cursorVisible(); }));
    s.send("\r");
    EXPECT_TRUE(s.waitExit().exitedWith(0));
    EXPECT_EQ(dir.read("DSTART.BAT"), "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 551\r\n");
}

TEST(MouseE2e, APasteIntoTheDialLineIsTypedUpToItsFirstLineEnd) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("2");
    ASSERT_TRUE(waitForSpan(s, 5, 20, "MODEM SETUP:", dos::yellow, dos::blue));
    s.send("9");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return p.cursorVisible() && p.cursor() == CursorPos{21, 30}; }));
    // Two lines, as copied from a note: the second neither ends the line
    // nor reaches the screen as keys (its RETURN would launch).
    s.send(pasteOf("host.example:23\r\n555-1234 (office)\r\n"));
    ASSERT_TRUE(waitForSpan(s, 21, 30, "host.example:23", dos::white, dos::blue)) << s.screenDump();
    ASSERT_TRUE(s.waitInputTaken());
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(s.running());
    EXPECT_TRUE(s.cursorVisible()) << "the line must still be open";
    EXPECT_EQ(s.cursor(), (CursorPos{21, 45}));
    EXPECT_TRUE(spanShown(s, 21, 45, "    ", dos::white, dos::blue)) << s.screenDump();
    EXPECT_FALSE(dir.exists("DSTART.BAT"));
    s.send("\r");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return !p.cursorVisible(); }));
    s.send("\r");
    EXPECT_TRUE(s.waitExit().exitedWith(0));
    EXPECT_EQ(dir.read("DSTART.BAT"), "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial host.example:23\r\n");
}

TEST(MouseE2e, APasteOnTheMenuOrASetupScreenIsDropped) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send(pasteOf("4\r\n") + pasteOf("\x1b"));
    expectMenuStill(s);
    s.send("4");
    ASSERT_TRUE(waitForSpan(s, 12, 31, "Hurt me plenty      ", dos::white, dos::blue));
    s.send(pasteOf("4\r\n"));
    ASSERT_TRUE(s.waitInputTaken());
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(spanShown(s, 12, 31, "Hurt me plenty      ", dos::white, dos::blue)) << s.screenDump();
    EXPECT_FALSE(dir.exists("DSTART.BAT"));
    s.send("\x1b");
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    expectQuitFromMenu(s);
}

TEST(MouseE2e, TheModesAreGivenBackOnAFatalErrorAndOnSigterm) {
    for (const bool fatal : {true, false}) {
        SCOPED_TRACE(fatal ? "a fatal error at launch" : "SIGTERM");
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        expectReportsOn(s);
        if (fatal) {
            dir.makeDir("DSTART.BAT");
            s.send("4");
            ASSERT_TRUE(waitForSpan(s, 5, 20, "SINGLE PLAYER SETUP:", dos::yellow, dos::blue));
            s.send(clickReport(16, 30));
            const ExitStatus st = s.waitExit();
            EXPECT_TRUE(st.exitedWith(1)) << st;
            EXPECT_TRUE(spanShown(s, 16, 1, "Error 75 at pgm-ctr: 9")) << s.screenDump();
        } else {
            s.sendSignal(SIGTERM);
            const ExitStatus st = s.waitExit();
            EXPECT_TRUE(st.killedBy(SIGTERM)) << st;
        }
        expectTerminalGivenBack(s);
        for (std::string_view mode : reportModes) EXPECT_EQ(lastPrivateMode(s.output(), mode), 'l') << "mode " << mode;
    }
}

TEST(MouseE2e, CtrlZGivesTheModesBackAndFgTakesThemAgain) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(
        dir, {.under = {"sh", "-mc", "\"$0\"; echo \"STOPPED $?\"; read x; fg >/dev/null; echo \"DONE $?\""}});
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    expectReportsOn(s);
    s.send("\x1a");
    ASSERT_TRUE(s.waitForText("STOPPED 148")) << s.screenDump();
    for (std::string_view mode : reportModes) EXPECT_EQ(lastPrivateMode(s.output(), mode), 'l') << "mode " << mode;
    s.send("\r");
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    expectReportsOn(s);
    s.send(clickReport(10, 30));
    ASSERT_TRUE(waitForSpan(s, 5, 20, "SINGLE PLAYER SETUP:", dos::yellow, dos::blue));
    s.send("\x1b");
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("\x1b");
    ASSERT_TRUE(s.waitForText("DONE 0")) << s.screenDump();
    EXPECT_TRUE(s.waitExit().exitedWith(0));
    expectTerminalGivenBack(s);
    for (std::string_view mode : reportModes) EXPECT_EQ(lastPrivateMode(s.output(), mode), 'l') << "mode " << mode;
}

TEST(MouseE2e, NoMouseLeavesTheTerminalsMouseAloneAndKeepsPastes) {
    GameDir config;  // XDG_CONFIG_HOME
    config.makeDir("kaltstartbord");
    config.write("kaltstartbord/config", "mouse = No\n");
    const Start starts[] = {{.arguments = {"--no-mouse"}}, {.under = {"env", "XDG_CONFIG_HOME=" + config.path()}}};
    for (const Start& start : starts) {
        SCOPED_TRACE(start.arguments.empty() ? "mouse = no" : "--no-mouse");
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir, start);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        EXPECT_EQ(lastPrivateMode(s.output(), "2004"), 'h');
        // A report that someone else asked the terminal for is no click either.
        s.send(clickReport(10, 30));
        expectMenuStill(s);
        s.send("4");
        ASSERT_TRUE(waitForSpan(s, 5, 20, "SINGLE PLAYER SETUP:", dos::yellow, dos::blue));
        s.send("\x1b");
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        expectQuitFromMenu(s);
        EXPECT_EQ(s.output().find("\x1b[?1000"), std::string::npos);
        EXPECT_EQ(s.output().find("\x1b[?1006"), std::string::npos);
        EXPECT_EQ(lastPrivateMode(s.output(), "2004"), 'l');
    }
}

}  // namespace
}  // namespace kalt::e2e
