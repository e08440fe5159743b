#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "screen/glyphs.h"
#include "screen/render.h"
#include "screen/screen.h"
#include "screen_support.h"

using namespace kalt;

namespace {

const std::string syncOn = "\x1b[?2026h";
const std::string syncOff = "\x1b[?2026l";
const std::string repaint = syncOn + "\x1b[0;37;40m\x1b[2J";

// A renderer that has shown the screen once, so the next frame is a diff.
Renderer shownOnce(const Screen& screen, RenderOptions options = {}) {
    Renderer renderer{options};
    renderer.frame(screen);
    return renderer;
}

// The code point of a UTF-8 text of one character.
char32_t decodeOne(std::string_view text) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
    if (text.size() == 1) return b(0);
    if (text.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

// What a terminal would show from the output, as (row, column, text) runs:
// every cursor position starts a run, other sequences are left out.
struct Shown {
    int row, column;
    std::string text;
};
std::vector<Shown> runsOf(const std::string& out) {
    std::vector<Shown> runs;
    for (std::size_t i = 0; i < out.size();) {
        if (out[i] != '\x1b') {
            if (runs.empty()) runs.push_back({0, 0, ""});
            runs.back().text += out[i++];
            continue;
        }
        std::size_t j = i + 2;
        while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7E)) ++j;
        if (out[j] == 'H') {
            const std::string params = out.substr(i + 2, j - i - 2);
            const std::size_t semicolon = params.find(';');
            const int row = params.empty() ? 1 : std::stoi(params.substr(0, semicolon));
            const int column = semicolon == std::string::npos ? 1 : std::stoi(params.substr(semicolon + 1));
            runs.push_back({row, column, ""});
        }
        i = j + 1;
    }
    return runs;
}

}  // namespace

TEST(ColourMap, DosIndexSwapsBlueAndRed) {
    const std::vector<int> ansi{0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int dos = 0; dos < 16; ++dos) EXPECT_EQ(dosToAnsi(dos), ansi[dos]) << dos;
}

TEST(ColourMap, SixteenColourSgrNeverUsesBold) {
    const std::vector<std::string> fg{"30", "34", "32", "36", "31", "35", "33", "37",
                                      "90", "94", "92", "96", "91", "95", "93", "97"};
    const std::vector<std::string> bg{"40",  "44",  "42",  "46",  "41",  "45",  "43",  "47",
                                      "100", "104", "102", "106", "101", "105", "103", "107"};
    for (int dos = 0; dos < 16; ++dos) {
        EXPECT_EQ(foregroundSgr(dos, false), fg[dos]) << dos;
        EXPECT_EQ(backgroundSgr(dos, false), bg[dos]) << dos;
    }
}

TEST(ColourMap, TruecolorUsesTheExactVgaPalette) {
    const std::vector<std::string> rgb{"0;0;0",     "0;0;170",    "0;170;0",    "0;170;170",
                                       "170;0;0",   "170;0;170",  "170;85;0",   "170;170;170",
                                       "85;85;85",  "85;85;255",  "85;255;85",  "85;255;255",
                                       "255;85;85", "255;85;255", "255;255;85", "255;255;255"};
    for (int dos = 0; dos < 16; ++dos) {
        EXPECT_EQ(foregroundSgr(dos, true), "38;2;" + rgb[dos]) << dos;
        EXPECT_EQ(backgroundSgr(dos, true), "48;2;" + rgb[dos]) << dos;
    }
}

TEST(Glyphs, EveryByteShowsAsAPrintableCodePoint) {
    std::set<char32_t> seen;
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        const char32_t c = cp437ToUnicode(b);
        EXPECT_GE(c, U' ') << byte;
        EXPECT_NE(c, U'\x7f') << byte;
        EXPECT_FALSE(c >= 0x80 && c <= 0x9F) << byte;  // C1 controls
        EXPECT_EQ(decodeOne(utf8Glyph(b)), c) << byte;
        if (byte > 0x20 && byte < 0x7F) {
            EXPECT_EQ(c, static_cast<char32_t>(byte));
        }
        if (c != U' ') {
            EXPECT_TRUE(seen.insert(c).second) << "twice: " << byte;
            EXPECT_EQ(unicodeToCp437(c), b) << byte;  // keys come back as the byte
        }
    }
    EXPECT_EQ(seen.size(), 253u);  // all but the three blanks 0x00, 0x20, 0xFF
}

TEST(Glyphs, SpotChecksOfTheTable) {
    const std::vector<std::pair<int, char32_t>> spots{
        {0x00, U' '},     {0x01, U'\u263A'}, {0x1B, U'\u2190'}, {0x7F, U'\u2302'}, {0x82, U'\u00E9'},
        {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xC4, U'\u2500'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'},
        {0xFE, U'\u25A0'}, {0xFF, U' '},
    };
    for (auto [byte, c] : spots) EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(byte)), c) << byte;
    EXPECT_EQ(unicodeToCp437(U'\u20AC'), std::nullopt);
    EXPECT_EQ(unicodeToCp437(U'\u00A0'), 0xFF);
}

TEST(Glyphs, AsciiStandIns) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = asciiGlyph(static_cast<std::uint8_t>(byte));
        EXPECT_TRUE(c >= ' ' && c <= '~') << byte;
        if (byte >= 0x20 && byte < 0x7F) {
            EXPECT_EQ(c, byte);
        }
    }
    const std::vector<std::pair<int, char>> spots{
        {0x00, ' '}, {0x01, ' '}, {0x1B, ' '}, {0x7F, ' '}, {0xFF, ' '}, {0xB3, '|'}, {0xBA, '|'}, {0xC4, '-'},
        {0xCD, '-'}, {0xC9, '+'}, {0xC5, '+'}, {0xDA, '+'}, {0xB0, '#'}, {0xDB, '#'}, {0xDF, '#'}, {0x82, '?'},
    };
    for (auto [byte, c] : spots) EXPECT_EQ(asciiGlyph(static_cast<std::uint8_t>(byte)), c) << byte;
}

TEST(Render, EveryCellByteIsSentAsItsGlyph) {
    const std::string acting{"\x07\x09\x0a\x0b\x0c\x0d\x1c\x1d\x1e\x1f", 10};
    for (int byte = 0; byte < 256; ++byte) {
        if (acting.find(static_cast<char>(byte)) != std::string::npos) continue;  // these act, not show
        const auto b = static_cast<std::uint8_t>(byte);
        if (cp437ToUnicode(b) == U' ' || b == 0xDB) continue;  // blanks; the block is a coloured blank
        Screen screen;
        Renderer renderer = shownOnce(screen);
        screen.moveCursor(1, 1);
        screen.writeText(std::string(1, static_cast<char>(b)));
        EXPECT_EQ(renderer.frame(screen), "\x1b[H" + std::string{utf8Glyph(b)}) << byte;
    }
}

TEST(Render, FirstFrameClearsGreyOnBlackAndSendsNothingMoreForABlankScreen) {
    Screen screen;
    Renderer renderer;
    EXPECT_EQ(renderer.frame(screen), repaint + syncOff);
    EXPECT_EQ(renderer.frame(screen), "");
    Renderer truecolor{{true, true}};
    EXPECT_EQ(truecolor.frame(screen), syncOn + "\x1b[0;38;2;170;170;170;48;2;0;0;0m\x1b[2J" + syncOff);
}

TEST(Render, SendsOnlyChangedCellsMovingOnlyWhenNotAdjacent) {
    struct Write {
        int row, column;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"one run", {{3, 10, "AB"}}, "\x1b[3;10HAB"},
        {"two runs on a row", {{3, 10, "A"}, {3, 12, "C"}}, "\x1b[3;10HA\x1b[3;12HC"},
        {"end of a row to the next", {{3, 80, "X"}, {4, 1, "Y"}}, "\x1b[3;80HX\x1b[4HY"},
        {"top left and bottom right", {{1, 1, "a"}, {25, 80, "z"}}, "\x1b[Ha\x1b[25;80Hz"},
        {"same text again changes nothing", {{3, 10, "AB"}, {3, 10, "AB"}}, "\x1b[3;10HAB"},
        {"a blank over a blank", {{3, 10, " "}}, ""},
    };
    for (const Case& c : cases) {
        Screen screen;
        Renderer renderer = shownOnce(screen);
        for (const Write& w : c.writes) {
            screen.moveCursor(w.row, w.column);
            screen.writeText(w.text);
        }
        EXPECT_EQ(renderer.frame(screen), c.expected) << c.name;
        EXPECT_EQ(renderer.frame(screen), "") << c.name;
    }
}

TEST(Render, ColoursAreSentOnlyWhenTheyChange) {
    struct Case {
        const char* name;
        int fg, bg;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"yellow on blue", 14, 1, "AB", "\x1b[5;20H\x1b[93;44mAB"},
        {"red on blue", 4, 1, "x", "\x1b[5;20H\x1b[31;44mx"},
        {"brown", 6, 0, "x", "\x1b[5;20H\x1b[33mx"},
        {"blinking white", 31, 0, "x", "\x1b[5;20H\x1b[5;97mx"},
        {"grey on black needs none", 7, 0, "x", "\x1b[5;20Hx"},
        {"a blank takes only the background", 15, 4, "  ", "\x1b[5;20H\x1b[41m  "},
        {"a blinking blank does not blink", 16 + 14, 2, " ", "\x1b[5;20H\x1b[42m "},
        {"blocks are blanks on their colour", 1, 0, "\xdb\xdb", "\x1b[5;20H\x1b[44m  "},
        {"bright blocks on the bright background", 9, 0, "\xdb", "\x1b[5;20H\x1b[104m "},
        {"blinking blocks stay blocks", 17, 0, "\xdb", "\x1b[5;20H\x1b[5;34m\xe2\x96\x88"},
    };
    for (const Case& c : cases) {
        Screen screen;
        Renderer renderer = shownOnce(screen);
        screen.setColors(c.fg, c.bg);
        screen.moveCursor(5, 20);
        screen.writeText(c.text);
        EXPECT_EQ(renderer.frame(screen), c.expected) << c.name;
    }
}

TEST(Render, PenCarriesOverBetweenRunsAndBlinkIsSwitchedOff) {
    Screen screen;
    Renderer renderer = shownOnce(screen);
    screen.setColors(16 + 14, 1);
    screen.moveCursor(2, 1);
    screen.writeText("A");
    screen.setColors(14, 1);
    screen.moveCursor(2, 5);
    screen.writeText("B");
    screen.moveCursor(3, 5);
    screen.writeText("C");
    EXPECT_EQ(renderer.frame(screen), "\x1b[2H\x1b[5;93;44mA\x1b[2;5H\x1b[25mB\x1b[3;5HC");
}

TEST(Render, BlockRowIsOneBarAndTextOnItChangesOnlyTheForeground) {
    Screen screen;
    Renderer renderer = shownOnce(screen, {true, true});
    screen.setColors(1, 0);
    screen.moveCursor(5, 19);
    screen.writeText("\xdb\xdb\xdb");
    screen.setColors(14, 1);
    screen.moveCursor(5, 20);
    screen.writeText("S");
    EXPECT_EQ(renderer.frame(screen), "\x1b[5;19H\x1b[48;2;0;0;170m \x1b[38;2;255;255;85mS ");
}

TEST(Render, AsciiLocaleGetsStandIns) {
    Screen screen;
    Renderer renderer = shownOnce(screen, {false, false});
    screen.moveCursor(1, 1);
    screen.writeText("\xc4\xb3\xb0\x82\x1b");
    EXPECT_EQ(renderer.frame(screen), "\x1b[H-|#?");
}

TEST(Render, CursorIsShownWhereTheModelHasItOnlyWhileVisible) {
    Screen screen;
    Renderer renderer = shownOnce(screen);
    std::vector<std::string> frames;
    int typed = 0;
    screen.setKeyFeed([&](Screen& s) {
        frames.push_back(renderer.frame(s));
        s.queueKey(typed++ == 0 ? "a" : "\r");
    });
    screen.moveCursor(7, 30);
    EXPECT_EQ(screen.readLine(), "a");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], "\x1b[7;30H\x1b[?25h");
    EXPECT_EQ(frames[1], "a");  // the echo moves the cursor along by itself
    EXPECT_EQ(renderer.frame(screen), "\x1b[?25l");
    EXPECT_EQ(renderer.frame(screen), "");
}

TEST(Render, BellsFollowTheFrame) {
    Screen screen;
    Renderer renderer = shownOnce(screen);
    screen.writeText("\a\a");
    EXPECT_EQ(renderer.frame(screen, screen.takeBells()), "\a\a");
}

TEST(Render, TerminalSizes) {
    Screen screen;
    screen.moveCursor(24, 1);
    screen.writeText("row24");
    screen.moveCursor(25, 1);
    screen.writeText("row25");
    const auto shows = [&](int rows, int columns) {
        Renderer renderer;
        renderer.resize(rows, columns);
        std::string text;
        for (const Shown& run : runsOf(renderer.frame(screen))) text += run.text;
        return text;
    };
    EXPECT_EQ(shows(25, 80), "row24row25");
    EXPECT_EQ(shows(40, 132), "row24row25");
    EXPECT_EQ(shows(24, 80), "row24");
    for (auto [rows, columns] : {std::pair{23, 80}, std::pair{24, 79}, std::pair{10, 30}}) {
        const std::string text = shows(rows, columns);
        EXPECT_EQ(text.find("row2"), std::string::npos) << rows << "x" << columns;
        EXPECT_NE(text.find("least"), std::string::npos) << rows << "x" << columns;
    }
}

TEST(Render, SmallTerminalShowsOneCentredNoticeUntilLargeEnough) {
    Screen screen;
    screen.moveCursor(1, 1);
    screen.writeText("menu");
    Renderer renderer;
    renderer.resize(20, 60);
    const std::string notice = renderer.frame(screen);
    const std::vector<Shown> runs = runsOf(notice);
    ASSERT_FALSE(runs.empty());
    std::string joined;
    for (const Shown& run : runs) {
        const int right = 60 - (run.column - 1 + static_cast<int>(run.text.size()));
        EXPECT_LE(std::abs(right - (run.column - 1)), 1) << run.text;
        joined += (joined.empty() ? "" : " ") + run.text;
    }
    EXPECT_EQ(joined, Renderer::noticeText(20, 60));
    EXPECT_NE(joined.find("80 columns"), std::string::npos);
    EXPECT_NE(joined.find("24 rows"), std::string::npos);
    EXPECT_NE(joined.find("60 columns and 20 rows"), std::string::npos);
    const int top = runs.front().row - 1;
    const int bottom = 20 - runs.back().row;
    EXPECT_LE(std::abs(top - bottom), 1);
    EXPECT_EQ(renderer.frame(screen), "");  // not drawn again while nothing changes

    renderer.resize(24, 80);
    EXPECT_EQ(renderer.frame(screen), repaint + "\x1b[Hmenu" + syncOff);
}

TEST(Render, ResizeAndInvalidateRepaintEverything) {
    Screen screen;
    screen.moveCursor(2, 2);
    screen.writeText("x");
    Renderer renderer = shownOnce(screen);
    renderer.resize(25, 80);
    EXPECT_EQ(renderer.frame(screen), repaint + "\x1b[2;2Hx" + syncOff);
    renderer.invalidate();
    EXPECT_EQ(renderer.frame(screen), repaint + "\x1b[2;2Hx" + syncOff);
}

TEST(Render, ClosingPutsTheCursorAtTheModelsPositionAndResetsColours) {
    Screen screen;
    Renderer renderer = shownOnce(screen);
    screen.setColors(6, 1);
    screen.moveCursor(11, 1);
    EXPECT_EQ(renderer.closing(screen), "\x1b[11H\x1b[0m");
    Renderer small;
    small.resize(24, 80);
    small.frame(screen);
    screen.moveCursor(25, 5);
    EXPECT_EQ(small.closing(screen), "\x1b[24;5H\x1b[0m");
}

// The connect-type menu's first screen and one changed value, as the
// screens draw them.
TEST(Render, MenuScreenFitsTheByteBudget) {
    Screen screen = test::screenShowing("connect_menu.txt");
    for (bool truecolor : {false, true}) {
        Renderer renderer{{true, truecolor}};
        EXPECT_LE(renderer.frame(screen).size(), 800u) << truecolor;
        screen.setColors(15, 1);
        screen.moveCursor(7, 40);
        screen.writeText("3");
        EXPECT_LE(renderer.frame(screen).size(), 30u) << truecolor;
        screen.moveCursor(7, 40);
        screen.writeText("4");
        EXPECT_LE(renderer.frame(screen).size(), 30u) << truecolor;
    }
}
