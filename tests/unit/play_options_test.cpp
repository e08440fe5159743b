// The options of --play: hosts, ports and dial targets that may reach the
// emulator's start-up script, the settings file, and how the command line,
// $KALT_EMULATOR and the file are merged.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/command_line.h"
#include "settings/play_options.h"

using namespace kalt;

namespace {

TEST(PlayOptions, HostNamesAndAddressesOnly) {
    const char* good[] = {
        "localhost",
        "127.0.0.1",
        "0.0.0.0",
        "255.255.255.255",
        "10.1.2.3",
        "bbs.example.net",
        "example.net.",
        "a",
        "x-1.y2",
        "A.B",
        "123host.example",
        "host.x123",
        // 63 characters in a label, 253 in all.
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.b",
    };
    for (const char* host : good) EXPECT_TRUE(isHostName(host)) << host;
    const std::string longest =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
    ASSERT_EQ(longest.size(), 253u);
    EXPECT_TRUE(isHostName(longest));
    EXPECT_FALSE(isHostName(longest + "d"));

    const std::string bad[] = {
        "",
        " ",
        "host name",
        " host",
        "host ",
        "\"host\"",
        "'host'",
        "host;reboot",
        "a&b",
        "a|b",
        "a<b",
        "a>b",
        "%PATH%",
        "host\n",
        "host\r",
        std::string("ho\0st", 5),
        "ho\tst",
        "ho\x1bst",
        "ho\x7fst",
        "host:2323",
        "::1",
        "[::1]",
        "a..b",
        ".host",
        "..",
        ".",
        "-host",
        "host-",
        "a.-b",
        "a_b",
        "h\xc3\xa9.net",
        std::string(64, 'a'),
        // The last label starts with a letter.
        "555-0142",
        "host.123",
        "host.-a",
        "0x7f.0.0.1",
        "1-2.3-4",
        // Digits and dots only: a dotted quad or nothing.
        "1.2.3",
        "1.2.3.4.5",
        "256.1.1.1",
        "1.2.3.04",
        "01.2.3.4",
        "1.2.3.4.",
        "1234",
        "0x7f.0.0.1",
        "127.1",
    };
    for (const std::string& host : bad) EXPECT_FALSE(isHostName(host)) << testing::PrintToString(host);
}

TEST(PlayOptions, PortsFrom1024To65535) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"1024", 1024},           {"19213", 19213},        {"65535", 65535},        {"02323", 2323},
        {"1023", std::nullopt},   {"0", std::nullopt},     {"65536", std::nullopt}, {"99999", std::nullopt},
        {"123456", std::nullopt}, {"", std::nullopt},      {"-2000", std::nullopt}, {"+2000", std::nullopt},
        {" 2000", std::nullopt},  {"2000 ", std::nullopt}, {"2e3", std::nullopt},   {"0x800", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(parsePlayPort(text), port) << text;
}

TEST(PlayOptions, DialTargetIsHostOrHostAndPort) {
    const char* good[] = {"127.0.0.1",    "127.0.0.1:19213", "bbs.example.net:2323",
                          "localhost:23", "host:1",          "host:65535"};
    for (const char* number : good) EXPECT_TRUE(isDialTarget(number)) << number;
    const char* bad[] = {"555-0142", "",         ":2323",     "host:",    "host:0",   "host:65536",   "host:23:23",
                         "host: 23", "host :23", "ATDT host", "555 0142", "host:23x", "1234567890123"};
    for (const char* number : bad) EXPECT_FALSE(isDialTarget(number)) << number;
}

TEST(PlayOptions, SettingsFileUnderXdgConfigHomeElseHome) {
    EXPECT_EQ(settingsFilePath("/xdg", "/home/p"), "/xdg/kaltstartbord/config");
    EXPECT_EQ(settingsFilePath("/xdg/", "/home/p"), "/xdg/kaltstartbord/config");
    EXPECT_EQ(settingsFilePath(nullptr, "/home/p"), "/home/p/.config/kaltstartbord/config");
    EXPECT_EQ(settingsFilePath("", "/home/p"), "/home/p/.config/kaltstartbord/config");
    EXPECT_EQ(settingsFilePath("relative", "/home/p"), "/home/p/.config/kaltstartbord/config");
    EXPECT_EQ(settingsFilePath(nullptr, nullptr), "");
    EXPECT_EQ(settingsFilePath(nullptr, ""), "");
}

TEST(PlayOptions, WindowsSettingsFileUnderXdgConfigHomeElseAppData) {
    const char* appData = "C:\\Users\\p\\AppData\\Roaming";
    struct Case {
        const char* xdg;
        const char* appData;
        const char* path;
    } cases[] = {
        {nullptr, appData, "C:\\Users\\p\\AppData\\Roaming\\kaltstartbord\\config"},
        {"", appData, "C:\\Users\\p\\AppData\\Roaming\\kaltstartbord\\config"},
        {"relative", appData, "C:\\Users\\p\\AppData\\Roaming\\kaltstartbord\\config"},
        {"/xdg", appData, "C:\\Users\\p\\AppData\\Roaming\\kaltstartbord\\config"},
        {"D:\\xdg", appData, "D:\\xdg\\kaltstartbord\\config"},
        {"D:\\xdg\\", appData, "D:\\xdg\\kaltstartbord\\config"},
        {"D:/xdg/", appData, "D:\\xdg\\kaltstartbord\\config"},
        {"D:/games/xdg", appData, "D:\\games\\xdg\\kaltstartbord\\config"},
        {"D:\\", appData, "D:\\kaltstartbord\\config"},
        {"\\\\server\\home", appData, "\\\\server\\home\\kaltstartbord\\config"},
        {nullptr, "C:\\Users\\p\\AppData\\Roaming\\", "C:\\Users\\p\\AppData\\Roaming\\kaltstartbord\\config"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowsSettingsFilePath(c.xdg, c.appData), c.path)
            << (c.xdg != nullptr ? c.xdg : "(unset)") << " " << (c.appData != nullptr ? c.appData : "(unset)");
}

TEST(PlayOptions, SettingsFileLines) {
    std::string error;
    const PlayChoices all = parseSettingsFile(
        "# Kaltstartbord\n"
        "\n"
        "emulator = /opt/dosbox/bin/dosbox -x\n"
        "  port=2323  \r\n"
        "\tjoin = bbs.example.net\n"
        "play = YES\n"
        "port = 4000\n",
        "config", error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(all.emulator, "/opt/dosbox/bin/dosbox -x");
    EXPECT_EQ(all.port, 4000);  // the later line wins
    EXPECT_EQ(all.join, "bbs.example.net");
    EXPECT_EQ(all.play, true);

    const PlayChoices empty = parseSettingsFile("", "config", error);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(empty.play || empty.join || empty.port || empty.emulator);
    EXPECT_EQ(parseSettingsFile("play = no", "config", error).play, false);
}

// A file saved by an editor that starts UTF-8 with a byte-order mark (as
// Windows editors do) reads as without it; the mark anywhere else is text.
TEST(PlayOptions, SettingsFileByteOrderMarkAtTheStartIsSkipped) {
    std::string error;
    const PlayChoices marked = parseSettingsFile("\xEF\xBB\xBFplay = yes\r\nport = 4000\r\n", "config", error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(marked.play, true);
    EXPECT_EQ(marked.port, 4000);
    EXPECT_FALSE(parseSettingsFile("play = yes\n\xEF\xBB\xBFport = 4000\n", "config", error).port);
    EXPECT_EQ(error, "config:2: unknown key '\xEF\xBB\xBFport' (emulator, port, join, relay, play, upnp or mouse)");
}

// play takes the words players write for on and off, in any case.
TEST(PlayOptions, SettingsFilePlayValues) {
    struct Case {
        const char* value;
        bool play;
    } cases[] = {
        {"yes", true}, {"YES", true}, {"true", true},   {"True", true},   {"on", true},   {"ON", true},   {"1", true},
        {"no", false}, {"No", false}, {"false", false}, {"FALSE", false}, {"off", false}, {"Off", false}, {"0", false},
    };
    for (const Case& c : cases) {
        std::string error;
        const PlayChoices choices = parseSettingsFile(std::string("play = ") + c.value + "\n", "config", error);
        EXPECT_EQ(error, "") << c.value;
        EXPECT_EQ(choices.play, c.play) << c.value;
    }
    for (const char* bad : {"y", "n", "2", "01", "yess", "enabled", "on off", "\"yes\""}) {
        std::string error;
        EXPECT_FALSE(parseSettingsFile(std::string("play = ") + bad + "\n", "config", error).play) << bad;
        EXPECT_EQ(error, std::string("config:1: play must be yes or no (true or false, on or off, 1 or 0), not '") +
                             bad + "'");
    }
}

// A '#' at the start of a line or after a blank or tab starts a comment to
// the end of the line; one inside a word belongs to the value.
TEST(PlayOptions, SettingsFileComments) {
    struct Case {
        const char* line;
        std::optional<bool> play;
        std::optional<int> port;
        std::optional<std::string> emulator;
    } cases[] = {
        {"play = true # into the game at once", true, std::nullopt, std::nullopt},
        {"play = off\t# not tonight", false, std::nullopt, std::nullopt},
        {"port = 2323 #", std::nullopt, 2323, std::nullopt},
        {"   # port = 2323", std::nullopt, std::nullopt, std::nullopt},
        {"#play = yes", std::nullopt, std::nullopt, std::nullopt},
        {"emulator = /opt/dos#box/dosbox # the patched one", std::nullopt, std::nullopt, "/opt/dos#box/dosbox"},
        {"emulator = dosbox#2", std::nullopt, std::nullopt, "dosbox#2"},
        {"emulator = ./my dosbox  #  ", std::nullopt, std::nullopt, "./my dosbox"},
    };
    for (const Case& c : cases) {
        std::string error;
        const PlayChoices choices = parseSettingsFile(std::string(c.line) + "\r\n", "config", error);
        EXPECT_EQ(error, "") << c.line;
        EXPECT_EQ(choices.play, c.play) << c.line;
        EXPECT_EQ(choices.port, c.port) << c.line;
        EXPECT_EQ(choices.emulator, c.emulator) << c.line;
    }
}

TEST(PlayOptions, SettingsFileRefusesWithFileAndLine) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"colour = red\n", "/c/config:1: unknown key 'colour' (emulator, port, join, relay, play, upnp or mouse)"},
        {"# ok\nport = 80\n", "/c/config:2: port must be a number from 1024 to 65535, not '80'"},
        {"\n\nport =\n", "/c/config:3: port must be a number from 1024 to 65535, not ''"},
        {"join = a;b\n", "/c/config:1: join must be a host name or IPv4 address, not 'a;b'"},
        {"join =\n", "/c/config:1: join must be a host name or IPv4 address, not ''"},
        {"join = \"host\"\n", "/c/config:1: join must be a host name or IPv4 address, not '\"host\"'"},
        {"play = maybe\n", "/c/config:1: play must be yes or no (true or false, on or off, 1 or 0), not 'maybe'"},
        // A comment leaves nothing of the value.
        {"play = # yes\n", "/c/config:1: play must be yes or no (true or false, on or off, 1 or 0), not ''"},
        {"port = #2323\n", "/c/config:1: port must be a number from 1024 to 65535, not ''"},
        {"port = 2323# the BBS\n", "/c/config:1: port must be a number from 1024 to 65535, not '2323# the BBS'"},
        {"emulator = # none\n", "/c/config:1: emulator must be the emulator's program name or path, not ''"},
        {"play # = yes\n", "/c/config:1: expected 'key = value', not 'play'"},
        {"emulator =\n", "/c/config:1: emulator must be the emulator's program name or path, not ''"},
        {"emulator = dos\x1b"
         "box\n",
         "/c/config:1: emulator must be the emulator's program name or path, not 'dos?box'"},
        {"play\n", "/c/config:1: expected 'key = value', not 'play'"},
        {"Play = yes\n", "/c/config:1: unknown key 'Play' (emulator, port, join, relay, play, upnp or mouse)"},
    };
    for (const Case& c : cases) {
        std::string error;
        parseSettingsFile(c.text, "/c/config", error);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.text);
    }
}

TEST(PlayOptions, CommandLineOverFileEnvironmentOverFileForTheEmulator) {
    PlayChoices file;
    file.play = true;
    file.join = "file.example";
    file.port = 3000;
    file.emulator = "file-dosbox";
    PlayChoices none;
    PlayChoices line;
    line.play = false;
    line.join = "";  // --host
    line.port = 4000;
    line.emulator = "line-dosbox";
    struct Case {
        const char* name;
        const PlayChoices& file;
        const PlayChoices& line;
        const char* environment;
        bool play;
        std::string join;
        int port;
        std::string emulator;
    } cases[] = {
        {"nothing said", none, none, nullptr, false, "", defaultPlayPort, "dosbox"},
        {"empty KALT_EMULATOR", none, none, "", false, "", defaultPlayPort, "dosbox"},
        {"KALT_EMULATOR", none, none, "env-dosbox", false, "", defaultPlayPort, "env-dosbox"},
        {"file", file, none, nullptr, true, "file.example", 3000, "file-dosbox"},
        {"KALT_EMULATOR over file", file, none, "env-dosbox", true, "file.example", 3000, "env-dosbox"},
        {"command line over all", file, line, "env-dosbox", false, "", 4000, "line-dosbox"},
    };
    for (const Case& c : cases) {
        const PlayOptions o = resolvePlayOptions(c.file, c.line, c.environment);
        EXPECT_EQ(o.play, c.play) << c.name;
        EXPECT_EQ(o.join, c.join) << c.name;
        EXPECT_EQ(o.hosts(), c.join.empty()) << c.name;
        EXPECT_EQ(o.port, c.port) << c.name;
        EXPECT_EQ(o.emulator, c.emulator) << c.name;
    }
}

TEST(PlayOptions, CommandLineForms) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<bool> play;
        std::optional<std::string> join;
        std::optional<int> port;
        std::optional<std::string> emulator;
    } cases[] = {
        {{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {{"--play"}, true, std::nullopt, std::nullopt, std::nullopt},
        {{"--play", "--no-play"}, false, std::nullopt, std::nullopt, std::nullopt},
        {{"--join", "10.0.0.2", "--port", "2000"}, std::nullopt, "10.0.0.2", 2000, std::nullopt},
        {{"--join=host.example", "--port=65535"}, std::nullopt, "host.example", 65535, std::nullopt},
        {{"--host", "--host", "--port", "2000"}, std::nullopt, "", 2000, std::nullopt},
        {{"--join", "a.example", "--join=b.example"}, std::nullopt, "b.example", std::nullopt, std::nullopt},
        {{"--emulator", "./my dosbox"}, std::nullopt, std::nullopt, std::nullopt, "./my dosbox"},
        {{"--emulator=dosbox-x", "-C", "d", "--play"}, true, std::nullopt, std::nullopt, "dosbox-x"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        ASSERT_EQ(line.action, CommandLine::Action::run) << testing::PrintToString(c.arguments) << line.error;
        EXPECT_EQ(line.play.play, c.play) << testing::PrintToString(c.arguments);
        EXPECT_EQ(line.play.join, c.join) << testing::PrintToString(c.arguments);
        EXPECT_EQ(line.play.port, c.port) << testing::PrintToString(c.arguments);
        EXPECT_EQ(line.play.emulator, c.emulator) << testing::PrintToString(c.arguments);
    }
}

// The mouse is on unless the command line or the settings file says no;
// mouse takes the words of play.
TEST(PlayOptions, TheMouseIsOnUnlessASourceSaysNo) {
    std::string error;
    EXPECT_EQ(parseCommandLine({}).play.mouse, std::nullopt);
    EXPECT_EQ(parseCommandLine({"--play", "--no-mouse"}).play.mouse, false);
    EXPECT_EQ(parseCommandLine({"--no-mouse=yes"}).error, "unknown argument '--no-mouse=yes'");
    EXPECT_EQ(parseSettingsFile("mouse = Off\n", "config", error).mouse, false);
    EXPECT_EQ(parseSettingsFile("mouse = 1 # clicks\nplay = no\n", "config", error).mouse, true);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(parseSettingsFile("mouse = none\n", "config", error).mouse);
    EXPECT_EQ(error, "config:1: mouse must be yes or no (true or false, on or off, 1 or 0), not 'none'");
    struct Case {
        std::optional<bool> file, commandLine;
        bool mouse;
    } cases[] = {
        {std::nullopt, std::nullopt, true}, {false, std::nullopt, false}, {true, std::nullopt, true},
        {std::nullopt, false, false},       {true, false, false},
    };
    for (const Case& c : cases) {
        PlayChoices file, commandLine;
        file.mouse = c.file;
        commandLine.mouse = c.commandLine;
        EXPECT_EQ(resolvePlayOptions(file, commandLine, nullptr).mouse, c.mouse);
    }
}

TEST(PlayOptions, CommandLineRefusals) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--join"}, "option '--join' needs a host"},
        {{"--join", ""},
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not ''"},
        {{"--join=a b"},
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not 'a b'"},
        {{"--join", "h;reboot"},
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not 'h;reboot'"},
        {{"--join", "a&b"},
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not 'a&b'"},
        {{"--join", "a|b"},
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not 'a|b'"},
        {{"--join", "<a>"},
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not '<a>'"},
        {{"--join", "%COMSPEC%"},
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not '%COMSPEC%'"},
        {{"--join", "'h'"},
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not ''h''"},
        {{"--join", "h\nexit"},
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not 'h?exit'"},
        {{"--join", "\x1b]0;x\x07"},
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not '?]0;x?'"},
        {{"--port"}, "option '--port' needs a port number"},
        {{"--port", "1023"}, "option '--port' needs a number from 1024 to 65535, not '1023'"},
        {{"--port=65536"}, "option '--port' needs a number from 1024 to 65535, not '65536'"},
        {{"--port", "http"}, "option '--port' needs a number from 1024 to 65535, not 'http'"},
        {{"--emulator"}, "option '--emulator' needs a program name or path"},
        {{"--emulator="}, "option '--emulator' needs a program name or path"},
        {{"--play=yes"}, "unknown argument '--play=yes'"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.action, CommandLine::Action::usageError) << testing::PrintToString(c.arguments);
        EXPECT_EQ(line.error, c.error) << testing::PrintToString(c.arguments);
    }
}

}  // namespace

// The router step is opt-in: off unless --upnp or `upnp = yes` says so,
// the command line over the file, and --no-upnp turns the file's off.
TEST(PlayOptions, UpnpFromTheFileAndTheCommandLine) {
    struct Case {
        const char* file;
        std::vector<std::string> arguments;
        bool upnp;
    } cases[] = {
        {"", {}, false},
        {"upnp = yes\n", {}, true},
        {"upnp = Off # not on this network\n", {}, false},
        {"", {"--upnp"}, true},
        {"upnp = on\n", {"--no-upnp"}, false},
        {"upnp = no\n", {"--upnp"}, true},
        {"", {"--upnp", "--no-upnp"}, false},
        {"", {"--no-upnp", "--upnp"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + testing::PrintToString(c.arguments));
        std::string error;
        const PlayChoices file = parseSettingsFile(c.file, "config", error);
        EXPECT_EQ(error, "");
        const CommandLine line = parseCommandLine(c.arguments);
        ASSERT_EQ(line.action, CommandLine::Action::run) << line.error;
        EXPECT_EQ(resolvePlayOptions(file, line.play, nullptr).upnp, c.upnp);
    }
    std::string error;
    EXPECT_FALSE(parseSettingsFile("upnp = maybe\n", "/c/config", error).upnp);
    EXPECT_EQ(error, "/c/config:1: upnp must be yes or no (true or false, on or off, 1 or 0), not 'maybe'");
    EXPECT_EQ(parseCommandLine({"--upnp=yes"}).action, CommandLine::Action::usageError);
}

namespace {

// A host plays through a relay when --relay or `relay = HOST` names one,
// the command line over the file, --no-relay turning the file's off; a
// joiner never does. HOST is a host as --join takes it, with the control
// port after ':' or without; anything else is refused, as it would reach
// nothing but a connection to the relay.
TEST(PlayOptions, RelayFromTheFileAndTheCommandLine) {
    struct Case {
        const char* file;
        std::vector<std::string> arguments;
        std::vector<RelayAddress> relays;
        bool viaRelay;
    } cases[] = {
        {"", {}, {}, false},
        {"relay = relay.example.net\n", {}, {{"relay.example.net", 19214}}, true},
        {"relay = 203.0.113.10:2000 # the club's\n", {}, {{"203.0.113.10", 2000}}, true},
        {"", {"--relay", "relay.example.net:19300"}, {{"relay.example.net", 19300}}, true},
        {"", {"--relay=203.0.113.10"}, {{"203.0.113.10", 19214}}, true},
        {"relay = relay.example.net\n", {"--no-relay"}, {}, false},
        {"relay = a.example.net\n", {"--relay", "b.example.net"}, {{"b.example.net", 19214}}, true},
        {"relay = relay.example.net\n", {"--join", "192.0.2.2"}, {{"relay.example.net", 19214}}, false},
        // Several relays, the first that gives a room taken; blanks around
        // each in the file.
        {"relay = a.example.net, 203.0.113.10:2000 ,b.example.net\n",
         {},
         {{"a.example.net", 19214}, {"203.0.113.10", 2000}, {"b.example.net", 19214}},
         true},
        {"", {"--relay", "127.0.0.1:2000,127.0.0.1:2001"}, {{"127.0.0.1", 2000}, {"127.0.0.1", 2001}}, true},
        // --relay makes a host of the file's joiner.
        {"join = 192.0.2.2\n", {"--relay", "b.example.net"}, {{"b.example.net", 19214}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + testing::PrintToString(c.arguments));
        std::string error;
        const PlayChoices file = parseSettingsFile(c.file, "config", error);
        EXPECT_EQ(error, "");
        const CommandLine line = parseCommandLine(c.arguments);
        ASSERT_EQ(line.action, CommandLine::Action::run) << line.error;
        const PlayOptions options = resolvePlayOptions(file, line.play, nullptr);
        EXPECT_EQ(options.relays, c.relays);
        EXPECT_EQ(options.viaRelay(), c.viaRelay);
    }
    for (const char* bad : {"", ":19214", "relay.example.net:", "relay.example.net:0", "relay.example.net:65536",
                            "relay.example.net:x", "a b", "h;reboot", "[2001:db8::1]:19214", "%COMSPEC%",
                            "a.example.net,", ",a.example.net", "a.example.net,,b.example.net"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseRelayList(bad));
        const CommandLine line = parseCommandLine({"--relay", bad});
        EXPECT_EQ(line.action, CommandLine::Action::usageError);
        EXPECT_EQ(line.error,
                  "option '--relay' needs a host name or IPv4 address, with :PORT or without (several separated by "
                  "commas), not '" +
                      printable(bad) + "'");
    }
    std::string error;
    EXPECT_FALSE(parseSettingsFile("relay = a b\n", "/c/config", error).relays);
    EXPECT_EQ(error,
              "/c/config:1: relay must be one or more relays (a host name or IPv4 address, with :PORT or without), "
              "separated by commas, not 'a b'");
    EXPECT_EQ(parseCommandLine({"--relay"}).error, "option '--relay' needs a relay's host");
}

}  // namespace
