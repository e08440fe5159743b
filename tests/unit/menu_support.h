#pragma once
// Helpers for the menu screen tests: a menu run on the screen model with a
// script of keys and checks in between, the screens against their fixtures,
// and cell checks.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "file_support.h"
#include "menus/menus.h"
#include "screen/screen.h"
#include "screen_support.h"
#include "support/screen_fixture.h"
#include "settings/settings.h"

namespace kalt::test {

inline constexpr std::uint8_t greyOnBlack = makeAttr(7, 0);
inline constexpr std::uint8_t whiteOnBlue = makeAttr(15, 1);
inline constexpr std::uint8_t brownOnBlue = makeAttr(6, 1);

// One step of a script: keys for the screen, or a check or change made while
// the screen waits for its next key.
struct Step {
    Step(const char* key) : keys{key} {}
    Step(std::string key) : keys{std::move(key)} {}
    Step(std::function<void(Screen&)> check) : action(std::move(check)) {}
    std::vector<std::string> keys;
    std::function<void(Screen&)> action;
};
using Script = std::vector<Step>;

// The characters of `text` typed one key each.
inline Step typed(std::string_view text) {
    Step step{std::string{}};
    step.keys.clear();
    for (char c : text) step.keys.emplace_back(1, c);
    return step;
}

// One key pressed `times` times.
inline Step pressed(const std::string& key, int times) {
    Step step{key};
    step.keys.assign(static_cast<std::size_t>(times), key);
    return step;
}

// From the menu into the screen of `menuKey`, the changes, then ESC.
inline Script changedAndLeft(const std::string& menuKey, const Script& changes) {
    Script script{menuKey};
    script.insert(script.end(), changes.begin(), changes.end());
    script.push_back(keys::escape);
    return script;
}

inline void runScriptOn(Screen& screen, Script script) {
    auto steps = std::make_shared<std::deque<Step>>(script.begin(), script.end());
    screen.setKeyFeed([steps](Screen& s) {
        while (!steps->empty()) {
            Step step = std::move(steps->front());
            steps->pop_front();
            if (step.action) {
                step.action(s);
            } else {
                for (std::string& key : step.keys) s.queueKey(std::move(key));
                return;
            }
        }
        throw ScriptEnd{};
    });
}

// Every field of the record, for "nothing changed" checks.
inline std::string settingsText(const LaunchSettings& s) {
    std::ostringstream out;
    out << s.saveSlot << ' ' << s.episode << ' ' << s.map << ' ' << s.skill << ' ' << s.noMonsters << ' '
        << s.deathmatch << ' ' << s.comPort << ' ' << s.phoneIndex << ' ' << s.players << ' ' << s.ipxPort << ' '
        << s.answerMode << ' ' << s.usePhoneBook << " [" << s.dialNumber << "] " << s.network << s.nullModem
        << s.singlePlayer << " +" << s.dialNumberRest.length;
    return out.str();
}

// `count` cells from (row, column) hold the glyphs of `text`, and, when
// given, the attribute `attr`.
inline ::testing::AssertionResult cellsAre(const Screen& screen, int row, int column, std::string_view text,
                                           std::optional<std::uint8_t> attr = std::nullopt) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Cell& c = screen.cell(row, column + static_cast<int>(i));
        auto want = static_cast<std::uint8_t>(text[i]);
        if (c.ch != want || (attr && c.attr != *attr))
            return ::testing::AssertionFailure()
                   << "row " << row << " column " << column + static_cast<int>(i) << ": glyph " << int{c.ch}
                   << " attr 0x" << std::hex << int{c.attr} << ", expected glyph " << std::dec << int{want}
                   << (attr ? " attr 0x" : "") << std::hex << (attr ? int{*attr} : 0);
    }
    return ::testing::AssertionSuccess();
}

// Every cell of the screen against the fixture; lists the first differences.
inline ::testing::AssertionResult screenMatches(const Screen& screen, const std::string& fixture) {
    const ScreenFixture expected(fixture);
    std::ostringstream differences;
    int count = 0;
    for (int row = 1; row <= screenRows; ++row)
        for (int column = 1; column <= screenColumns; ++column) {
            const Cell& got = screen.cell(row, column);
            const Cell want = cellOf(expected.at(row, column));
            if (got == want) continue;
            if (++count <= 12)
                differences << "\n  row " << row << " column " << column << ": glyph " << int{got.ch} << " attr 0x"
                            << std::hex << int{got.attr} << std::dec << ", expected glyph " << int{want.ch}
                            << " attr 0x" << std::hex << int{want.attr} << std::dec;
        }
    if (count == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " cells differ from " << fixture << differences.str();
}

// A fixed phone book entry: the name filled up to 19 characters, then the number.
inline std::string phoneEntry(std::string name, const std::string& number) {
    name.resize(19, ' ');
    return name + number;
}

// The save descriptions every menu test starts with: two full ones, a short
// one, one padded with zero bytes, an empty one and a missing file.
inline const std::string slot0 = "Hangar with the shotgun";
inline const std::string slot1 = "Nuclear plant, red key ";
inline const std::string slot2 = "Lab";
inline const std::string slot3 = std::string("Keys") + std::string(19, '\0');
inline const std::string slot4;
inline const std::string emptySlot = "---------EMPTY---------";
inline const std::string noSave = "DON'T LOAD A SAVEDGAME!";

inline const std::string carla = phoneEntry("Carla Wiesengrund", "5551234");
inline const std::string otto = phoneEntry("Otto Brennecke", "0049301234567");
inline const std::string notruf = phoneEntry("Notruf", "112");

// A menu run on the screen model in a temporary game directory.
class MenuTest : public TempDirTest {
public:
    void SetUp() override {
        TempDirTest::SetUp();
        fillFixedTables(tables);
        const std::string saves[] = {slot0, slot1, slot2, slot3, slot4, emptySlot, noSave};
        for (int i = 0; i <= 6; ++i) tables.saveNames.at(i) = saves[i];
        setPhoneBook({carla, otto, notruf});
    }

    void setPhoneBook(const std::vector<std::string>& entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) tables.phoneBook.at(static_cast<int>(i) + 1) = entries[i];
        tables.phoneCount = static_cast<int>(entries.size());
    }

    // Runs the connect-type menu with the script; true when the menu ended by
    // itself (ESC or launch), false when the script ran out first.
    bool run(Script script) {
        runScriptOn(screen, std::move(script));
        MenuContext context{screen, settings, tables, FrameParameters{}, dir()};
        context.play = play;
        context.checkHost = checkHost;
        try {
            runConnectMenu(context);
        } catch (const ScriptEnd&) {
            return false;
        }
        return true;
    }

    bool play = false;  // the menus run as under --play
    // The joiner's question to its host at RETURN (MenuContext::checkHost).
    std::function<std::optional<std::string>(const LaunchSettings&)> checkHost;

    // DSTART.BAT in the game directory, if there is one.
    std::optional<std::string> batchFile() const { return readFileIfThere(path("DSTART.BAT")); }

    // Opens a screen with `menuKey` ("" stays on the menu) and presses each of
    // `idle` in turn: none may write a cell, change a setting or launch.
    void expectKeysWriteNothing(const std::string& menuKey, const std::vector<std::string>& idle) {
        std::uint64_t drawn = 0;
        std::vector<Cell> before;
        std::string record;
        Script steps;
        if (!menuKey.empty()) steps.push_back(menuKey);
        steps.push_back(Step{std::function<void(Screen&)>([&](Screen& s) {
            drawn = s.generation();
            before = snapshot(s);
            record = settingsText(settings);
        })});
        for (const std::string& key : idle) {
            steps.push_back(key);
            steps.push_back(Step{std::function<void(Screen&)>([&, key](Screen& s) {
                const std::string which = "key " + ::testing::PrintToString(key);
                EXPECT_EQ(s.generation(), drawn) << which;
                EXPECT_EQ(snapshot(s), before) << which;
                EXPECT_EQ(settingsText(settings), record) << which;
            })});
        }
        EXPECT_FALSE(run(steps));
        EXPECT_FALSE(batchFile().has_value());
    }

    Screen screen;
    LaunchSettings settings;
    Tables tables;
};

// A check or change made while the screen waits for its next key.
inline Step act(std::function<void(Screen&)> action) { return Step{std::move(action)}; }

}  // namespace kalt::test
