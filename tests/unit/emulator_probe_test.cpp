// The emulator's --version on Unix, with shell scripts standing in for the
// emulators: what comes back from either stream, with standard input
// closed, within the limit and the wait, and nothing left running.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "file_support.h"
#include "play/emulator/emulator_dialect.h"
#include "play/play.h"

using namespace kalt;
using namespace kalt::test;

namespace {

class EmulatorProbeTest : public TempDirTest {
protected:
    std::string program(const std::string& script) {
        const std::string name = "emulator" + std::to_string(++count_);
        writeFile(name, "#!/bin/sh\n" + script);
        EXPECT_EQ(chmod(path(name).c_str(), 0755), 0);
        return path(name);
    }

private:
    int count_ = 0;
};

TEST_F(EmulatorProbeTest, OutputOfBothStreamsWithStandardInputClosed) {
    struct Case {
        const char* name;
        std::string script;
        std::string output;
    } cases[] = {
        {"standard output", "printf 'dosbox-staging, version 0.82.2\\n'\n", "dosbox-staging, version 0.82.2\n"},
        {"standard error after a blank line, status 1",
         "printf '\\nDOSBox-X version 2026.08.02 SDL2, 64-bit\\n' >&2\nexit 1\n",
         "\nDOSBox-X version 2026.08.02 SDL2, 64-bit\n"},
        {"both, in the order written", "echo out\necho err >&2\necho out\n", "out\nerr\nout\n"},
        // DOSBox-X on Windows waits for Enter after its version.
        {"waits for Enter", "[ -t 0 ] && echo terminal\nread line\necho \"read $? [$line]\"\n", "read 1 []\n"},
        {"its arguments", "printf '[%s]' \"$@\"\n", "[--version]"},
        {"nothing", "exit 0\n", ""},
    };
    for (const Case& c : cases) {
        const VersionAnswer answer = emulatorVersionOutput(program(c.script));
        EXPECT_EQ(answer.output, c.output) << c.name;
        EXPECT_TRUE(answer.ended) << c.name;
        EXPECT_EQ(answer.startError, "") << c.name;
    }
}

TEST_F(EmulatorProbeTest, OutputEndsAtTheLimit) {
    std::string lines;
    while (lines.size() < versionOutputLimit) lines += "y\n";
    lines.resize(versionOutputLimit);
    EXPECT_EQ(emulatorVersionOutput(program("exec yes\n")).output, lines);
}

// One that never ends is killed when the wait is over; what it said until
// then counts.
TEST_F(EmulatorProbeTest, OneThatNeverEndsIsKilled) {
    const std::string pidFile = path("pid");
    const VersionAnswer answer =
        emulatorVersionOutput(program("echo $$ > '" + pidFile + "'\necho started\nexec sleep 60\n"), 300);
    EXPECT_EQ(answer.output, "started\n");
    EXPECT_FALSE(answer.ended);
    const pid_t pid = static_cast<pid_t>(std::stol(readFile(pidFile)));
    EXPECT_EQ(kill(pid, 0), -1) << "still there";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(EmulatorProbeTest, WhyWhenItCannotBeStarted) {
    writeFile("plain", "#!/bin/sh\necho no\n");
    const VersionAnswer plain = emulatorVersionOutput(path("plain"));  // not executable
    EXPECT_EQ(plain.startError, std::strerror(EACCES));
    EXPECT_EQ(plain.output, "");
    EXPECT_EQ(emulatorVersionOutput(path("missing")).startError, std::strerror(ENOENT));
}

TEST_F(EmulatorProbeTest, IdentifiedByItsVersionOrTheFallbackWithOneLine) {
    const std::string unknown = "kaltstartbord: " + unknownEmulatorText("emu") + "\n";
    struct Case {
        std::string script;
        const char* dialect;
        std::string said;  // on standard error
    } cases[] = {
        {"printf '\\nDOSBox version 0.74-3, copyright 2002-2019 DOSBox Team.\\n'\n", "DOSBox 0.74", ""},
        {"echo 'dosbox-staging, version 0.82.2'\n", "DOSBox Staging", ""},
        {"printf '\\nDOSBox-X version 2026.08.02 SDL2, 64-bit\\n' >&2\nexit 1\n", "DOSBox-X", ""},
        {"echo 'DOSBox version 0.73'\n", "DOSBox 0.74", unknown},
        {"exit 3\n", "DOSBox 0.74", unknown},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const EmulatorDialect& dialect = identifyEmulator(program(c.script), "emu");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(dialect.name, c.dialect) << c.script;
        EXPECT_EQ(said, c.said) << c.script;
    }
    // One that cannot be started: the fallback without a word, as the run
    // itself, which starts it the same way, says why.
    writeFile("plain", "#!/bin/sh\necho 'DOSBox-X version 2026.08.02'\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(&identifyEmulator(path("plain"), "plain"), &fallbackDialect());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The answers a wait of its own gives (identifyEmulator always waits
// versionWaitMilliseconds): what names an emulator counts even when it did
// not end; nothing but blank lines until the end of the wait is no answer.
TEST_F(EmulatorProbeTest, TheLineForEachAnswerThatNamesNoEmulator) {
    const std::string noAnswer = unaskedEmulatorText("emu", "no answer to --version within 5 seconds");
    EXPECT_EQ(noAnswer, "could not ask the emulator 'emu' which it is (no answer to --version within 5 seconds); "
                        "speaking to it as DOSBox 0.74");
    struct Case {
        const char* name;
        std::string script;
        const char* dialect;
        std::string line;
    } cases[] = {
        {"silent until killed", "exec sleep 60\n", "DOSBox 0.74", noAnswer},
        {"blank lines until killed", "printf '\\n\\r\\n'\nexec sleep 60\n", "DOSBox 0.74", noAnswer},
        {"something else until killed", "echo hello\nexec sleep 60\n", "DOSBox 0.74", unknownEmulatorText("emu")},
        {"its name, then a wait for ever", "echo 'dosbox-staging, version 0.82.2'\nexec sleep 60\n",
         "DOSBox Staging", ""},
        {"silent, but ended", "exit 0\n", "DOSBox 0.74", unknownEmulatorText("emu")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = "not set";
        const EmulatorDialect& dialect = dialectOfAnswer(emulatorVersionOutput(program(c.script), 300), "emu", line);
        EXPECT_EQ(dialect.name, c.dialect);
        EXPECT_EQ(line, c.line);
    }
}

TEST_F(EmulatorProbeTest, MissingEmulatorsInstallHintByItsName) {
    EXPECT_EQ(emulatorMissingText("/opt/dosbox-x"),
              "the emulator '/opt/dosbox-x' was not found; install DOSBox-X (https://dosbox-x.com) or name the "
              "emulator with --emulator CMD or KALT_EMULATOR");
    EXPECT_EQ(emulatorMissingText("dosbox-staging"),
              "the emulator 'dosbox-staging' was not found; install DOSBox Staging (https://www.dosbox-staging.org) "
              "or name the emulator with --emulator CMD or KALT_EMULATOR");
}

}  // namespace
