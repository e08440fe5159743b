// The Windows build's form of the emulator run: there is none yet, and
// main() refuses --play before it could be asked for (playAvailable).

#include "launch/play.h"

namespace kalt {

std::optional<std::string> findProgram(std::string_view, const char*, const std::string&) { return std::nullopt; }

std::string emulatorMissingText(const std::string& name) {
    return "the emulator '" + printable(name) + "' cannot be started by this build";
}

bool portIsFree(int, bool) { return true; }

bool waitForListener(const std::string&, int, int, std::string& error) {
    error = "this build cannot wait for a host";
    return false;
}

PlayEnd playGame(const PlayRequest&) { return {1, 0}; }

}  // namespace kalt
