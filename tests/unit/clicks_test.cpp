// Clicks and pastes on the connect-type menu and the setup screens: a left
// click on a choice, a field's label (with its value) or "RETURN to Start
// the Game" is that key; a click anywhere else and a paste do nothing.

#include <gtest/gtest.h>

#include "menu_support.h"

using namespace kalt;
using namespace kalt::test;

namespace {

class Clicks : public MenuTest {
protected:
    // The screen and settings after `script`, then the script's end.
    std::pair<std::vector<Cell>, std::string> after(Script script) {
        screen = Screen{};
        resetSettings(settings);
        script.push_back(act([this](Screen& s) {
            shown = snapshot(s);
            record = settingsText(settings);
        }));
        EXPECT_FALSE(run(std::move(script)));
        return {shown, record};
    }
    std::vector<Cell> shown;
    std::string record;
};

// A text on a screen: the key it stands for, its row and its first and last
// column as the player sees them.
struct Target {
    std::string menuKey;  // "" for the connect-type menu itself
    std::string key;
    int row, first, last;
};

const std::vector<Target> targets{
    {"", "1", 7, 20, 35},  // (1) Network Game
    {"", "2", 8, 20, 33},  // (2) Modem Game
    {"", "3", 9, 20, 38},  // (3) Null-Modem Game
    {"", "4", 10, 20, 41},  // (4) Single Player Game
    {"4", "1", 7, 20, 58},  // (1) Savedgame [...]
    {"4", "2", 9, 20, 36},  // (2) Episode [ 1 ]
    {"4", "3", 10, 20, 32},  // (3) Map [ 1 ]
    {"4", "4", 12, 20, 52},  // (4) Skill [...]
    {"4", "5", 14, 20, 37},  // (5) Nomonsters [-]
    {"1", "1", 7, 20, 46},  // (1) Number of Players [ 2 ]
    {"1", "3", 11, 20, 37},  // (3) Deathmatch [-]
    {"1", "7", 18, 20, 52},  // (7) Skill [...]
    {"1", "8", 20, 20, 35},  // (8) Port # [ 0 ]
    {"3", "1", 7, 20, 32},  // (1) COM [ 2 ]
    {"3", "5", 15, 20, 36},  // (5) Episode [ 1 ]
    {"2", "2", 9, 20, 58},  // (2) Savedgame [...]
    {"2", "8", 20, 20, 33},  // (8) Answer [-]
    {"2", "A", 22, 20, 49},  // (A) Name [...]
};

Script opened(const Target& target, std::string input) {
    Script script;
    if (!target.menuKey.empty()) script.push_back(target.menuKey);
    script.push_back(std::move(input));
    return script;
}

TEST_F(Clicks, AClickOnAChoiceOrALabelActsAsItsKey) {
    for (const Target& t : targets) {
        const auto byKey = after(opened(t, t.key));
        for (int column : {t.first, t.last}) {
            const auto byClick = after(opened(t, keys::click(t.row, column)));
            EXPECT_EQ(byClick.second, byKey.second)
                << "key " << t.key << " after " << t.menuKey << ", column " << column;
            EXPECT_EQ(byClick.first, byKey.first) << "key " << t.key << " after " << t.menuKey << ", column " << column;
        }
        // The key does something here: the click is no test otherwise.
        EXPECT_NE(byKey, after(opened(t, keys::click(25, 1)))) << "key " << t.key << " after " << t.menuKey;
    }
}

TEST_F(Clicks, AClickBesideALabelOrAPasteDoesNothing) {
    for (const std::string menuKey : {"", "1", "2", "3", "4"}) {
        std::vector<std::string> idle{keys::click(1, 20), keys::click(5, 20), keys::click(6, 20), keys::click(25, 80),
                                      keys::paste("1"),   keys::paste("4\r"), keys::paste("\r")};
        for (const Target& t : targets) {
            if (t.menuKey != menuKey) continue;
            idle.push_back(keys::click(t.row, t.first - 1));
            idle.push_back(keys::click(t.row, t.last + 1));
        }
        expectKeysWriteNothing(menuKey, idle);
    }
}

TEST_F(Clicks, AClickOnReturnToStartTheGameLaunches) {
    struct Start {
        std::string menuKey;
        int row;
    };
    for (const Start& start : {Start{"1", 22}, Start{"3", 20}, Start{"4", 16}}) {
        for (int column : {20, 43}) {
            std::filesystem::remove(path("DSTART.BAT"));
            EXPECT_TRUE(run({start.menuKey, keys::click(start.row, column)})) << start.menuKey;
            EXPECT_TRUE(batchFile().has_value()) << start.menuKey << " column " << column;
        }
        std::filesystem::remove(path("DSTART.BAT"));
        EXPECT_FALSE(run({start.menuKey, keys::click(start.row, 44)})) << "one right of the text";
        EXPECT_FALSE(batchFile().has_value());
    }
}

TEST_F(Clicks, ModemReturnByClickDialsAndRefusesAsReturnDoes) {
    EXPECT_TRUE(run({"2", keys::click(23, 30)}));
    EXPECT_EQ(batchFile(), "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 5551234\r\n");
    setPhoneBook({phoneEntry("Nobody", "")});
    std::filesystem::remove(path("DSTART.BAT"));
    EXPECT_FALSE(run(
        {"2", keys::click(23, 20), act([](Screen& s) { EXPECT_TRUE(cellsAre(s, 24, 20, noDialNumberRefusalText)); })}));
    EXPECT_FALSE(batchFile().has_value());
}

TEST_F(Clicks, WhileTheDialLineIsTypedClicksDoNothingAndAPasteIsTyped) {
    const std::string twoLines = "host.example:23\r555-1234 (office)\r";
    // (9) Dial by click opens the line editor; a click on (1) COM, (8) Answer
    // or RETURN to Start the Game meanwhile does nothing; the paste's second
    // line neither ends the line nor acts as keys.
    EXPECT_TRUE(run({"2", keys::click(21, 20), keys::click(7, 20), keys::click(20, 20), keys::paste(twoLines),
                     keys::click(23, 20), "x", keys::enter, act([this](Screen& s) {
                         EXPECT_EQ(settings.dialNumber, "host.example:23x");
                         EXPECT_EQ(settings.comPort, 2);
                         EXPECT_EQ(settings.answerMode, 0);
                         EXPECT_TRUE(cellsAre(s, 21, 30, "host.example:23x"));
                     }),
                     keys::enter}));
    EXPECT_EQ(batchFile(), "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial host.example:23x\r\n");
}

}  // namespace
