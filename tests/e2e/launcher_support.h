// What the end-to-end tests of the launcher share: the screens a player
// must see, written down cell by cell, and small steps every player path
// takes (start in a game directory, wait for the menu, leave with ESC).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "support/game_dir.h"
#include "support/screen_fixture.h"

namespace kalt::e2e {

namespace dos = kalt::test::dos;
using kalt::test::titleBanner;

// A phone book of our own, 19-character names, CR LF line ends.
inline constexpr std::string_view phoneBook =
    "Ada Quist          555-0199\r\n"
    "Nodebox BBS        bbs.example.net:2323\r\n"
    "Greta Sandoval     555-0187\r\n";

// How the program is expected to send colours.
enum class ColorForm {
    ansi16,  // SGR 30-37/40-47/90-97/100-107: palette indexes 0 to 15
    truecolor,  // SGR 38;2 / 48;2: the exact VGA values
};

// Both forms, for a test that checks its screens in each, and how its
// trace names one.
inline constexpr ColorForm bothColorForms[] = {ColorForm::ansi16, ColorForm::truecolor};
inline const char* colorFormName(ColorForm form) {
    return form == ColorForm::truecolor ? "COLORTERM=truecolor" : "16 colours";
}

// The 80x25 DOS screen a player should see. A cell is a glyph in a
// foreground on a background, a blank on a background (its foreground
// cannot be seen), or a solid block of one colour.
class ExpectedScreen {
public:
    static constexpr int rowCount = 25;
    static constexpr int columnCount = 80;

    ExpectedScreen();  // all blank on black
    // The screen of a fixture (tests/support/fixtures/<name>): a blank shows
    // its background, a full block its colour, every other glyph both.
    explicit ExpectedScreen(const kalt::test::ScreenFixture& fixture);

    // Writes the glyphs of `utf8` from (row, col) in fg on bg; a blank in it
    // is a blank cell on bg.
    ExpectedScreen& glyphs(int row, int col, std::string_view utf8, int fg, int bg);

    // Whether the session shows this screen in its rows 1 to `rows` (at most
    // 25); every cell of a larger terminal outside the 80x25 area must be
    // blank. Names the first differing cell.
    ::testing::AssertionResult shownBy(const PtySession& s, ColorForm form, int rows = rowCount) const;

private:
    enum class Kind { blank, glyph, block };
    struct Want {
        Kind kind = Kind::blank;
        char32_t ch = U' ';
        int fg = dos::grey;
        int bg = dos::black;
    };
    Want& at(int row, int col);
    std::array<Want, rowCount * columnCount> cells_;
};

// The connect-type menu right after start-up or after ESC on a setup screen.
ExpectedScreen connectMenu();

// The first display of the single-player setup screen, and of the modem
// setup screen with phoneBook (its frame scrolled up to rows 4 to 23).
ExpectedScreen singlePlayerScreen();
ExpectedScreen modemScreen();

// How a test starts the launcher: the defaults run it directly in the game
// directory, on an 80x25 terminal, in 16 colours.
struct Start {
    std::vector<std::string> arguments{};  // after the program's name
    // A command the program runs under, which gets it as its next word and
    // the arguments after that ({"sh", "-c", "..."}: "$0", "$1"...).
    std::vector<std::string> under{};
    int rows = 25;
    int cols = 80;
    ColorForm form = ColorForm::ansi16;  // COLORTERM=truecolor for ColorForm::truecolor
    bool stdinIsTerminal = true;
    bool stdoutIsTerminal = true;
    long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes; -1 leaves it
};

// Starts the launcher in `dir` as `start` says; returns once it runs.
PtySession startLauncher(const GameDir& dir, const Start& start = {});

// Waits until the session shows `want` (rows 1 to `rows`); on timeout the
// failure names the first differing cell and dumps the screen.
::testing::AssertionResult waitForScreen(PtySession& s, const ExpectedScreen& want, ColorForm form = ColorForm::ansi16,
                                         int rows = ExpectedScreen::rowCount);

// Waits for the connect-type menu, opens the setup screen of `menuKey` and
// waits until it shows `want`.
::testing::AssertionResult openFromMenu(PtySession& s, std::string_view menuKey, const ExpectedScreen& want);

// Whether the cells from (row, col) show `utf8` in fg on bg (anyColor: not
// checked); a blank is checked for its background only, the one colour it
// shows.
::testing::AssertionResult spanShown(const PtySession& s, int row, int col, std::string_view utf8,
                                     int fg = PtySession::anyColor, int bg = PtySession::anyColor);

// Waits until spanShown holds.
::testing::AssertionResult waitForSpan(PtySession& s, int row, int col, std::string_view utf8,
                                       int fg = PtySession::anyColor, int bg = PtySession::anyColor);

// ESC on the menu and the end of a run that launched nothing: exit status
// 0, the cursor shown at row 12, column 1 (the row below the menu's frame),
// the terminal's modes as before.
void expectQuitFromMenu(PtySession& s);

// What a program leaving the terminal must have done to it: its modes as
// they were before it started, auto-wrap back on and the cursor shown (the
// last DECAWM and DECTCEM sequences of the output), mouse reports and
// bracketed paste not left on.
void expectTerminalGivenBack(const PtySession& s);

// The text of rows `first` to `last`, each without the blanks at its end.
std::vector<std::string> rowsShown(const PtySession& s, int first, int last);

// The final letter of the last "CSI ? <mode> h/l" in the output, or 0.
char lastPrivateMode(const std::string& output, std::string_view mode);

// `text` (lines ended by "\n") as the program writes its own lines on an
// 80-column terminal: wrapped at blanks (base/message_lines.h), line ends
// CR LF. A text that is the start of a message, up to the end of a word,
// is found in the output so too.
std::string asShown(std::string_view text);

// What `output` says with the program's wrapped lines joined back: every
// CR LF followed by two blanks or more is one blank (the continuation of
// a line is indented; a line of its own that starts with blanks is found
// so too, joined to the one before).
std::string unwrapped(std::string_view output);

// A throw-away HOME and config directory for a run with --play, so that no
// real settings file of whoever runs the tests counts (and the emulator's
// log goes below it too).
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
        // The stand-in emulators open no window; without a display --play
        // would refuse to start them.
        o.env.push_back({"SDL_VIDEODRIVER", "dummy"});
    }
};

// The names of the emulator's logs in the throw-away `home`
// (.local/state/kaltstartbord), sorted.
std::vector<std::string> emulatorLogs(const Home& home);

// kaltstartbord ARGUMENTS started in the game directory `game` with the
// throw-away `home`, on a terminal of `rows` x 80.
PtyOptions playerOptions(const GameDir& game, const Home& home, const std::vector<std::string>& arguments,
                         int rows = 25);

// A stand-in for the emulator: the shell script `emulator` in `game`,
// "#!/bin/sh" followed by `script`.
void writeStandInEmulator(const GameDir& game, const std::string& script);
// One that answers --version as DOSBox 0.74 and otherwise runs the shell
// commands `body`.
void writeDosboxEmulator(const GameDir& game, const std::string& body);
// --play with the stand-in emulator of `game`, then `more`.
std::vector<std::string> withStandIn(const GameDir& game, const std::vector<std::string>& more = {});

}  // namespace kalt::e2e
