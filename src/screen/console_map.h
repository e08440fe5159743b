#pragma once
// How the Windows console back end shows the screen model and reads its key
// records, as pure functions on plain numbers (no Windows headers), so that
// every build can test them.
//
// The console's 16 colours are the DOS colours by number (bit 0 blue, bit 1
// green, bit 2 red, bit 3 bright), so an attribute byte keeps its colours.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "screen/screen.h"

namespace kalt {

// One cell as the console takes it: a UTF-16 code unit and the console
// attribute (bits 0-3 foreground, 4-7 background).
struct ConsoleCell {
    char16_t ch = u' ';
    std::uint16_t attributes = 0x07;
    friend bool operator==(const ConsoleCell&, const ConsoleCell&) = default;
};

// The console cell for a model cell: the code page 437 glyph (0x00 and 0xFF
// blank), a full block drawn as a blank on the block's colour (so rows of
// blocks meet without gaps), blanks with foreground 0. The console cannot
// blink: a blinking cell shows steady.
ConsoleCell consoleCellOf(const Cell& cell) noexcept;

// What the console shows of the screen model, and what a frame must write
// to bring it up to date: the one rectangle that holds every changed cell
// (one WriteConsoleOutputW).
class ConsoleFrame {
public:
    // Rows and columns counted from 0, both ends included.
    struct Region {
        int top, bottom, left, right;
        friend bool operator==(const Region&, const Region&) = default;
    };

    // Compares rows 1 to `rows` of the screen with what is shown, takes the
    // new cells as shown and returns the region they lie in; nullopt when
    // nothing changed. After invalidate() every cell of those rows counts as
    // changed.
    std::optional<Region> update(const Screen& screen, int rows);

    // What the console shows is unknown (cleared, resized): the next update
    // returns all of it.
    void invalidate() { repaint_ = true; }

    // The cell shown at (row, column), both from 0.
    const ConsoleCell& shown(int row, int column) const {
        return shown_[static_cast<std::size_t>(row * screenColumns + column)];
    }

private:
    std::array<ConsoleCell, screenRows * screenColumns> shown_{};
    bool repaint_ = true;
};

// The fields of a console key-down record that decide the key.
struct ConsoleKey {
    std::uint16_t virtualKey = 0;
    char16_t ch = 0;                // 0: the key has no character
    std::uint32_t controlState = 0; // the console's *_PRESSED flags
};

// Virtual-key codes and control-state flags the mapping looks at (the
// values the Windows headers give them).
namespace vk {
inline constexpr std::uint16_t back = 0x08, tab = 0x09, enter = 0x0D, escape = 0x1B;
inline constexpr std::uint16_t pageUp = 0x21, pageDown = 0x22, end = 0x23, home = 0x24;
inline constexpr std::uint16_t left = 0x25, up = 0x26, right = 0x27, down = 0x28;
inline constexpr std::uint16_t insert = 0x2D, del = 0x2E, digit2 = 0x32;
inline constexpr std::uint16_t f1 = 0x70, f12 = 0x7B;
inline constexpr std::uint32_t rightAlt = 0x01, leftAlt = 0x02, rightCtrl = 0x04, leftCtrl = 0x08, shift = 0x10;
}  // namespace vk

// The key text pollKey returns for a key press, as on a Unix terminal: the
// character in code page 437 (ESC 27, RETURN 13, Backspace 8), character 0
// and the DOS scan code for cursor and function keys, Alt with a letter or
// digit, Shift-Tab and Ctrl-@; empty for keys that give none (Shift alone,
// a character code page 437 lacks).
std::string keyOfConsole(const ConsoleKey& key);

// The fields of a console mouse record that decide a click: the cell it
// names, counted from 0 from the window's top-left cell, the buttons held
// (FROM_LEFT_1ST_BUTTON_PRESSED ...) and what happened (0 a button pressed
// or released, DOUBLE_CLICK a second press, MOUSE_MOVED, MOUSE_WHEELED ...).
struct ConsoleMouse {
    int row = 0;
    int column = 0;
    std::uint32_t buttons = 0;
    std::uint32_t eventFlags = 0;
};

namespace mouse {
inline constexpr std::uint32_t leftButton = 0x0001;  // FROM_LEFT_1ST_BUTTON_PRESSED
inline constexpr std::uint32_t doubleClick = 0x0002;  // DOUBLE_CLICK
}  // namespace mouse

// The click text (keys::click) of a mouse record: a press of the left
// button, alone, on a cell of the 80x25 screen; empty for every other
// record (a release, another button, movement, the wheel). `heldBefore` is
// the buttons of the record before; it becomes this record's.
std::string keyOfConsoleMouse(const ConsoleMouse& record, std::uint32_t& heldBefore);

}  // namespace kalt
