#include <gtest/gtest.h>

#include "settings/command_line.h"

using kalt::CommandLine;
using kalt::parseCommandLine;
using Action = CommandLine::Action;

TEST(CommandLine, ParsesTheKnownForms) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::string directory;
    } cases[] = {
        {{}, Action::run, ""},
        {{"--help"}, Action::help, ""},
        {{"-h"}, Action::help, ""},
        {{"--version"}, Action::version, ""},
        {{"-C", "/games/doom"}, Action::run, "/games/doom"},
        {{"-C/games/doom"}, Action::run, "/games/doom"},
        {{"--dir", "doom"}, Action::run, "doom"},
        {{"--dir=doom"}, Action::run, "doom"},
        {{"-C", "a", "-C", "b"}, Action::run, "b"},
        {{"-C", "a", "--help"}, Action::help, "a"},
    };
    for (const Case& c : cases) {
        CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.arguments);
        EXPECT_EQ(line.directory, c.directory) << testing::PrintToString(c.arguments);
    }
}

TEST(CommandLine, NamesTheArgumentItCannotTake) {
    struct Case {
        std::vector<std::string> arguments;
        std::string named;
    } cases[] = {
        {{"-x"}, "'-x'"}, {{"game"}, "'game'"}, {{"-C"}, "'-C'"},
        {{"--dir"}, "'--dir'"}, {{"--dir="}, "'--dir='"}, {{"-C", "d", "--verbose"}, "'--verbose'"},
    };
    for (const Case& c : cases) {
        CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.action, Action::usageError) << testing::PrintToString(c.arguments);
        EXPECT_NE(line.error.find(c.named), std::string::npos) << line.error;
    }
}

// A player hosts the link or joins one: --host and --join together are a
// wrong command line whatever their order and form, named in one line;
// --help still answers first.
TEST(CommandLine, HostAndJoinTogetherAreAWrongCommandLine) {
    const std::string both =
        "options '--host' and '--join' cannot be used together: host the link or join one";
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::string error;
    } cases[] = {
        {{"--host", "--join", "a.example"}, Action::usageError, both},
        {{"--join", "a.example", "--host"}, Action::usageError, both},
        {{"--play", "--join=a.example", "--port", "2000", "--host"}, Action::usageError, both},
        {{"--host", "--play", "--join=192.0.2.7", "-C", "d"}, Action::usageError, both},
        {{"--join", "a.example", "--host", "--help"}, Action::help, ""},
        // An error of its own comes first.
        {{"--host", "--join", "a b"},
         Action::usageError,
         "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not 'a b'"},
        // Not the options themselves: a directory and an emulator so named.
        {{"--host", "-C", "--join"}, Action::run, ""},
        {{"--join", "a.example", "--emulator", "--host"}, Action::run, ""},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.arguments);
        EXPECT_EQ(line.error, c.error) << testing::PrintToString(c.arguments);
        EXPECT_EQ(line.error.find('\n'), std::string::npos);
    }
}

// --help and --version are read on an 80-column terminal: no line may wrap.
TEST(CommandLine, HelpAndVersionFitEightyColumns) {
    for (const std::string& text : {kalt::usageText(), kalt::versionText()}) {
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            const std::string line = text.substr(start, end - start);
            std::size_t columns = 0;  // one per character: UTF-8 continuation bytes take none
            for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            EXPECT_LE(columns, 80u) << line;
            EXPECT_EQ(line.find('\t'), std::string::npos) << line;
            start = end + 1;
        }
    }
}
