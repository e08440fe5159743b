// What the emulator is told for each kind of start command: the link the
// settings give, and the configuration text for it.

#include <gtest/gtest.h>

#include <string>

#include "play/emulator/emulator_config.h"
#include "batch/game_line.h"
#include "settings/play_options.h"
#include "settings/settings.h"

using namespace kalt;

namespace {

PlayOptions hosting(int port = defaultPlayPort) {
    PlayOptions o;
    o.play = true;
    o.port = port;
    return o;
}

PlayOptions joining(const std::string& host, int port = defaultPlayPort) {
    PlayOptions o = hosting(port);
    o.join = host;
    return o;
}

std::string autoexec(const std::string& networkStep = "") {
    return "[autoexec]\n"
           "mount -u c\n"
           "mount c \"/games/doom12\"\n"
           "mount -u d\n"
           "mount d \"/tmp/kaltstartbord-a1B2c3\"\n"
           "c:\n" +
           networkStep +
           "call d:\\DSTART.BAT\n"
           "exit\n";
}

// The settings of a start command: the connect flags, the COM port, the
// answer mode and the number to dial; the rest at their defaults.
LaunchSettings game(int network, int nullModem, int singlePlayer, int comPort = 2, int answerMode = 0,
                    const std::string& dialNumber = "") {
    LaunchSettings s;
    s.network = network;
    s.nullModem = nullModem;
    s.singlePlayer = singlePlayer;
    s.comPort = comPort;
    s.answerMode = answerMode;
    s.dialNumber = dialNumber;
    return s;
}

const LaunchSettings singlePlayer = game(0, 0, 1);
const LaunchSettings network = game(1, 0, 0);

TEST(EmulatorConfig, EveryKindOfGameAndSide) {
    Tables tables;
    fillFixedTables(tables);
    struct Case {
        const char* name;
        LaunchSettings settings;
        std::string line;  // the batch line of these settings, for the reader
        PlayOptions options;
        std::string config;
    } cases[] = {
        {"single player", singlePlayer, "doom.exe -devparm -warp 1 1 -skill 3", hosting(), autoexec()},
        {"single player, join ignored", singlePlayer, "doom.exe -devparm -warp 1 1 -skill 3", joining("h.example"),
         autoexec()},
        {"network host", network, "ipxsetup.exe -devparm -nodes2 -port 0 -skill 3 -warp 1 1", hosting(),
         "[ipx]\nipx=true\n" + autoexec("ipxnet startserver 19213\n")},
        {"network join", network, "ipxsetup.exe -devparm -nodes2 -port 0 -skill 3 -warp 1 1", joining("10.0.0.7", 2000),
         "[ipx]\nipx=true\n" + autoexec("ipxnet connect 10.0.0.7 2000\n")},
        {"null-modem host", game(0, 1, 0), "sersetup.exe -devparm -skill 3 -warp 1 1 -com2", hosting(),
         "[serial]\nserial2=nullmodem port:19213\n" + autoexec()},
        {"null-modem join on COM4", game(0, 1, 0, 4), "sersetup.exe -devparm -skill 3 -warp 1 1 -com4",
         joining("bbs.example.net", 4000),
         "[serial]\nserial4=nullmodem server:bbs.example.net port:4000\n" + autoexec()},
        {"modem answering on COM1", game(0, 0, 0, 1, 1), "sersetup.exe -devparm -skill 3 -warp 1 1 -com1 -answer",
         hosting(3000), "[serial]\nserial1=modem listenport:3000\n" + autoexec()},
        {"modem answering, join ignored", game(0, 0, 0, 3, 1), "sersetup.exe -devparm -skill 3 -warp 1 1 -com3 -answer",
         joining("h.example"), "[serial]\nserial3=modem listenport:19213\n" + autoexec()},
        {"modem dialling", game(0, 0, 0, 2, 0, "127.0.0.1:19213"),
         "sersetup.exe -devparm -skill 3 -warp 1 1 -com2 -dial 127.0.0.1:19213", hosting(),
         "[serial]\nserial2=modem listenport:0\n" + autoexec()},
        {"modem dialling a number that looks like options", game(0, 0, 0, 3, 0, "-com1 -answer"),
         "sersetup.exe -devparm -skill 3 -warp 1 1 -com3 -dial -com1 -answer", hosting(),
         "[serial]\nserial3=modem listenport:0\n" + autoexec()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batchLine(c.settings, tables), c.line) << c.name;
        EXPECT_EQ(emulatorConfig(linkOfSettings(c.settings), c.options, "/games/doom12", "/tmp/kaltstartbord-a1B2c3"),
                  c.config)
            << c.name;
    }
}

// The link comes from the settings record, as the command builder reads
// it, whatever the dial number holds.
TEST(EmulatorConfig, LinkOfTheSettings) {
    const std::pair<LaunchSettings, GameLink> cases[] = {
        {singlePlayer, GameLink{LinkKind::none, 0}},
        {game(0, 0, 1, 3, 1, "555"), GameLink{LinkKind::none, 0}},  // the single-player flag first
        {network, GameLink{LinkKind::ipx, 0}},
        {game(1, 1, 0, 4, 1), GameLink{LinkKind::ipx, 0}},
        {game(0, 1, 0, 1), GameLink{LinkKind::nullModem, 1}},
        {game(0, 1, 0, 4, 1), GameLink{LinkKind::nullModem, 4}},  // the answer mode is the modem's only
        {game(0, 0, 0, 4, 1), GameLink{LinkKind::modemAnswer, 4}},
        {game(0, 0, 0, 3, 0), GameLink{LinkKind::modemDial, 3}},
        {game(0, 0, 0, 2, 0, "555-0142"), GameLink{LinkKind::modemDial, 2}},
        {game(0, 0, 0, 2, 0, "x -com1 -answer"), GameLink{LinkKind::modemDial, 2}},
        {game(0, 0, 0, 1, 0, " -com4"), GameLink{LinkKind::modemDial, 1}},
    };
    for (const auto& [s, link] : cases) {
        EXPECT_EQ(linkOfSettings(s), link) << s.network << s.nullModem << s.singlePlayer << " COM" << s.comPort
                                           << " answer " << s.answerMode << " '" << s.dialNumber << "'";
    }
}

TEST(EmulatorConfig, PercentOfTheDirectoryDoubled) {
    // The emulator's start-up script expands %NAME%; %% stays one %.
    const std::string config = emulatorConfig(GameLink{}, hosting(), "/games/100% DOOM/%PATH%", "/tmp/100%/k");
    EXPECT_NE(config.find("mount c \"/games/100%% DOOM/%%PATH%%\"\n"), std::string::npos) << config;
    EXPECT_NE(config.find("mount d \"/tmp/100%%/k\"\n"), std::string::npos) << config;
}

TEST(EmulatorConfig, MountableDirectories) {
    const std::string good[] = {
        "/", "/games/doom12", "/home/p/My Games/DOOM 1.2", "/g/a;b&c|d<e>f", "/g/%PATH%", "/g/caf\xc3\xa9", "/g/it's"};
    for (const std::string& d : good) EXPECT_TRUE(isMountable(d, PathForm::posix)) << d;
    const std::string bad[] = {"",           "games/doom12", "/g/\"quoted\"",
                               "/g/a\nexit", "/g/a\rb",      "/g/a\tb",
                               "/g/\x1b[2J", "/g/a\x7f",     std::string("/g/a\0b", 6),
                               "C:\\dos\\doom12"};
    for (const std::string& d : bad) EXPECT_FALSE(isMountable(d, PathForm::posix)) << testing::PrintToString(d);
}

// DOSBox 0.74 aborts on a mount line with a longer path (a buffer overflow).
TEST(EmulatorConfig, MountablePathsEndAt238Bytes) {
    struct Case {
        PathForm form;
        std::string start;
    } cases[] = {{PathForm::posix, "/games/"}, {PathForm::windows, "C:\\games\\"}};
    for (const Case& c : cases) {
        const std::string longest = c.start + std::string(238 - c.start.size(), 'd');
        EXPECT_TRUE(isMountable(longest, c.form)) << longest;
        EXPECT_FALSE(isMountable(longest + "d", c.form)) << longest << "d";
        // Bytes count, not characters: two bytes of UTF-8 take it over.
        EXPECT_FALSE(isMountable(longest.substr(0, 237) + "\xc3\xa9", c.form));
    }
}

TEST(EmulatorConfig, GameProgramOfEachLink) {
    EXPECT_EQ(gameProgram(GameLink{}), "DOOM.EXE");
    EXPECT_EQ(gameProgram(GameLink{LinkKind::ipx, 0}), "IPXSETUP.EXE");
    for (const LinkKind kind : {LinkKind::nullModem, LinkKind::modemAnswer, LinkKind::modemDial})
        EXPECT_EQ(gameProgram(GameLink{kind, 2}), "SERSETUP.EXE");
}

TEST(EmulatorConfig, MountableWindowsDirectories) {
    const std::string good[] = {"C:\\",
                                "C:\\dos\\doom12",
                                "d:/games/doom12",
                                "Z:\\tmp\\My Games\\DOOM 1.2",
                                "C:\\g\\a;b&c|d<e>f^g",
                                "C:\\g\\%PATH%",
                                "C:\\g\\caf\xe9",
                                "\\\\server\\share\\doom12"};
    for (const std::string& d : good) EXPECT_TRUE(isMountable(d, PathForm::windows)) << d;
    const std::string bad[] = {"",
                               "dos\\doom12",
                               "\\dos\\doom12",
                               "/games/doom12",
                               "C:",
                               "C:dos",
                               "1:\\dos",
                               "\\\\?\\C:\\dos",
                               "\\\\.\\C:\\dos",
                               "\\\\server",
                               "C:\\g\\\"quoted\"",
                               "C:\\g\\a\r\nexit",
                               "C:\\g\\\x1b[2J",
                               std::string("C:\\g\0b", 6)};
    for (const std::string& d : bad) EXPECT_FALSE(isMountable(d, PathForm::windows)) << testing::PrintToString(d);
}

TEST(EmulatorConfig, WindowsGameDirectoryMountedWithPercentDoubled) {
    const std::string config =
        emulatorConfig(GameLink{}, hosting(), "C:\\Games\\100% DOOM\\", "C:\\Temp\\kaltstartbord-1-2");
    EXPECT_EQ(config,
              "[autoexec]\nmount -u c\nmount c \"C:\\Games\\100%% DOOM\\\"\nmount -u d\n"
              "mount d \"C:\\Temp\\kaltstartbord-1-2\"\nc:\ncall d:\\DSTART.BAT\nexit\n");
}

TEST(EmulatorConfig, WhichSideListens) {
    struct Case {
        LinkKind kind;
        bool hosts;
        bool listens;
    } cases[] = {
        {LinkKind::none, true, false},        {LinkKind::ipx, true, true},         {LinkKind::ipx, false, false},
        {LinkKind::nullModem, true, true},    {LinkKind::nullModem, false, false}, {LinkKind::modemAnswer, true, true},
        {LinkKind::modemAnswer, false, true}, {LinkKind::modemDial, true, false},
    };
    for (const Case& c : cases) {
        const PlayOptions o = c.hosts ? hosting() : joining("h.example");
        EXPECT_EQ(listensOnPort(GameLink{c.kind, 2}, o), c.listens) << static_cast<int>(c.kind) << " hosts " << c.hosts;
    }
    EXPECT_TRUE(usesUdp(GameLink{LinkKind::ipx, 0}));
    EXPECT_FALSE(usesUdp(GameLink{LinkKind::nullModem, 2}));
    EXPECT_FALSE(usesUdp(GameLink{LinkKind::modemAnswer, 2}));
}

}  // namespace
