// The Windows program end to end, under wine: kaltstartbord.exe in an 80x25
// pseudo-terminal (wine's console draws the console's cells on it), keys
// typed, the screen read back through libvterm cell by cell with its
// colours, as the Unix end-to-end tests read the Unix program.
//
// Every run starts wine, which costs well under a second once its prefix
// is made (the wine_prefix fixture makes it once for all of them), so the
// runs here are few and each covers a whole path.
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/message_lines.h"
#include "e2e/launcher_support.h"
#include "support/ports.h"

namespace kalt::e2e {
namespace {

// Upper bound for wine to start the program and draw the first screen.
constexpr int wineStartMs = 30000;

// What a console program gives back when Ctrl-C ends it: the low byte of
// STATUS_CONTROL_C_EXIT (0xC000013A), as wine reports it to Unix.
constexpr int controlCExit = 0x3A;

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A Windows program under wine in the directory `workDir`, on a terminal
// of that size: `command` (the program's file and its arguments), with the
// changes `env` to its environment.
PtySession startWindowsProgram(const std::string& workDir, int rows, int cols, const std::vector<std::string>& command,
                               const Environment& env) {
    PtyOptions o = kaltOptions(workDir, rows, cols);
    o.argv = {"wine"};
    o.argv.insert(o.argv.end(), command.begin(), command.end());
    o.env = env;
    o.env.emplace_back("WINEPREFIX", KALT_WINE_PREFIX);
    o.env.emplace_back("WINEDEBUG", "-all");
    o.env.emplace_back("WINEDLLOVERRIDES", "mscoree,mshtml=");
    return PtySession(o);
}

// The Windows program under wine in the directory `workDir`, on a terminal
// of that size, with `arguments` and the changes `env` to its environment.
PtySession startUnderWineIn(const std::string& workDir, int rows = 25, int cols = 80,
                            const std::vector<std::string>& arguments = {}, const Environment& env = {}) {
    std::vector<std::string> command{KALT_WINDOWS_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return startWindowsProgram(workDir, rows, cols, command, env);
}

PtySession startUnderWine(const GameDir& dir, int rows = 25, int cols = 80,
                          const std::vector<std::string>& arguments = {}, const Environment& env = {}) {
    return startUnderWineIn(dir.path(), rows, cols, arguments, env);
}

// wine's console sets the terminal up for single keys (no echo, no line
// editing) in a process of its own, beside the program; until then a key
// typed is echoed by the terminal itself, where wine's console does not
// see it, and what it draws next lands beside it.
bool takesSingleKeys(const PtySession& s) {
    const termios modes = s.slaveTermios();
    return (modes.c_lflag & (ECHO | ICANON)) == 0;
}

// A Unix path as the Windows program sees it under wine (drive Z: is /),
// and back (drive C: is in the wine prefix).
std::string windowsPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}
std::string unixPath(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.rfind("Z:", 0) == 0) return path.substr(2);
    if (path.rfind("C:", 0) == 0 || path.rfind("c:", 0) == 0)
        return std::string(KALT_WINE_PREFIX) + "/drive_c" + path.substr(2);
    return path;
}

// The whole screen's text, row after row: a message wrapped at column 80
// reads on without a break.
std::string screenText(const PtySession& s) {
    std::string text;
    for (int row = 1; row <= s.rows(); ++row) text += s.rowText(row);
    return text;
}

// The program's messages as the screen shows them, each as the one line
// it is: a row that starts with two blanks continues the row above it
// (wrapped at a blank, base/message_lines.h), a row the console filled to
// its last column goes on in the next one; rows end with a line feed.
std::string messageText(const PtySession& s) {
    std::string text;
    bool full = false;
    for (int row = 1; row <= s.rows(); ++row) {
        const std::string cells = s.rowText(row);
        const std::size_t end = cells.find_last_not_of(' ');
        const std::string shown = end == std::string::npos ? "" : cells.substr(0, end + 1);
        if (shown.rfind("  ", 0) == 0 && !text.empty() && text.back() != '\n') {
            text += " " + shown.substr(shown.find_first_not_of(' '));
        } else if (full) {
            text += shown;
        } else {
            if (!text.empty()) text += '\n';
            text += shown;
        }
        full = shown.size() >= cells.size() && !cells.empty();
    }
    return text;
}

// The menu drawn, and the terminal taking single keys: the first key may
// be typed.
::testing::AssertionResult waitForMenu(PtySession& s) {
    if (s.waitFor(
            [](const PtySession& p) {
                return takesSingleKeys(p) && static_cast<bool>(connectMenu().shownBy(p, ColorForm::ansi16));
            },
            wineStartMs))
        return ::testing::AssertionSuccess();
    if (!takesSingleKeys(s)) return ::testing::AssertionFailure() << "the terminal still echoes keys";
    return connectMenu().shownBy(s, ColorForm::ansi16) << "\n" << s.screenDump();
}

// The screen of the menu's choice `key` opened on a run that has just
// started.
::testing::AssertionResult openFromMenu(PtySession& s, const char* key, const ExpectedScreen& screen) {
    if (::testing::AssertionResult menu = waitForMenu(s); !menu) return menu;
    s.send(key);
    return waitForScreen(s, screen);
}

// The program's end under wine: its process is gone first; wine's console,
// a process of its own, gives the terminal's modes back after it. Waits
// for the modes to be as they were before the program started, checking
// each time the terminal has been quiet for a few milliseconds, up to a
// deadline.
::testing::AssertionResult terminalModesGivenBack(PtySession& s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wineStartMs);
    while (!sameTerminalModes(s.initialTermios(), s.slaveTermios()) && std::chrono::steady_clock::now() < deadline)
        s.settle(5, 5);
    return sameTerminalModes(s.initialTermios(), s.slaveTermios());
}

// The end of a run: the program gone with `code`, the pseudo-terminal's
// modes as before, the cursor shown at `row`, column 1.
void expectConsoleGivenBack(PtySession& s, int code, int row) {
    const ExitStatus st = s.waitExit(wineStartMs);
    EXPECT_TRUE(st.exitedWith(code)) << st;
    EXPECT_TRUE(terminalModesGivenBack(s));
    EXPECT_TRUE(s.cursorVisible());
    EXPECT_EQ(s.cursor(), (CursorPos{row, 1}));
}

TEST(WineE2e, DrawsTheMenuCellByCellAndEscEndsWithTheConsoleGivenBack) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    dir.write("dstart.bat", "old start command\r\n");  // any case is ours to remove
    PtySession s = startUnderWine(dir);
    ASSERT_TRUE(waitForMenu(s));
    EXPECT_FALSE(s.cursorVisible());
    EXPECT_EQ(s.scrolledLines(), 0);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});

    s.send("\x1b");
    expectConsoleGivenBack(s, 0, 12);
    EXPECT_TRUE(connectMenu().shownBy(s, ColorForm::ansi16)) << "the menu must stay on the screen";
    EXPECT_EQ(s.scrolledLines(), 0);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
}

// wine's console on a pseudo-terminal asks the terminal for no mouse
// reports (it would read one as Alt-[ and typed characters), so the mouse
// is the console clicker's (tests/windows/console_clicker.cpp): it starts
// the program in its own console, writes MOUSE_EVENT records into the
// console's input once the program reads the mouse's events, and records
// the console's input mode before, while and after the program runs.
//
// Records of the clicker: a press of `buttons` on a cell (1-based) and the
// release; a single record with event flags.
std::string clickRecords(int row, int col, unsigned buttons = 1) {
    const std::string cell = std::to_string(row) + ":" + std::to_string(col) + ":";
    return cell + std::to_string(buttons) + ":0," + cell + "0:0";
}
std::string eventRecord(int row, int col, unsigned buttons, unsigned flags) {
    return std::to_string(row) + ":" + std::to_string(col) + ":" + std::to_string(buttons) + ":" +
           std::to_string(flags);
}

// The console's input modes the clicker recorded, by name.
std::map<std::string, std::string> readModes(const std::string& record) {
    std::map<std::string, std::string> modes;
    std::istringstream in(record);
    for (std::string name, value; in >> name >> value;) modes[name] = value;
    return modes;
}

TEST(WineE2e, AClickOnTheMenuOpensItsScreenAndOtherMouseEventsDoNothing) {
    // Console input modes (wincon.h).
    constexpr unsigned long lineInput = 0x2, echoInput = 0x4, mouseInput = 0x10, quickEdit = 0x40, extendedFlags = 0x80;
    constexpr unsigned right = 2, wheelUp = 0x00780000, moved = 1, wheeled = 4;
    struct Case {
        const char* name;
        std::string records;
        bool launch;  // RETURN on the network screen; otherwise ESC there and on the menu
    };
    const Case cases[] = {
        {"a click on (1) Network Game, ESC twice", clickRecords(7, 20), false},
        // On the menu: the right button, the wheel, a drag onto a choice and
        // left clicks beside the choices, none of which may open a screen;
        // then (1), and on the network screen the same on its first field,
        // which would step it: the start command is the screen's first.
        {"other buttons, the wheel, movement and clicks beside, then RETURN",
         clickRecords(10, 25, right) + "," + eventRecord(10, 25, wheelUp, wheeled) + "," +
             eventRecord(10, 18, 0, moved) + "," + eventRecord(10, 18, 1, 0) + "," + eventRecord(10, 25, 1, moved) +
             "," + eventRecord(10, 25, 0, 0) + "," + clickRecords(10, 19) + "," + clickRecords(10, 42) + "," +
             clickRecords(1, 30) + "," + clickRecords(25, 1) + "," + clickRecords(7, 20) + "," +
             clickRecords(7, 20, right) + "," + eventRecord(7, 20, wheelUp, wheeled) + "," +
             eventRecord(7, 20, 0, moved) + "," + clickRecords(1, 30) + "," + clickRecords(25, 80),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        dir.write("PNUMBERS.DAT", phoneBook);
        const GameDir record;
        PtySession s = startWindowsProgram(dir.path(), 25, 80,
                                           {KALT_WINDOWS_CLICKER, windowsPath(record.pathOf("MODES.TXT")), c.records,
                                            windowsPath(KALT_WINDOWS_PROGRAM)},
                                           {});
        ASSERT_TRUE(waitForSpan(s, 5, 20, "NETWORK SETUP:", dos::yellow, dos::blue)) << s.screenDump();
        if (c.launch) {
            s.send("\r");
            const ExitStatus st = s.waitExit(wineStartMs);
            EXPECT_TRUE(st.exitedWith(0)) << st << "\n" << s.screenDump();
            EXPECT_TRUE(terminalModesGivenBack(s));
            EXPECT_EQ(dir.read("DSTART.BAT"), "ipxsetup.exe -devparm -nodes2 -port 0 -skill 3 -warp 1 1\r\n");
        } else {
            s.send("\x1b");
            ASSERT_TRUE(waitForMenu(s));
            s.send("\x1b");
            expectConsoleGivenBack(s, 0, 12);
            EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
        }

        // The console gave the program the mouse's events one at a time,
        // quick-edit off, and was given its mode back (wine's starts with
        // quick-edit on).
        const std::map<std::string, std::string> modes = readModes(record.read("MODES.TXT"));
        ASSERT_EQ(modes.size(), 3u) << record.read("MODES.TXT");
        ASSERT_NE(modes.at("running"), "none") << record.read("MODES.TXT");
        const unsigned long before = std::stoul(modes.at("before"), nullptr, 16);
        const unsigned long running = std::stoul(modes.at("running"), nullptr, 16);
        const unsigned long after = std::stoul(modes.at("after"), nullptr, 16);
        EXPECT_EQ(running & (mouseInput | quickEdit | lineInput | echoInput), mouseInput) << std::hex << running;
        EXPECT_EQ(after & ~extendedFlags, before & ~extendedFlags) << std::hex << before << " " << after;
        EXPECT_EQ(before & quickEdit, quickEdit) << "quick-edit was not on to be switched off: " << std::hex << before;
    }
}

TEST(WineE2e, TheSinglePlayerScreenAfterAFewKeysWritesDstartBatByteForByte) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startUnderWine(dir);
    ASSERT_TRUE(openFromMenu(s, "4", singlePlayerScreen()));
    s.send("224");
    ASSERT_TRUE(waitForSpan(s, 9, 33, " 3 ", dos::white, dos::blue));
    ASSERT_TRUE(waitForSpan(s, 12, 31, "Ultra-Violence !    ", dos::white, dos::blue));
    ASSERT_TRUE(waitForSpan(s, 10, 29, " 1 ", dos::white, dos::blue));
    s.send("\r");
    expectConsoleGivenBack(s, 0, 17);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"DSTART.BAT", "PNUMBERS.DAT"}));
    EXPECT_EQ(dir.read("DSTART.BAT"), "doom.exe -devparm -warp 3 1 -skill 4\r\n");
}

// The modem screen's line editor under the console's key events: typed
// characters, cursor left and Backspace taking one back each, the cursor
// shown while the line is edited. Also the screen that scrolls its frame.
TEST(WineE2e, TheModemScreensLineEditorTakesCursorLeftAndBackspace) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startUnderWine(dir);
    ASSERT_TRUE(openFromMenu(s, "2", modemScreen()));
    EXPECT_EQ(s.scrolledLines(), 0);
    s.send("9");
    ASSERT_TRUE(s.waitFor([](const PtySession& p) {
        return p.cursorVisible() && p.cursor() == CursorPos{21, 30};
    })) << s.screenDump();
    s.send("555-01234");
    ASSERT_TRUE(waitForSpan(s, 21, 30, "555-01234", dos::white, dos::blue));
    s.send("\x1b[D");  // cursor left, as the terminal sends it
    s.send("\x7f");  // Backspace
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return p.cursor() == CursorPos{21, 37}; })) << s.screenDump();
    EXPECT_TRUE(spanShown(s, 21, 30, "555-012  ", dos::white, dos::blue));
    s.send("\r");  // ends the line
    ASSERT_TRUE(s.waitFor([](const PtySession& p) { return !p.cursorVisible(); }));
    s.send("\r");  // launches
    const ExitStatus st = s.waitExit(wineStartMs);
    EXPECT_TRUE(st.exitedWith(0)) << st;
    EXPECT_EQ(dir.read("DSTART.BAT"), "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555-012\r\n");
    EXPECT_TRUE(terminalModesGivenBack(s));
}

TEST(WineE2e, CtrlCEndsWithoutAStartCommand) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    dir.write("DSTART.BAT", "old start command\r\n");
    PtySession s = startUnderWine(dir);
    ASSERT_TRUE(openFromMenu(s, "4", singlePlayerScreen()));
    s.send("\x03");
    expectConsoleGivenBack(s, controlCExit, 25);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
}

// Failures of the Windows file module end in the report with the DOS error
// numbers of the Unix program: one at start-up, one at launch. The
// explanation names the file by its Windows path, '\' throughout, and
// points to the README, not to a manual page.
TEST(WineE2e, FileFailuresEndInTheReportWithTheDosErrorNumbers) {
    struct Case {
        const char* name;
        std::function<void(const GameDir&)> atMenu;  // with the menu shown, then 4 and RETURN
        std::string phoneBookFile;  // empty: none
        std::string report;
        std::string explanation;  // '@' for the game directory's Windows path
    };
    const Case cases[] = {
        {"no phone book", nullptr, "", "Error 53 at pgm-ctr: 6",
         "kaltstartbord: cannot read the phone book: @\\PNUMBERS.DAT: No such file or directory (every game "
         "needs it; make one with copy doom12\\PNUMBERS.DAT \"@\\PNUMBERS.DAT\" in the folder of the zip; see "
         "\"The phone book\" in README.md)"},
        {"DSTART.BAT a directory at launch", [](const GameDir& d) { d.makeDir("DSTART.BAT"); }, "PNUMBERS.DAT",
         "Error 75 at pgm-ctr: 9",
         "kaltstartbord: cannot create DSTART.BAT: @\\DSTART.BAT: access to the path or file refused (it is a "
         "link or not a regular file, and is never written through; remove it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        if (!c.phoneBookFile.empty()) dir.write(c.phoneBookFile, phoneBook);
        PtySession s = startUnderWine(dir);
        if (c.atMenu) {
            ASSERT_TRUE(waitForMenu(s));
            c.atMenu(dir);
            s.send("4");
            ASSERT_TRUE(waitForScreen(s, singlePlayerScreen()));
            s.send("\r");
        }
        const ExitStatus st = s.waitExit(wineStartMs);
        EXPECT_TRUE(st.exitedWith(1)) << st;
        EXPECT_NE(s.screenDump().find(c.report), std::string::npos) << s.screenDump();
        std::string explanation = c.explanation;
        for (std::size_t at; (at = explanation.find('@')) != std::string::npos;)
            explanation.replace(at, 1, windowsPath(dir.path()));
        // On the console's rows: wrapped at blanks within its 80 columns
        // (or, where the console cannot tell its width, folded by it).
        std::string wrapped;
        for (std::string line : wrappedLines(explanation, messageWidth)) {
            line.resize(std::max<std::size_t>(line.size(), 80), ' ');
            wrapped += line;
        }
        const std::string shown = screenText(s);
        EXPECT_TRUE(shown.find(wrapped) != std::string::npos || shown.find(explanation) != std::string::npos)
            << s.screenDump();
        EXPECT_TRUE(terminalModesGivenBack(s));
        EXPECT_TRUE(s.cursorVisible());
    }
}

// wine's console takes its size from the terminal when it starts (later
// changes of the terminal's size do not reach it), so only the start in a
// small one is tested here: the notice, keys typed under it (the menu's "1"
// and the setup screen's RETURN would launch, ESC would end the program),
// and Ctrl-C, which still ends it with nothing written. wine's console
// takes the keys in at once, but the program may read them after the
// Ctrl-C, which it is told of first; so this run cannot show that the keys
// were dropped, only that nothing came of them before Ctrl-C.
TEST(WineE2e, ATooSmallConsoleShowsTheNoticeOfAUnixTerminalAndTakesNoKeys) {
    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    PtySession s = startUnderWine(dir, 20, 60);
    const std::string notice[] = {"Please make the terminal at least 80", "columns wide and 24 rows high; it has 60",
                                  "columns and 20 rows."};
    ASSERT_TRUE(s.waitFor([&](const PtySession& p) { return takesSingleKeys(p) && p.textAt(11, 21, 20) == notice[2]; },
                          wineStartMs))
        << s.screenDump();
    EXPECT_EQ(s.textAt(9, 13, 36), notice[0]);
    EXPECT_EQ(s.textAt(10, 11, 40), notice[1]);
    s.send("1\r\x1b");
    ASSERT_TRUE(s.waitInputTaken());
    s.send("\x03");
    const ExitStatus st = s.waitExit(wineStartMs);
    EXPECT_TRUE(st.exitedWith(controlCExit)) << st;
    EXPECT_TRUE(terminalModesGivenBack(s));
    EXPECT_TRUE(s.cursorVisible());
    EXPECT_EQ(dir.list(), std::vector<std::string>{"PNUMBERS.DAT"});
}

// --play with the emulator's stand-in: the game directory `dir` holds the
// phone book and DOOM.EXE; the run is started there with --play and
// `emulator` (a Unix path) and the changes `env`, and a single-player
// game launched (4 and RETURN).
PtySession playSinglePlayer(const GameDir& dir, const std::string& emulator, const Environment& env,
                            const std::string& gameDirectory = "") {
    dir.write(gameDirectory + "PNUMBERS.DAT", phoneBook);
    dir.write(gameDirectory + "DOOM.EXE", "");
    return startUnderWineIn(dir.pathOf(gameDirectory), 25, 80, {"--play", "--emulator", windowsPath(emulator)}, env);
}

// The single-player game launched on a run that has just started: the
// menu, 4, the setup screen, RETURN.
::testing::AssertionResult launchSinglePlayer(PtySession& s) {
    if (::testing::AssertionResult screen = openFromMenu(s, "4", singlePlayerScreen()); !screen) return screen;
    s.send("\r");
    return ::testing::AssertionSuccess();
}

// The stand-in's record (EMULATOR.TXT, see tests/windows/emulator_standin.cpp):
// its arguments, and what follows them (the settings' text, "--", the copy
// of the start command and the mount check).
struct StandinRecord {
    std::vector<std::string> arguments;
    std::string rest;
};
StandinRecord standinRecord(const std::string& text) {
    StandinRecord record;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && line != "--";) record.arguments.push_back(line);
    record.rest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return record;
}

// --play with a stand-in for the emulator: after RETURN on the
// single-player screen it gets the private settings file, whose
// [autoexec] mounts the game directory and calls the copy of the start
// command beside the settings; its exit status is the program's, and the
// settings are gone afterwards.
TEST(WineE2e, PlayRunsTheEmulatorOnDstartBatAndEndsWithItsExitStatus) {
    GameDir dir;
    PtySession s = playSinglePlayer(dir, KALT_WINDOWS_STANDIN, {{"KALT_STANDIN_STATUS", "7"}});
    ASSERT_TRUE(launchSinglePlayer(s));
    const ExitStatus st = s.waitExit(wineStartMs);
    EXPECT_TRUE(st.exitedWith(7)) << st << "\n" << s.screenDump();
    EXPECT_TRUE(terminalModesGivenBack(s));
    EXPECT_EQ(dir.read("DSTART.BAT"), "doom.exe -devparm -warp 1 1 -skill 3\r\n");
    // It said nothing to --version: DOSBox 0.74's dialect, and one line.
    EXPECT_NE(messageText(s).find("did not name itself DOSBox 0.74, DOSBox Staging or DOSBox-X on --version; it "
                                 "gets the DOSBox 0.74 settings"),
              std::string::npos)
        << s.screenDump();

    const StandinRecord record = standinRecord(dir.read("EMULATOR.TXT"));
    ASSERT_EQ(record.arguments.size(), 3u) << dir.read("EMULATOR.TXT");
    EXPECT_EQ(record.arguments[0], "-userconf");
    EXPECT_EQ(record.arguments[1], "-conf");
    const std::string settings = record.arguments[2];
    EXPECT_EQ(settings.substr(settings.size() - 14), "\\emulator.conf") << settings;
    const std::size_t split = record.rest.find("--\n");
    ASSERT_NE(split, std::string::npos) << record.rest;
    // The emulator runs its own copy of the start command, from the
    // settings' directory mounted as D:.
    const std::string conf = record.rest.substr(0, split);
    const std::string settingsFolder = settings.substr(0, settings.size() - 14);
    EXPECT_EQ(conf, "[autoexec]\nmount -u c\nmount c \"" + windowsPath(dir.path()) + "\"\nmount -u d\nmount d \"" +
                        settingsFolder + "\"\nc:\ncall d:\\DSTART.BAT\nexit\n");
    EXPECT_EQ(record.rest.substr(split + 3), "doom.exe -devparm -warp 1 1 -skill 3\r\nmount: found\n");
    // The settings' directory is gone from the temporary folder, which is still there.
    const std::filesystem::path settingsDir = std::filesystem::path(unixPath(settings)).parent_path();
    EXPECT_TRUE(std::filesystem::is_directory(settingsDir.parent_path())) << settingsDir;
    EXPECT_FALSE(std::filesystem::exists(settingsDir)) << settingsDir;
}

// A host through a relay: the real kaltstartbord-relay (the Linux one) on
// 127.0.0.1, and kaltstartbord.exe --relay hosting a null-modem game. The
// panel names the room and what a friend types; the host's own emulator
// (the stand-in) joins the room.
TEST(WineE2e, AHostThroughTheRelayPlaysInItsRoom) {
    const int control = test::freeTestPort();
    const int room = test::freeTestPort();
    PtyOptions relayOptions;
    relayOptions.argv = {KALT_RELAY_BINARY,       "--port", std::to_string(control), "--room-ports",
                         std::to_string(room) + "-" + std::to_string(room), "--bind", "127.0.0.1"};
    PtySession relay(relayOptions);
    ASSERT_TRUE(relay.waitForText("rooms on ports")) << relay.output();

    GameDir dir;
    dir.write("PNUMBERS.DAT", phoneBook);
    dir.write("SERSETUP.EXE", "");
    PtySession s = startUnderWineIn(dir.path(), 45, 80,
                                    {"--play", "--emulator", windowsPath(KALT_WINDOWS_STANDIN), "--relay",
                                     "127.0.0.1:" + std::to_string(control)});
    ASSERT_TRUE(waitForMenu(s));
    s.send("3");
    ASSERT_TRUE(s.waitForText("NULL-MODEM SETUP:")) << s.screenDump();
    ASSERT_TRUE(s.settle(150));
    s.send("\r");
    const ExitStatus st = s.waitExit(wineStartMs);
    EXPECT_TRUE(st.exitedWith(0)) << st << "\n" << s.screenDump();
    const std::string screen = screenText(s);
    const std::string port = std::to_string(room);
    for (const std::string& line :
         {"Playing through the relay 127.0.0.1, in its room on port " + port + " (TCP).",
          std::string("The relay sees this machine as 127.0.0.1."),
          "  kaltstartbord --play --join 127.0.0.1 --port " + port,
          "  serial2=nullmodem server:127.0.0.1 port:" + port})
        EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << s.screenDump();

    const StandinRecord record = standinRecord(dir.read("EMULATOR.TXT"));
    EXPECT_NE(record.rest.find("serial2=nullmodem server:127.0.0.1 port:" + port + "\n"), std::string::npos)
        << record.rest;
    EXPECT_TRUE(relay.waitForText("room " + port + " opened: ")) << relay.output();
}

// An emulator that answers --version as DOSBox-X (on standard error, once
// its standard input is closed) is started in DOSBox-X's dialect: after the
// settings file -exit, -fastlaunch and -nopromptfolder, which keeps it
// from asking for a working folder. The stand-in of the test above says
// nothing to --version: it got DOSBox 0.74's and one line saying so. Its
// path is given to --version in UTF-16 as to the run, so that one in a
// folder named beyond ASCII (C:\Jürgen) answers the same; one that cannot
// be started at all (a file that is no program) is named by the run's one
// line alone.
TEST(WineE2e, PlayTellsDosboxXByItsVersionAndSpeaksItsDialect) {
    const std::vector<std::string> dosboxX{"-exit", "-fastlaunch", "-nopromptfolder"};
    struct Case {
        const char* name;
        std::string folder;  // where the stand-in is copied to; "" for where it is built
        bool program;        // false: the copy is a text file, which Windows cannot start
        std::vector<std::string> afterSettings;
        std::string line;  // what is said on the way; "" for nothing
    };
    const Case cases[] = {
        {"where it is built", "", true, dosboxX, ""},
        {"in a folder named beyond ASCII", "J\xC3\xBCrgen", true, dosboxX, ""},  // "Jürgen"
        {"no program", "J\xC3\xBCrgen", false, {}, "kaltstartbord: cannot start the emulator '@': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        std::string emulator = KALT_WINDOWS_STANDIN;
        if (!c.folder.empty()) {
            dir.makeDir(c.folder);
            emulator = dir.pathOf(c.folder + "/dosbox-x.exe");
            if (c.program)
                std::filesystem::copy_file(KALT_WINDOWS_STANDIN, emulator);
            else
                dir.write(c.folder + "/dosbox-x.exe", "not a program\r\n");
        }
        dir.makeDir("game");
        PtySession s = playSinglePlayer(dir, emulator, {{"KALT_STANDIN_DOSBOX_X", "1"}}, "game/");
        ASSERT_TRUE(launchSinglePlayer(s));
        const ExitStatus st = s.waitExit(wineStartMs);
        const std::string shown = messageText(s);
        EXPECT_EQ(shown.find("did not name itself"), std::string::npos) << s.screenDump();
        if (!c.program) {
            EXPECT_TRUE(st.exitedWith(1)) << st << "\n" << s.screenDump();
            std::string line = c.line;
            line.replace(line.find('@'), 1, windowsPath(emulator));
            EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << s.screenDump();
            EXPECT_EQ(shown.find("kaltstartbord:"), shown.find(line)) << "one line: " << s.screenDump();
            EXPECT_EQ(shown.find("kaltstartbord:", shown.find(line) + 1), std::string::npos) << s.screenDump();
            continue;
        }
        EXPECT_TRUE(st.exitedWith(0)) << st << "\n" << s.screenDump();
        EXPECT_EQ(shown.find("kaltstartbord:"), std::string::npos) << s.screenDump();
        const StandinRecord record = standinRecord(dir.read("game/EMULATOR.TXT"));
        ASSERT_EQ(record.arguments.size(), 3 + c.afterSettings.size()) << dir.read("game/EMULATOR.TXT");
        EXPECT_EQ(record.arguments[0], "-userconf");
        EXPECT_EQ(record.arguments[1], "-conf");
        EXPECT_EQ(record.arguments[2].substr(record.arguments[2].size() - 14), "\\emulator.conf")
            << record.arguments[2];
        EXPECT_EQ(std::vector<std::string>(record.arguments.begin() + 3, record.arguments.end()), c.afterSettings);
    }
}

// A game directory whose name holds a letter beyond ASCII (C:\Spiele\Döom):
// the program enters it, finds the game's files in it and names it in its
// messages as it is; the emulator, which reads its settings in the ANSI
// code page, is given the directory in that code page (wine's is 1252,
// where ö is one byte) and finds it; a failed Windows call is named in
// the system's words.
TEST(WineE2e, AGameDirectoryWithALetterBeyondAsciiIsEnteredNamedAndMounted) {
    const std::string doom = "D\xC3\xB6om";  // "Döom"
    struct Case {
        const char* name;
        bool gameProgram;                   // DOOM.EXE in the game directory
        std::vector<std::string> arguments;  // after the program's; {} for --play with the stand-in
        std::string message;  // the start of a message line, '@' for the game directory; "" for none
        int exitCode;
    };
    const std::string standIn = windowsPath(KALT_WINDOWS_STANDIN);
    const Case cases[] = {
        {"--play runs the emulator", true, {}, "", 7},
        {"--play without DOOM.EXE", false, {},
         "kaltstartbord: DOOM.EXE is not in the game directory '@'; bring your own DOOM", 1},
        // The argument through the wide command line, the failure in the
        // system's words (wine's for ERROR_FILE_NOT_FOUND).
        {"-C a directory that is not there", true, {"-C", "Fehlt-" + doom},
         "kaltstartbord: cannot enter the game directory 'Fehlt-" + doom + "': File not found", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameDir dir;
        dir.makeDir("Spiele");
        dir.makeDir("Spiele/" + doom);
        const std::string game = "Spiele/" + doom;
        dir.write(game + "/PNUMBERS.DAT", phoneBook);
        if (c.gameProgram) dir.write(game + "/DOOM.EXE", "");
        const std::vector<std::string> arguments =
            c.arguments.empty() ? std::vector<std::string>{"--play", "--emulator", standIn} : c.arguments;
        PtySession s = startUnderWineIn(dir.pathOf(game), 25, 80, arguments, {{"KALT_STANDIN_STATUS", "7"}});
        if (c.arguments.empty()) {
            ASSERT_TRUE(launchSinglePlayer(s));
        }
        const ExitStatus st = s.waitExit(wineStartMs);
        EXPECT_TRUE(st.exitedWith(c.exitCode)) << st << "\n" << s.screenDump();
        EXPECT_TRUE(terminalModesGivenBack(s));
        const std::string gamePath = windowsPath(dir.pathOf(game));
        if (!c.message.empty()) {
            std::string message = c.message;
            if (const std::size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, gamePath);
            const std::string shown = messageText(s);
            EXPECT_NE(shown.find(message), std::string::npos) << s.screenDump();
            EXPECT_EQ(shown.find("Success"), std::string::npos) << s.screenDump();
            EXPECT_FALSE(dir.exists(game + "/EMULATOR.TXT"));
            continue;
        }
        EXPECT_EQ(dir.read(game + "/DSTART.BAT"), "doom.exe -devparm -warp 1 1 -skill 3\r\n");
        const std::string record = dir.read(game + "/EMULATOR.TXT");
        std::string ansiPath = gamePath;
        ansiPath.replace(ansiPath.find(doom), doom.size(), "D\xF6om");
        EXPECT_NE(record.find("\nmount c \"" + ansiPath + "\"\n"), std::string::npos) << record;
        EXPECT_NE(record.find("mount: found\n"), std::string::npos) << record;
    }
}

// Ctrl-C while the emulator runs is the emulator's: it gets the console's
// Ctrl-C, and the program waits on and ends with the emulator's status.
TEST(WineE2e, CtrlCWhileTheEmulatorRunsIsTheEmulators) {
    GameDir dir;
    PtySession s = playSinglePlayer(dir, KALT_WINDOWS_STANDIN,
                                    {{"KALT_STANDIN_STATUS", "5"}, {"KALT_STANDIN_AWAIT_CTRL_C", "1"}});
    ASSERT_TRUE(launchSinglePlayer(s));
    ASSERT_TRUE(
        s.waitFor([](const PtySession& p) { return p.screenDump().find("Waiting for Ctrl-C") != std::string::npos; },
                  wineStartMs))
        << s.screenDump();
    s.send("\x03");
    const ExitStatus st = s.waitExit(wineStartMs);
    EXPECT_TRUE(st.exitedWith(5)) << st << "\n" << s.screenDump();
    const std::string record = dir.read("EMULATOR.TXT");
    EXPECT_EQ(record.substr(record.size() - 7), "Ctrl-C\n") << record;
}

}  // namespace
}  // namespace kalt::e2e
