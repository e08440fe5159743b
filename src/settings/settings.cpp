#include "settings/settings.h"

namespace kalt {

void resetSettings(LaunchSettings& settings) {
    settings.saveSlot = 6;
    settings.deathmatch = 0;
    settings.noMonsters = 0;
    settings.episode = 1;
    settings.map = 1;
    settings.skill = 3;
    settings.comPort = 2;
    settings.phoneIndex = 1;
}

void fillFixedTables(Tables& tables) {
    static constexpr const char* skills[] = {
        "I'm too young to die", "Hey, not too rough  ", "Hurt me plenty      ",
        "Ultra-Violence !    ", "Nightmare           "};
    static constexpr const char* ports[] = {" -com1", " -com2", " -com3", " -com4"};
    for (int i = 1; i <= 5; ++i) tables.skillNames.at(i) = skills[i - 1];
    for (int i = 1; i <= 4; ++i) tables.comArgs.at(i) = ports[i - 1];
}

}  // namespace kalt
