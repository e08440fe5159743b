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

NumberText::NumberText(long value) {
    // Built from the unsigned magnitude so that the most negative value works.
    unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value)
                                        : static_cast<unsigned long>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    text = (value < 0 ? "-" : " ") + digits;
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
