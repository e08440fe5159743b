#include "screen/screen.h"

#include <algorithm>
#include <utility>

#include "base/failure.h"
#include "base/number_text.h"
#include "base/text_cursor.h"

namespace kalt {

namespace {
constexpr int scrollRows = textCursor::scrollRows;  // rows 1..24 scroll, row 25 never does
constexpr std::size_t lineLimit = 255;

// A character the line editor types: one that shows a glyph, no control
// character (0 to 31, 127), whether a key or a paste brings it.
bool typable(char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte >= 0x20 && byte != 0x7F;
}
}  // namespace

Screen::Screen() = default;

Cell& Screen::at(int row, int column) {
    return cells_[static_cast<std::size_t>((row - 1) * screenColumns + (column - 1))];
}

const Cell& Screen::cell(int row, int column) const {
    if (row < 1 || row > screenRows || column < 1 || column > screenColumns)
        throw FatalError(errors::argumentOutOfRange, Place::moveCursor);
    return cells_[static_cast<std::size_t>((row - 1) * screenColumns + (column - 1))];
}

void Screen::clearScreen() {
    cells_.fill(Cell{' ', attr_});
    row_ = 1;
    column_ = 1;
    ++generation_;
}

void Screen::setColors(std::optional<int> foreground, std::optional<int> background) {
    if ((foreground && (*foreground < 0 || *foreground > 31)) || (background && (*background < 0 || *background > 15)))
        throw FatalError(errors::argumentOutOfRange, Place::setColors);
    std::uint8_t attr = attr_;
    if (foreground) attr = static_cast<std::uint8_t>((attr & 0x70) | (*foreground & 15) | (*foreground >= 16 ? 0x80 : 0));
    if (background) attr = static_cast<std::uint8_t>((attr & 0x8F) | ((*background % 8) << 4));
    attr_ = attr;
}

void Screen::moveCursor(int row, int column) {
    if (row < 1 || row > screenRows || column < 1 || column > screenColumns)
        throw FatalError(errors::argumentOutOfRange, Place::moveCursor);
    row_ = row;
    column_ = column;
}

void Screen::scrollUp() {
    auto rowStart = [this](int row) { return cells_.begin() + (row - 1) * screenColumns; };
    std::copy(rowStart(2), rowStart(scrollRows + 1), rowStart(1));
    std::fill(rowStart(scrollRows), rowStart(scrollRows + 1), Cell{' ', attr_});
    ++generation_;
}

struct Screen::Writer {
    Screen& screen;
    void put(int row, int column, std::uint8_t glyph) {
        screen.at(row, column) = Cell{glyph, screen.attr_};
        ++screen.generation_;
    }
    void scrollUp() { screen.scrollUp(); }
    void clear() { screen.clearScreen(); }
    void bell() { ++screen.bells_; }
};

void Screen::endLine() {
    Writer writer{*this};
    textCursor::endLine(writer, row_, column_);
}

void Screen::putChar(std::uint8_t ch) {
    Writer writer{*this};
    textCursor::putChar(writer, ch, row_, column_);
}

void Screen::writeText(std::string_view text) {
    if (text.size() <= screenColumns && column_ + static_cast<int>(text.size()) - 1 > screenColumns)
        endLine();
    for (char c : text) putChar(static_cast<std::uint8_t>(c));
}

void Screen::writeNumber(long value) { writeText(NumberText(value).text + " "); }

int lowestRowShown(const Screen& screen) {
    for (int row = screenRows; row >= 1; --row)
        for (int column = 1; column <= screenColumns; ++column) {
            const Cell& cell = screen.cell(row, column);
            const bool blankGlyph = cell.ch == ' ' || cell.ch == 0 || cell.ch == 255;  // code page 437 blanks
            if (!blankGlyph || (cell.attr & 0x70) != 0) return row;
        }
    return 0;
}

int Screen::takeBells() { return std::exchange(bells_, 0); }

void Screen::queueKey(std::string key) { keys_.push_back(std::move(key)); }

std::string Screen::pollKey() {
    if (keys_.empty() && feed_) feed_(*this);
    if (keys_.empty()) return {};
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

std::string Screen::readLine() {
    cursorVisible_ = true;
    ++generation_;
    std::string text;
    auto eraseLast = [&] {
        text.pop_back();
        textCursor::stepBack(row_, column_);
        at(row_, column_) = Cell{' ', attr_};
        ++generation_;
    };
    // A paste is typed up to its first line end, or until the line is full;
    // the rest of it is dropped, and it never ends the line.
    auto typePaste = [&](std::string_view pasted) {
        for (char ch : pasted) {
            if (ch == keys::enter[0] || text.size() >= lineLimit) return;
            if (!typable(ch)) continue;
            text.push_back(ch);
            putChar(static_cast<std::uint8_t>(ch));
        }
    };
    for (;;) {
        std::string key = pollKey();
        if (key.empty() || keys::clickPlace(key)) continue;  // clicks do nothing here
        if (keys::isPaste(key)) {
            typePaste(keys::pastedText(key));
            continue;
        }
        if (key == keys::enter) break;
        if (key == keys::backspace || key == keys::scan(75)) {
            if (!text.empty()) eraseLast();
        } else if (key == keys::escape) {
            while (!text.empty()) eraseLast();
        } else if (key.size() == 1 && typable(key[0]) && text.size() < lineLimit) {
            // Keys without a printable character (cursor and function
            // keys, Tab, Ctrl-letters) type nothing.
            text.push_back(key[0]);
            putChar(static_cast<std::uint8_t>(key[0]));
        }
    }
    cursorVisible_ = false;
    ++generation_;
    endLine();
    return text;
}

}  // namespace kalt
