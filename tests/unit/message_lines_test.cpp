// The program's own lines within the terminal's width: wrapped at blanks,
// continuations indented, never inside a word; the joiner's waiting line
// counting down in place also when it is too long for one row; the
// command line's options that only --play uses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_lines.h"
#include "play/join_wait.h"
#include "settings/command_line.h"

namespace kalt {
namespace {

using Lines = std::vector<std::string>;

TEST(MessageLines, WrappedAtBlanksWithinTheWidthNeverInsideAWord) {
    struct Case {
        const char* name;
        std::string line;
        std::size_t width;
        Lines lines;
    } cases[] = {
        {"fits", "the host starts first", 21, {"the host starts first"}},
        {"one over", "the host starts first", 20, {"the host starts", "  first"}},
        {"at the last blank, not inside the word", "the host starts first", 12, {"the host", "  starts", "  first"}},
        {"blanks at the break dropped", "aaaa     bbbb", 6, {"aaaa", "  bbbb"}},
        {"a word longer than the width stays whole",
         "see /a/very/long/path/name here",
         10,
         {"see", "  /a/very/long/path/name", "  here"}},
        {"a long first word", "/a/very/long/path/name here", 10, {"/a/very/long/path/name", "  here"}},
        {"an indented line goes on two further in",
         "  kaltstartbord --play --join relay",
         20,
         {"  kaltstartbord", "    --play --join", "    relay"}},
        {"characters, not bytes",
         "D\xc3\xb6\xc3\xb6m D\xc3\xb6\xc3\xb6m",
         8,
         {"D\xc3\xb6\xc3\xb6m", "  D\xc3\xb6\xc3\xb6m"}},
        {"blanks at the end dropped at a break", "abc    ", 4, {"abc"}},
        {"empty", "", 80, {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrappedLines(c.line, c.width), c.lines) << c.name;
    // The issue's own line, at 80 columns.
    const Lines lines = wrappedLines(
        "kaltstartbord: the IPX server at 198.51.100.1:19213 (UDP) did not answer within 120 seconds; the host "
        "starts first (kaltstartbord --play --host)");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kaltstartbord: the IPX server at 198.51.100.1:19213 (UDP) did not answer within");
    EXPECT_EQ(lines[1], "  120 seconds; the host starts first (kaltstartbord --play --host)");
    EXPECT_EQ(wrappedText("a b c\nd e\n", 3), "a b\n  c\nd e\n");
    EXPECT_EQ(wrappedText("a b c", 3), "a b\n  c");
}

// Only --play uses --host, --join, --relay and --upnp: without it they are
// a wrong command line, named in one line; the file's never are.
TEST(MessageLines, OptionsThatOnlyPlayUses) {
    const std::string tail = " with --play (or play = yes in the settings file); without it only DSTART.BAT is written";
    struct Case {
        std::vector<std::string> arguments;
        bool play;
        std::string conflict;  // empty: none
    } cases[] = {
        {{"--join", "a.example"}, false, "option '--join' only applies" + tail},
        {{"--host"}, false, "option '--host' only applies" + tail},
        {{"--relay", "a.example"}, false, "option '--relay' only applies" + tail},
        {{"--upnp"}, false, "option '--upnp' only applies" + tail},
        {{"--upnp", "--join=a.example"}, false, "options '--join' and '--upnp' only apply" + tail},
        {{"--join", "a.example"}, true, ""},
        {{"--no-upnp", "--no-relay", "--port", "2000"}, false, ""},
        {{"--no-play"}, false, ""},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        ASSERT_EQ(line.action, CommandLine::Action::run) << line.error;
        EXPECT_EQ(playOnlyConflict(line.play, c.play).value_or(""), c.conflict) << testing::PrintToString(c.arguments);
    }
}

// --join HOST:PORT: the host and the port, as --join HOST --port PORT;
// --port may say the same port again, never another.
TEST(MessageLines, JoinHostAndPort) {
    struct Case {
        std::vector<std::string> arguments;
        std::string join;
        int port;  // 0: none; -1: a wrong command line
    } cases[] = {
        {{"--join", "198.51.100.1:19213"}, "198.51.100.1", 19213},
        {{"--join=host.example:2000", "--port", "2000"}, "host.example", 2000},
        {{"--port=2000", "--join", "host.example:2000"}, "host.example", 2000},
        {{"--join", "host.example:2000", "--port", "2001"}, "", -1},
        {{"--join", "host.example", "--port", "2001"}, "host.example", 2001},
        {{"--join", "host.example:1023"}, "", -1},
        {{"--join", "host.example:"}, "", -1},
        {{"--join", ":2000"}, "", -1},
        {{"--join", "a:b:2000"}, "", -1},
        {{"--relay", "r.example", "--join", "h.example"}, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const CommandLine line = parseCommandLine(c.arguments);
        if (c.port < 0) {
            EXPECT_EQ(line.action, CommandLine::Action::usageError);
            EXPECT_EQ(line.error.find('\n'), std::string::npos);
            continue;
        }
        ASSERT_EQ(line.action, CommandLine::Action::run) << line.error;
        EXPECT_EQ(line.play.join, c.join);
        EXPECT_EQ(line.play.port.value_or(0), c.port);
    }
}

// The joiner's waiting line: in place on a terminal (a carriage return and
// blanks over a longer line before); one too long for a row (a long name,
// or the name service not answering) has what it says written once and
// counts down in place below it, never a new line each time; the line
// becomes the one that says it is linked; elsewhere whole lines of their
// own.
TEST(MessageLines, TheWaitingLineCountsDownInPlace) {
    {
        SCOPED_TRACE("fits a row");
        WaitLine line("192.0.2.2", 19213, true, 80);
        EXPECT_EQ(line.show(120, false), "\rWaiting for 192.0.2.2:19213 ... 120 s left (Ctrl-C gives up)");
        EXPECT_EQ(line.show(120, false), "");
        EXPECT_EQ(line.show(99, false), "\rWaiting for 192.0.2.2:19213 ... 99 s left (Ctrl-C gives up) \b");
        EXPECT_EQ(line.linked(),
                  "\rLinked to the host at 192.0.2.2:19213" + std::string(22, ' ') + std::string(22, '\b') + "\n");
        EXPECT_EQ(line.finish(), "");
    }
    {
        SCOPED_TRACE("the name service does not answer");
        WaitLine line("host.example.net", 19213, true, 80);
        const std::string head = "Waiting for host.example.net:19213 ... the name could not be looked up yet,";
        EXPECT_EQ(line.show(120, true), "\r" + head + "\n\r  120 s left (Ctrl-C gives up)");
        EXPECT_EQ(line.show(119, true), "\r  119 s left (Ctrl-C gives up)");
        EXPECT_EQ(line.show(119, true), "");
        EXPECT_EQ(line.show(9, true), "\r  9 s left (Ctrl-C gives up)  \b\b");
        // The name found after all: the whole line in the count's row.
        EXPECT_EQ(line.show(8, false), "\rWaiting for host.example.net:19213 ... 8 s left (Ctrl-C gives up)");
        EXPECT_EQ(line.finish(), "\n");
        EXPECT_EQ(line.finish(), "");
    }
    {
        SCOPED_TRACE("a narrow terminal");
        WaitLine line("192.0.2.2", 19213, true, 40);
        EXPECT_EQ(line.show(120, false), "\rWaiting for 192.0.2.2:19213 ...\n\r  120 s left (Ctrl-C gives up)");
        EXPECT_EQ(line.show(119, false), "\r  119 s left (Ctrl-C gives up)");
        EXPECT_EQ(line.linked(), "\rLinked to the host at 192.0.2.2:19213\n");
    }
    {
        SCOPED_TRACE("not a terminal");
        WaitLine line("192.0.2.2", 19213, false, 80);
        EXPECT_EQ(line.show(120, false), "Waiting for 192.0.2.2:19213 ... 120 s left (Ctrl-C gives up)\n");
        EXPECT_EQ(line.show(111, false), "");
        EXPECT_EQ(line.show(110, false), "Waiting for 192.0.2.2:19213 ... 110 s left (Ctrl-C gives up)\n");
        EXPECT_EQ(line.show(109, true),
                  "Waiting for 192.0.2.2:19213 ... the name could not be looked up yet, 109 s left (Ctrl-C gives "
                  "up)\n");
        EXPECT_EQ(line.linked(), "Linked to the host at 192.0.2.2:19213\n");
        EXPECT_EQ(line.finish(), "");
    }
}

}  // namespace
}  // namespace kalt
