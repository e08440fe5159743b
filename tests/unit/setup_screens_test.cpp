// The four setup screens driven from the connect-type menu: first display,
// field cycles, what each key writes again, ESC and re-entry, launch lines.

#include <gtest/gtest.h>

#include "menu_support.h"

using namespace kalt;
using namespace kalt::test;

namespace {

class SetupScreens : public MenuTest {};

const std::string network = "1", modem = "2", nullModem = "3", singlePlayer = "4";
const std::string multiplayer[] = {network, modem, nullModem};

std::string fixtureOf(const std::string& menuKey) {
    if (menuKey == network) return "network.txt";
    if (menuKey == modem) return "modem.txt";
    if (menuKey == nullModem) return "null_modem.txt";
    return "single_player.txt";
}

TEST_F(SetupScreens, FirstDisplayCellByCell) {
    for (const std::string& menuKey : {network, modem, nullModem, singlePlayer}) {
        screen = Screen{};
        EXPECT_FALSE(run({menuKey}));
        EXPECT_TRUE(screenMatches(screen, fixtureOf(menuKey))) << "menu key " << menuKey;
    }
}

// A field's key pressed again and again, and what its value cells show after
// each press (always white on blue).
struct Cycle {
    std::string menuKey;
    std::string key;
    int row, column;
    std::vector<std::string> shown;
};

std::vector<Cycle> cycles() {
    const std::string keys = std::string("Keys") + std::string(19, '\0');
    const std::string lab = "Lablear plant, red key ";  // "Lab" over the tail of slot 1
    std::vector<Cycle> all = {
        // Single player: slot 0 is never offered; a short description leaves
        // the tail of the one before, an empty one writes nothing.
        {singlePlayer, "1", 7, 35, {slot1, lab, keys, keys, emptySlot, noSave, slot1}},
        {singlePlayer, "2", 9, 33, {" 2 ", " 3 ", " 1 "}},
        {singlePlayer, "3", 10, 29, {" 2 ", " 3 ", " 4 ", " 5 ", " 6 ", " 7 ", " 8 ", " 9 ", " 1 "}},
        {singlePlayer, "4", 12, 31,
         {"Ultra-Violence !    ", "Nightmare           ", "I'm too young to die", "Hey, not too rough  ",
          "Hurt me plenty      "}},
        {singlePlayer, "5", 14, 36, {"*", "-"}},
        {network, "1", 7, 43, {" 3 ", " 4 ", " 2 "}},
        {network, "8", 20, 32, {" 1 ", " 2 ", " 3 ", " 4 ", " 5 ", " 6 ", " 7 ", " 8 ", " 9 ", " 0 "}},
        {nullModem, "1", 7, 29, {" 3 ", " 4 ", " 1 ", " 2 "}},
        {modem, "1", 7, 29, {" 3 ", " 4 ", " 1 ", " 2 "}},
        {modem, "8", 20, 32, {"*", "-"}},
    };
    for (const std::string& screenKey : multiplayer) {
        std::vector<Cycle> shared = {
            {screenKey, "2", 9, 35, {slot0, slot1, lab, keys, keys, emptySlot, noSave, slot0}},
            {screenKey, "3", 11, 36, {"*", "-"}},
            {screenKey, "4", 13, 37, {"*", "-"}},
            {screenKey, "5", 15, 33, {" 2 ", " 3 ", " 1 "}},
            {screenKey, "6", 16, 29, {" 2 ", " 3 ", " 4 ", " 5 ", " 6 ", " 7 ", " 8 ", " 9 ", " 1 "}},
            {screenKey, "7", 18, 31,
             {"Ultra-Violence !    ", "Nightmare           ", "I'm too young to die", "Hey, not too rough  ",
              "Hurt me plenty      "}},
        };
        all.insert(all.end(), shared.begin(), shared.end());
    }
    return all;
}

TEST_F(SetupScreens, EveryFieldCyclesThroughItsValues) {
    for (const Cycle& c : cycles()) {
        SCOPED_TRACE("menu key " + c.menuKey + ", key " + c.key);
        screen = Screen{};
        Script script{c.menuKey};
        for (std::size_t press = 0; press < c.shown.size(); ++press) {
            script.push_back(c.key);
            script.push_back(act([&c, press](Screen& s) {
                EXPECT_TRUE(cellsAre(s, c.row, c.column, c.shown[press], whiteOnBlue)) << "press " << press + 1;
            }));
        }
        EXPECT_FALSE(run(script));
    }
}

// Which value cells a key writes again: each is overwritten with a marker
// before the key and is either rewritten by it or still shows the marker.
struct Position {
    int row, column;
};
using Positions = std::vector<Position>;

void mark(Screen& s, const Positions& cells) {
    const int row = s.cursorRow(), column = s.cursorColumn();
    const std::uint8_t attr = s.currentAttr();
    s.setColors(12, 2);
    for (const Position& p : cells) {
        s.moveCursor(p.row, p.column);
        s.writeText("?");
    }
    s.setColors((attr & 0x0F) + ((attr & 0x80) ? 16 : 0), (attr >> 4) & 7);
    s.moveCursor(row, column);
}

Positions operator+(Positions a, const Positions& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Positions notRedrawn = {{5, 20}, {7, 20}};  // headline and first label
const Positions singleValues = {{7, 35}, {9, 33}, {10, 29}, {12, 31}, {14, 36}};
const Positions sharedValues = {{9, 35}, {11, 36}, {13, 37}, {15, 33}, {16, 29}, {18, 31}};
const Positions networkOwn = {{7, 43}, {20, 32}};
const Positions comValue = {{7, 29}};
const Positions modemMarker = {{20, 32}};
const Positions dialAndName = {{21, 30}, {22, 30}};

struct Rewrite {
    std::string menuKey;
    Script before;
    Script keys;
    Positions rewritten, kept;
};

TEST_F(SetupScreens, EachKeyRewritesExactlyItsCells) {
    std::vector<Rewrite> cases;
    for (const char* key : {"1", "2", "3", "4", "5"}) cases.push_back({singlePlayer, {}, {key}, singleValues, notRedrawn});
    for (const char* key : {"2", "3", "4", "5", "6", "7"}) {
        cases.push_back({network, {}, {key}, sharedValues, networkOwn + notRedrawn});
        cases.push_back({nullModem, {}, {key}, sharedValues, comValue + notRedrawn});
        cases.push_back({modem, {}, {key}, sharedValues, comValue + modemMarker + dialAndName + notRedrawn});
    }
    const Positions allModem = sharedValues + comValue + modemMarker + dialAndName;
    std::vector<Rewrite> more = {
        {network, {}, {"1"}, sharedValues + networkOwn, notRedrawn},
        {network, {}, {"8"}, sharedValues + networkOwn, notRedrawn},
        {nullModem, {}, {"1"}, sharedValues + comValue, notRedrawn},
        {modem, {}, {"1"}, allModem, notRedrawn},
        {modem, {}, {"a"}, allModem, notRedrawn},
        {modem, {}, {"A"}, allModem, notRedrawn},
        {modem, {}, {"8"}, allModem, notRedrawn},        // blanks Dial and Name
        {modem, {"8"}, {"8"}, allModem, notRedrawn},     // back to dial mode
        {modem, {"8"}, {"1"}, sharedValues + comValue + modemMarker, dialAndName + notRedrawn},  // answer mode
        {modem, {}, {"9", keys::enter}, modemMarker + dialAndName, sharedValues + comValue + notRedrawn},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Rewrite& c : cases) {
        SCOPED_TRACE("menu key " + c.menuKey + ", key " + c.keys.front().keys.front() +
                     (c.before.empty() ? "" : " after " + c.before.front().keys.front()));
        screen = Screen{};
        Script script{c.menuKey};
        script.insert(script.end(), c.before.begin(), c.before.end());
        script.push_back(act([&c](Screen& s) { mark(s, c.rewritten + c.kept); }));
        script.insert(script.end(), c.keys.begin(), c.keys.end());
        script.push_back(act([&c](Screen& s) {
            for (const Position& p : c.rewritten)
                EXPECT_NE(s.cell(p.row, p.column).ch, '?') << "not rewritten: " << p.row << "," << p.column;
            for (const Position& p : c.kept)
                EXPECT_EQ(s.cell(p.row, p.column).ch, '?') << "rewritten: " << p.row << "," << p.column;
        }));
        EXPECT_FALSE(run(script));
    }
}

TEST_F(SetupScreens, KeysAScreenDoesNotNameWriteNothing) {
    const std::vector<std::string> specials = {keys::scan(72), keys::scan(75), keys::scan(59), keys::backspace, " "};
    struct Case {
        std::string menuKey;
        std::vector<std::string> idle;
    } cases[] = {
        {singlePlayer, {"0", "6", "7", "8", "9", "a", "A", "x"}},
        {network, {"0", "9", "a", "A", "x"}},
        {nullModem, {"0", "8", "9", "a", "A", "x"}},
        {modem, {"0", "b", "x", "Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("menu key " + c.menuKey);
        screen = Screen{};
        std::vector<std::string> idle = c.idle;
        idle.insert(idle.end(), specials.begin(), specials.end());
        expectKeysWriteNothing(c.menuKey, idle);
    }
}

// ESC after changes, then the same screen again: its first display, with
// the values every visit starts from (network: 2 players and port 0 again,
// modem: dial mode and phone book entry 1 again).
TEST_F(SetupScreens, EscAndReentryShowTheDefaultsAgain) {
    struct Case {
        std::string menuKey;
        Script changes;
    } cases[] = {
        {singlePlayer, {"1", "1", "2", "3", "4", "5"}},
        {network, {"1", "1", "8", "8", "8", "2", "3", "4", "5", "6", "7"}},
        {nullModem, {"1", "1", "2", "3", "4", "5", "6", "7"}},
        {modem, {"1", "2", "3", "4", "5", "6", "7", "a", "A", "8"}},
        {modem, {"9", typed("0049123"), keys::enter}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("menu key " + c.menuKey);
        screen = Screen{};
        Script script = changedAndLeft(c.menuKey, c.changes);
        script.push_back(c.menuKey);
        EXPECT_FALSE(run(script));
        EXPECT_TRUE(screenMatches(screen, fixtureOf(c.menuKey)));
    }
}

// RETURN: the start command in DSTART.BAT (with CR LF), grey on black, and
// the screen left as it stood.
TEST_F(SetupScreens, ReturnWritesTheLaunchLine) {
    struct Case {
        Script keys;  // menu key and changes, RETURN follows
        std::string line;
    } cases[] = {
        {{singlePlayer}, "doom.exe -devparm -warp 1 1 -skill 3"},
        {{singlePlayer, "2", "2", "4"}, "doom.exe -devparm -warp 3 1 -skill 4"},
        {{singlePlayer, "1", "1", "3", "5", "4", "4"}, "doom.exe -devparm -warp 1 2 -skill 5 -loadgame 2 -nomonsters"},
        {{nullModem}, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2"},
        {{nullModem, "1", "1", "2", "3", "7", "7", "7", "5", "6", "6"},
         "sersetup.exe -devparm -skill 1 -warp 2 3 -com4 -loadgame 0 -deathmatch"},
        {{network}, "ipxsetup.exe -devparm -nodes2 -port 0 -skill 3 -warp 1 1"},
        {{network, "1", pressed("8", 9), "7", "7", "5", "5", pressed("6", 8), "2", "3", "4", "1"},
         "ipxsetup.exe -devparm -nodes4 -port 9 -skill 5 -warp 3 9 -loadgame 0 -deathmatch -nomonsters"},
        {{network, "1"}, "ipxsetup.exe -devparm -nodes3 -port 0 -skill 3 -warp 1 1"},
        {{modem}, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 5551234"},
        {{modem, "8"}, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -answer"},
        {{modem, "8", "1", "1", "4", "2"}, "sersetup.exe -devparm -skill 3 -warp 1 1 -com4 -answer -loadgame 0 -nomonsters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(path("DSTART.BAT"));
        screen = Screen{};
        std::vector<Cell> before;
        Script script = c.keys;
        script.push_back(act([&](Screen& s) { before = snapshot(s); }));
        script.push_back(keys::enter);
        ASSERT_TRUE(run(script));
        EXPECT_EQ(batchFile(), c.line + "\r\n");
        EXPECT_EQ(screen.currentAttr(), greyOnBlack);
        EXPECT_EQ(snapshot(screen), before);
    }
}

}  // namespace
