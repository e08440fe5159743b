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
    std::string readLine();

    // --- model access ---
    const Cell& cell(int row, int column) const;  // 1-based
    int cursorRow() const { return row_; }
    // 1..80; while a write has filled column 80 of row 24 or 25 and the scroll
    // is still pending this stays 80 (see wrapPending()).
    int cursorColumn() const { return column_ > screenColumns ? screenColumns : column_; }
    bool wrapPending() const { return column_ > screenColumns; }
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
    void putChar(std::uint8_t ch);     // one byte through the control-character rules
    void putGlyph(std::uint8_t ch);    // one glyph at the cursor, then advance
    void scrollUp();
    void stepBack();                   // readLine: one position back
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

// Key texts as pollKey returns them.
namespace keys {
inline const std::string escape{"\x1b"};
inline const std::string enter{"\r"};
inline const std::string backspace{"\b"};
inline std::string scan(int code) { return std::string{'\0', static_cast<char>(code)}; }
}  // namespace keys

}  // namespace kalt
