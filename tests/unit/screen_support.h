#pragma once
// Helpers for driving screens through the screen operations in tests.

#include <string>
#include <vector>

#include "screen/screen.h"
#include "support/screen_fixture.h"

namespace kalt::test {

// Thrown by the scripted key feed once every scripted key was taken, so a
// screen loop under test stops there.
struct ScriptEnd {};

// Queues the given keys and makes the screen stop the loop after them.
inline void scriptKeys(Screen& screen, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) screen.queueKey(key);
    screen.setKeyFeed([](Screen&) { throw ScriptEnd{}; });
}

// The glyph bytes of one row, columns first..last.
inline std::string rowText(const Screen& screen, int row, int first = 1, int last = screenColumns) {
    std::string text;
    for (int column = first; column <= last; ++column) text.push_back(static_cast<char>(screen.cell(row, column).ch));
    return text;
}

// A full copy of the cells, for "nothing changed" checks.
inline std::vector<Cell> snapshot(const Screen& screen) {
    std::vector<Cell> cells;
    for (int row = 1; row <= screenRows; ++row)
        for (int column = 1; column <= screenColumns; ++column) cells.push_back(screen.cell(row, column));
    return cells;
}

// A fixture's cell as the model holds it: the full block is byte 219, every
// other glyph of the fixtures plain ASCII.
inline Cell cellOf(const FixtureCell& cell) {
    const auto glyph = cell.glyph == U'\u2588' ? std::uint8_t{219} : static_cast<std::uint8_t>(cell.glyph);
    return Cell{glyph, makeAttr(cell.foreground, cell.background)};
}

// A screen showing the fixture, written cell by cell through the screen
// operations.
inline Screen screenShowing(const std::string& fixture) {
    const ScreenFixture cells(fixture);
    Screen screen;
    for (int row = 1; row <= screenRows; ++row)
        for (int column = 1; column <= screenColumns; ++column) {
            const FixtureCell& cell = cells.at(row, column);
            screen.setColors(cell.foreground, cell.background);
            screen.moveCursor(row, column);
            screen.writeText(std::string(1, static_cast<char>(cellOf(cell).ch)));
        }
    return screen;
}

}  // namespace kalt::test
