// The game directory as the launcher meets it on a real terminal: a broken
// or missing phone book reported without touching the screen, a stale
// DSTART.BAT removed, names in lower case, and save descriptions whose
// bytes are shown as glyphs and never reach the terminal raw.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/launcher_support.h"

namespace kalt::e2e {
namespace {

TEST(FilesE2e, APhoneBookFailureIsReportedBelowWhatTheTerminalShowedBefore) {
    std::string twentyOne;
    for (int i = 1; i <= 21; ++i) twentyOne += "Entry " + std::to_string(i) + "\r\n";
    struct Case {
        const char* name;
        const char* fileName;  // nullptr: no phone book at all
        std::string content;
        const char* report;
    };
    const Case cases[] = {
        {"missing", nullptr, "", "Error 53 at pgm-ctr: 6"},
        {"empty", "PNUMBERS.DAT", "", "Error 62 at pgm-ctr: 7"},
        {"21 entries", "pnumbers.dat", twentyOne, "Error 9 at pgm-ctr: 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        if (c.fileName != nullptr) dir.write(c.fileName, c.content);
        dir.write("DSTART.BAT", "doom.exe -devparm -warp 1 1 -skill 3\r\n");
        PtySession s = startLauncher(dir, {.under = {"sh", "-c", "echo BEFORE; exec \"$0\""}});
        const ExitStatus st = s.waitExit();
        EXPECT_TRUE(st.exitedWith(1)) << st;
        EXPECT_EQ(s.rowText(1).substr(0, 7), "BEFORE ") << s.screenDump();
        EXPECT_TRUE(s.waitForText(c.report)) << s.screenDump();
        // Plain lines only: nothing cleared, no colours, no cursor games.
        EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << s.output();
        EXPECT_TRUE(sameTerminalModes(s.initialTermios(), s.slaveTermios()));
        std::vector<std::string> left;
        if (c.fileName != nullptr) left.push_back(c.fileName);
        EXPECT_EQ(dir.list(), left) << "the stale DSTART.BAT must be gone, no new one written";
    }
}

TEST(FilesE2e, ALaunchThatCannotWriteDstartBatIsReportedOnTheScreen) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    dir.makeDir("DSTART.BAT");  // left alone at start-up, refused at launch
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(openFromMenu(s, "4", singlePlayerScreen()));
    s.send("\r");
    const ExitStatus st = s.waitExit();
    EXPECT_TRUE(st.exitedWith(1)) << st;
    // The values end with the line end after row 14; the report's own line
    // end puts it on row 16, in grey on black, over the frame's last row; the
    // rest of the screen stays as it was.
    EXPECT_TRUE(spanShown(s, 16, 1, "Error 75 at pgm-ctr: 9", dos::grey, dos::black)) << s.screenDump();
    EXPECT_TRUE(spanShown(s, 5, 20, "SINGLE PLAYER SETUP:", dos::yellow, dos::blue)) << s.screenDump();
    expectTerminalGivenBack(s);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"DSTART.BAT", "PNUMBERS.DAT"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.pathOf("DSTART.BAT")));
}

TEST(FilesE2e, AStaleDstartBatIsGoneBeforeTheMenuAndAfterEscape) {
    for (const char* stale : {"DSTART.BAT", "dstart.bat"}) {
        SCOPED_TRACE(stale);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        dir.write(stale, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2\r\n");
        PtySession s = startLauncher(dir);
        ASSERT_TRUE(waitForScreen(s, connectMenu()));
        EXPECT_FALSE(dir.exists(stale));
        expectQuitFromMenu(s);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
    }
}

TEST(FilesE2e, ALowerCasePhoneBookIsRead) {
    GameDir dir;
    dir.write("pnumbers.dat", phoneBook);
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(openFromMenu(s, "2", modemScreen()));
    s.send("\x1b");
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    expectQuitFromMenu(s);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"pnumbers.dat"});
}

TEST(FilesE2e, SaveDescriptionBytesShowAsGlyphsAndNeverDriveTheTerminal) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    // Slot 1: an ESC sequence that would clear the screen, other control
    // bytes that show as glyphs, an 8-bit CSI, then 0xFF and zero padding;
    // past byte 23 more that must never be read.
    const std::string slot1 =
        std::string("AB\x1b[2JCD\x01\x08\x1a\x7f\x9b\xff", 14) + std::string(9, '\0') + "\x1b[2J\x1b]0;title\x07";
    dir.write("DOOMSAV1.DSG", slot1);
    dir.write("DOOMSAV2.DSG", "E1M1 quick");  // 10 bytes: the field's tail stays
    PtySession s = startLauncher(dir);
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    s.send("4");
    ExpectedScreen want = singlePlayerScreen();
    ASSERT_TRUE(waitForScreen(s, want));

    s.send("1");
    want.glyphs(7, 35, "AB\u2190[2JCD\u263A\u25D8\u2192\u2302\u00A2          ", dos::white, dos::blue);
    ASSERT_TRUE(waitForScreen(s, want));
    s.send("1");
    want.glyphs(7, 35, "E1M1 quick", dos::white, dos::blue);
    ASSERT_TRUE(waitForScreen(s, want));

    EXPECT_EQ(s.output().find("\x1b[2JCD"), std::string::npos);
    EXPECT_EQ(s.output().find("title"), std::string::npos);
    EXPECT_EQ(s.bells(), 0);
    EXPECT_EQ(s.scrolledLines(), 0);
    s.send("\x1b");
    ASSERT_TRUE(waitForScreen(s, connectMenu()));
    expectQuitFromMenu(s);
}

}  // namespace
}  // namespace kalt::e2e
