#pragma once
// The program's command line: without arguments it runs the menu in the
// current directory.

#include <optional>
#include <string>
#include <vector>

#include "settings/play_options.h"

namespace kalt {

struct CommandLine {
    enum class Action { run, help, version, usageError };
    Action action = Action::run;
    std::string directory;  // -C / --dir; empty for the current directory
    PlayChoices play;       // --play, --no-play, --host, --join, --port, --emulator,
                            // --upnp, --no-upnp
    std::string error;      // for usageError: one line naming the argument
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// --host, --join, --relay and --upnp of the command line `commandLine`
// ask for what only --play does: when the settled options do not play
// (`play`: neither --play nor `play = yes`), the one line of a wrong
// command line that names them; std::nullopt otherwise. The settings
// file's join, relay and upnp are never a conflict: they wait for --play.
std::optional<std::string> playOnlyConflict(const PlayChoices& commandLine, bool play);

std::string usageText();
std::string versionText();

}  // namespace kalt
