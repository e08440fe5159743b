#pragma once
// The emulator as a child process: its program looked up as the system
// would, the private directory with its settings and the copy of the start
// command, its run on the terminal and its end. Unix in
// emulator_run_unix.cpp, Windows in emulator_run_windows.cpp.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "play/emulator/emulator_dialect.h"
#include "play/emulator/emulator_log.h"

namespace kalt {

// How the system is to end after the emulator's run.
struct PlayEnd {
    int exitStatus = 0;
    // Not 0: end by this signal instead (the emulator died by it, or it
    // came to us); on Windows, where dieBySignal ends every such way as
    // Ctrl-C does, 1 and the console control event (CTRL_C_EVENT is 0).
    int signal = 0;
    bool emulatorStarted = false;  // whether the emulator ran at all
};

// The exit status after a failure of the emulator run itself.
inline constexpr int playFailed = 1;

// One line on standard error, "kaltstartbord: " and the message; then the
// end with exit status 1.
PlayEnd playFailure(const std::string& message);

// The program `name` as execvp would find it: a name holding '/' as it is,
// any other name in the directories of `pathVariable` (":"-separated, an
// empty entry meaning the current directory; "/bin:/usr/bin" when null).
// Only an executable regular file counts. A relative result is made
// absolute against `currentDirectory`, so it stays right after a change of
// directory. std::nullopt when there is none.
// On Windows the first file of windowsProgramCandidates that is there and
// no directory: "dosbox" is dosbox.exe on PATH (';'-separated).
std::optional<std::string> findProgram(std::string_view name, const char* pathVariable,
                                       const std::string& currentDirectory);

// The one-line error when the emulator cannot be found.
std::string emulatorMissingText(const std::string& name);

// The one-line error when findProgram finds no emulator by `name`: on Unix
// a file of that name that is there but cannot be run (a directory, a file
// without execute permission, ...) is named with its absolute path and
// why; when there is none at all (and on Windows), emulatorMissingText.
std::string emulatorNotFoundText(std::string_view name, const char* pathVariable, const std::string& currentDirectory);

// Why the emulator cannot be given the game directory at `gameDirectory`
// (absolute): a path it cannot mount (isMountable), and on Windows one
// whose name the ANSI code page, in which the emulator reads its
// settings, cannot hold; std::nullopt when it can.
std::optional<std::string> unmountableDirectoryText(const std::string& gameDirectory);

// Whether the emulator's settings file can hold `name`: always on Unix; on
// Windows when the ANSI code page has each of its characters.
bool settingsHoldName(const std::string& name);

// The emulator's settings text for a private directory at `directory`
// (as the emulator mounts it: a mountable path, see isMountable).
using SettingsFor = std::function<std::string(const std::string& directory)>;

// Makes a private temporary directory whose path the emulator can mount,
// writes `script` into it as scriptCopyName and settingsFor(its path) as
// the settings file, runs the emulator at `emulatorPath` (its name as
// given: `name`) on the terminal with the dialect's arguments around FILE
// (emulatorArguments), waits for it and removes the directory again. Its
// standard input is the terminal's; its standard output and error go to
// `log` when there is one (made()), to the terminal otherwise. A failure
// is reported on standard error and gives exit status 1. What ends the
// program meanwhile (SIGINT and SIGQUIT before the emulator starts,
// SIGTERM and SIGHUP at any time; on Windows Ctrl-C and Ctrl-Break before
// the emulator starts, a close of the console, a logoff or a shutdown at
// any time) comes back as PlayEnd::signal, after the directory is gone.
PlayEnd runEmulatorWithSettings(const std::string& emulatorPath, const std::string& name,
                                const EmulatorDialect& dialect, const std::string& script,
                                const SettingsFor& settingsFor, const EmulatorLog* log = nullptr);

}  // namespace kalt
