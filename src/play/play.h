#pragma once
// --play: after a launch, the DOS emulator runs the start command just
// written into DSTART.BAT, from a copy of its own, with the link's network
// set-up. Everything here runs with the terminal given back; a
// failure is one line on standard error, and the caller ends with the
// status returned.

#include <string>

#include "batch/game_link.h"
#include "play/emulator/emulator_run.h"
#include "play/panel.h"
#include "settings/play_options.h"

namespace kalt {

// What playGame runs.
struct PlayRequest {
    GameLink link;
    PlayOptions options;
    std::string emulatorPath;  // absolute (findProgram)
    std::string gameDirectory;  // absolute and mountable (isMountable)
    std::string batchLine;  // the start command as this run wrote it into DSTART.BAT (batchLine)
    NetworkChoices network;  // of the settings, for a network host's panel
    std::string dialNumber;  // of the settings: what a dialling modem dials
};

// Checks the port of a side that listens and shows its panel (where and
// how the other players join, panelLines: this machine's port, or through
// a relay the room), waits for the host of a joiner (an IPX or null-modem
// join, a dialling modem: waitForHost), writes the emulator's settings and a copy
// of the start command (batchLine and CR LF, as scriptCopyName) into a
// private temporary directory (mode 0700, the files 0600; on Windows a
// fresh directory in the user's temporary folder that only this user may
// open), prints the status line (run_status.h) and runs the emulator with
// its dialect's arguments, its input the terminal and its output into a
// log of its own (EmulatorLog; on the terminal when there can be none),
// and waits for it, with Ctrl-C and Ctrl-\ (on Windows Ctrl-C and
// Ctrl-Break) left to the emulator and SIGTERM and SIGHUP passed on to it;
// then removes the directory again, and the log unless the emulator
// failed or ended at once (then its last lines are shown). On Unix the
// signals are set up before the directory is made: SIGINT, SIGQUIT,
// SIGTERM or SIGHUP arriving before the emulator is started ends the run
// by that signal, with the directory removed and no emulator started.
// Gives the emulator's exit status or the signal that killed it, or exit
// status 1 after a failure reported on standard error (a failed wait for
// the emulator among them).
PlayEnd playGame(const PlayRequest& request);

}  // namespace kalt
