// The four setup screens as a player uses them on a real terminal: open
// one from the menu, change a field, RETURN, and find the start command in
// DSTART.BAT; ESC back to the menu; the modem screen's frame and its line
// editor; the Dial field showing what will be dialled; a dial number that
// could not pass a batch file safely, or none at all, refused.
#include <string>
#include <vector>

#include "e2e/launcher_support.h"

namespace kalt::e2e {
namespace {

struct Span {
    int row, col;
    const char* text;
};

// Runs the launcher through a shell that writes AFTER once it has ended,
// where the cursor was left and in the colours it was left in.
const Start thenAfter{.under = {"sh", "-c", "\"$0\"; st=$?; printf AFTER; exit $st"}};

bool cursorShownAt(const PtySession& s, int row, int col) {
    return s.cursorVisible() && s.cursor() == CursorPos{row, col};
}

TEST(ScreensE2e, EachScreenLaunchesWithTheChangedFieldInDstartBat) {
    struct Case {
        const char* menuKey;
        const char* headline;
        const char* keys;
        std::vector<Span> shown;  // after the keys, in white on blue
        const char* script;
        int cursorRow;  // the row below the picture
    };
    const Case cases[] = {
        {"4",
         "SINGLE PLAYER SETUP:",
         "224",
         {{9, 33, " 3 "}, {12, 31, "Ultra-Violence !    "}},
         "doom.exe -devparm -warp 3 1 -skill 4\r\n",
         17},
        {"1",
         "NETWORK SETUP:",
         "18",
         {{7, 43, " 3 "}, {20, 32, " 1 "}},
         "ipxsetup.exe -devparm -nodes3 -port 1 -skill 3 -warp 1 1\r\n",
         23},
        {"3", "NULL-MODEM SETUP:", "1", {{7, 29, " 3 "}}, "sersetup.exe -devparm -skill 3 -warp 1 1 -com3\r\n", 21},
        {"2",
         "MODEM SETUP:",
         "",
         {{21, 30, "555-0199"}, {22, 30, "Ada Quist          "}},
         "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555-0199\r\n",
         24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir, thenAfter);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send(c.menuKey);
        ASSERT_TRUE(waitForSpan(s, 5, 20, c.headline, dos::yellow, dos::blue));
        s.send(c.keys);
        for (const Span& span : c.shown) {
            ASSERT_TRUE(waitForSpan(s, span.row, span.col, span.text, dos::white, dos::blue));
        }
        EXPECT_FALSE(dir.exists("DSTART.BAT"));

        s.send("\r");
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(0)) << st;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"DSTART.BAT", "PNUMBERS.DAT"}));
        EXPECT_EQ(dir.read("DSTART.BAT"), c.script);
        // The screen stays as it stood; what runs next writes on the row
        // below it in the terminal's own colours.
        EXPECT_TRUE(spanShown(s, 5, 20, c.headline, dos::yellow, dos::blue));
        EXPECT_EQ(s.textAt(c.cursorRow, 1, 5), "AFTER") << s.screenDump();
        for (int col = 1; col <= 5; ++col) {
            EXPECT_EQ(s.cellFg(c.cursorRow, col), Color::defaultColor()) << col;
            EXPECT_EQ(s.cellBg(c.cursorRow, col), Color::defaultColor()) << col;
        }
        expectTerminalGivenBack(s);
    }
}

TEST(ScreensE2e, EscapeOnEveryScreenBringsBackTheMenu) {
    struct Case {
        const char* menuKey;
        const char* headline;
        const char* key;
        Span changed;  // in white on blue
    };
    const Case cases[] = {
        {"1", "NETWORK SETUP:", "1", {7, 43, " 3 "}},
        {"2", "MODEM SETUP:", "a", {22, 30, "Nodebox BBS        "}},
        {"3", "NULL-MODEM SETUP:", "3", {11, 36, "*"}},
        {"4", "SINGLE PLAYER SETUP:", "5", {14, 36, "*"}},
    };
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline);
        s.send(c.menuKey);
        ASSERT_TRUE(waitForSpan(s, 5, 20, c.headline, dos::yellow, dos::blue));
        s.send(c.key);
        ASSERT_TRUE(waitForSpan(s, c.changed.row, c.changed.col, c.changed.text, dos::white, dos::blue));
        s.send("\x1b");
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        EXPECT_FALSE(s.cursorVisible());
    }
    expectQuitFromMenu(s);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
}

TEST(ScreensE2e, TheModemFrameStandsOnRowsFourToTwentyThreeUnderTheBanner) {
    for (ColorForm form : bothColorForms) {
        SCOPED_TRACE(colorFormName(form));
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir, {.form = form});
        ASSERT_TRUE(waitForScreen(s, connectMenu(), form));
        s.send("2");
        ASSERT_TRUE(waitForScreen(s, modemScreen(), form));
        // The screen's own scroll happens in the program, never in the terminal.
        EXPECT_EQ(s.scrolledLines(), 0);
        s.send("\x1b");
        ASSERT_TRUE(waitForScreen(s, connectMenu(), form));
        expectQuitFromMenu(s);
    }
}

TEST(ScreensE2e, ATypedDialNumberIsLaunched) {
    struct Case {
        const char* typed;
        const char* script;
    };
    const Case cases[] = {
        {"555-0100,ignored", "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555-0100\r\n"},
        // Quotes keep the blank; a % reaches the game through the batch file.
        {"  \"555 %1\"", "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555 %%1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir);
        ASSERT_TRUE(openFromMenu(s, "2", modemScreen()));
        EXPECT_FALSE(s.cursorVisible());

        s.send("9");
        ASSERT_TRUE(s.waitFor([](const PtySession& p) { return cursorShownAt(p, 21, 30); })) << s.screenDump();
        const std::string blanks(19, ' ');
        EXPECT_TRUE(spanShown(s, 21, 30, blanks, PtySession::anyColor, dos::blue));
        EXPECT_TRUE(spanShown(s, 22, 30, blanks, PtySession::anyColor, dos::blue));

        const std::string typed = c.typed;
        s.send(typed);
        ASSERT_TRUE(waitForSpan(s, 21, 30, typed, dos::white, dos::blue));
        const int end = 30 + static_cast<int>(typed.size());
        ASSERT_TRUE(s.waitFor([end](const PtySession& p) { return cursorShownAt(p, 21, end); })) << s.screenDump();

        s.send("\r");  // ends the line
        ASSERT_TRUE(s.waitFor([](const PtySession& p) { return !p.cursorVisible(); }));
        EXPECT_FALSE(dir.exists("DSTART.BAT"));
        s.send("\r");  // launches
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(0)) << st;
        EXPECT_EQ(dir.read("DSTART.BAT"), c.script);
        EXPECT_TRUE(spanShown(s, 21, 30, typed, dos::white, dos::blue));
        expectTerminalGivenBack(s);
    }
}

TEST(ScreensE2e, AnUnsafeDialNumberIsRefusedOnRowTwentyFour) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(openFromMenu(s, "2", modemScreen()));
    s.send("9");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return cursorShownAt(p, 21, 30); })) << s.screenDump();
    s.send("555>X");
    ASSERT_TRUE(waitForSpan(s, 21, 30, "555>X", dos::white, dos::blue));
    s.send("\r");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return !p.cursorVisible(); }));

    s.send("\r");
    ASSERT_TRUE(waitForSpan(s, 24, 17, "The dial number may not hold <, >, |, &, ^ or control characters", dos::white,
                            dos::red));
    EXPECT_FALSE(dir.exists("DSTART.BAT"));
    EXPECT_TRUE(s.running());
    EXPECT_TRUE(spanShown(s, 5, 20, "MODEM SETUP:", dos::yellow, dos::blue));

    // The screen keeps working; the next key it acts on takes the message away.
    s.send("1");
    ExpectedScreen want = modemScreen();
    want.glyphs(7, 29, " 3 ", dos::white, dos::blue);
    // Row 24 blank again; the redraw leaves the typed number, the one RETURN
    // would dial, in the Dial field and the Name field blank.
    want.glyphs(21, 30, "555>X" + std::string(14, ' '), dos::white, dos::blue);
    want.glyphs(22, 30, std::string(19, ' '), dos::white, dos::blue);
    ASSERT_TRUE(waitForScreen(s, want));

    s.send("\x1b");
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    expectQuitFromMenu(s);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
}

// Typing 9 with the phone book on the screen, then a key that redraws: the
// Dial field keeps what will be dialled, the typed number, and DSTART.BAT
// dials just that.
TEST(ScreensE2e, TheDialFieldShowsWhatWillBeDialled) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(openFromMenu(s, "2", modemScreen()));
    s.send("9");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return cursorShownAt(p, 21, 30); })) << s.screenDump();
    s.send("777\r");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return !p.cursorVisible(); }));
    s.send("1");
    ExpectedScreen want = modemScreen();
    want.glyphs(7, 29, " 3 ", dos::white, dos::blue);
    want.glyphs(21, 30, "777" + std::string(16, ' '), dos::white, dos::blue);
    want.glyphs(22, 30, std::string(19, ' '), dos::white, dos::blue);
    ASSERT_TRUE(waitForScreen(s, want));
    s.send("\r");
    EXPECT_TRUE(s.waitExit().exitedWith(0));
    EXPECT_EQ(dir.read("DSTART.BAT"), "sersetup.exe -devparm -skill 3 -warp 1 1 -com3 -dial 777\r\n");
}

// RETURN with nothing to dial writes nothing and says so on row 24; the
// next key the screen acts on clears the row, and a number then launches.
TEST(ScreensE2e, NothingToDialIsRefusedOnRowTwentyFour) {
    const std::string refusal = "No number to dial: type one with 9 or pick one with A";
    struct Case {
        const char* name;
        std::string book;
        const char* keys;  // up to the refused RETURN
        const char* typed;  // after 9, once refused
        std::string script;
    } cases[] = {
        {"an empty line typed", std::string(phoneBook), "9\r\r", "555-0100",
         "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555-0100\r\n"},
        {"a phone book entry without a number", "Ada Quist\r\n" + std::string(phoneBook), "\r", "555-0111",
         "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555-0111\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        dir.write("PNUMBERS.DAT", c.book);
        PtySession s = startLauncher(dir);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        s.send("2");
        ASSERT_TRUE(s.waitForText("MODEM SETUP:"));
        s.send(c.keys);
        ASSERT_TRUE(waitForSpan(s, 24, 20, refusal, dos::white, dos::red));
        EXPECT_TRUE(spanShown(s, 24, 20 + static_cast<int>(refusal.size()), std::string(61 - refusal.size(), ' ')));
        EXPECT_FALSE(dir.exists("DSTART.BAT"));
        EXPECT_TRUE(s.running());

        s.send("9");
        ASSERT_TRUE(waitForSpan(s, 24, 1, std::string(80, ' '), PtySession::anyColor, dos::black));
        ASSERT_TRUE(s.waitFor([](const PtySession& p) { return cursorShownAt(p, 21, 30); })) << s.screenDump();
        s.send(std::string(c.typed) + "\r");
        ASSERT_TRUE(s.waitFor([](const PtySession& p) { return !p.cursorVisible(); }));
        s.send("\r");
        EXPECT_TRUE(s.waitExit().exitedWith(0));
        EXPECT_EQ(dir.read("DSTART.BAT"), c.script);
    }
}

// After the program what runs next (here the shell's AFTER) starts at
// column 1 of the row below the picture, on a row of its own, and the
// picture stands whole above it: after a launch and after ESC alike.
TEST(ScreensE2e, WhatRunsNextStartsBelowThePicture) {
    struct Case {
        const char* name;
        const char* menuKey;  // "" stays on the menu
        ExpectedScreen picture;
        int lastRow;  // of the picture
        const char* script;  // DSTART.BAT, or nullptr for none
    };
    const Case cases[] = {
        {"modem launch", "2", modemScreen(), 23, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555-0199\r\n"},
        {"single-player launch", "4", singlePlayerScreen(), 16, "doom.exe -devparm -warp 1 1 -skill 3\r\n"},
        {"ESC on the menu", "", connectMenu(), 11, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        PtySession s = startLauncher(dir, thenAfter);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        if (*c.menuKey != '\0') {
            s.send(c.menuKey);
            ASSERT_TRUE(waitForScreen(s, c.picture));
        }
        s.send(c.script != nullptr ? "\r" : "\x1b");
        EXPECT_TRUE(s.waitExit().exitedWith(0));
        if (c.script != nullptr) {
            EXPECT_EQ(dir.read("DSTART.BAT"), c.script);
        }
        EXPECT_TRUE(c.picture.shownBy(s, ColorForm::ansi16, c.lastRow)) << s.screenDump();
        EXPECT_EQ(s.rowText(c.lastRow + 1), "AFTER" + std::string(75, ' ')) << s.screenDump();
        EXPECT_EQ(s.cursor(), (CursorPos{c.lastRow + 1, 6}));
        EXPECT_EQ(s.scrolledLines(), 0);
    }
}

// A fatal error on a screen (DSTART.BAT a directory at launch): the report
// stands alone on its row, below the picture's rows above it, and what
// follows (the explanation, then the shell) comes on the rows below it.
TEST(ScreensE2e, AReportOnTheScreenHoldsItsRowAlone) {
    const std::string report = "Error 75 at pgm-ctr: 9";
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    dir.makeDir("DSTART.BAT");
    PtySession s = startLauncher(dir, thenAfter);
    ASSERT_TRUE(openFromMenu(s, "4", singlePlayerScreen()));
    s.send("\r");
    EXPECT_TRUE(s.waitExit().exitedWith(1));
    // The cursor stood on row 15, below the last value: the report's end of
    // line puts it on row 16, the frame's last row.
    EXPECT_EQ(s.rowText(16), report + std::string(80 - report.size(), ' ')) << s.screenDump();
    EXPECT_TRUE(singlePlayerScreen().shownBy(s, ColorForm::ansi16, 15)) << s.screenDump();
    EXPECT_EQ(s.rowText(17).rfind("kaltstartbord: cannot create DSTART.BAT: ", 0), 0U) << s.screenDump();
    EXPECT_NE(s.screenDump().find("AFTER"), std::string::npos) << s.screenDump();
}

// A phone book number longer than the Dial field runs over its bracket and
// the frame; the next entry shown leaves no tail of it: the screen is drawn
// again whole, and shows just what RETURN dials.
TEST(ScreensE2e, TheDialFieldShowsOnlyTheCurrentEntry) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(openFromMenu(s, "2", modemScreen()));
    s.send("a");
    ASSERT_TRUE(waitForSpan(s, 21, 30, "bbs.example.net:2323", dos::white, dos::blue));  // 20: over the bracket
    ASSERT_TRUE(waitForSpan(s, 22, 30, "Nodebox BBS        ", dos::white, dos::blue));
    s.send("a");
    ExpectedScreen want = modemScreen();
    want.glyphs(21, 30, "555-0187" + std::string(11, ' '), dos::white, dos::blue);
    want.glyphs(22, 30, "Greta Sandoval     ", dos::white, dos::blue);
    ASSERT_TRUE(waitForScreen(s, want));
    s.send("\r");
    EXPECT_TRUE(s.waitExit().exitedWith(0));
    EXPECT_EQ(dir.read("DSTART.BAT"), "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555-0187\r\n");
}

// In the line editor a key without a printable character (cursor and page
// keys, Delete, Insert, function keys, Tab, Ctrl-letters, Ctrl-@) types
// nothing: the cursor stays, the field shows what was typed, and RETURN
// dials just that.
TEST(ScreensE2e, TheLineEditorTakesPrintableCharactersOnly) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(openFromMenu(s, "2", modemScreen()));
    s.send("9");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return cursorShownAt(p, 21, 30); })) << s.screenDump();
    s.send("55");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return cursorShownAt(p, 21, 32); })) << s.screenDump();
    const std::string inert[] = {
        "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[H", "\x1b[F", "\x1b[3~", "\x1b[2~", "\x1b[5~", "\x1b[6~", "\x1bOP",
        "\x1b[15~", "\x1b[24~", "\x1b[Z", "\t", "\x01", "\x07", "\x0b", "\x0c", std::string(1, '\0'), "\x1e",
    };
    for (const std::string& key : inert) {
        s.send(key);
        ASSERT_TRUE(s.waitInputTaken());
    }
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(cursorShownAt(s, 21, 32)) << s.cursor();
    EXPECT_TRUE(spanShown(s, 21, 30, "55" + std::string(17, ' '), dos::white, dos::blue)) << s.screenDump();
    EXPECT_EQ(s.bells(), 0);
    s.send("7\r");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return !p.cursorVisible(); }));
    EXPECT_TRUE(spanShown(s, 21, 30, "557" + std::string(16, ' '), dos::white, dos::blue)) << s.screenDump();
    s.send("\r");
    EXPECT_TRUE(s.waitExit().exitedWith(0));
    EXPECT_EQ(dir.read("DSTART.BAT"), "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 557\r\n");
}

}  // namespace
}  // namespace kalt::e2e
