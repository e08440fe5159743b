// The emulator's log: where it goes by the environment, its name, the file
// itself (modes, a fresh name for each run, never through a link), its
// last lines as the terminal shows them; and the status line and the end
// lines built around it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "file_support.h"
#include "play/emulator/emulator_log.h"
#include "play/run_status.h"

using namespace kalt;
using namespace kalt::test;

namespace {

using Text = std::optional<std::string>;

// Both variables reach unixLogDirectory as arguments, so the table covers every case without
// touching the real environment. An absolute XDG_STATE_HOME wins even when there is no home.
// Otherwise .local/state under an absolute home is used, and with neither the result is nullopt.
TEST(EmulatorLogPlace, ByXdgStateHomeThenHome) {
    struct Case {
        // std::nullopt stands for a variable that is not set and "" for one set to nothing. The
        // two are separate inputs but must lead to the same fallback.
        Text xdgStateHome;
        Text home;
        Text directory;
    } cases[] = {
        {"/var/state/ann", "/home/ann", "/var/state/ann/kaltstartbord"},
        {"/var/state/ann/", "/home/ann", "/var/state/ann/kaltstartbord"},
        // Relative or empty: not a directory by the base directory rules, so the default.
        {"state", "/home/ann", "/home/ann/.local/state/kaltstartbord"},
        {"./state", "/home/ann", "/home/ann/.local/state/kaltstartbord"},
        {"", "/home/ann", "/home/ann/.local/state/kaltstartbord"},
        {std::nullopt, "/home/ann", "/home/ann/.local/state/kaltstartbord"},
        {std::nullopt, "/home/ann/", "/home/ann/.local/state/kaltstartbord"},
        {std::nullopt, "/", "/.local/state/kaltstartbord"},
        {"/var/state/ann", std::nullopt, "/var/state/ann/kaltstartbord"},
        // No absolute home either: no place for a log.
        {std::nullopt, std::nullopt, std::nullopt},
        {"state", "home/ann", std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const Case& c : cases) {
        // std::optional has no stream operator of its own, so the inputs go through PrintToString
        // to be readable when a row fails.
        EXPECT_EQ(unixLogDirectory(c.xdgStateHome, c.home), c.directory)
            << testing::PrintToString(c.xdgStateHome) << " " << testing::PrintToString(c.home);
    }
    EXPECT_EQ(windowsLogDirectory("C:\\Users\\Ann\\AppData\\Local"), "C:\\Users\\Ann\\AppData\\Local\\kaltstartbord");
    // A separator already at the end must not be doubled. Windows has one variable to go by and no
    // second choice, so unset or empty gives no directory.
    EXPECT_EQ(windowsLogDirectory("C:\\Users\\Ann\\AppData\\Local\\"),
              "C:\\Users\\Ann\\AppData\\Local\\kaltstartbord");
    EXPECT_EQ(windowsLogDirectory(std::nullopt), std::nullopt);
    EXPECT_EQ(windowsLogDirectory(""), std::nullopt);
}

TEST(EmulatorLogPlace, NamedByTimeAndProcessAndShownFromHome) {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0, so month 2 is March and the name must read
    // 20250304. Single digits are padded with zeros: 9:05:07 becomes 090507.
    time.tm_year = 2025 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 4;
    time.tm_hour = 9;
    time.tm_min = 5;
    time.tm_sec = 7;
    EXPECT_EQ(logFileName(time, 4242), "emulator-20250304-090507-4242.log");
    // The optional third argument goes on the end as "-2", which gives a second name for the same
    // second and the same process.
    EXPECT_EQ(logFileName(time, 4242, 2), "emulator-20250304-090507-4242-2.log");

    // The home is shortened to "~" only where it ends at a path separator, so /home/anne does not
    // match /home/ann. A home of "/" or "" shortens nothing. Of an escape sequence only the ESC
    // byte turns into '?'; the printable rest stays, unlike in lastLines, which drops the whole
    // sequence.
    struct Case {
        std::string path;
        Text home;
        std::string shown;
    } cases[] = {
        {"/home/ann/.local/state/kaltstartbord/e.log", "/home/ann", "~/.local/state/kaltstartbord/e.log"},
        {"/home/ann/.local/state/kaltstartbord/e.log", "/home/ann/", "~/.local/state/kaltstartbord/e.log"},
        {"/home/anne/state/e.log", "/home/ann", "/home/anne/state/e.log"},
        {"/var/state/kaltstartbord/e.log", "/home/ann", "/var/state/kaltstartbord/e.log"},
        {"/home/ann/e.log", "/", "/home/ann/e.log"},
        {"/home/ann/e.log", "", "/home/ann/e.log"},
        {"/home/ann/e.log", std::nullopt, "/home/ann/e.log"},
        {"/home/ann/x\x1b[2Jy/e.log", "/home/ann", "~/x?[2Jy/e.log"},
    };
    for (const Case& c : cases) EXPECT_EQ(shownPath(c.path, c.home), c.shown) << c.path;
}

// The lines as the terminal would show them: escape sequences and control
// bytes gone (what a dead X server's emulator writes among them), a line
// of nothing but those left out.
TEST(EmulatorLogLines, TheLastLinesAsPrintableTextCutToTheWidth) {
    // In the C1 rows the literals are split after \x9b and \x9d because a hex escape takes in
    // every hex digit that follows, and the 2 or 0 of the text would become part of it.
    struct Case {
        const char* name;
        std::string text;
        // The limit counts lines after the blank ones at the end are dropped. A blank line between
        // two others is kept and counts, so asking for 3 gives "a", "" and "b".
        std::size_t count;
        std::size_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {"fewer than asked", "one\ntwo\n", 10, 78, {"one", "two"}},
        {"the last ones", "1\n2\n3\n4\n5\n", 3, 78, {"3", "4", "5"}},
        {"no line end at the end", "1\n2\n3", 2, 78, {"2", "3"}},
        {"CR LF, and blank lines at the end left out", "a\r\n\r\nb\r\n\r\n \r\n\n", 3, 78, {"a", "", "b"}},
        {"control characters and a tab", "x\x1b[31my\tz\x07\n", 10, 78, {"xy z"}},
        {"a title and mouse modes, then text",
         "\x1b]0;dosbox\x07\x1b[?1006;1000lSDL: no display\n",
         10,
         78,
         {"SDL: no display"}},
        {"a line of nothing but sequences left out", "a\n\x1b]0;t\x1b\\\x1b[?25h\r\nb\n", 10, 78, {"a", "b"}},
        {"C1 introducers (CSI, OSC) in UTF-8",
         "x\xc2\x9b"
         "2Jy\xc2\x9d"
         "0;t\x07z\n",
         10,
         78,
         {"xyz"}},
        {"an ESC at the very end", "abc\x1b", 10, 78, {"abc"}},
        {"a sequence cut short", "abc\x1b[12", 10, 78, {"abc"}},
        {"cut to the width", std::string(100, 'w') + "\n", 10, 78, {std::string(78, 'w')}},
        {"cut by characters, not bytes", "D\xc3\xb6\xc3\xb6m!\n", 10, 3, {"D\xc3\xb6\xc3\xb6"}},
        {"nothing", "", 10, 78, {}},
        {"only blank lines", "\n\r\n  \n", 10, 78, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(lastLines(c.text, c.count, c.width), c.lines) << c.name;
}

// The log as the run makes it, in a state directory of the test's own.
class EmulatorLogTest : public TempDirTest {
protected:
    // Points HOME at the temporary directory, so the default log directory falls inside it and is
    // shown with "~". XDG_STATE_HOME has to go as well, since it would win over HOME.
    void SetUp() override {
        const char* home = std::getenv("HOME");
        // Copied before setenv runs, because the pointer from getenv may not stay valid once the
        // variable is changed.
        if (home != nullptr) oldHome_ = home;
        setenv("HOME", dir().c_str(), 1);
        unsetenv("XDG_STATE_HOME");
    }
    void TearDown() override {
        if (oldHome_) setenv("HOME", oldHome_->c_str(), 1);
        unsetenv("XDG_STATE_HOME");
    }
    static unsigned modeOf(const std::string& path) {
        // lstat looks at the path itself, so a link in the file's place would show its own mode
        // and not its target's. On failure the result is a bit outside 07777, which no real mode
        // can equal; 0 would pass for a file without permissions.
        struct stat info {};
        return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000000;
    }

private:
    std::optional<std::string> oldHome_;
};

TEST_F(EmulatorLogTest, AFreshPrivateFileForEachRunRemovedOnlyWhenAsked) {
    std::string kept;
    {
        EmulatorLog first;
        // Both logs come from one process and usually within one second, so time and process
        // number alone may not tell them apart. The names must differ all the same.
        EmulatorLog second;  // another run of the same user at the same time
        ASSERT_TRUE(first.made()) << first.why();
        ASSERT_TRUE(second.made()) << second.why();
        EXPECT_NE(first.path(), second.path());
        const std::string directory = path(".local/state/kaltstartbord");
        // rfind with position 0 tries a match only at the start, so a result of 0 means "begins
        // with".
        EXPECT_EQ(first.path().rfind(directory + "/emulator-", 0), 0u) << first.path();
        EXPECT_EQ(first.shown().rfind("~/.local/state/kaltstartbord/emulator-", 0), 0u) << first.shown();
        EXPECT_EQ(modeOf(first.path()), 0600u);
        // Each directory made on the way must be private, not just the last one.
        for (const char* made : {".local", ".local/state", ".local/state/kaltstartbord"})
            EXPECT_EQ(modeOf(path(made)), 0700u) << made;
        // With close-on-exec set, a program started later does not inherit this handle by
        // accident; it gets the log only through a duplicate made for it.
        EXPECT_EQ(fcntl(first.handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        ASSERT_EQ(write(first.handle(), "banner\nlast\n", 12), 12);
        EXPECT_EQ(first.tail(1000), "banner\nlast\n");
        // The last 6 of the 12 bytes are "\nlast\n". They begin inside the banner line, at its
        // line end, so everything up to and including that line end is dropped.
        EXPECT_EQ(first.tail(6), "last\n") << "the part of a line is left out";
        second.remove();
        EXPECT_NE(access(second.path().c_str(), F_OK), 0);
        // The name is taken out of the scope so that the file can be read after both objects are
        // destroyed: the destructor must leave it there, and only remove() deletes it.
        kept = first.path();
    }
    EXPECT_EQ(readFile(kept), "banner\nlast\n") << "kept unless removed";
}

TEST_F(EmulatorLogTest, ByXdgStateHomeAndNotMadeWhereItCannotBe) {
    setenv("XDG_STATE_HOME", path("state").c_str(), 1);
    {
        EmulatorLog log;
        ASSERT_TRUE(log.made()) << log.why();
        EXPECT_EQ(log.path().rfind(path("state/kaltstartbord/emulator-"), 0), 0u) << log.path();
        EXPECT_EQ(modeOf(path("state")), 0700u);
    }
    // A file where a directory should be; a link in the place of the log's
    // directory.
    writeFile("taken", "");
    // The parent is a plain file, so making the directory below it fails with ENOTDIR, whose text
    // ends the message. HOME is still the temporary directory, hence the "~".
    setenv("XDG_STATE_HOME", path("taken").c_str(), 1);
    {
        EmulatorLog log;
        EXPECT_FALSE(log.made());
        EXPECT_EQ(log.why(), "cannot make ~/taken/kaltstartbord: Not a directory");
    }
    makeDirectory("elsewhere");
    makeDirectory("linked");
    // The link leads to an existing directory of the same user, so following it would work. The
    // refusal must therefore come from looking at the link itself.
    makeLink("linked/kaltstartbord", path("elsewhere"));
    setenv("XDG_STATE_HOME", path("linked").c_str(), 1);
    {
        EmulatorLog log;
        EXPECT_FALSE(log.made());
        EXPECT_EQ(log.why(), "~/linked/kaltstartbord is no directory of yours");
        // The refusal must also come before anything is created, so the link's target stays empty.
        EXPECT_TRUE(std::filesystem::is_empty(path("elsewhere")));
    }
    unsetenv("XDG_STATE_HOME");
    // With neither variable set there is no directory to try, and the reason names HOME alone.
    unsetenv("HOME");
    EmulatorLog log;
    EXPECT_FALSE(log.made());
    EXPECT_EQ(log.why(), "HOME is not set");
}

TEST(RunStatus, TheStatusLineOnOneLineWhereItFitsOtherwiseTwo) {
    // The third argument is the log's path as shown and the fourth the reason there is none. With
    // an empty path the second line gives that reason.
    EXPECT_EQ(runningLines("DOSBox 0.74-3", "/usr/bin/dosbox", "~/s/e.log", ""),
              std::vector<std::string>{"DOSBox 0.74-3, /usr/bin/dosbox: running; its output: ~/s/e.log"});
    const std::string log = "~/.local/state/kaltstartbord/emulator-20250304-090507-4242.log";
    EXPECT_EQ(runningLines("DOSBox Staging 0.82.2", "/usr/bin/dosbox", log, ""),
              (std::vector<std::string>{"DOSBox Staging 0.82.2, /usr/bin/dosbox: running;", "  its output: " + log}));
    EXPECT_EQ(runningLines("Unknown emulator (spoken to as DOSBox 0.74)", "/opt/emu", "", "HOME is not set"),
              (std::vector<std::string>{"Unknown emulator (spoken to as DOSBox 0.74), /opt/emu: running;",
                                        "  its output here, no log: HOME is not set"}));
    // 79 characters fit; 80 do not.
    const std::string a(79 - std::string(", /e: running; its output: x").size(), 'a');
    // The fixed part ", /e: running; its output: x" has 28 characters, so a has 51 and the line
    // comes to exactly 79. One more character must split it.
    EXPECT_EQ(runningLines(a, "/e", "x", "").size(), 1u);
    EXPECT_EQ(runningLines(a + "b", "/e", "x", "").size(), 2u);
}

TEST(RunStatus, TheLogIsKeptAfterAFailureOrAQuickEnd) {
    using std::chrono::seconds;
    struct Case {
        // The initialisers give exit status, signal and whether the emulator started, in that
        // order.
        PlayEnd end;
        // The limit for a quick end lies at 5 seconds: with status 0, a run of 5 seconds drops the
        // log and one of 4 keeps it. A failure status or a signal keeps it however long the run
        // was.
        seconds ran;
        bool kept;
    } cases[] = {
        {{0, 0, true}, seconds(60), false},
        {{0, 0, true}, seconds(5), false},
        {{0, 0, true}, seconds(4), true},
        {{3, 0, true}, seconds(60), true},
        {{1, 11, true}, seconds(60), true},
        {{1, 0, false}, seconds(0), false},  // never started: the failure said why
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keepsLog(c.end, c.ran), c.kept)
            << c.end.exitStatus << " " << c.end.signal << " " << c.end.emulatorStarted << " " << c.ran.count();
    }
    // The log's last lines come first, indented by two, and the sentence with the path comes last.
    // An empty log has nothing worth pointing to, so its path is left out.
    EXPECT_EQ(
        endLines("DOSBox ended after 3 s (status 3)", "a\nb\n", "~/e.log"),
        (std::vector<std::string>{"  a", "  b", "DOSBox ended after 3 s (status 3); its output is kept in ~/e.log"}));
    EXPECT_EQ(endLines("DOSBox ended after 1 min 0 s (signal 11)", "", "~/e.log"),
              (std::vector<std::string>{"DOSBox ended after 1 min 0 s (signal 11); it wrote nothing."}));
    const std::string log = "~/.local/state/kaltstartbord/emulator-20250304-090507-4242.log";
    // Here the path does not fit behind the sentence and moves to an indented line of its own, as
    // in runningLines.
    EXPECT_EQ(endLines("DOSBox 0.74-3 ended after 2 s (status 0)", "x\n", log),
              (std::vector<std::string>{"  x", "DOSBox 0.74-3 ended after 2 s (status 0); its output is kept in",
                                        "  " + log}));
}

// The line after every game: the emulator as the status line named it,
// how long it ran and how it ended.
TEST(RunStatus, TheEndSaysHowLongTheGameRanAndHowItEnded) {
    using std::chrono::seconds;
    // Larger units appear only once reached, but the smaller ones then stay even at zero: 3605
    // seconds is 1 h 0 min 5 s. A negative time counts as 0 s. When a signal ended the emulator,
    // it is named in place of the status, so {1, 9, true} reads "signal 9".
    struct Case {
        const char* emulator;
        PlayEnd end;
        seconds ran;
        const char* line;
    } cases[] = {
        {"DOSBox", {0, 0, true}, seconds(760), "DOSBox ended after 12 min 40 s (status 0)"},
        {"DOSBox 0.74-3", {0, 0, true}, seconds(0), "DOSBox 0.74-3 ended after 0 s (status 0)"},
        {"DOSBox Staging 0.82.2", {3, 0, true}, seconds(59), "DOSBox Staging 0.82.2 ended after 59 s (status 3)"},
        {"DOSBox", {1, 9, true}, seconds(60), "DOSBox ended after 1 min 0 s (signal 9)"},
        {"DOSBox", {0, 0, true}, seconds(3605), "DOSBox ended after 1 h 0 min 5 s (status 0)"},
        {"DOSBox", {0, 0, true}, seconds(-1), "DOSBox ended after 0 s (status 0)"},
    };
    for (const Case& c : cases) EXPECT_EQ(endedText(c.emulator, c.end, c.ran), c.line);
}

}  // namespace
