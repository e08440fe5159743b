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
    // The emulator's name before its version on the status line: "DOSBox"
    // (for "DOSBox 0.74-3"), and what comes just before the version in
    // that first line: "DOSBox version ".
    std::string_view displayName;
    std::string_view versionPrefix;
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

// What the emulator's --version told: its dialect (nullptr when it named
// none) and its version as that first line gives it ("0.74-3"; empty when
// it gives none).
struct EmulatorIdentity {
    const EmulatorDialect* dialect = nullptr;
    std::string version;

    // The dialect it is spoken to in: its own, or the fallback.
    const EmulatorDialect& spokenTo() const;
};

// The identity the first line of `versionOutput` that is not blank gives
// (as dialectOfVersionOutput finds the dialect). The version is what
// follows the dialect's versionPrefix up to a space, a comma, a
// parenthesis or the line's end, when all of it is letters, digits and
// ".-_+~" and at most versionLengthLimit bytes; otherwise empty.
EmulatorIdentity identityOfVersionOutput(std::string_view versionOutput);
inline constexpr std::size_t versionLengthLimit = 32;

// The emulator as the status line names it: "DOSBox 0.74-3", "DOSBox
// Staging" (no version told); for an unknown one "Unknown emulator (spoken
// to as DOSBox 0.74)".
std::string emulatorDisplayName(const EmulatorIdentity& identity);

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

// The one line (without "kaltstartbord: ") when the emulator could not be
// asked at all, `why` saying what kept it from answering: "could not ask
// the emulator 'NAME' which it is (WHY); speaking to it as DOSBox 0.74".
std::string unaskedEmulatorText(const std::string& name, const std::string& why);

// How long the emulator's --version may take, and how much of its output
// counts.
inline constexpr int versionWaitMilliseconds = 5000;
inline constexpr std::size_t versionOutputLimit = 4096;

// What the emulator gave on --version.
struct VersionAnswer {
    // At most versionOutputLimit bytes of its standard output and error
    // together: what came until its end, the limit or the end of the wait.
    std::string output;
    // Not empty: it could not be started, and this says why in the
    // system's words (output is empty then).
    std::string startError;
    // Whether it ended within the wait (otherwise it was killed then).
    bool ended = false;
    // On Unix: SIGINT, SIGQUIT, SIGTERM or SIGHUP came meanwhile; it was
    // killed first, and then the signal takes its course (output is
    // empty then).
    bool interrupted = false;
};

// The emulator's identity by its --version answer (emulatorVersionOutput).
// When that names none, an unknown identity (spoken to in the fallback's
// dialect), and one line goes to standard error: unaskedEmulatorText when
// it gave nothing but blank lines before the end of the wait,
// unknownEmulatorText when it said something else or nothing before its
// end. When it could not be started at all, or a signal cut the question
// short, no line: starting it for the game fails the same way, and that
// run's one line says why (missing, not runnable, or the system's words).
EmulatorIdentity identifyEmulator(const std::string& emulatorPath, const std::string& name);

// The identity for `answer` as identifyEmulator decides it, and the line
// it writes ("" for none).
EmulatorIdentity identityOfAnswer(const VersionAnswer& answer, const std::string& name, std::string& line);

// Runs the program at `emulatorPath` directly (no shell) with the one
// argument --version, its standard input the null device (DOSBox-X on
// Windows waits for Enter after it), standard output and error into one
// pipe, and gives what came of it (VersionAnswer). Then it, and whatever
// it started, is killed if still there. (Unix: emulator_probe_unix.cpp;
// Windows: emulator_probe_windows.cpp.)
VersionAnswer emulatorVersionOutput(const std::string& emulatorPath, int waitMilliseconds = versionWaitMilliseconds);

}  // namespace kalt
