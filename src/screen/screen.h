#pragma once
// The 80x25 DOS colour text screen as a model, with the eight operations
// every screen draws and reads keys through. The model is the truth; the
// terminal back end only shows it.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_cursor.h"

namespace kalt {

constexpr int screenRows = 25;
constexpr int screenColumns = 80;

// One character cell: a code page 437 byte and a DOS colour attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};

constexpr std::uint8_t makeAttr(int foreground, int background, bool blink = false) {
    return static_cast<std::uint8_t>((foreground & 15) | ((background & 7) << 4) | (blink ? 0x80 : 0));
}

class Screen;

// Called by pollKey when no key is queued. It may wait for input (the
// terminal does, without burning CPU) and queue what arrived; when it
// returns with nothing queued, pollKey gives the empty text.
using KeyFeed = std::function<void(Screen&)>;

class Screen {
public:
    Screen();

    // --- the eight operations ---
    void clearScreen();
    void setColors(std::optional<int> foreground, std::optional<int> background = std::nullopt);
    void moveCursor(int row, int column);
    void writeText(std::string_view text);
    void endLine();
    void writeNumber(long value);
    std::string pollKey();
    // A line typed at the cursor, up to RETURN: Backspace and cursor left
    // take the last character back, ESC all of them. Only printable
    // characters are typed; every other key (the cursor and function keys,
    // Tab, Ctrl-letters) and a click do nothing, and a paste types its
    // printable characters up to its first line end.
    std::string readLine();

    // --- model access ---
    const Cell& cell(int row, int column) const;  // 1-based
    int cursorRow() const { return row_; }
    // 1..80; while a write has filled column 80 of row 24 or 25 and the scroll
    // is still pending this stays 80 (see wrapPending()).
    int cursorColumn() const { return column_ > screenColumns ? screenColumns : column_; }
    bool wrapPending() const { return textCursor::wrapPending(column_); }
    bool cursorVisible() const { return cursorVisible_; }
    std::uint8_t currentAttr() const { return attr_; }
    // Beeps written since the last call (character 7).
    int takeBells();
    // Bumped by every change of a cell, so a back end can skip unchanged frames.
    std::uint64_t generation() const { return generation_; }

    // --- key input ---
    void queueKey(std::string key);
    void setKeyFeed(KeyFeed feed) { feed_ = std::move(feed); }

private:
    struct Writer;  // the cells as text_cursor.h writes on them
    void putChar(std::uint8_t ch);  // one byte through text_cursor.h's rules
    void scrollUp();
    Cell& at(int row, int column);

    std::array<Cell, screenRows * screenColumns> cells_{};
    int row_ = 1;
    int column_ = 1;  // 81 = past column 80 of row 24/25, scroll pending
    bool cursorVisible_ = false;
    std::uint8_t attr_ = 0x07;
    int bells_ = 0;
    std::uint64_t generation_ = 0;
    std::deque<std::string> keys_;
    KeyFeed feed_;
};

// The lowest row that shows anything: a glyph other than a blank, or a
// background other than black; 0 when nothing shows.
int lowestRowShown(const Screen& screen);

// Key texts as pollKey returns them: one character, character 0 and a DOS
// scan code, or one of two texts that are no key: a left click on a cell
// (character 0, clickMark, the row and the column as bytes) and a paste
// (character 0, pasteMark, then the pasted characters in code page 437, a
// line end as RETURN). No scan code is either mark.
namespace keys {
inline const std::string escape{"\x1b"};
inline const std::string enter{"\r"};
inline const std::string backspace{"\b"};
inline std::string scan(int code) { return std::string{'\0', static_cast<char>(code)}; }

inline constexpr char clickMark = '\xFE';
inline constexpr char pasteMark = '\xFF';

// A left click on (row, column) of the screen, both 1-based.
inline std::string click(int row, int column) {
    return std::string{'\0', clickMark, static_cast<char>(row), static_cast<char>(column)};
}
struct Place {
    int row;
    int column;
};
// The cell a click text names; nullopt for every other key text.
inline std::optional<Place> clickPlace(std::string_view key) {
    if (key.size() != 4 || key[0] != '\0' || key[1] != clickMark) return std::nullopt;
    return Place{static_cast<unsigned char>(key[2]), static_cast<unsigned char>(key[3])};
}

inline std::string paste(std::string_view text) { return std::string{'\0', pasteMark} + std::string(text); }
inline bool isPaste(std::string_view key) { return key.size() >= 2 && key[0] == '\0' && key[1] == pasteMark; }
// What a paste text holds (the empty text for every other key text).
inline std::string_view pastedText(std::string_view key) { return isPaste(key) ? key.substr(2) : std::string_view{}; }
}  // namespace keys

}  // namespace kalt
