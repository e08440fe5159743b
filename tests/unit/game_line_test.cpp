#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "batch/game_line.h"
#include "settings/settings.h"
#include "support/settings.h"

using namespace kalt;
using namespace kalt::test;

namespace {




struct LineCase {
    const char* name;
    Kind kind;
    std::function<void(LaunchSettings&)> change;
    std::string gameLine;
    std::string batchLine;  // empty: the same as gameLine
};

void none(LaunchSettings&) {}

const LineCase lineCases[] = {
    // The lines of every screen's starting settings.
    {"single player defaults", Kind::single, none, "doom.exe -devparm -warp 1 1 -skill 3", ""},
    {"null-modem defaults", Kind::nullModem, none, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2", ""},
    {"modem answering", Kind::modemAnswer, none, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -answer", ""},
    {"modem dialling", Kind::modemDial, [](LaunchSettings& s) { s.dialNumber = "5551234"; },
     "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 5551234", ""},
    {"network defaults", Kind::network, none, "ipxsetup.exe -devparm -nodes2 -port 0 -skill 3 -warp 1 1", ""},
    // Other settings.
    {"network, everything on", Kind::network,
     [](LaunchSettings& s) {
         s.players = 4, s.ipxPort = 9, s.skill = 5, s.episode = 3, s.map = 9, s.saveSlot = 0;
         s.deathmatch = 1, s.noMonsters = 1;
     },
     "ipxsetup.exe -devparm -nodes4 -port 9 -skill 5 -warp 3 9 -loadgame 0 -deathmatch -nomonsters", ""},
    {"null-modem com4 slot 5 deathmatch", Kind::nullModem,
     [](LaunchSettings& s) { s.comPort = 4, s.skill = 1, s.episode = 2, s.map = 3, s.saveSlot = 5, s.deathmatch = 1; },
     "sersetup.exe -devparm -skill 1 -warp 2 3 -com4 -loadgame 5 -deathmatch", ""},
    {"single player slot 2 no monsters", Kind::single,
     [](LaunchSettings& s) { s.episode = 2, s.map = 7, s.skill = 4, s.saveSlot = 2, s.noMonsters = 1; },
     "doom.exe -devparm -warp 2 7 -skill 4 -loadgame 2 -nomonsters", ""},
    // Edge cases.
    {"slot 0 loads", Kind::single, [](LaunchSettings& s) { s.saveSlot = 0; },
     "doom.exe -devparm -warp 1 1 -skill 3 -loadgame 0", ""},
    {"single player never deathmatch", Kind::single, [](LaunchSettings& s) { s.deathmatch = 1; },
     "doom.exe -devparm -warp 1 1 -skill 3", ""},
    {"empty dial number", Kind::modemDial, none, "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial ", ""},
    {"empty dial number before the tail", Kind::modemDial,
     [](LaunchSettings& s) { s.saveSlot = 0, s.deathmatch = 1; },
     "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial  -loadgame 0 -deathmatch", ""},
    {"blanks in a dial number", Kind::modemDial, [](LaunchSettings& s) { s.dialNumber = " 555 12 34  "; },
     "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial  555 12 34  ", ""},
    {"null-modem ignores modem leftovers", Kind::nullModem,
     [](LaunchSettings& s) { s.answerMode = 0, s.dialNumber = "5551234", s.comPort = 1; },
     "sersetup.exe -devparm -skill 3 -warp 1 1 -com1", ""},
    {"null-modem ignores answer mode", Kind::nullModem, [](LaunchSettings& s) { s.answerMode = 1; },
     "sersetup.exe -devparm -skill 3 -warp 1 1 -com2", ""},
    {"answering ignores the dial number", Kind::modemAnswer,
     [](LaunchSettings& s) { s.dialNumber = "5%5", s.comPort = 3, s.noMonsters = 1; },
     "sersetup.exe -devparm -skill 3 -warp 1 1 -com3 -answer -nomonsters", ""},
    {"network ignores serial settings", Kind::network,
     [](LaunchSettings& s) { s.comPort = 4, s.dialNumber = "1", s.nullModem = 0; },
     "ipxsetup.exe -devparm -nodes2 -port 0 -skill 3 -warp 1 1", ""},
    {"three nodes", Kind::network, [](LaunchSettings& s) { s.players = 3; },
     "ipxsetup.exe -devparm -nodes3 -port 0 -skill 3 -warp 1 1", ""},
    {"four nodes", Kind::network, [](LaunchSettings& s) { s.players = 4, s.ipxPort = 5; },
     "ipxsetup.exe -devparm -nodes4 -port 5 -skill 3 -warp 1 1", ""},
    {"single player flag wins", Kind::single, [](LaunchSettings& s) { s.network = 1; },
     "doom.exe -devparm -warp 1 1 -skill 3", ""},
    // The batch form doubles every '%' of the dial number and nothing else.
    {"percent in a dial number", Kind::modemDial,
     [](LaunchSettings& s) { s.dialNumber = "555%PATH%1%", s.saveSlot = 1; },
     "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555%PATH%1% -loadgame 1",
     "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 555%%PATH%%1%% -loadgame 1"},
    {"doubled percent doubled again", Kind::modemDial, [](LaunchSettings& s) { s.dialNumber = "%%"; },
     "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial %%",
     "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial %%%%"},
};

}  // namespace

TEST(GameLine, BuildsTheLineAndItsBatchForm) {
    const Tables tables = fixedTables();
    for (const LineCase& c : lineCases) {
        SCOPED_TRACE(c.name);
        LaunchSettings s = entered(c.kind);
        c.change(s);
        EXPECT_EQ(buildGameLine(s, tables), c.gameLine);
        EXPECT_EQ(batchLine(s, tables), c.batchLine.empty() ? c.gameLine : c.batchLine);
    }
}

TEST(GameLine, SingleDefaultsAre36Characters) {
    EXPECT_EQ(buildGameLine(entered(Kind::single), fixedTables()).size(), 36u);
}

TEST(GameLine, DialsOnlyInAModemGameThatDoesNotAnswer) {
    struct Case {
        Kind kind;
        bool dials;
    } cases[] = {{Kind::single, false}, {Kind::network, false}, {Kind::nullModem, false},
                 {Kind::modemAnswer, false}, {Kind::modemDial, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(dialsNumber(entered(c.kind)), c.dials);
    }
    LaunchSettings nullModemLeftover = entered(Kind::nullModem);
    nullModemLeftover.answerMode = 0;
    EXPECT_FALSE(dialsNumber(nullModemLeftover));
}

TEST(GameLine, DialNumberSafety) {
    using namespace std::string_literals;
    struct Case {
        std::string number;
        bool safe;
    } cases[] = {
        {"", true},
        {"5551234", true},
        {"555 12 34", true},
        {"ATDT555,,1234", true},
        {"9W555-1234", true},
        {"T1(555)123-4567", true},
        {"P*70,555#1234;", true},
        {"@5551234!", true},
        {"bbs.example.net:23", true},
        {"192.168.0.17:5000", true},
        {"[::1]:23", true},
        {"555%PATH%1", true},  // made harmless by doubling, not refused
        {"\"555\"", true},
        {"\x80\xE1\xFE\xFF", true},  // high code page 437 bytes
        {"555>DOOM.WAD", false},
        {"555<CON", false},
        {"555|DEL", false},
        {">", false},
        {"555\r\nDEL DOOM.WAD", false},
        {"555\n", false},
        {"555\t1", false},
        {"\x1b[2J", false},
        {"55\x7f" "5", false},
        {"\x1f", false},
        {"555\0" "1"s, false},
        {" ", true},
        {"~!", true},
        // cmd.exe, running the same batch file on a Windows host, starts a
        // second command on '&' and takes '^' as its escape character.
        {"1&mkdir PWNED", false},
        {"555&&DEL DOOM.WAD", false},
        {"555^", false},
        {"^&", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(dialNumberIsSafe(c.number), c.safe);
    }
}

TEST(DialNumber, IsThereUnlessEmptyOrBlanksOnly) {
    for (const char* none : {"", " ", "   "}) EXPECT_FALSE(hasDialNumber(none)) << testing::PrintToString(none);
    for (const char* some : {"5", " 5", "5 ", "555 0142", "\t", "localhost"})
        EXPECT_TRUE(hasDialNumber(some)) << testing::PrintToString(some);
}
