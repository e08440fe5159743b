#include "menus/menus.h"

namespace kalt {

namespace {
constexpr int white = 15;

constexpr std::string_view sharedLabels[] = {
    "(2) Savedgame [                       ]",
    "(3) Deathmatch [ ]",
    "(4) No Monsters [ ]",
    "(5) Episode [   ]",
    "(6) Map [   ]",
    "(7) Skill [                     ]",
};
constexpr int sharedLabelRows[] = {9, 11, 13, 15, 16, 18};
}  // namespace

void drawSharedLabels(MenuContext& context) {
    for (std::size_t i = 0; i < std::size(sharedLabels); ++i)
        writeAt(context.screen, sharedLabelRows[i], 20, sharedLabels[i]);
}

void showSharedValues(MenuContext& context) {
    Screen& screen = context.screen;
    const LaunchSettings& s = context.settings;
    screen.setColors(white, context.frame.frameColor);
    writeAt(screen, 9, 35, context.tables.saveNames.at(s.saveSlot));
    screen.moveCursor(11, 36);
    if (s.deathmatch == 0) screen.writeText("-");
    if (s.deathmatch == 1) screen.writeText("*");
    screen.endLine();
    screen.moveCursor(13, 37);
    if (s.noMonsters == 0) screen.writeText("-");
    if (s.noMonsters == 1) screen.writeText("*");
    screen.endLine();
    writeNumberAt(screen, 15, 33, s.episode);
    writeNumberAt(screen, 16, 29, s.map);
    writeAt(screen, 18, 31, context.tables.skillNames.at(s.skill));
}

void handleSharedKey(MenuContext& context, const std::string& key) {
    LaunchSettings& s = context.settings;
    struct Field {
        const char* key;
        int& value;
        int bottom, top;
    } fields[] = {
        {"2", s.saveSlot, 0, 6}, {"3", s.deathmatch, 0, 1}, {"4", s.noMonsters, 0, 1},
        {"5", s.episode, 1, 3},  {"6", s.map, 1, 9},        {"7", s.skill, 1, 5},
    };
    for (Field& field : fields) {
        if (key == field.key) {
            stepCycle(field.value, field.bottom, field.top);
            showSharedValues(context);
        }
    }
}

}  // namespace kalt
