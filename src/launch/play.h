#pragma once
// --play: after a launch, the DOS emulator runs the start command just
// written into DSTART.BAT, from a copy of its own, with the link's network
// set-up. Everything here runs with the terminal given back; a
// failure is one line on standard error, and the caller ends with the
// status returned.

#include <optional>
#include <string>
#include <string_view>

#include "launch/emulator_config.h"
#include "settings/play_options.h"

namespace kalt {

// How long a joiner waits for its host at most (see joinWaitLimit).
inline constexpr int joinWaitSeconds = 120;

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

#ifndef _WIN32
// The one-line error when findProgram finds no emulator by `name`: a file
// of that name that is there but cannot be run (a directory, a file
// without execute permission, ...) is named with its absolute path and why;
// when there is none at all, emulatorMissingText.
std::string emulatorNotFoundText(std::string_view name, const char* pathVariable, const std::string& currentDirectory);
#endif

// Whether nothing on this machine holds the port: bound to it (UDP) or
// listening on it (TCP).
bool portIsFree(int port, bool udp);

// Waits until `host` accepts a TCP connection on `port` or `seconds` pass,
// trying about twice a second. The connection made is closed at once.
// False with `error` set when the host never answered or its name cannot
// be resolved.
bool waitForListener(const std::string& host, int port, int seconds, std::string& error);

// What playGame runs.
struct PlayRequest {
    GameLink link;
    PlayOptions options;
    std::string emulatorPath;  // absolute (findProgram)
    std::string gameDirectory;  // absolute and mountable (isMountable)
    std::string batchLine;  // the start command as this run wrote it into DSTART.BAT (batchLine)
};

// How the system is to end after playGame.
struct PlayEnd {
    int exitStatus = 0;
    int signal = 0;  // not 0: end by this signal instead (the emulator died by it, or it came to us)
};

// Checks the port of a side that listens and shows its panel (what the
// other players type, showHostPanel), waits for the host of an IPX or
// null-modem join (waitForHost), writes the emulator's settings and a copy
// of the start command (batchLine and CR LF, as scriptCopyName) into a
// private temporary directory (mode 0700, the files 0600; on Windows a
// fresh directory in the user's temporary folder that only this user may
// open), runs the emulator on the terminal with its dialect's arguments
// and waits for it, with Ctrl-C and Ctrl-\ (on Windows Ctrl-C and
// Ctrl-Break) left to the emulator and SIGTERM and SIGHUP passed on to it;
// then removes the directory again. On Unix the signals are set up before
// the directory is made: SIGINT, SIGQUIT, SIGTERM or SIGHUP arriving before
// the emulator is started ends the run by that signal, with the directory
// removed and no emulator started. Gives the emulator's exit status or the
// signal that killed it, or exit status 1 after a failure reported on
// standard error (a failed wait for the emulator among them).
PlayEnd playGame(const PlayRequest& request);

}  // namespace kalt
