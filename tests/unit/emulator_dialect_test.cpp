// The emulators' dialects as a table: which --version output names which
// emulator, and what each one is given (its arguments and its settings)
// for the same game.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play/emulator/emulator_config.h"
#include "play/emulator/emulator_dialect.h"
#include "settings/play_options.h"

using namespace kalt;

namespace {

const EmulatorDialect& dialectNamed(std::string_view name) {
    for (const EmulatorDialect& dialect : emulatorDialects())
        if (dialect.name == name) return dialect;
    ADD_FAILURE() << "no dialect " << name;
    return fallbackDialect();
}

TEST(EmulatorDialect, NamedByTheFirstLineOfItsVersionOutput) {
    struct Case {
        std::string output;
        const char* dialect;  // nullptr: none
    } cases[] = {
        {"\nDOSBox version 0.74-3, copyright 2002-2019 DOSBox Team.\n\nDOSBox is written by the DOSBox Team\n",
         "DOSBox 0.74"},
        {"DOSBox version 0.74\r\n", "DOSBox 0.74"},
        {"dosbox-staging, version 0.82.2 (f8c24)\n\nCopyright (C) 2020-2025 The DOSBox Staging Team\n",
         "DOSBox Staging"},
        {"\nDOSBox-X version 2026.08.02 SDL2, 64-bit\n", "DOSBox-X"},
        {"\r\n\r\nDOSBox-X version 0.83.9 SDL1, 32-bit\r\n", "DOSBox-X"},
        // Another version of DOSBox is not 0.74's dialect by name.
        {"DOSBox version 0.73, copyright 2002-2009 DOSBox Team.\n", nullptr},
        {"DOSBox version SVN, copyright 2002-2021 DOSBox Team.\n", nullptr},
        {"dosbox-x version 2026.08.02\n", nullptr},
        // Only the first line that is not blank counts.
        {"usage: emulator [options]\nDOSBox version 0.74-3\n", nullptr},
        {" DOSBox version 0.74-3\n", nullptr},
        {"", nullptr},
        {"\n\r\n\n", nullptr},
    };
    for (const Case& c : cases) {
        const EmulatorDialect* found = dialectOfVersionOutput(c.output);
        if (c.dialect == nullptr)
            EXPECT_EQ(found, nullptr) << testing::PrintToString(c.output) << " named " << found->name;
        else if (found == nullptr)
            ADD_FAILURE() << testing::PrintToString(c.output) << " named nothing";
        else
            EXPECT_EQ(found->name, c.dialect) << testing::PrintToString(c.output);
    }
}

// The same two games in each dialect: a null-modem host (the line DOSBox-X
// needs nonlocal:1 on) and a single player.
TEST(EmulatorDialect, ArgumentsAndSettingsOfEachEmulator) {
    const std::string autoexec = "[autoexec]\nmount -u c\nmount c \"/games/doom12\"\nmount -u d\nmount d \"/tmp/k\"\nc:\n"
                                 "call d:\\DSTART.BAT\nexit\n";
    struct Case {
        const char* dialect;
        std::vector<std::string> arguments;
        std::string nullModemHost;
        std::string singlePlayer;
    } cases[] = {
        {"DOSBox 0.74",
         {"-userconf", "-conf", "/tmp/k/emulator.conf"},
         "[serial]\nserial2=nullmodem port:19213\n" + autoexec,
         autoexec},
        {"DOSBox Staging",
         {"-conf", "/tmp/k/emulator.conf"},
         "[dosbox]\nautoexec_section = overwrite\n[serial]\nserial2=nullmodem port:19213\n" + autoexec,
         "[dosbox]\nautoexec_section = overwrite\n" + autoexec},
        {"DOSBox-X",
         {"-userconf", "-conf", "/tmp/k/emulator.conf", "-exit", "-fastlaunch", "-nopromptfolder"},
         "[serial]\nserial2=nullmodem port:19213 nonlocal:1\n" + autoexec,
         autoexec},
    };
    ASSERT_EQ(std::size(cases), emulatorDialects().size()) << "a dialect without a case here";
    PlayOptions host;
    host.play = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialect);
        const EmulatorDialect& dialect = dialectNamed(c.dialect);
        EXPECT_EQ(emulatorArguments(dialect, "/tmp/k/emulator.conf"), c.arguments);
        EXPECT_EQ(emulatorConfig(GameLink{LinkKind::nullModem, 2}, host, "/games/doom12", "/tmp/k", dialect), c.nullModemHost);
        EXPECT_EQ(emulatorConfig(GameLink{}, host, "/games/doom12", "/tmp/k", dialect), c.singlePlayer);
    }
}

// Only the host's line changes: a joining null-modem and the modems are
// alike in every dialect, its own settings lines first.
TEST(EmulatorDialect, OtherSerialLinesAlikeInEveryDialect) {
    const std::pair<const char*, std::string> dialects[] = {
        {"DOSBox 0.74", ""},
        {"DOSBox Staging", "[dosbox]\nautoexec_section = overwrite\n"},
        {"DOSBox-X", ""},
    };
    ASSERT_EQ(std::size(dialects), emulatorDialects().size()) << "a dialect without a case here";
    auto autoexec = [](const std::string& networkStep) {
        return "[autoexec]\nmount -u c\nmount c \"/g\"\nmount -u d\nmount d \"/t\"\nc:\n" + networkStep +
               "call d:\\DSTART.BAT\nexit\n";
    };
    PlayOptions join;
    join.play = true;
    join.join = "192.168.1.20";
    PlayOptions host;
    host.play = true;
    struct Game {
        const char* name;
        GameLink link;
        PlayOptions options;
        std::string settings;  // after the dialect's own lines
    } games[] = {
        {"null-modem joiner",
         {LinkKind::nullModem, 1},
         join,
         "[serial]\nserial1=nullmodem server:192.168.1.20 port:19213\n" + autoexec("")},
        {"modem answering",
         {LinkKind::modemAnswer, 3},
         host,
         "[serial]\nserial3=modem listenport:19213\n" + autoexec("")},
        {"modem dialling", {LinkKind::modemDial, 4}, host, "[serial]\nserial4=modem listenport:0\n" + autoexec("")},
        {"IPX joiner", {LinkKind::ipx, 0}, join, "[ipx]\nipx=true\n" + autoexec("ipxnet connect 192.168.1.20 19213\n")},
    };
    for (const auto& [name, ownLines] : dialects)
        for (const Game& game : games)
            EXPECT_EQ(emulatorConfig(game.link, game.options, "/g", "/t", dialectNamed(name)), ownLines + game.settings)
                << name << ", " << game.name;
}

TEST(EmulatorDialect, FallbackIsDosbox074) {
    EXPECT_EQ(fallbackDialect().name, "DOSBox 0.74");
    EXPECT_EQ(&emulatorDialects().front(), &fallbackDialect());
    EXPECT_EQ(unknownEmulatorText("my-emu\x1b"),
              "the emulator 'my-emu?' did not name itself DOSBox 0.74, DOSBox Staging or DOSBox-X on --version; "
              "it gets the DOSBox 0.74 settings");
}

TEST(EmulatorDialect, InstallHintByTheProgramsName) {
    const std::pair<const char*, const char*> cases[] = {
        {"dosbox", "DOSBox 0.74"},
        {"/usr/local/bin/dosbox-x", "DOSBox-X"},
        {"C:\\Program Files\\DOSBox-X\\DOSBOX-X.EXE", "DOSBox-X"},
        {"dosbox-x.exe", "DOSBox-X"},
        {"./dosbox-staging", "DOSBox Staging"},
        {"dosbox-x.bat", "DOSBox 0.74"},
        {"my-emulator", "DOSBox 0.74"},
        {"", "DOSBox 0.74"},
    };
    for (const auto& [program, dialect] : cases) EXPECT_EQ(dialectOfProgramName(program).name, dialect) << program;
}

}  // namespace
