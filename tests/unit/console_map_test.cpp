// The Windows console's view of the screen model and of its key records.
// Pure functions, so every build runs these.
#include <gtest/gtest.h>

#include <string>

#include "screen/console_map.h"
#include "screen/screen.h"

using namespace kalt;

namespace {

std::string shown(const std::string& key) {
    std::string out;
    for (unsigned char c : key) out += (c < 0x20 || c >= 0x7F) ? "\\x" + std::to_string(c) : std::string(1, static_cast<char>(c));
    return out;
}

}  // namespace

TEST(ConsoleCell, GlyphsAndColoursAsTheConsoleTakesThem) {
    struct Case {
        const char* what;
        Cell cell;
        ConsoleCell want;
    } cases[] = {
        {"letter, yellow on blue", {'S', makeAttr(14, 1)}, {u'S', 0x1E}},
        {"brown on blue", {'(', makeAttr(6, 1)}, {u'(', 0x16}},
        {"red on blue", {'D', makeAttr(4, 1)}, {u'D', 0x14}},
        {"full block: a blank on its colour", {219, makeAttr(1, 0)}, {u' ', 0x10}},
        {"bright full block", {219, makeAttr(12, 1)}, {u' ', 0xC0}},
        {"blinking full block shows steady", {219, makeAttr(4, 1, true)}, {u' ', 0x40}},
        {"blinking letter shows steady", {'X', makeAttr(15, 4, true)}, {u'X', 0x4F}},
        {"blank keeps only its background", {' ', makeAttr(15, 1)}, {u' ', 0x10}},
        {"byte 0 is a blank", {0x00, makeAttr(7, 0)}, {u' ', 0x00}},
        {"byte 255 is a blank", {0xFF, makeAttr(7, 2)}, {u' ', 0x20}},
        {"smiley", {0x01, makeAttr(7, 0)}, {u'\u263A', 0x07}},
        {"escape byte as its glyph", {0x1B, makeAttr(7, 0)}, {u'\u2190', 0x07}},
        {"house", {0x7F, makeAttr(7, 0)}, {u'\u2302', 0x07}},
        {"light shade", {0xB0, makeAttr(7, 0)}, {u'\u2591', 0x07}},
        {"umlaut", {0x84, makeAttr(7, 0)}, {u'\u00E4', 0x07}},
    };
    for (const Case& c : cases) EXPECT_EQ(consoleCellOf(c.cell), c.want) << c.what;
}

TEST(ConsoleCell, EveryDosColourKeepsItsNumber) {
    for (int color = 0; color < 16; ++color) {
        const ConsoleCell cell = consoleCellOf({'X', makeAttr(color, 7 - color % 8)});
        EXPECT_EQ(cell.attributes, color | ((7 - color % 8) << 4)) << color;
    }
}

TEST(ConsoleFrame, WritesEverythingFirstThenTheRegionOfWhatChanged) {
    using Region = ConsoleFrame::Region;
    Screen screen;
    ConsoleFrame frame;
    EXPECT_EQ(frame.update(screen, 25), (Region{0, 24, 0, 79})) << "the first frame";
    EXPECT_EQ(frame.update(screen, 25), std::nullopt) << "nothing changed";

    screen.moveCursor(5, 20);
    screen.setColors(14, 1);
    screen.writeText("A");
    EXPECT_EQ(frame.update(screen, 25), (Region{4, 4, 19, 19})) << "one cell";
    EXPECT_EQ(frame.shown(4, 19), (ConsoleCell{u'A', 0x1E}));

    screen.moveCursor(3, 70);
    screen.writeText("B");
    screen.moveCursor(25, 2);
    screen.writeText("C");
    EXPECT_EQ(frame.update(screen, 25), (Region{2, 24, 1, 69})) << "the rectangle around both";

    screen.moveCursor(25, 80);
    screen.writeText("D");
    EXPECT_EQ(frame.update(screen, 24), std::nullopt) << "row 25 is not shown on 24 rows";
    EXPECT_EQ(frame.update(screen, 25), (Region{24, 24, 79, 79})) << "the bottom-right cell";

    frame.invalidate();
    EXPECT_EQ(frame.update(screen, 24), (Region{0, 23, 0, 79})) << "after invalidate, all rows shown";
}

TEST(ConsoleKey, KeyRecordsGiveTheKeysOfAUnixTerminal) {
    struct Case {
        const char* what;
        ConsoleKey key;
        std::string want;
    } cases[] = {
        {"digit", {'4', u'4', 0}, "4"},
        {"letter", {'A', u'a', 0}, "a"},
        {"shifted letter", {'A', u'A', vk::shift}, "A"},
        {"ESC without a character", {vk::escape, 0, 0}, keys::escape},
        {"ESC with its character", {vk::escape, 27, 0}, keys::escape},
        {"RETURN", {vk::enter, u'\r', 0}, keys::enter},
        {"keypad Enter", {vk::enter, u'\r', 0x100}, keys::enter},
        {"Backspace", {vk::back, u'\b', 0}, keys::backspace},
        {"Ctrl-Backspace", {vk::back, 0x7F, vk::leftCtrl}, keys::backspace},
        {"Tab", {vk::tab, u'\t', 0}, "\t"},
        {"Shift-Tab", {vk::tab, u'\t', vk::shift}, keys::scan(15)},
        {"cursor left", {vk::left, 0, 0}, keys::scan(75)},
        {"cursor left with NumLock's character", {vk::left, 0, 0x100}, keys::scan(75)},
        {"cursor up", {vk::up, 0, 0}, keys::scan(72)},
        {"cursor right", {vk::right, 0, 0}, keys::scan(77)},
        {"cursor down", {vk::down, 0, 0}, keys::scan(80)},
        {"Home", {vk::home, 0, 0}, keys::scan(71)},
        {"End", {vk::end, 0, 0}, keys::scan(79)},
        {"Page Up", {vk::pageUp, 0, 0}, keys::scan(73)},
        {"Page Down", {vk::pageDown, 0, 0}, keys::scan(81)},
        {"Insert", {vk::insert, 0, 0}, keys::scan(82)},
        {"Delete", {vk::del, 0, 0}, keys::scan(83)},
        {"F1", {vk::f1, 0, 0}, keys::scan(59)},
        {"F10", {vk::f1 + 9, 0, 0}, keys::scan(68)},
        {"F11", {vk::f1 + 10, 0, 0}, keys::scan(133)},
        {"F12", {vk::f12, 0, 0}, keys::scan(134)},
        {"Shift alone", {0x10, 0, vk::shift}, ""},
        {"Ctrl alone", {0x11, 0, vk::leftCtrl}, ""},
        {"Ctrl-A", {'A', 0x01, vk::leftCtrl}, "\x01"},
        {"Ctrl-@", {vk::digit2, 0, vk::leftCtrl | vk::shift}, keys::scan(3)},
        {"Alt-x", {'X', u'x', vk::leftAlt}, keys::scan(45)},
        {"Alt-A", {'A', u'A', vk::leftAlt | vk::shift}, keys::scan(30)},
        {"Alt-1", {'1', u'1', vk::leftAlt}, keys::scan(120)},
        {"Alt with a key without a DOS code", {0xBA, u';', vk::leftAlt}, ""},
        {"AltGr types its character", {'Q', u'@', vk::rightAlt | vk::leftCtrl}, "@"},
        {"a character code page 437 has", {0xDE, u'\u00E4', 0}, "\x84"},
        {"one it lacks", {'E', u'\u20AC', vk::rightAlt | vk::leftCtrl}, ""},
        {"half of a character beyond it", {0, u'\xD83D', 0}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(keyOfConsole(c.key)), shown(c.want)) << c.what;
}

TEST(ConsoleMouse, APressOfTheLeftButtonAloneIsAClickOnItsCell) {
    constexpr std::uint32_t left = 0x0001, right = 0x0002, middle = 0x0004;
    constexpr std::uint32_t moved = 0x0001, doubleClick = 0x0002, wheeled = 0x0004, hWheeled = 0x0008;
    struct Case {
        const char* what;
        std::uint32_t heldBefore;
        ConsoleMouse mouse;
        std::string want;
    } cases[] = {
        {"left press", 0, {9, 29, left, 0}, keys::click(10, 30)},
        {"top-left cell", 0, {0, 0, left, 0}, keys::click(1, 1)},
        {"bottom-right cell", 0, {24, 79, left, 0}, keys::click(25, 80)},
        {"the second press of a double click", 0, {9, 29, left, doubleClick}, keys::click(10, 30)},
        {"release", left, {9, 29, 0, 0}, ""},
        {"left held from before", left, {9, 29, left, 0}, ""},
        {"right press", 0, {9, 29, right, 0}, ""},
        {"middle press", 0, {9, 29, middle, 0}, ""},
        {"left pressed while right is held", right, {9, 29, left | right, 0}, ""},
        {"movement with left held", 0, {9, 29, left, moved}, ""},
        {"wheel", 0, {9, 29, 0x00780000, wheeled}, ""},
        {"horizontal wheel", 0, {9, 29, 0x00780000, hWheeled}, ""},
        {"right of the screen", 0, {9, 80, left, 0}, ""},
        {"below the screen", 0, {25, 29, left, 0}, ""},
        {"above the window", 0, {-1, 29, left, 0}, ""},
    };
    for (const Case& c : cases) {
        std::uint32_t held = c.heldBefore;
        EXPECT_EQ(keyOfConsoleMouse(c.mouse, held), c.want) << c.what;
        EXPECT_EQ(held, c.mouse.buttons) << c.what;
    }
}

TEST(ConsoleMouse, PressReleasePressIsTwoClicks) {
    std::uint32_t held = 0;
    EXPECT_EQ(keyOfConsoleMouse({6, 19, 0x0001, 0}, held), keys::click(7, 20));
    EXPECT_EQ(keyOfConsoleMouse({6, 19, 0x0001, 0x0001}, held), "");  // moved while held
    EXPECT_EQ(keyOfConsoleMouse({6, 20, 0, 0}, held), "");
    EXPECT_EQ(keyOfConsoleMouse({6, 20, 0x0001, 0}, held), keys::click(7, 21));
}
