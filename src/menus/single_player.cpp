#include "menus/menus.h"

namespace kalt {

namespace {
constexpr std::string_view headline = "SINGLE PLAYER SETUP:";
constexpr Field savedGame{7, "(1) Savedgame [                       ]"};
constexpr Field episode{9, "(2) Episode [   ]"};
constexpr Field map{10, "(3) Map [   ]"};
constexpr Field skill{12, "(4) Skill [                     ]"};
constexpr Field noMonsters{14, "(5) Nomonsters [ ]"};
constexpr int startRow = 16;
constexpr Field fields[] = {savedGame, episode, map, skill, noMonsters};

void drawLabels(MenuContext& context) {
    useLabelColors(context);
    for (const Field& field : fields) drawLabel(context.screen, field);
    writeAt(context.screen, startRow, labelColumn, startLine);
}

void showValues(MenuContext& context) {
    Screen& screen = context.screen;
    const LaunchSettings& s = context.settings;
    useValueColors(context);
    showValue(screen, savedGame, context.tables.saveNames.at(s.saveSlot));
    showNumber(screen, episode, s.episode);
    showNumber(screen, map, s.map);
    showValue(screen, skill, context.tables.skillNames.at(s.skill));
    showValue(screen, noMonsters, markOf(s.noMonsters));
}
}  // namespace

ScreenExit runSinglePlayerScreen(MenuContext& context) {
    LaunchSettings& s = context.settings;
    s.network = 0;
    s.nullModem = 0;
    s.singlePlayer = 1;
    drawScreenHead(context, FrameParameters{11, 42, 1}, headline);
    drawLabels(context);
    showValues(context);

    auto show = [&context] { showValues(context); };
    const ScreenKeys table{
        cycleKey("1", s.saveSlot, 1, 6, show),  // slot 0 is never offered here
        cycleKey("2", s.episode, 1, 3, show),
        cycleKey("3", s.map, 1, 9, show),
        cycleKey("4", s.skill, 1, 5, show),
        cycleKey("5", s.noMonsters, 0, 1, show),
        launchKey(context),
    };
    return runScreenKeys(context.screen, table, clickAreasOf(fields, startRow));
}

}  // namespace kalt
