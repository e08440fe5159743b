#pragma once
// The DOS emulators --play knows and the dialect each one is spoken to in:
// how its --version output names it, the arguments around the private
// settings file, the settings lines that file adds, the mount rule and the
// install hint. One record per emulator in emulatorDialects(); a further
// emulator is one more record in emulator_dialect.cpp.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalt {

struct EmulatorDialect {
    std::string_view name;  // as messages name it: "DOSBox 0.74"
    // What the first line of its --version output (standard output and
    // error together, blank lines before it skipped) starts with.
    std::string_view versionMark;
    // The names its program goes by (without ".exe"), for the install hint
    // when the program is missing.
    std::span<const std::string_view> programNames;
    // The arguments before and after the settings file's path.
    std::span<const std::string_view> argumentsBeforeSettings;
    std::span<const std::string_view> argumentsAfterSettings;
    // Settings written before the link's own sections: whole lines, or "".
    std::string_view settingsLines;
    // Added to a null-modem host's serial line after "port:N": "" or
    // " option:value ...".
    std::string_view nullModemHostOptions;
    // The mount rule: whether the [autoexec] unmounts C: before it mounts
    // the game directory there (the player's own settings, run before ours,
    // may have mounted it). The longest path every dialect's mount takes is
    // checked before the emulator is known (longestMountablePath).
    bool unmountFirst;
    // How to get it, for the one line when it cannot be found: "install
    // DOSBox (on Debian: sudo apt-get install dosbox)".
    std::string_view installHint;
};

// The known emulators, the one to fall back on first.
std::span<const EmulatorDialect> emulatorDialects();

// The dialect of an emulator the system cannot tell: DOSBox 0.74's.
const EmulatorDialect& fallbackDialect();

// The dialect whose versionMark starts the first line of `versionOutput`
// that is not blank (a line break is "\n" or "\r\n"); nullptr when none
// does.
const EmulatorDialect* dialectOfVersionOutput(std::string_view versionOutput);

// The dialect that goes by the program name of `program` (its last part
// after '/' or '\', without a ".exe" in any case, compared in any case);
// the fallback when none does.
const EmulatorDialect& dialectOfProgramName(std::string_view program);

// The emulator's arguments after its own name, with the settings file at
// `settingsPath`.
std::vector<std::string> emulatorArguments(const EmulatorDialect& dialect, const std::string& settingsPath);

// The one line (without "kaltstartbord: ") when --version did not name a
// known emulator: which ones are known and that the fallback's settings
// are given.
std::string unknownEmulatorText(const std::string& name);

// The emulator's dialect by its --version output (emulatorVersionOutput).
// When the output names none, the unknown-emulator line goes to standard
// error and the fallback is returned; when the program cannot be started
// at all, the fallback without a word (starting it for the game will say).
const EmulatorDialect& identifyEmulator(const std::string& emulatorPath, const std::string& name);

// How long the emulator's --version may take, and how much of its output
// counts.
inline constexpr int versionWaitMilliseconds = 5000;
inline constexpr std::size_t versionOutputLimit = 4096;

// Runs the program at `emulatorPath` directly (no shell) with the one
// argument --version, its standard input the null device (DOSBox-X on
// Windows waits for Enter after it), standard output and error into one
// pipe, and gives at most versionOutputLimit bytes of that output: what
// came until the program's end, the limit or the end of the wait. Then
// it, and whatever it started, is killed if still there. std::nullopt
// when it could not be started; on Unix also when SIGINT, SIGQUIT, SIGTERM
// or SIGHUP came meanwhile: it is killed first, and then the signal takes
// its course. (Unix: emulator_probe_unix.cpp; Windows:
// emulator_probe_windows.cpp.)
std::optional<std::string> emulatorVersionOutput(const std::string& emulatorPath,
                                                 int waitMilliseconds = versionWaitMilliseconds);

}  // namespace kalt
