#include "launch/script_file.h"
#include "menus/menus.h"

namespace kalt {

namespace {
constexpr int yellow = 14;
constexpr int brown = 6;
constexpr std::string_view headline = "NULL-MODEM SETUP:";

void showValues(MenuContext& context) {
    showSharedValues(context);  // leaves white on the frame colour
    writeNumberAt(context.screen, 7, 29, context.settings.comPort);
}
}  // namespace

ScreenExit runNullModemScreen(MenuContext& context) {
    Screen& screen = context.screen;
    LaunchSettings& s = context.settings;
    s.network = 0;
    s.singlePlayer = 0;
    s.nullModem = 1;
    context.frame = FrameParameters{15, 42, 1};
    drawFrame(context);
    drawTitle(context);
    screen.setColors(yellow, context.frame.frameColor);
    writeAt(screen, 5, 20, headline);
    screen.setColors(brown, context.frame.frameColor);
    writeAt(screen, 7, 20, "(1) COM [   ]");
    drawSharedLabels(context);
    writeAt(screen, 20, 20, "RETURN to Start the Game");
    showValues(context);
    for (;;) {
        std::string key = screen.pollKey();
        if (key == keys::escape) return ScreenExit::backToMenu;
        if (key == "1") {
            stepCycle(s.comPort, 1, 4);
            showValues(context);
            continue;
        }
        handleSharedKey(context, key);
        if (key == keys::enter) {
            if (launchGame(screen, s, context.tables, context.directory) == LaunchResult::launched)
                return ScreenExit::launched;
        }
    }
}

}  // namespace kalt
