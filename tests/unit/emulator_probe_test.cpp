// The emulator's --version on Unix, with shell scripts standing in for the
// emulators: what comes back from either stream, with standard input
// closed, within the limit and the wait, and nothing left running.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
        EXPECT_EQ(emulatorVersionOutput(program(c.script)), std::optional<std::string>(c.output)) << c.name;
    }
}

TEST_F(EmulatorProbeTest, OutputEndsAtTheLimit) {
    std::string lines;
    while (lines.size() < versionOutputLimit) lines += "y\n";
    lines.resize(versionOutputLimit);
    EXPECT_EQ(emulatorVersionOutput(program("exec yes\n")), std::optional<std::string>(lines));
}

// One that never ends is killed when the wait is over; what it said until
// then counts.
TEST_F(EmulatorProbeTest, OneThatNeverEndsIsKilled) {
    const std::string pidFile = path("pid");
    const std::optional<std::string> output =
        emulatorVersionOutput(program("echo $$ > '" + pidFile + "'\necho started\nexec sleep 60\n"), 300);
    EXPECT_EQ(output, std::optional<std::string>("started\n"));
    const pid_t pid = static_cast<pid_t>(std::stol(readFile(pidFile)));
    EXPECT_EQ(kill(pid, 0), -1) << "still there";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(EmulatorProbeTest, NothingWhenItCannotBeStarted) {
    writeFile("plain", "#!/bin/sh\necho no\n");
    EXPECT_EQ(emulatorVersionOutput(path("plain")), std::nullopt);  // not executable
    EXPECT_EQ(emulatorVersionOutput(path("missing")), std::nullopt);
}

TEST_F(EmulatorProbeTest, IdentifiedByItsVersionOrTheFallbackWithOneLine) {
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
    testing::internal::CaptureStderr();
    const EmulatorIdentity missing = identifyEmulator(path("missing"), "missing");
    EXPECT_EQ(missing.dialect, nullptr);
    EXPECT_EQ(&missing.spokenTo(), &fallbackDialect());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the run itself says it is missing";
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
