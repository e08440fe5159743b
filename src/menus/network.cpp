#include "menus/menus.h"

namespace kalt {

namespace {
constexpr std::string_view headline = "NETWORK SETUP:";

void showValues(MenuContext& context) {
    showSharedValues(context);  // leaves white on the frame colour
    writeNumberAt(context.screen, 7, 43, context.settings.players);
    writeNumberAt(context.screen, 20, 32, context.settings.ipxPort);
}
}  // namespace

ScreenExit runNetworkScreen(MenuContext& context) {
    Screen& screen = context.screen;
    LaunchSettings& s = context.settings;
    s.network = 1;
    s.singlePlayer = 0;
    s.nullModem = 0;
    drawScreenHead(context, FrameParameters{17, 42, 1}, headline);
    writeAt(screen, 7, 20, "(1) Number of Players [   ]");
    drawSharedLabels(context);
    writeAt(screen, 20, 20, "(8) Port # [   ]");
    writeAt(screen, 22, 20, "RETURN to Start the Game");
    s.players = 2;
    s.ipxPort = 0;
    showValues(context);
    for (;;) {
        std::string key = screen.pollKey();
        if (key == keys::escape) return ScreenExit::backToMenu;
        if (key == "1") {
            stepCycle(s.players, 2, 4);
            showValues(context);
            continue;
        }
        handleSharedKey(context, key);
        if (key == "8") {
            stepCycle(s.ipxPort, 0, 9);
            showValues(context);
        } else if (key == keys::enter) {
            if (launchFromScreen(context).launched()) return ScreenExit::launched;
        }
    }
}

}  // namespace kalt
