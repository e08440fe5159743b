// The harness itself, proven on small stand-in programs (printf, sh, stty,
// sleep) so that a failing end-to-end test points at the launcher.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "e2e/harness.h"

namespace kalt::e2e {
namespace {

// Prints `bytes` verbatim on the terminal and ends.
PtyOptions printing(const std::string& bytes, int rows = 25, int cols = 80) {
    PtyOptions o;
    o.argv = {"printf", "%s", bytes};
    o.rows = rows;
    o.cols = cols;
    return o;
}

PtyOptions shell(const std::string& script) {
    PtyOptions o;
    o.argv = {"sh", "-c", script};
    return o;
}

TEST(DosColor, MapsAnsiIndexesAndVgaValuesBack) {
    // ANSI index -> DOS number: bits 0 and 2 swapped.
    const int dosOfAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int ansi = 0; ansi < 16; ++ansi) {
        VTermColor c;
        vterm_color_indexed(&c, static_cast<std::uint8_t>(ansi));
        EXPECT_EQ(dosColorOf(c), dosOfAnsi[ansi]) << "ansi " << ansi;
    }
    for (int dos = 0; dos < 16; ++dos) {
        Color v = vgaColor(dos);
        VTermColor c;
        vterm_color_rgb(&c, v.r, v.g, v.b);
        EXPECT_EQ(dosColorOf(c), dos) << v;
    }
    VTermColor other;
    vterm_color_indexed(&other, 16);
    EXPECT_EQ(dosColorOf(other), -1);
    vterm_color_rgb(&other, 0xAA, 0xAA, 0x00);  // olive is not brown
    EXPECT_EQ(dosColorOf(other), -1);
    vterm_color_rgb(&other, 0, 0, 0);  // libvterm's default background
    other.type |= VTERM_COLOR_DEFAULT_BG;
    EXPECT_EQ(dosColorOf(other), -1);
}

struct SgrCase {
    const char* sgr;
    Color fg, bg;
    int dosFg, dosBg;
    bool blink;
};

TEST(PtySession, ReportsCellColoursAsLibvtermSeesThem) {
    const SgrCase cases[] = {
        {"34;41", Color::indexed(4), Color::indexed(1), 1, 4, false},
        {"33;44", Color::indexed(3), Color::indexed(4), 6, 1, false},
        {"93;44", Color::indexed(11), Color::indexed(4), 14, 1, false},
        {"97;40", Color::indexed(15), Color::indexed(0), 15, 0, false},
        {"37;40", Color::indexed(7), Color::indexed(0), 7, 0, false},
        {"91;104", Color::indexed(9), Color::indexed(12), 12, 9, false},
        {"5;31;47", Color::indexed(1), Color::indexed(7), 4, 7, true},
        {"38;2;170;85;0;48;2;0;0;170", Color::rgb(0xAA, 0x55, 0), Color::rgb(0, 0, 0xAA), 6, 1, false},
        {"38;2;255;255;85;48;2;170;0;0", Color::rgb(0xFF, 0xFF, 0x55), Color::rgb(0xAA, 0, 0), 14, 4, false},
        {"38;2;1;2;3;49", Color::rgb(1, 2, 3), Color::defaultColor(), -1, -1, false},
        {"38;5;200", Color::indexed(200), Color::defaultColor(), -1, -1, false},
        {"0", Color::defaultColor(), Color::defaultColor(), -1, -1, false},
    };
    std::string bytes;
    int row = 1;
    for (const auto& c : cases) {
        bytes += "\x1b[" + std::to_string(row++) + ";3H\x1b[" + c.sgr + "mX\x1b[0m";
    }
    PtySession s(printing(bytes));
    ASSERT_TRUE(s.waitExit().exitedWith(0));
    EXPECT_EQ(s.output(), bytes);  // every byte, nothing of the harness's
    row = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sgr);
        EXPECT_EQ(s.cellChar(row, 3), U'X');
        EXPECT_EQ(s.cellFg(row, 3), c.fg);
        EXPECT_EQ(s.cellBg(row, 3), c.bg);
        EXPECT_EQ(s.dosFg(row, 3), c.dosFg);
        EXPECT_EQ(s.dosBg(row, 3), c.dosBg);
        EXPECT_EQ(s.cellBlink(row, 3), c.blink);
        EXPECT_FALSE(s.cellBold(row, 3));
        EXPECT_EQ(s.cellFg(row, 4), Color::defaultColor());  // after SGR 0
        ++row;
    }
    EXPECT_TRUE(s.spanIs(1, 3, "X", 1, 4));
    EXPECT_FALSE(s.spanIs(1, 3, "X", 4, 1));  // blue and red swapped
    EXPECT_FALSE(s.spanIs(1, 3, "Y"));
    EXPECT_FALSE(s.spanIs(1, 80, "XX"));  // past the last column
}

TEST(PtySession, ReadsUtf8GlyphsAndSolidCells) {
    const std::string glyphs = "╔═╗ ░▒▓█ ⌂ é ☺ ·";
    PtySession s(printing("\x1b[2;5H" + glyphs + "\x1b[4;1H\x1b[44m \x1b[0;34m\xe2\x96\x88\x1b[7m \x1b[0;34mX\x1b[0m"));
    ASSERT_TRUE(s.waitExit().exitedWith(0));
    EXPECT_EQ(s.rowText(2), "    " + glyphs + std::string(80 - 4 - 16, ' '));
    EXPECT_EQ(s.textAt(2, 5, 3), "╔═╗");
    EXPECT_EQ(s.cellChar(2, 12), U'█');
    EXPECT_EQ(s.cellChar(2, 14), U'⌂');
    EXPECT_EQ(s.cellChar(3, 1), U' ');  // never written
    const int solid[] = {1, 1, 1, -1, -1};  // blank on blue, block, reverse, X, erased
    for (int col = 1; col <= 5; ++col) EXPECT_EQ(s.solidColor(4, col), solid[col - 1]) << col;
}

struct CursorCase {
    const char* bytes;
    CursorPos pos;
    bool visible;
    int scrolled;
};

TEST(PtySession, TracksCursorVisibilityAndScrolling) {
    std::string thirtyLines;
    for (int i = 1; i <= 30; ++i) thirtyLines += std::to_string(i) + "\n";
    const std::string wideRow25 = "\x1b[?7l\x1b[25;1H" + std::string(81, '#');
    const CursorCase cases[] = {
        {"\x1b[?25l\x1b[5;10H", {5, 10}, false, 0},
        {"\x1b[?25l\x1b[?25h\x1b[25;80H", {25, 80}, true, 0},
        {"abc", {1, 4}, true, 0},
        {thirtyLines.c_str(), {25, 1}, true, 6},
        {wideRow25.c_str(), {25, 80}, true, 0},  // auto-wrap off: no scroll
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        PtySession s(printing(c.bytes));
        ASSERT_TRUE(s.waitExit().exitedWith(0));
        EXPECT_EQ(s.cursor(), c.pos);
        EXPECT_EQ(s.cursorVisible(), c.visible);
        EXPECT_EQ(s.scrolledLines(), c.scrolled) << s.screenDump();
    }
}

TEST(PtySession, TakesInEveryByteOfALargeOutputBeforeTheEnd) {
    PtySession s(shell("head -c 300000 /dev/zero | tr '\\0' x; printf '\\033[1;1Hend'"));
    ASSERT_TRUE(s.waitExit().exitedWith(0));
    EXPECT_EQ(s.outputSize(), 300000u + 9u);
    EXPECT_EQ(s.textAt(1, 1, 4), "endx");
}

TEST(PtySession, WaitsForOutputThatAnswersInput) {
    PtySession s(shell("printf 'name? '; read x; printf '\\033[3;1Hgot %s' \"$x\""));
    ASSERT_TRUE(s.waitForText("name? ")) << s.screenDump();
    s.send("hello\r");
    ASSERT_TRUE(s.waitForRowText(3, "got hello")) << s.screenDump();
    EXPECT_TRUE(s.spanIs(1, 1, "name? hello"));  // the terminal's own echo
    EXPECT_TRUE(s.waitExit().exitedWith(0));
    EXPECT_FALSE(s.waitForText("never printed"));  // ended: no waiting
}

TEST(PtySession, ResizeReachesTheProgramAndTheScreen) {
    PtySession s(shell("trap 'stty size' WINCH; echo ready; while :; do sleep 5 & wait $!; done"));
    ASSERT_TRUE(s.waitForText("ready"));
    const std::pair<int, int> sizes[] = {{30, 100}, {20, 60}, {24, 80}};
    for (auto [rows, cols] : sizes) {
        s.resize(rows, cols);
        const std::string answer = std::to_string(rows) + " " + std::to_string(cols);
        ASSERT_TRUE(s.waitForText(answer)) << s.screenDump();
        EXPECT_EQ(s.rows(), rows);
        EXPECT_EQ(s.cols(), cols);
        EXPECT_EQ(s.rowText(1).size(), static_cast<std::size_t>(cols));
    }
}

struct ExitCase {
    std::vector<std::string> argv;
    enum { None, Signal, Keys } action;
    int signal;
    const char* keys;
    bool exited;
    int codeOrSignal;
};

TEST(PtySession, ReportsExitStatusAndDeathBySignal) {
    const ExitCase cases[] = {
        {{"sh", "-c", "exit 3"}, ExitCase::None, 0, "", true, 3},
        {{"sh", "-c", "kill -TERM $$"}, ExitCase::None, 0, "", false, SIGTERM},
        {{"sleep", "30"}, ExitCase::Signal, SIGHUP, "", false, SIGHUP},
        {{"sleep", "30"}, ExitCase::Keys, 0, "\x03", false, SIGINT},  // Ctrl-C
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        PtyOptions o;
        o.argv = c.argv;
        PtySession s(o);
        if (c.action != ExitCase::None) {
            EXPECT_TRUE(s.waitExit(50).timedOut);
            EXPECT_TRUE(s.running());
        }
        if (c.action == ExitCase::Signal) s.sendSignal(c.signal);
        if (c.action == ExitCase::Keys) s.send(c.keys);
        ExitStatus st = s.waitExit();
        EXPECT_EQ(st.exited, c.exited) << st;
        EXPECT_EQ(st.exited ? st.code : st.signal, c.codeOrSignal) << st;
        EXPECT_FALSE(s.running());
    }
}

TEST(PtySession, ReadsTheSlaveModesAfterTheProgramEnded) {
    struct Case {
        std::vector<std::string> argv;
        bool echo, icanon, isig;
    };
    const Case cases[] = {
        {{"true"}, true, true, true},
        {{"stty", "-echo", "-icanon"}, false, false, true},
        {{"stty", "raw", "-echo"}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        PtyOptions o;
        o.argv = c.argv;
        PtySession s(o);
        const termios& before = s.initialTermios();
        ASSERT_TRUE(before.c_lflag & ECHO);
        ASSERT_TRUE(before.c_lflag & ICANON);
        ASSERT_TRUE(s.waitExit().exitedWith(0));
        termios after = s.slaveTermios();
        EXPECT_EQ((after.c_lflag & ECHO) != 0, c.echo);
        EXPECT_EQ((after.c_lflag & ICANON) != 0, c.icanon);
        EXPECT_EQ((after.c_lflag & ISIG) != 0, c.isig);
        EXPECT_EQ(static_cast<bool>(sameTerminalModes(before, after)), c.echo && c.icanon && c.isig);
    }
}

TEST(PtySession, SetsEnvironmentDirectoryAndStandardStreams) {
    GameDir dir;
    const std::string where = std::filesystem::canonical(dir.path()).string();
    const std::string script =
        "printf '%s|%s|%s|%s|' \"$TERM\" \"${COLORTERM-unset}\" \"${LANG-unset}\" \"$(pwd -P)\";"
        "if [ -t 0 ]; then printf in-tty; else printf in-null; fi; printf '|err' >&2";
    struct Case {
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        bool stdinTty, stdoutTty;
        std::string expected;
    };
    const Case cases[] = {
        {{}, true, true, "xterm-256color|unset|C.UTF-8|" + where + "|in-tty|err"},
        {{{"COLORTERM", "truecolor"}, {"LANG", std::nullopt}},
         false,
         true,
         "xterm-256color|truecolor|unset|" + where + "|in-null|err"},
        {{}, true, false, "|err"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        PtyOptions o = shell(script);
        o.workDir = dir.path();
        o.env = c.env;
        o.stdinIsTerminal = c.stdinTty;
        o.stdoutIsTerminal = c.stdoutTty;
        PtySession s(o);
        ASSERT_TRUE(s.waitExit().exitedWith(0));
        EXPECT_EQ(s.output(), c.expected);
    }
}

TEST(PtySession, RefusesAProgramThatCannotStart) {
    GameDir dir;
    dir.write("not-executable", "#!/bin/sh\n");
    for (const std::string& prog :
         {std::string("/nonexistent/prog"), dir.pathOf("not-executable"), std::string("no-such-program-in-path")}) {
        PtyOptions o;
        o.argv = {prog};
        EXPECT_THROW(PtySession{o}, std::runtime_error) << prog;
    }
}

TEST(PtySession, KnowsWhereTheLauncherIs) {
    EXPECT_EQ(::access(kaltBinary(), X_OK), 0) << kaltBinary();
    PtyOptions o = kaltOptions("/tmp", 24, 80);
    EXPECT_EQ(o.argv, std::vector<std::string>{kaltBinary()});
    EXPECT_EQ(o.workDir, "/tmp");
    EXPECT_EQ(o.rows, 24);
}

TEST(GameDir, WritesReadsListsAndCleansUp) {
    std::string where;
    const std::string bytes("A\0\x1b[2J\xff", 7);
    {
        GameDir dir;
        where = dir.path();
        EXPECT_TRUE(dir.list().empty());
        dir.write("PNUMBERS.DAT", bytes);
        dir.write("DOOMSAV0.DSG", "x");
        dir.makeDir("sub");
        dir.write("sub/inner", "y");
        EXPECT_EQ(dir.read("PNUMBERS.DAT"), bytes);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"DOOMSAV0.DSG", "PNUMBERS.DAT", "sub"}));
        EXPECT_TRUE(dir.exists("sub/inner"));
        dir.remove("DOOMSAV0.DSG");
        dir.remove("DSTART.BAT");  // missing: no error
        EXPECT_FALSE(dir.exists("DOOMSAV0.DSG"));
        EXPECT_THROW(dir.read("DOOMSAV0.DSG"), std::runtime_error);
        dir.setMode("sub", 0500);  // cleaned up all the same
    }
    EXPECT_FALSE(std::filesystem::exists(where));
}

}  // namespace
}  // namespace kalt::e2e
