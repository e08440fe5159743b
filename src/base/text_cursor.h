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

// One position back (cursor left): from the waiting column 81 to column 80,
// from column 1 to column 80 of the row above, never before row 1,
// column 1.
constexpr void stepBack(int& row, int& column) {
    if (column > 1) {
        --column;
    } else if (row > 1) {
        --row;
        column = columns;
    }
}

// The control characters putChar acts on instead of showing them: bell
// (7), tab (9), line feed (10), home (11), form feed (12), carriage return
// (13) and the four cursor moves (28 to 31).
inline constexpr std::uint32_t actedOn = (1u << 7) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13) |
                                         (1u << 28) | (1u << 29) | (1u << 30) | (1u << 31);

// Whether putChar writes `ch` as a glyph in one cell and moves on.
constexpr bool isGlyph(std::uint8_t ch) { return ch >= 32 || ((actedOn >> ch) & 1u) == 0; }

// `Target` is what the cursor writes on: put(row, column, glyph) sets one
// cell, scrollUp() moves rows 2 to 24 up one and blanks row 24, clear()
// blanks every cell and bell() rings; the cursor itself is row and column,
// moved here.

// A new line: column 1 of the next row; from row 24 (or 25) the cursor
// stays on (goes to) row 24, and rows 1 to 24 scroll up one.
template <typename Target>
void endLine(Target& target, int& row, int& column) {
    column = 1;
    if (row < scrollRows) {
        ++row;
        return;
    }
    row = scrollRows;
    target.scrollUp();
}

// One glyph at the cursor, then on (advance); a scroll that waits past
// column 80 of row 24 or 25 happens first.
template <typename Target>
void putGlyph(Target& target, std::uint8_t ch, int& row, int& column) {
    if (wrapPending(column)) endLine(target, row, column);
    target.put(row, column, ch);
    advance(row, column);
}

// Writes `ch` at row, column: the control characters of actedOn act (line
// feed and carriage return both a new line, home to row 1, column 1, form
// feed clears and homes, tab writes blanks to the next multiple of eight
// plus one); every other byte is a glyph.
template <typename Target>
void putChar(Target& target, std::uint8_t ch, int& row, int& column) {
    switch (ch) {
    case 7:
        target.bell();
        return;
    case 9:
        do putGlyph(target, ' ', row, column);
        while (!wrapPending(column) && (column - 1) % 8 != 0);
        return;
    case 10:
    case 13:
        endLine(target, row, column);
        return;
    case 12:
        target.clear();
        row = 1;
        column = 1;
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
        stepBack(row, column);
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
        putGlyph(target, ch, row, column);
    }
}

}  // namespace kalt::textCursor
