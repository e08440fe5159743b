#include "base/held_text.h"

#include "base/text_cursor.h"

#include <algorithm>

namespace kalt {

void TextRest::add(std::string_view more) {
    length += more.size();
    if (more.size() < 256) {
        for (char c : more) bytes.set(static_cast<unsigned char>(c));
        return;
    }
    std::array<bool, 256> seen{};
    for (char c : more) seen[static_cast<unsigned char>(c)] = true;
    for (std::size_t byte = 0; byte < seen.size(); ++byte)
        if (seen[byte]) bytes.set(byte);
}

TextImprint::TextImprint(TextPlace place)
    : place_(place), marks_(static_cast<std::size_t>(cellCount)), row_(place.row), column_(place.column) {
    for (int index = 0; index < cellCount; ++index)
        marks_[static_cast<std::size_t>(index)] = Mark{static_cast<std::int16_t>(index), 0};
}

TextImprint::Mark& TextImprint::at(int row, int column) {
    const int stored = row <= scrollRows ? (top_ + row - 1) % scrollRows : row - 1;
    return marks_[static_cast<std::size_t>(stored * columns + column - 1)];
}

const TextImprint::Mark& TextImprint::at(int row, int column) const {
    return const_cast<TextImprint*>(this)->at(row, column);
}

int TextImprint::source(int row, int column) const { return at(row, column).source; }

std::uint8_t TextImprint::glyph(int row, int column) const { return at(row, column).glyph; }

struct TextImprint::Writer {
    TextImprint& imprint;
    void put(int row, int column, std::uint8_t glyph) { imprint.at(row, column) = Mark{-1, glyph}; }
    // Rows 1 to 24 turn one on in the ring; the new row 24 is blank.
    void scrollUp() {
        imprint.top_ = (imprint.top_ + 1) % scrollRows;
        for (int column = 1; column <= columns; ++column) imprint.at(scrollRows, column) = Mark{-1, ' '};
    }
    void clear() { std::fill(imprint.marks_.begin(), imprint.marks_.end(), Mark{-1, ' '}); }
    void bell() { ++imprint.bells_; }
};

void TextImprint::putGlyph(unsigned char byte) {
    Writer writer{*this};
    textCursor::putGlyph(writer, byte, row_, column_);
}

void TextImprint::putChar(unsigned char byte) {
    Writer writer{*this};
    textCursor::putChar(writer, byte, row_, column_);
}

void TextImprint::write(std::string_view text) {
    // The last `cover` glyphs of a run of glyphs started on row 24 write
    // every cell of rows 1 to 24 (or leave it blank by a scroll) and nothing
    // of row 25, so whatever the run wrote before them no longer shows.
    constexpr std::size_t cover = 2 * cellCount;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!textCursor::isGlyph(byte)) {
            putChar(byte);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && textCursor::isGlyph(static_cast<unsigned char>(text[end]))) ++end;
        while (i < end) {
            if (end - i > cover + columns && row_ == scrollRows && column_ >= 2) {
                // From here 80 glyphs bring the cursor back to this column,
                // one scroll later; so whole rows of them can be passed over.
                i += (end - i - cover) / columns * columns;
                for (; i < end; ++i) putGlyph(static_cast<unsigned char>(text[i]));
                break;
            }
            putGlyph(static_cast<unsigned char>(text[i++]));
        }
    }
}

}  // namespace kalt
