#include "menus/menus.h"

namespace kalt {

namespace {
constexpr int frameTopRow = 5;
constexpr int frameLeftColumn = 19;
constexpr char fullBlock = static_cast<char>(219);
constexpr std::string_view titleBanner =
    "             DOOM V1.2 Kaltstartbord V1.1    von Wendelbruchus              ";
constexpr int red = 4;
constexpr int yellow = 14;
constexpr int brown = 6;
constexpr int grey = 7;
constexpr int black = 0;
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

void drawFrame(MenuContext& context) {
    Screen& screen = context.screen;
    const FrameParameters& frame = context.frame;
    screen.setColors(grey, black);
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
    context.screen.setColors(red, context.frame.frameColor);
    writeAt(context.screen, 1, 1, titleBanner);
}

void drawScreenHead(MenuContext& context, FrameParameters frame, std::string_view headline) {
    context.frame = frame;
    drawFrame(context);
    drawTitle(context);
    context.screen.setColors(yellow, context.frame.frameColor);
    writeAt(context.screen, frameTopRow, 20, headline);
    context.screen.setColors(brown, context.frame.frameColor);
}

LaunchResult launchFromScreen(MenuContext& context) {
    const LaunchResult result = launchGame(context.settings, context.tables, context.directory);
    if (result.launched()) context.screen.setColors(grey, black);
    return result;
}

}  // namespace kalt
