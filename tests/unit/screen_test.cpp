#include <gtest/gtest.h>

#include "screen/keys.h"
#include "screen/screen.h"
#include "screen_support.h"
#include "base/failure.h"

using namespace kalt;
using kalt::test::rowText;
using kalt::test::scriptKeys;

namespace {

struct Position {
    int row;
    int column;
};

Position cursorOf(const Screen& s) { return {s.cursorRow(), s.cursorColumn()}; }

int errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FatalError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace

TEST(ScreenModel, StartsGreyOnBlackBlankWithHiddenCursor) {
    Screen s;
    EXPECT_EQ(s.currentAttr(), 0x07);
    EXPECT_FALSE(s.cursorVisible());
    EXPECT_EQ(rowText(s, 25), std::string(80, ' '));
}

TEST(ScreenModel, SetColorsKeepsTheLeftOutColourBlinksAndWrapsBackground) {
    struct Case {
        std::optional<int> fg, bg;
        std::uint8_t expected;  // starting from 0x07
    } cases[] = {
        {14, 1, makeAttr(14, 1)},
        {4, std::nullopt, makeAttr(4, 0)},
        {std::nullopt, 1, makeAttr(7, 1)},
        {31, 0, makeAttr(15, 0, true)},
        {16, 9, makeAttr(0, 1, true)},   // background taken modulo 8
        {7, 15, makeAttr(7, 7)},
    };
    for (const Case& c : cases) {
        Screen s;
        s.setColors(c.fg, c.bg);
        EXPECT_EQ(s.currentAttr(), c.expected);
    }
    Screen s;
    s.setColors(30, 2);
    s.setColors(std::nullopt, 5);  // keeps foreground and blink
    EXPECT_EQ(s.currentAttr(), makeAttr(14, 5, true));
}

TEST(ScreenModel, OutOfRangeColourOrPositionStopsWithError5) {
    Screen s;
    for (auto action : std::vector<std::function<void()>>{
             [&] { s.setColors(32, 0); }, [&] { s.setColors(-1); }, [&] { s.setColors(std::nullopt, 16); },
             [&] { s.moveCursor(0, 1); }, [&] { s.moveCursor(26, 1); }, [&] { s.moveCursor(1, 81); },
             [&] { s.moveCursor(1, 0); }})
        EXPECT_EQ(errorOf(action), 5);
    EXPECT_EQ(errorOf([&] { s.moveCursor(25, 80); }), 0);
}

TEST(ScreenModel, ClearScreenUsesCurrentColoursAndHomesCursor) {
    Screen s;
    s.moveCursor(12, 40);
    s.writeText("x");
    s.setColors(1, 2);
    s.clearScreen();
    EXPECT_EQ(s.cell(12, 40), (Cell{' ', makeAttr(1, 2)}));
    EXPECT_EQ(s.cell(25, 80), (Cell{' ', makeAttr(1, 2)}));
    EXPECT_EQ(s.cursorRow(), 1);
    EXPECT_EQ(s.cursorColumn(), 1);
}

TEST(ScreenModel, WriteTextPlacesTextByTheFitTestAndWraps) {
    struct Case {
        int row, column, length;
        Position start, end;  // where the first character lands; cursor afterwards
    } cases[] = {
        {3, 19, 42, {3, 19}, {3, 61}},    // ends in column 60
        {3, 30, 60, {4, 1}, {4, 61}},     // does not fit: starts on the next row
        {3, 1, 80, {3, 1}, {4, 1}},       // exactly fills the row
        {3, 30, 81, {3, 30}, {4, 31}},    // longer than 80: no fit test, wraps
        {24, 30, 60, {24, 1}, {24, 61}},  // the fit test's end of line scrolls
        {25, 5, 76, {25, 5}, {25, 80}},   // fills row 25 up to column 80, scroll pending
    };
    for (const Case& c : cases) {
        Screen s;
        s.moveCursor(c.row, c.column);
        std::string text(static_cast<std::size_t>(c.length), 'a');
        text[0] = 'S';
        s.writeText(text);
        EXPECT_EQ(s.cell(c.start.row, c.start.column).ch, 'S') << c.row << "/" << c.column << "/" << c.length;
        EXPECT_EQ(s.cursorRow(), c.end.row);
        EXPECT_EQ(s.cursorColumn(), c.end.column);
    }
}

TEST(ScreenModel, WritingPastColumn80OfRow24ScrollsOnlyWhenMoreFollows) {
    Screen s;
    s.moveCursor(1, 1);
    s.writeText("top");
    s.moveCursor(24, 71);
    s.writeText("0123456789");  // fills columns 71..80 of row 24
    EXPECT_TRUE(s.wrapPending());
    EXPECT_EQ(s.cell(1, 1).ch, 't');  // no scroll yet
    s.writeText("!");                 // a further character: scroll, then row 24 column 1
    EXPECT_EQ(s.cell(23, 80).ch, '9');
    EXPECT_EQ(s.cell(24, 1).ch, '!');
    EXPECT_EQ(rowText(s, 1, 1, 3), "   ");

    Screen t;
    t.moveCursor(24, 80);
    t.writeText("x");
    t.endLine();  // the line end takes the pending scroll, once
    EXPECT_EQ(t.cell(23, 80).ch, 'x');
    EXPECT_EQ(cursorOf(t).row, 24);
    EXPECT_EQ(cursorOf(t).column, 1);
    EXPECT_EQ(t.cell(24, 1).ch, ' ');
}

TEST(ScreenModel, EndLineScrollsRows1To24AndNeverRow25) {
    Screen s;
    s.moveCursor(23, 5);
    s.endLine();
    EXPECT_EQ(s.cursorRow(), 24);

    s.moveCursor(2, 1);
    s.writeText("second");
    s.moveCursor(25, 1);
    s.writeText("bottom");
    s.setColors(1, 4);
    s.moveCursor(24, 10);
    s.endLine();
    EXPECT_EQ(rowText(s, 1, 1, 6), "second");
    EXPECT_EQ(rowText(s, 25, 1, 6), "bottom");
    EXPECT_EQ(s.cell(24, 1), (Cell{' ', makeAttr(1, 4)}));  // new row in the current colours
    EXPECT_EQ(s.cursorRow(), 24);

    s.moveCursor(25, 50);  // from row 25 too: rows 1..24 scroll, cursor to row 24
    s.endLine();
    EXPECT_EQ(rowText(s, 25, 1, 6), "bottom");
    EXPECT_EQ(s.cursorRow(), 24);
    EXPECT_EQ(s.cursorColumn(), 1);
}

TEST(ScreenModel, WriteNumberIsNumberTextPlusBlank) {
    struct Case {
        long value;
        std::string shown;
    } cases[] = {{0, " 0 "}, {3, " 3 "}, {42, " 42 "}, {-7, "-7 "}};
    for (const Case& c : cases) {
        Screen s;
        s.moveCursor(9, 33);
        s.writeNumber(c.value);
        EXPECT_EQ(rowText(s, 9, 33, 32 + static_cast<int>(c.shown.size())), c.shown);
        EXPECT_EQ(s.cursorColumn(), 33 + static_cast<int>(c.shown.size()));
    }
}

TEST(ScreenModel, ControlCharactersActInsteadOfShowing) {
    struct Case {
        std::string text;
        Position from, to;
        std::string row5;  // columns 1..12 of row 5 afterwards
    } cases[] = {
        {"a\tb", {5, 1}, {5, 10}, "a       b   "},
        {"\t", {5, 9}, {5, 17}, "            "},
        {"ab\rc", {5, 1}, {6, 2}, "ab          "},
        {"ab\nc", {5, 1}, {6, 2}, "ab          "},
        {"ab\x0b", {5, 1}, {1, 1}, "ab          "},
        {"ab\x1d\x1dX", {5, 1}, {5, 2}, "Xb          "},  // 29 left
        {"a\x1c\x1c" "b", {5, 1}, {5, 5}, "a  b        "},  // 28 right, no writing
        {"\x1d", {5, 1}, {4, 80}, "            "},         // left wraps to the row above
        {"\x1e", {5, 3}, {4, 3}, "            "},         // 30 up
        {"\x1f", {5, 3}, {6, 3}, "            "},         // 31 down
        {"\x1f", {24, 3}, {24, 3}, "            "},       // never into row 25
        {"\x1c", {24, 80}, {24, 80}, "            "},      // right never wraps into row 25
        {"\x1e", {1, 3}, {1, 3}, "            "},         // never off the screen
        {"\x1d", {1, 1}, {1, 1}, "            "},
        {std::string("\0\x1b\xff", 3), {5, 1}, {5, 4}, std::string("\0\x1b\xff", 3) + "         "},
    };
    for (const Case& c : cases) {
        Screen s;
        s.moveCursor(c.from.row, c.from.column);
        s.writeText(c.text);
        EXPECT_EQ(s.cursorRow(), c.to.row) << testing::PrintToString(c.text);
        EXPECT_EQ(s.cursorColumn(), c.to.column) << testing::PrintToString(c.text);
        EXPECT_EQ(rowText(s, 5, 1, 12), c.row5) << testing::PrintToString(c.text);
    }
}

TEST(ScreenModel, BellAndFormFeed) {
    Screen s;
    s.moveCursor(3, 3);
    s.writeText("x\a\a");
    EXPECT_EQ(s.takeBells(), 2);
    EXPECT_EQ(s.takeBells(), 0);
    EXPECT_EQ(s.cursorColumn(), 4);
    s.setColors(std::nullopt, 1);
    s.writeText("\f");
    EXPECT_EQ(s.cell(3, 3), (Cell{' ', makeAttr(7, 1)}));
    EXPECT_EQ(s.cursorRow(), 1);
}

// What a screen shows ends at its lowest row with a glyph or a background
// other than black; blanks of any foreground on black show nothing.
TEST(ScreenModel, LowestRowShownIsTheLastWithAGlyphOrABackground) {
    struct Write {
        int row, column, foreground, background;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        int lowest;
    } cases[] = {
        {"blank", {}, 0},
        {"a glyph", {{12, 40, 7, 0, "x"}, {3, 1, 7, 0, "y"}}, 12},
        {"a blank on blue", {{20, 80, 15, 1, " "}, {12, 1, 7, 0, "x"}}, 20},
        {"blanks in white and the blank glyphs 0 and 255 on black",
         {{22, 1, 15, 0, std::string(" \0\xff", 3)}, {9, 9, 7, 0, "x"}}, 9},
        {"row 25", {{25, 1, 4, 0, "E"}}, 25},
    };
    for (const Case& c : cases) {
        Screen s;
        for (const Write& w : c.writes) {
            s.setColors(w.foreground, w.background);
            s.moveCursor(w.row, w.column);
            s.writeText(w.text);
        }
        EXPECT_EQ(lowestRowShown(s), c.lowest) << c.name;
    }
}

TEST(ScreenModel, PollKeyGivesQueuedKeysThenEmptyText) {
    Screen s;
    s.queueKey(keys::scan(59));
    s.queueKey("a");
    EXPECT_EQ(s.pollKey(), std::string("\0;", 2));
    EXPECT_EQ(s.pollKey(), "a");
    EXPECT_EQ(s.pollKey(), "");
}

TEST(ScreenModel, PollKeyAsksTheFeedWhenNothingIsQueued) {
    Screen s;
    int calls = 0;
    s.setKeyFeed([&](Screen& screen) {
        if (++calls == 2) screen.queueKey("z");
    });
    EXPECT_EQ(s.pollKey(), "");
    EXPECT_EQ(s.pollKey(), "z");
    EXPECT_EQ(calls, 2);
}

namespace {

struct LineCase {
    const char* name;
    Position from;
    std::vector<std::string> keys;  // RETURN is appended
    std::string text;
    Position end;  // cursor after the line editor (after its end of line)
};

}  // namespace

TEST(ScreenModel, ReadLineEditsAndEchoes) {
    const LineCase cases[] = {
        {"plain", {21, 30}, {"5", "5", "5"}, "555", {22, 1}},
        {"backspace", {21, 30}, {"1", "2", keys::backspace, "3"}, "13", {22, 1}},
        {"cursor left", {21, 30}, {"1", "2", keys::scan(75)}, "1", {22, 1}},
        {"escape takes all back", {21, 30}, {"1", "2", keys::escape, "9"}, "9", {22, 1}},
        {"escape on empty text", {21, 30}, {keys::escape}, "", {22, 1}},
        {"backspace on empty text", {21, 30}, {keys::backspace, "x"}, "x", {22, 1}},
        {"empty line", {21, 30}, {}, "", {22, 1}},
        {"line on row 24 scrolls", {24, 5}, {"a"}, "a", {24, 1}},
        {"a click does nothing", {21, 30}, {"1", keys::click(21, 30), keys::click(7, 20), "2"}, "12", {22, 1}},
        {"a paste is typed up to its first line end",
         {21, 30},
         {keys::paste("host.example:23\r555-1234 (office)\r")},
         "host.example:23",
         {22, 1}},
        {"a paste goes on from what is typed", {21, 30}, {"1", keys::paste("23"), "4"}, "1234", {22, 1}},
        {"typing and editing go on after a paste", {21, 30}, {keys::paste("ab\rc"), keys::backspace, "x"}, "ax",
         {22, 1}},
        {"a paste of a line end only", {21, 30}, {keys::paste("\r"), "z"}, "z", {22, 1}},
    };
    for (const LineCase& c : cases) {
        Screen s;
        s.moveCursor(c.from.row, c.from.column);
        std::vector<std::string> keys = c.keys;
        keys.push_back(keys::enter);
        scriptKeys(s, keys);
        EXPECT_EQ(s.readLine(), c.text) << c.name;
        EXPECT_EQ(s.cursorRow(), c.end.row) << c.name;
        EXPECT_EQ(s.cursorColumn(), c.end.column) << c.name;
        EXPECT_FALSE(s.cursorVisible()) << c.name;
    }
}

TEST(ScreenModel, ReadLineShowsTheCursorWhileItRuns) {
    Screen s;
    bool visibleWhileWaiting = false;
    s.setKeyFeed([&](Screen& screen) {
        visibleWhileWaiting = screen.cursorVisible();
        screen.queueKey(keys::enter);
    });
    s.readLine();
    EXPECT_TRUE(visibleWhileWaiting);
    EXPECT_FALSE(s.cursorVisible());
}

TEST(ScreenModel, ReadLineEchoWrapsWithoutFitTestAndErasesAcrossRows) {
    Screen s;
    s.setColors(15, 1);
    s.moveCursor(21, 30);
    std::vector<std::string> keys;
    for (int i = 0; i < 52; ++i) keys.push_back(std::string(1, static_cast<char>('A' + i % 26)));
    // 51 characters fill columns 30..80; the 52nd goes to column 1 of row 22.
    scriptKeys(s, keys);
    EXPECT_THROW(s.readLine(), kalt::test::ScriptEnd);
    EXPECT_EQ(s.cell(21, 80).ch, 'Y');
    EXPECT_EQ(s.cell(22, 1).ch, 'Z');

    Screen t;
    t.setColors(15, 1);
    t.moveCursor(21, 79);
    scriptKeys(t, {"a", "b", "c", keys::backspace, keys::backspace, keys::backspace, "d", keys::enter});
    EXPECT_EQ(t.readLine(), "d");
    EXPECT_EQ(t.cell(21, 79).ch, 'd');
    EXPECT_EQ(t.cell(21, 80), (Cell{' ', makeAttr(15, 1)}));
    EXPECT_EQ(t.cell(22, 1), (Cell{' ', makeAttr(15, 1)}));
}

// A key without a printable character types nothing and leaves the cursor
// and the screen as they were; the line goes on as if it had not been
// pressed. Characters of code page 437 from 128 up are printable.
TEST(ScreenModel, ReadLineTakesPrintableCharactersOnly) {
    const std::vector<std::string> inert = {
        keys::scan(scan::up),     keys::scan(scan::down),     keys::scan(scan::right),  keys::scan(scan::home),
        keys::scan(scan::end),    keys::scan(scan::del),      keys::scan(scan::insert), keys::scan(scan::pageUp),
        keys::scan(scan::pageDown), keys::scan(scan::f1),     keys::scan(scan::f12),    keys::scan(scan::backTab),
        keys::scan(scan::ctrlAt), keys::scan(30) /* Alt-A */, "\t",                     "\x01" /* Ctrl-A */,
        "\x0b" /* Ctrl-K */,      "\x0c" /* Ctrl-L */,       "\x07" /* Ctrl-G */,      "\x1a" /* Ctrl-Z */,
        "\x1c",                   "\x1f",                     "\x7f",                   std::string(1, '\0'),
    };
    for (const std::string& key : inert) {
        const std::string name = testing::PrintToString(key);
        Screen s;
        s.setColors(15, 1);
        s.moveCursor(21, 30);
        // The screen and cursor before the key and after it.
        std::vector<std::vector<Cell>> seen;
        std::vector<Position> cursors;
        s.queueKey("1");
        s.queueKey("2");
        s.setKeyFeed([&](Screen& screen) {
            seen.push_back(kalt::test::snapshot(screen));
            cursors.push_back(cursorOf(screen));
            if (seen.size() == 1) screen.queueKey(key);
            else if (seen.size() == 2) for (const std::string& more : {std::string("3"), keys::enter}) screen.queueKey(more);
            else throw kalt::test::ScriptEnd{};
        });
        EXPECT_EQ(s.readLine(), "123") << name;
        ASSERT_EQ(seen.size(), 2U) << name;
        EXPECT_EQ(seen[1], seen[0]) << name;
        EXPECT_EQ(cursors[1].row, 21) << name;
        EXPECT_EQ(cursors[1].column, 32) << name;
        EXPECT_EQ(rowText(s, 21, 30, 33), "123 ") << name;
        EXPECT_EQ(s.takeBells(), 0) << name;
    }
    // Printable ones, ASCII and above, are typed; Backspace, cursor left,
    // ESC and RETURN edit and end the line as before.
    Screen s;
    s.moveCursor(21, 30);
    scriptKeys(s, {" ", "~", "\x80", "\xdb", "\xff", keys::scan(scan::up), "x", keys::backspace, keys::scan(scan::left),
                   "y", keys::enter});
    EXPECT_EQ(s.readLine(), " ~\x80\xdby");
    EXPECT_EQ(rowText(s, 21, 30, 35), " ~\x80\xdby ");
}

TEST(ScreenModel, ReadLineTakesAPasteUpTo255Characters) {
    Screen s;
    s.moveCursor(1, 1);
    scriptKeys(s, {"a", keys::paste(std::string(300, 'x')), "y", keys::enter});
    EXPECT_EQ(s.readLine(), "a" + std::string(254, 'x'));
    EXPECT_EQ(s.cell(4, 15).ch, 'x');
    EXPECT_EQ(s.cell(4, 16).ch, ' ');
}

TEST(ScreenModel, ReadLineTakesAt255Characters) {
    Screen s;
    s.moveCursor(1, 1);
    std::vector<std::string> keys(256, "x");
    keys.back() = "y";
    keys.push_back(keys::enter);
    scriptKeys(s, keys);
    std::string text = s.readLine();
    EXPECT_EQ(text, std::string(255, 'x'));
    // 255 characters from row 1, column 1 end at row 4, column 15; the 256th is not echoed.
    EXPECT_EQ(s.cell(4, 15).ch, 'x');
    EXPECT_EQ(s.cell(4, 16).ch, ' ');
}
