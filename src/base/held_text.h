#pragma once
// Texts of any length held only in part: a phone book entry can be gigabytes
// long, yet all the system ever does with more than its first bytes is count
// them, ask which byte values occur, and write them on the screen.

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/text_cursor.h"

namespace kalt {

// What is known of the bytes of a text beyond the part that is held.
struct TextRest {
    std::uint64_t length = 0;  // how many; 0 when the text is held whole
    std::bitset<256> bytes;  // which byte values occur among them

    // Counts `more` bytes as following the ones already counted.
    void add(std::string_view more);
    // Whether one of the bytes counted satisfies `test`.
    template <typename Test>
    bool holdsAny(Test test) const {
        for (int byte = 0; byte < 256; ++byte)
            if (bytes.test(static_cast<std::size_t>(byte)) && test(static_cast<char>(byte))) return true;
        return false;
    }
};

// Where a text is written: the cursor position and colour attribute that the
// screen has when the text's first byte is written (the cursor not waiting
// to wrap).
struct TextPlace {
    int row = 1;
    int column = 1;
    std::uint8_t attr = 0x07;
};

// What writing a text at a fixed place leaves on the 80x25 screen, whatever
// the screen held before, by the rules of the screen's writeText for a text
// of more than 80 characters (control characters, wrapping, the scroll of
// rows 1 to 24): each cell either shows a glyph the text put there in the
// place's colours, or the cell of the earlier screen that the scrolls moved
// there; then the cursor, and the bells rung. A few kilobytes for a text of
// any length, taken byte by byte as the text streams past.
class TextImprint {
public:
    static constexpr int rows = 25;
    static constexpr int columns = textCursor::columns;
    static constexpr int scrollRows = textCursor::scrollRows;
    static constexpr int cellCount = rows * columns;

    explicit TextImprint(TextPlace place);

    // Writes the next bytes of the text.
    void write(std::string_view text);

    // Of the cell at row, column (from 1): the index (row - 1) * 80 +
    // (column - 1) of the earlier screen's cell it shows, or -1 when it shows
    // glyph() in place().attr.
    int source(int row, int column) const;
    std::uint8_t glyph(int row, int column) const;
    TextPlace place() const { return place_; }
    int cursorRow() const { return row_; }
    // 1..80, or 81 while a write has filled column 80 of row 24 or 25 and the
    // scroll waits for the next glyph.
    int cursorColumn() const { return column_; }
    std::uint64_t bells() const { return bells_; }

private:
    struct Mark {
        std::int16_t source;  // -1: written
        std::uint8_t glyph;
    };
    struct Writer;  // the marks as text_cursor.h writes on them
    Mark& at(int row, int column);
    const Mark& at(int row, int column) const;
    void putChar(unsigned char byte);
    void putGlyph(unsigned char byte);

    TextPlace place_;
    // Rows 1 to 24 as a ring, so that a scroll moves no cell: logical row r
    // is stored as row (top_ + r - 1) % 24; row 25 follows them.
    std::vector<Mark> marks_;
    int top_ = 0;
    int row_;
    int column_;
    std::uint64_t bells_ = 0;
};

}  // namespace kalt
