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
