#include "menus/menus.h"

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
