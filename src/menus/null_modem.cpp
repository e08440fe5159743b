#include "menus/menus.h"

namespace kalt {

namespace {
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
    drawScreenHead(context, FrameParameters{15, 42, 1}, headline);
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
            if (launchFromScreen(context).launched()) return ScreenExit::launched;
        }
    }
}

}  // namespace kalt
