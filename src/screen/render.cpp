#include "screen/render.h"

#include <algorithm>
#include <vector>

#include "screen/glyphs.h"

namespace kalt {
namespace {

constexpr std::uint8_t fullBlock = 219;
constexpr int grey = 7;
constexpr int black = 0;

constexpr std::array<Rgb, 16> vgaPalette{{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

std::string rgbSgr(std::string_view prefix, int dosColor) {
    const Rgb c = vgaColor(dosColor);
    std::string text{prefix};
    text += std::to_string(c.red) + ';' + std::to_string(c.green) + ';' + std::to_string(c.blue);
    return text;
}

std::string indexedSgr(int normalBase, int brightBase, int dosColor) {
    const int ansi = dosToAnsi(dosColor & 15);
    return std::to_string((ansi & 8 ? brightBase : normalBase) + (ansi & 7));
}

void appendSgr(std::string& out, const std::vector<std::string>& params) {
    if (params.empty()) return;
    out += esc::csi;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) out += ';';
        out += params[i];
    }
    out += esc::sgrEnd;
}

// Splits text into lines of at most width characters, at blanks where it can.
std::vector<std::string> wrapWords(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find(' ', start);
        if (stop == std::string_view::npos) stop = text.size();
        std::string_view word = text.substr(start, stop - start);
        start = stop + 1;
        while (!word.empty()) {
            const std::size_t needed = line.empty() ? word.size() : line.size() + 1 + word.size();
            if (needed <= width) {
                if (!line.empty()) line += ' ';
                line += word;
                word = {};
            } else if (line.empty()) {  // a word longer than a line: cut it
                line = word.substr(0, width);
                word.remove_prefix(width);
                lines.push_back(line);
                line.clear();
            } else {
                lines.push_back(line);
                line.clear();
            }
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

Rgb vgaColor(int dosColor) { return vgaPalette[static_cast<std::size_t>(dosColor & 15)]; }

std::string foregroundSgr(int dosColor, bool truecolor) {
    if (truecolor) return rgbSgr(esc::sgrRgbForeground, dosColor);
    return indexedSgr(esc::sgrForeground, esc::sgrBrightForeground, dosColor);
}

std::string backgroundSgr(int dosColor, bool truecolor) {
    if (truecolor) return rgbSgr(esc::sgrRgbBackground, dosColor);
    return indexedSgr(esc::sgrBackground, esc::sgrBrightBackground, dosColor);
}

Renderer::Renderer(RenderOptions options) : options_(options) {}

void Renderer::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    repaint_ = true;
    noticeDrawn_ = false;
}

void Renderer::invalidate() {
    repaint_ = true;
    noticeDrawn_ = false;
    cursorShown_ = false;  // the terminal set-up hides it again
}

std::string Renderer::noticeText(int rows, int columns) {
    return "Please make the terminal at least " + std::to_string(minimumColumns) + " columns wide and " +
           std::to_string(minimumRows) + " rows high; it has " + std::to_string(columns) + " columns and " +
           std::to_string(rows) + " rows.";
}

bool Renderer::isBlankGlyph(std::uint8_t byte) const {
    return options_.utf8 ? cp437ToUnicode(byte) == U' ' : asciiGlyph(byte) == ' ';
}

Renderer::Look Renderer::lookOf(const Cell& cell) const {
    Look look;
    look.foreground = cell.attr & 15;
    look.background = (cell.attr >> 4) & 7;
    look.blink = (cell.attr & 0x80) != 0;
    look.glyph = cell.ch;
    if (cell.ch == fullBlock && !look.blink) {
        // A blank on the block's colour: rows of blocks meet without gaps
        // whatever the font.
        look.background = look.foreground;
        look.glyph = ' ';
    }
    if (isBlankGlyph(look.glyph)) {
        look.glyph = ' ';
        look.foreground = 0;
        look.blink = false;
    }
    return look;
}

void Renderer::beginRepaint(std::string& out) {
    out += esc::beginSynchronized;
    appendSgr(out, {std::to_string(esc::sgrReset), foregroundSgr(grey, options_.truecolor),
                    backgroundSgr(black, options_.truecolor)});
    out += esc::clearScreen;  // erases with the background just set
    pen_ = Pen{grey, black, false};
    shown_.fill(Look{});
    cursorRow_ = cursorColumn_ = 0;
    repaint_ = false;
}

void Renderer::moveTo(std::string& out, int row, int column) {
    if (row == cursorRow_ && column == cursorColumn_) return;
    out += esc::csi;
    if (row != 1 || column != 1) out += std::to_string(row);
    if (column != 1) out += ';' + std::to_string(column);
    out += esc::cursorPositionEnd;
    cursorRow_ = row;
    cursorColumn_ = column;
}

void Renderer::setPen(std::string& out, const Look& look) {
    const bool blank = look.glyph == ' ';
    std::vector<std::string> params;
    if (!blank && look.blink != pen_.blink)
        params.push_back(std::to_string(look.blink ? esc::sgrBlink : esc::sgrBlinkOff));
    if (!blank && look.foreground != pen_.foreground)
        params.push_back(foregroundSgr(look.foreground, options_.truecolor));
    if (look.background != pen_.background) params.push_back(backgroundSgr(look.background, options_.truecolor));
    appendSgr(out, params);
    if (!blank) {
        pen_.blink = look.blink;
        pen_.foreground = look.foreground;
    }
    pen_.background = look.background;
}

void Renderer::drawCell(std::string& out, int row, int column, const Look& look) {
    moveTo(out, row, column);
    setPen(out, look);
    if (options_.utf8) {
        out += utf8Glyph(look.glyph);
    } else {
        out += asciiGlyph(look.glyph);
    }
    // Past the last column the cursor stays put (auto-wrap is off).
    if (column < screenColumns) {
        ++cursorColumn_;
    } else {
        cursorRow_ = cursorColumn_ = 0;
    }
}

void Renderer::setCursorShown(std::string& out, bool shown) {
    if (shown == cursorShown_) return;
    out += shown ? esc::showCursor : esc::hideCursor;
    cursorShown_ = shown;
}

std::vector<NoticeLine> noticeLines(int rows, int columns) {
    const std::size_t width = static_cast<std::size_t>(std::clamp(columns - 2, 1, 40));
    const std::vector<std::string> lines = wrapWords(Renderer::noticeText(rows, columns), width);
    const int count = std::min(static_cast<int>(lines.size()), std::max(rows, 1));
    const int top = std::max(1, (rows - count) / 2 + 1);
    std::vector<NoticeLine> placed;
    for (int i = 0; i < count; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i)];
        placed.push_back({top + i, std::max(1, (columns - static_cast<int>(line.size())) / 2 + 1), line});
    }
    return placed;
}

void Renderer::drawNotice(std::string& out) {
    setCursorShown(out, false);
    beginRepaint(out);
    for (const NoticeLine& line : noticeLines(rows_, columns_)) {
        moveTo(out, line.row, line.column);
        out += line.text;
        cursorRow_ = cursorColumn_ = 0;
    }
    out += esc::endSynchronized;
    // Leaving the notice repaints the screen from a cleared terminal.
    repaint_ = true;
    noticeDrawn_ = true;
}

std::string Renderer::frame(const Screen& screen, int bells) {
    std::string out;
    if (tooSmall()) {
        if (!noticeDrawn_) drawNotice(out);
    } else {
        const bool repaint = repaint_;
        if (repaint) beginRepaint(out);
        const int rows = modelRowsShown();
        // No cell changed since the last compare: nothing to look at.
        if (repaint || screen.generation() != shownGeneration_) {
            for (int row = 1; row <= rows; ++row) {
                for (int column = 1; column <= screenColumns; ++column) {
                    const Look look = lookOf(screen.cell(row, column));
                    Look& shown = shown_[static_cast<std::size_t>((row - 1) * screenColumns + column - 1)];
                    if (look == shown) continue;
                    drawCell(out, row, column, look);
                    shown = look;
                }
            }
            shownGeneration_ = screen.generation();
        }
        if (screen.cursorVisible()) {
            moveTo(out, std::min(screen.cursorRow(), rows), screen.cursorColumn());
            setCursorShown(out, true);
        } else {
            setCursorShown(out, false);
        }
        if (repaint) out += esc::endSynchronized;
    }
    for (int i = 0; i < bells; ++i) out += esc::bell;
    return out;
}

std::string Renderer::closing(const Screen& screen) {
    std::string out = frame(screen);
    if (tooSmall()) {
        cursorRow_ = cursorColumn_ = 0;
        moveTo(out, std::max(rows_, 1), 1);
    } else {
        cursorRow_ = cursorColumn_ = 0;  // say it even if it is there already
        moveTo(out, std::min(screen.cursorRow(), modelRowsShown()), screen.cursorColumn());
    }
    out += esc::resetAttributes;
    repaint_ = true;  // the terminal is the next program's now
    return out;
}

}  // namespace kalt
