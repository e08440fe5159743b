#pragma once
// How writing a character moves the cursor of the 80x25 text screen, whose
// rows 1 to 24 scroll and row 25 never does: the one set of rules that the
// screen model and the imprint of a held text (held_text.h) both follow.
// Header only, so that the screen's write path stays inlined.

#include <algorithm>
#include <cstdint>

namespace kalt::textCursor {

inline constexpr int columns = 80;
inline constexpr int scrollRows = 24;

// Whether column 80 of row 24 or 25 has been written and the scroll waits
// for the next glyph (the column is then 81).
constexpr bool wrapPending(int column) { return column > columns; }

// After a glyph at row, column: the next cell, on to the next row, but never
// from row 24 into row 25; past column 80 of rows 24 and 25 the cursor waits
// at column 81.
constexpr void advance(int& row, int& column) {
    if (column < columns) {
        ++column;
    } else if (row < scrollRows) {
        ++row;
        column = 1;
    } else {
        column = columns + 1;
    }
}

// Writes `ch` at row, column: bell (7), tab (9), line feed and carriage
// return (10, 13: a new line), home (11), form feed (12: clear) and the
// cursor moves right, left, up and down (28 to 31) act; every other byte is
// a glyph. `target` does the writing: putGlyph(ch), endLine(), clear() and
// bell(); the cursor moves themselves happen here, on row and column.
template <typename Target>
void putChar(Target& target, std::uint8_t ch, int& row, int& column) {
    switch (ch) {
    case 7:
        target.bell();
        return;
    case 9:
        do target.putGlyph(' ');
        while (!wrapPending(column) && (column - 1) % 8 != 0);
        return;
    case 10:
    case 13:
        target.endLine();
        return;
    case 12:
        target.clear();
        return;
    case 11:
        row = 1;
        column = 1;
        return;
    case 28:  // right, wrapping to the next row, never into row 25
        if (wrapPending(column)) return;
        if (column < columns) {
            ++column;
        } else if (row < scrollRows) {
            ++row;
            column = 1;
        }
        return;
    case 29:  // left, wrapping to the row above
        if (wrapPending(column)) {
            column = columns;
            return;
        }
        if (column > 1) {
            --column;
        } else if (row > 1) {
            --row;
            column = columns;
        }
        return;
    case 30:  // up
        if (row > 1) --row;
        column = std::min(column, columns);
        return;
    case 31:  // down, never into row 25
        if (row < scrollRows) ++row;
        column = std::min(column, columns);
        return;
    default:
        target.putGlyph(ch);
    }
}

}  // namespace kalt::textCursor
