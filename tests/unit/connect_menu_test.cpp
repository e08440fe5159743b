#include <gtest/gtest.h>

#include "menu_support.h"

using namespace kalt;
using namespace kalt::test;

namespace {

class ConnectMenu : public MenuTest {};

TEST_F(ConnectMenu, StartsWithTheMenuDrawnCellByCell) {
    EXPECT_FALSE(run({}));
    EXPECT_TRUE(screenMatches(screen, "connect_menu.txt"));
    EXPECT_EQ(screen.cursorRow(), 11);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST_F(ConnectMenu, KeysItDoesNotNameWriteNothing) {
    expectKeysWriteNothing("", {keys::enter, "0", "5", "6", "7", "8", "9", "a", "A", "x", " ", keys::backspace,
                                keys::scan(72), keys::scan(59), std::string(1, '\0')});
}

TEST_F(ConnectMenu, EscEndsWithGreyOnBlackLeavingTheMenuAndNoScript) {
    EXPECT_TRUE(run({keys::escape}));
    EXPECT_EQ(screen.currentAttr(), greyOnBlack);
    EXPECT_TRUE(screenMatches(screen, "connect_menu.txt"));
    EXPECT_EQ(screen.cursorRow(), 11);
    EXPECT_EQ(screen.cursorColumn(), 1);
    EXPECT_FALSE(batchFile().has_value());
}

// ESC on a setup screen after changes: the menu again, from a cleared screen,
// with the eight reset settings at their defaults.
TEST_F(ConnectMenu, EscOnASetupScreenBringsBackTheResetMenu) {
    struct Case {
        std::string menuKey;
        Script changes;
    } cases[] = {
        {"1", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"2", {"1", "2", "3", "a", "7", "8"}},
        {"2", {"9", typed("777"), keys::enter, "4"}},
        {"3", {"1", "2", "3", "4", "5", "6", "7"}},
        {"4", {"1", "2", "3", "4", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("menu key " + c.menuKey);
        screen = Screen{};
        Script script = changedAndLeft(c.menuKey, c.changes);
        ASSERT_FALSE(run(script));
        EXPECT_TRUE(screenMatches(screen, "connect_menu.txt"));
        EXPECT_EQ(settings.saveSlot, 6);
        EXPECT_EQ(settings.deathmatch, 0);
        EXPECT_EQ(settings.noMonsters, 0);
        EXPECT_EQ(settings.episode, 1);
        EXPECT_EQ(settings.map, 1);
        EXPECT_EQ(settings.skill, 3);
        EXPECT_EQ(settings.comPort, 2);
        EXPECT_EQ(settings.phoneIndex, 1);
        EXPECT_FALSE(batchFile().has_value());
    }
}

}  // namespace
