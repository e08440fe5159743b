#pragma once
// The program's command line: without arguments it runs the menu in the
// current directory.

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

std::string usageText();
std::string versionText();

}  // namespace kalt
