#include "menus/menus.h"

namespace kalt {

namespace {
constexpr Field savedGame{9, "(2) Savedgame [                       ]"};
constexpr Field deathmatch{11, "(3) Deathmatch [ ]"};
constexpr Field noMonsters{13, "(4) No Monsters [ ]"};
constexpr Field episode{15, "(5) Episode [   ]"};
constexpr Field map{16, "(6) Map [   ]"};
constexpr Field skill{18, "(7) Skill [                     ]"};
constexpr Field fields[] = {savedGame, deathmatch, noMonsters, episode, map, skill};
}  // namespace

std::span<const Field> sharedFields() { return fields; }

void drawSharedLabels(MenuContext& context) {
    useLabelColors(context);
    for (const Field& field : fields) drawLabel(context.screen, field);
}

void showSharedValues(MenuContext& context) {
    Screen& screen = context.screen;
    const LaunchSettings& s = context.settings;
    useValueColors(context);
    showValue(screen, savedGame, context.tables.saveNames.at(s.saveSlot));
    showValue(screen, deathmatch, markOf(s.deathmatch));
    showValue(screen, noMonsters, markOf(s.noMonsters));
    showNumber(screen, episode, s.episode);
    showNumber(screen, map, s.map);
    showValue(screen, skill, context.tables.skillNames.at(s.skill));
}

void addSharedKeys(MenuContext& context, ScreenKeys& table) {
    LaunchSettings& s = context.settings;
    auto show = [&context] { showSharedValues(context); };
    table.push_back(cycleKey("2", s.saveSlot, 0, 6, show));
    table.push_back(cycleKey("3", s.deathmatch, 0, 1, show));
    table.push_back(cycleKey("4", s.noMonsters, 0, 1, show));
    table.push_back(cycleKey("5", s.episode, 1, 3, show));
    table.push_back(cycleKey("6", s.map, 1, 9, show));
    table.push_back(cycleKey("7", s.skill, 1, 5, show));
}

}  // namespace kalt
