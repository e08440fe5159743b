#include "menus/menus.h"

namespace kalt {

namespace {
constexpr int white = 15;
constexpr std::string_view headline = "SINGLE PLAYER SETUP:";

void drawLabels(Screen& screen) {
    writeAt(screen, 7, 20, "(1) Savedgame [                       ]");
    writeAt(screen, 9, 20, "(2) Episode [   ]");
    writeAt(screen, 10, 20, "(3) Map [   ]");
    writeAt(screen, 12, 20, "(4) Skill [                     ]");
    writeAt(screen, 14, 20, "(5) Nomonsters [ ]");
    writeAt(screen, 16, 20, "RETURN to Start the Game");
}

void showValues(MenuContext& context) {
    Screen& screen = context.screen;
    const LaunchSettings& s = context.settings;
    screen.setColors(white, context.frame.frameColor);
    writeAt(screen, 7, 35, context.tables.saveNames.at(s.saveSlot));
    writeNumberAt(screen, 9, 33, s.episode);
    writeNumberAt(screen, 10, 29, s.map);
    writeAt(screen, 12, 31, context.tables.skillNames.at(s.skill));
    if (s.noMonsters == 1) writeAt(screen, 14, 36, "*");
    if (s.noMonsters == 0) writeAt(screen, 14, 36, "-");
}
}  // namespace

ScreenExit runSinglePlayerScreen(MenuContext& context) {
    Screen& screen = context.screen;
    LaunchSettings& s = context.settings;
    s.network = 0;
    s.nullModem = 0;
    s.singlePlayer = 1;
    drawScreenHead(context, FrameParameters{11, 42, 1}, headline);
    drawLabels(screen);
    showValues(context);
    for (;;) {
        std::string key = screen.pollKey();
        if (key == keys::escape) return ScreenExit::backToMenu;
        bool changed = true;
        if (key == "1") stepCycle(s.saveSlot, 1, 6);  // slot 0 is never offered here
        else if (key == "2") stepCycle(s.episode, 1, 3);
        else if (key == "3") stepCycle(s.map, 1, 9);
        else if (key == "4") stepCycle(s.skill, 1, 5);
        else if (key == "5") stepCycle(s.noMonsters, 0, 1);
        else changed = false;
        if (changed) {
            showValues(context);
        } else if (key == keys::enter) {
            if (launchFromScreen(context).launched()) return ScreenExit::launched;
        }
    }
}

}  // namespace kalt
