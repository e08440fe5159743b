// The emulator's --version on Unix, with shell scripts standing in for the
// emulators: what comes back from either stream, with standard input
// closed, within the limit and the wait, and nothing left running, also
// when a signal ends the program meanwhile.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "file_support.h"
#include "play/emulator/emulator_dialect.h"
#include "play/play.h"
#include "support/wait.h"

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

// A signal that ends the program while an emulator takes its time over
// --version (in a process group of its own, so neither Ctrl-C nor a signal
// to the program reaches it) ends the emulator first; an ignored one ends
// nothing and the answer comes. The program is a child process here with
// the signal's action set, nothing blocked and no core files.
TEST_F(EmulatorProbeTest, ASignalThatEndsTheProgramEndsTheEmulatorFirst) {
    struct Case {
        int signo;
        bool ignored;
    } cases[] = {{SIGINT, false}, {SIGQUIT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signo)) + (c.ignored ? ", ignored" : ""));
        const std::string pidFile = path("pid" + std::to_string(c.signo) + (c.ignored ? "i" : ""));
        const std::string slow = program("echo $$ > '" + pidFile + ".new'\nmv '" + pidFile + ".new' '" + pidFile +
                                         "'\n" + (c.ignored ? "sleep 1\necho answer\n" : "exec sleep 30\n"));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            struct sigaction action {};
            action.sa_handler = c.ignored ? SIG_IGN : SIG_DFL;
            sigemptyset(&action.sa_mask);
            sigaction(c.signo, &action, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const VersionAnswer answer = emulatorVersionOutput(slow, 20000);
            _exit(answer.output == "answer\n" && !answer.interrupted ? 0 : 1);
        }
        std::string pidText;
        const bool started = waitUntil(
            [&] {
                pidText = readFileIfThere(pidFile).value_or("");
                return !pidText.empty();
            },
            10000);
        EXPECT_TRUE(started) << "the stand-in did not start";
        if (started) kill(child, c.signo);
        int status = 0;
        const bool ended = waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 10000);
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        EXPECT_TRUE(ended) << "the program did not end";
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signo) << "status " << status;
        }
        if (!started) continue;
        const pid_t standIn = static_cast<pid_t>(std::stol(pidText));
        const bool gone = waitUntil([&] { return kill(standIn, 0) == -1 && errno == ESRCH; }, 3000);
        EXPECT_TRUE(gone) << "the stand-in is still there";
        if (!gone) kill(standIn, SIGKILL);
    }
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
        const char* shownAs;  // emulatorDisplayName
        bool saysUnknown;
    } cases[] = {
        {"printf '\\nDOSBox version 0.74-3, copyright 2002-2019 DOSBox Team.\\n'\n", "DOSBox 0.74", "DOSBox 0.74-3",
         false},
        {"echo 'dosbox-staging, version 0.82.2'\n", "DOSBox Staging", "DOSBox Staging 0.82.2", false},
        {"printf '\\nDOSBox-X version 2026.08.02 SDL2, 64-bit\\n' >&2\nexit 1\n", "DOSBox-X", "DOSBox-X 2026.08.02",
         false},
        {"echo 'DOSBox version 0.73'\n", "DOSBox 0.74", "Unknown emulator (spoken to as DOSBox 0.74)", true},
        {"exit 3\n", "DOSBox 0.74", "Unknown emulator (spoken to as DOSBox 0.74)", true},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const EmulatorIdentity identity = identifyEmulator(program(c.script), "emu");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(identity.spokenTo().name, c.dialect) << c.script;
        EXPECT_EQ(identity.dialect == nullptr, c.saysUnknown) << c.script;
        EXPECT_EQ(emulatorDisplayName(identity), c.shownAs) << c.script;
        EXPECT_EQ(said, c.saysUnknown ? "kaltstartbord: " + unknownEmulatorText("emu") + "\n" : "") << c.script;
    }
    // One that cannot be started: the fallback without a word, as the run
    // itself, which starts it the same way, says why.
    writeFile("plain", "#!/bin/sh\necho 'DOSBox-X version 2026.08.02'\n");
    testing::internal::CaptureStderr();
    const EmulatorIdentity plain = identifyEmulator(path("plain"), "plain");
    EXPECT_EQ(plain.dialect, nullptr);
    EXPECT_EQ(&plain.spokenTo(), &fallbackDialect());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the run itself says it cannot be run";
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
        const EmulatorIdentity identity = identityOfAnswer(emulatorVersionOutput(program(c.script), 300), "emu", line);
        EXPECT_EQ(identity.spokenTo().name, c.dialect);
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
