/*
 * Holds what the emulator's run needs on every system: the report of a failed run, and the check
 * that the emulator can take a game directory, which gives the refusal's text or nothing.
 */
#include "play/emulator/emulator_run.h"

#include <cstdio>

#include "base/failure.h"
#include "base/message_lines.h"
#include "play/emulator/emulator_config.h"

namespace kalt {

PlayEnd playFailure(const std::string& message) {
    writeWrapped(stderr, "kaltstartbord: " + message + "\n");
    // emulatorStarted stays false here; a caller that fails after the start sets it in the result
    // itself.
    return {playFailed, 0};
}

namespace {

std::string unmountableText(const std::string& gameDirectory, const std::string& why) {
    return "the emulator cannot mount the game directory '" + printable(gameDirectory) + "': " + why +
           "; rename or move the directory, or start DSTART.BAT by hand without --play";
}

}  // namespace

std::optional<std::string> unmountableDirectoryText(const std::string& gameDirectory) {
    // The path's form is tested first, so the code page is asked only about a path that can be
    // mounted at all.
    if (!isMountable(gameDirectory)) {
        return unmountableText(gameDirectory, "a path with '\"' or a control character, or longer than " +
                                                  std::to_string(longestMountablePath) +
                                                  " bytes, cannot be given to it");
    }
    if (!settingsHoldName(gameDirectory)) {
        return unmountableText(gameDirectory,
                               "its name holds characters that the system's code page (ANSI) has not, the only one "
                               "the emulator reads names in");
    }
    return std::nullopt;
}

}  // namespace kalt
