#pragma once
// Turns the screen model into the bytes that make a terminal show it.
//
// The renderer is pure: it keeps a copy of what the terminal shows (cells,
// cursor, colours, size) and answers each frame with the bytes for what
// changed since, to be written in one go. Only absolute cursor positioning
// is used, and auto-wrap is expected to be off, so writing the last cell of
// the last row can never scroll the terminal.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.h"

namespace kalt {

// Every control sequence the program sends.
namespace esc {
inline constexpr std::string_view csi = "\x1b[";
inline constexpr char sgrEnd = 'm';              // CSI params m: colours and blink
inline constexpr char cursorPositionEnd = 'H';   // CSI row ; column H
inline constexpr std::string_view resetAttributes = "\x1b[0m";
inline constexpr std::string_view clearScreen = "\x1b[2J";
inline constexpr std::string_view hideCursor = "\x1b[?25l";
inline constexpr std::string_view showCursor = "\x1b[?25h";
inline constexpr std::string_view autoWrapOff = "\x1b[?7l";
inline constexpr std::string_view autoWrapOn = "\x1b[?7h";
// The two modes given back on the way out, in one write.
inline constexpr std::string_view autoWrapOnShowCursor = "\x1b[?7h\x1b[?25h";
static_assert(autoWrapOnShowCursor.substr(0, autoWrapOn.size()) == autoWrapOn &&
              autoWrapOnShowCursor.substr(autoWrapOn.size()) == showCursor);
// Bracketed paste (2004), and mouse reports of presses and releases (1000)
// in the SGR form (1006), switched on and off together.
inline constexpr std::string_view pasteOn = "\x1b[?2004h";
inline constexpr std::string_view pasteOff = "\x1b[?2004l";
inline constexpr std::string_view pasteAndMouseOn = "\x1b[?2004h\x1b[?1000h\x1b[?1006h";
inline constexpr std::string_view pasteAndMouseOff = "\x1b[?1006l\x1b[?1000l\x1b[?2004l";
static_assert(pasteAndMouseOn.substr(0, pasteOn.size()) == pasteOn &&
              pasteAndMouseOff.substr(pasteAndMouseOff.size() - pasteOff.size()) == pasteOff);
// All the modes given back on the way out, in one write: the reports first.
inline constexpr std::string_view givenBack = "\x1b[?2004l\x1b[?7h\x1b[?25h";
inline constexpr std::string_view givenBackWithMouse = "\x1b[?1006l\x1b[?1000l\x1b[?2004l\x1b[?7h\x1b[?25h";
static_assert(givenBack.substr(0, pasteOff.size()) == pasteOff &&
              givenBack.substr(pasteOff.size()) == autoWrapOnShowCursor);
static_assert(givenBackWithMouse.substr(0, pasteAndMouseOff.size()) == pasteAndMouseOff &&
              givenBackWithMouse.substr(pasteAndMouseOff.size()) == autoWrapOnShowCursor);
inline constexpr std::string_view beginSynchronized = "\x1b[?2026h";
inline constexpr std::string_view endSynchronized = "\x1b[?2026l";
inline constexpr std::string_view bell = "\a";
// SGR parameters.
inline constexpr int sgrReset = 0;
inline constexpr int sgrBlink = 5;
inline constexpr int sgrBlinkOff = 25;
inline constexpr int sgrForeground = 30;        // + ANSI index 0-7
inline constexpr int sgrBrightForeground = 90;  // + ANSI index 0-7
inline constexpr int sgrBackground = 40;
inline constexpr int sgrBrightBackground = 100;
inline constexpr std::string_view sgrRgbForeground = "38;2;";
inline constexpr std::string_view sgrRgbBackground = "48;2;";
}  // namespace esc

// The ANSI colour index of a DOS palette index (0-15): DOS has blue in bit 0
// and red in bit 2, ANSI the other way round.
constexpr int dosToAnsi(int dosColor) {
    return (dosColor & 0b1010) | ((dosColor & 1) << 2) | ((dosColor & 4) >> 2);
}

struct Rgb {
    std::uint8_t red, green, blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The VGA text-mode colour of a DOS palette index (0-15).
Rgb vgaColor(int dosColor);

// SGR parameters selecting a DOS colour (0-15) as foreground or background:
// "31", "94", "104" or, in truecolor, "38;2;170;0;0".
std::string foregroundSgr(int dosColor, bool truecolor);
std::string backgroundSgr(int dosColor, bool truecolor);

// One line of the too-small notice and where it starts (1-based).
struct NoticeLine {
    int row;
    int column;
    std::string text;
};

// The too-small notice (Renderer::noticeText) laid out for a screen of that
// size: wrapped to at most 40 columns, each line centred, the block centred.
std::vector<NoticeLine> noticeLines(int rows, int columns);

struct RenderOptions {
    bool utf8 = true;        // glyphs as UTF-8; else plain ASCII stand-ins
    bool truecolor = false;  // exact VGA colours as 24-bit SGR
};

class Renderer {
public:
    static constexpr int minimumRows = 24;
    static constexpr int minimumColumns = 80;

    explicit Renderer(RenderOptions options = {});

    // The terminal's size. The next frame repaints everything, as the
    // terminal may have reflowed or cut what it showed.
    void resize(int rows, int columns);

    // What the terminal shows is unknown (after a suspend): the next frame
    // repaints everything.
    void invalidate();

    // The bytes that bring the terminal from what it shows to the screen,
    // followed by one BEL for each of bells. Empty when nothing changed.
    std::string frame(const Screen& screen, int bells = 0);

    // The last frame, then the cursor at the model's cursor position and
    // the colours reset, for leaving the terminal to what runs next.
    std::string closing(const Screen& screen);

    // Smaller than 80x24: a notice is shown instead of the screen.
    bool tooSmall() const { return rows_ < minimumRows || columns_ < minimumColumns; }

    // The notice for a too-small terminal, as one text (wrapped to fit).
    static std::string noticeText(int rows, int columns);

private:
    // How a cell looks: blanks have no foreground and no blink, a steady
    // full block is a blank on the block's colour (background 0-15).
    struct Look {
        std::uint8_t glyph = ' ';
        std::uint8_t foreground = 0;
        std::uint8_t background = 0;
        bool blink = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    struct Pen {
        int foreground = 7;
        int background = 0;
        bool blink = false;
    };

    Look lookOf(const Cell& cell) const;
    bool isBlankGlyph(std::uint8_t byte) const;
    void beginRepaint(std::string& out);
    void drawNotice(std::string& out);
    void drawCell(std::string& out, int row, int column, const Look& look);
    void moveTo(std::string& out, int row, int column);
    void setPen(std::string& out, const Look& look);
    void setCursorShown(std::string& out, bool shown);
    int modelRowsShown() const { return rows_ > minimumRows ? screenRows : minimumRows; }

    RenderOptions options_;
    int rows_ = screenRows;
    int columns_ = screenColumns;
    bool repaint_ = true;        // next frame starts from a cleared terminal
    bool noticeDrawn_ = false;   // the too-small notice is up to date
    std::uint64_t shownGeneration_ = 0;  // the model's generation the cells were compared at
    std::array<Look, screenRows * screenColumns> shown_{};
    Pen pen_;
    int cursorRow_ = 0;          // where the terminal cursor is; 0 = unknown
    int cursorColumn_ = 0;
    bool cursorShown_ = false;   // the terminal cursor starts hidden
};

}  // namespace kalt
