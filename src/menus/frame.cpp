#include "menus/menus.h"

#include <algorithm>
#include <array>

namespace kalt {

namespace {
constexpr int frameTopRow = 5;
constexpr int frameLeftColumn = 19;
constexpr char fullBlock = static_cast<char>(219);
constexpr std::string_view titleBanner =
    "             DOOM V1.2 Kaltstartbord V1.1    von Wendelbruchus              ";
}  // namespace

void writeAt(Screen& screen, int row, int column, std::string_view text) {
    screen.moveCursor(row, column);
    screen.writeText(text);
    screen.endLine();
}

void writeNumberAt(Screen& screen, int row, int column, long value) {
    screen.moveCursor(row, column);
    screen.writeNumber(value);
    screen.endLine();
}

void drawLabel(Screen& screen, const Field& field) { writeAt(screen, field.row, labelColumn, field.label); }

void showValue(Screen& screen, const Field& field, std::string_view text) {
    writeAt(screen, field.row, field.valueColumn(), text);
}

namespace {
void setColorsOf(Screen& screen, std::uint8_t attr) {
    screen.setColors((attr & 0x0F) + ((attr & 0x80) != 0 ? 16 : 0), (attr >> 4) & 0x07);
}

// One cell set as a write of its glyph would set it.
void putCell(Screen& screen, int row, int column, Cell cell) {
    setColorsOf(screen, cell.attr);
    screen.moveCursor(row, column);
    const char glyph = static_cast<char>(cell.ch);
    screen.writeText(std::string_view(&glyph, 1));
}
}  // namespace

void writeImprint(Screen& screen, const TextImprint& imprint) {
    const TextPlace place = imprint.place();
    std::array<Cell, TextImprint::cellCount> before{};
    for (int row = 1; row <= screenRows; ++row)
        for (int column = 1; column <= screenColumns; ++column)
            before[static_cast<std::size_t>((row - 1) * screenColumns + column - 1)] = screen.cell(row, column);
    for (int row = 1; row <= screenRows; ++row)
        for (int column = 1; column <= screenColumns; ++column) {
            const int source = imprint.source(row, column);
            const Cell cell =
                source < 0 ? Cell{imprint.glyph(row, column), place.attr} : before[static_cast<std::size_t>(source)];
            if (screen.cell(row, column) != cell) putCell(screen, row, column, cell);
        }
    setColorsOf(screen, place.attr);
    const int row = imprint.cursorRow();
    const int column = std::min(imprint.cursorColumn(), screenColumns);
    screen.moveCursor(row, column);
    for (std::uint64_t bell = 0; bell < std::min<std::uint64_t>(imprint.bells(), imprintBells); ++bell)
        screen.writeText("\a");
    // Past column 80 of row 24 or 25: the glyph there written once more
    // leaves the cursor waiting to wrap, as the text left it.
    if (imprint.cursorColumn() > screenColumns) putCell(screen, row, column, screen.cell(row, column));
    setColorsOf(screen, place.attr);
}

void showNumber(Screen& screen, const Field& field, long value) {
    writeNumberAt(screen, field.row, field.valueColumn(), value);
}

std::string_view markOf(int flag) {
    if (flag == 1) return "*";
    if (flag == 0) return "-";
    return "";
}

void useLabelColors(MenuContext& context) { context.screen.setColors(color::brown, context.frame.frameColor); }

void useValueColors(MenuContext& context) { context.screen.setColors(color::white, context.frame.frameColor); }

void drawFrame(MenuContext& context) {
    Screen& screen = context.screen;
    const FrameParameters& frame = context.frame;
    screen.setColors(color::grey, color::black);
    screen.clearScreen();
    const std::string frameRow(static_cast<std::size_t>(frame.frameWidth), fullBlock);
    // With a frame reaching row 24 the last end of line scrolls the whole
    // frame up by one row.
    for (int row = frameTopRow; row <= frame.frameHeight + frameTopRow; ++row) {
        screen.setColors(frame.frameColor);
        writeAt(screen, row, frameLeftColumn, frameRow);
    }
}

void drawTitle(MenuContext& context) {
    context.screen.setColors(color::red, context.frame.frameColor);
    writeAt(context.screen, 1, 1, titleBanner);
}

void drawScreenHead(MenuContext& context, FrameParameters frame, std::string_view headline) {
    context.frame = frame;
    drawFrame(context);
    drawTitle(context);
    context.screen.setColors(color::yellow, context.frame.frameColor);
    writeAt(context.screen, frameTopRow, labelColumn, headline);
}

}  // namespace kalt
