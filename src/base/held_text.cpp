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

namespace {
// The control characters the screen acts on instead of showing them: bell,
// tab, line feed, home, form feed, carriage return and the four cursor moves.
constexpr std::uint32_t actedOn = (1u << 7) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13) |
                                  (1u << 28) | (1u << 29) | (1u << 30) | (1u << 31);
}  // namespace

bool TextImprint::isGlyph(unsigned char byte) { return byte >= 32 || ((actedOn >> byte) & 1u) == 0; }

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

void TextImprint::clear() {
    std::fill(marks_.begin(), marks_.end(), Mark{-1, ' '});
    row_ = 1;
    column_ = 1;
}

void TextImprint::scrollUp() {
    top_ = (top_ + 1) % scrollRows;
    for (int column = 1; column <= columns; ++column) at(scrollRows, column) = Mark{-1, ' '};
}

void TextImprint::endLine() {
    if (row_ >= scrollRows) {
        scrollUp();
        row_ = scrollRows;
    } else {
        ++row_;
    }
    column_ = 1;
}

void TextImprint::putGlyph(unsigned char byte) {
    if (wrapPending()) endLine();
    at(row_, column_) = Mark{-1, byte};
    textCursor::advance(row_, column_);
}

void TextImprint::putChar(unsigned char byte) {
    struct Writer {
        TextImprint& imprint;
        void putGlyph(std::uint8_t glyph) { imprint.putGlyph(glyph); }
        void endLine() { imprint.endLine(); }
        void clear() { imprint.clear(); }
        void bell() { ++imprint.bells_; }
    } writer{*this};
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
        if (!isGlyph(byte)) {
            putChar(byte);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isGlyph(static_cast<unsigned char>(text[end]))) ++end;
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
