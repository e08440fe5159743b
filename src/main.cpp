// Kaltstartbord: the start-up order, the terminal around the screens, and the
// one handler that reports a failure that ends the system.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "data/files.h"
#include "data/phone_book.h"
#include "data/save_names.h"
#include "launch/child_signals.h"
#include "launch/emulator_config.h"
#include "launch/game_line.h"
#include "launch/play.h"
#include "launch/script_file.h"
#include "menus/menus.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "settings/command_line.h"
#include "settings/failure.h"
#include "settings/play_options.h"
#include "settings/settings.h"

namespace {

using namespace kalt;

// Exit statuses.
constexpr int exitDone = 0;       // ESC on the menu, or a launch
constexpr int exitFailed = 1;     // a fatal error report, or no way to start at all
constexpr int exitUsage = 2;      // a wrong command line

// The one handler of the fatal error report. Before the first screen is
// drawn the report goes to the terminal as ordinary lines; afterwards it is
// written on the screen, which is then left as it stands. The explanation
// follows once the terminal is restored (explainFatal).
void reportFatal(const FatalError& error, Screen* screen) {
    if (screen == nullptr) {
        std::printf("\n%s\n", reportText(error).c_str());
        std::fflush(stdout);
        return;
    }
    screen->setColors(7, 0);
    screen->endLine();
    screen->writeText(reportText(error));
}

// The report's explanation on standard error, on a line of its own below
// the report.
void explainFatal(const FatalError& error, bool reportedOnScreen, const std::string& gameDirectory) {
    if (reportedOnScreen) {
        // The cursor stands right after the report on the screen.
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    std::fprintf(stderr, "%s\n", explanationText(error, gameDirectory).c_str());
}

// The game directory's absolute path, for the explanation; empty when the
// system cannot tell.
std::string currentDirectory() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// Start-up steps 1 to 4: nothing is drawn yet.
void loadGameDirectory(Tables& tables) {
    removeStaleScript();
    fillFixedTables(tables);
    loadSaveNames(tables);
    loadPhoneBook(tables);
}

// The options of --play: the settings file under the command line. False,
// with the error reported, when the file cannot be read or has a line it
// cannot take.
bool settlePlayOptions(const CommandLine& commandLine, PlayOptions& options) {
    PlayChoices file;
#ifdef _WIN32
    const std::string path = windowsSettingsFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("APPDATA"));
#else
    const std::string path = settingsFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
#endif
    std::string error;
    if (!path.empty() && !loadSettingsFile(path, file, error)) {
        std::fprintf(stderr, "kaltstartbord: %s\n", error.c_str());
        return false;
    }
    options = resolvePlayOptions(file, commandLine.play, std::getenv("KALT_EMULATOR"));
    return true;
}

// Step 5 on: the menus on the terminal, until ESC, a launch (`launched`) or
// a failure, which is reported on the screen and returned.
std::optional<FatalError> runOnTerminal(Terminal& terminal, Screen& screen, LaunchSettings& settings,
                                        Tables& tables, bool play, bool& launched) {
    screen.setKeyFeed([&terminal](Screen& s) { terminal.waitForKeys(s); });
    MenuContext context{screen, settings, tables};
    context.play = play;
    std::optional<FatalError> failure;
    try {
        try {
            launched = runConnectMenu(context);
        } catch (const std::bad_alloc&) {
            throw FatalError(errors::outOfMemory, Place::memory, ENOMEM);
        }
    } catch (const FatalError& error) {
        reportFatal(error, &screen);
        failure = error;
    }
    // With --play the emulator's output and any message follow on a line
    // of their own below the picture, which stays as it is.
    if (play && launched) screen.moveCursor(screenRows, 1);
    terminal.finish(screen);
    return failure;
}

// Whether the game's program that the DSTART.BAT line starts is in the game
// directory (in any case, as an ordinary file); if not, says so on standard
// error.
bool gameProgramIsThere(const GameLink& link, const std::string& gameDirectory) {
    const std::string program(gameProgram(link));
    try {
        if (findOrdinaryFile(program, Place::saveFileSearch, gameDirectory)) return true;
        std::fprintf(stderr,
                     "kaltstartbord: %s is not in the game directory '%s'; bring your own DOOM v1.2 files "
                     "(DOOM.EXE, DOOM.WAD, IPXSETUP.EXE, SERSETUP.EXE) into it\n",
                     program.c_str(), printable(gameDirectory).c_str());
    } catch (const FatalError& error) {
        std::fprintf(stderr, "kaltstartbord: cannot look for %s in the game directory '%s': %s\n", program.c_str(),
                     printable(gameDirectory).c_str(), std::strerror(error.errnoValue()));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ignoreFileSizeSignal();
    const CommandLine commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.action) {
    case CommandLine::Action::help:
        std::fputs(usageText().c_str(), stdout);
        return exitDone;
    case CommandLine::Action::version:
        std::fputs(versionText().c_str(), stdout);
        return exitDone;
    case CommandLine::Action::usageError:
        std::fprintf(stderr, "kaltstartbord: %s\nTry 'kaltstartbord --help' for more information.\n",
                     commandLine.error.c_str());
        return exitUsage;
    case CommandLine::Action::run:
        break;
    }
    PlayOptions play;
    if (!settlePlayOptions(commandLine, play)) return exitUsage;
    // With --play the emulator is looked up before anything else, from
    // where the program was started: a relative name counts from there.
    std::string emulatorPath;
    if (play.play) {
        const std::optional<std::string> found = findProgram(play.emulator, std::getenv("PATH"), currentDirectory());
        if (!found) {
#ifdef _WIN32
            const std::string why = emulatorMissingText(play.emulator);
#else
            const std::string why = emulatorNotFoundText(play.emulator, std::getenv("PATH"), currentDirectory());
#endif
            std::fprintf(stderr, "kaltstartbord: %s\n", why.c_str());
            return exitFailed;
        }
        emulatorPath = *found;
    }
    if (!commandLine.directory.empty() && chdir(commandLine.directory.c_str()) != 0) {
        std::fprintf(stderr, "kaltstartbord: cannot enter the game directory '%s': %s\n",
                     printable(commandLine.directory).c_str(), std::strerror(errno));
        return exitFailed;
    }
    if (!Terminal::isTerminal()) {
        std::fputs("kaltstartbord: needs a terminal on standard input and output\n", stderr);
        return exitFailed;
    }
    const std::string gameDirectory = currentDirectory();
    if (play.play && !isMountable(gameDirectory)) {
        std::fprintf(stderr,
                     "kaltstartbord: the emulator cannot mount the game directory '%s': a path with '\"' or a "
                     "control character, or longer than %zu bytes, cannot be given to it; rename or move the "
                     "directory, or start DSTART.BAT by hand without --play\n",
                     printable(gameDirectory).c_str(), longestMountablePath);
        return exitFailed;
    }
    LaunchSettings settings;
    Tables tables;
    Screen screen;
    std::optional<FatalError> failure;
    bool reportedOnScreen = false;
    bool launched = false;
    try {
        loadGameDirectory(tables);
        Terminal terminal;
        terminal.useMouse(play.mouse);
        terminal.start();
        failure = runOnTerminal(terminal, screen, settings, tables, play.play, launched);
        reportedOnScreen = failure.has_value();
    } catch (const FatalError& error) {
        // The terminal, if it was started, was restored when it went out of scope.
        reportFatal(error, nullptr);
        failure = error;
    } catch (const std::bad_alloc&) {
        failure = FatalError(errors::outOfMemory, Place::memory, ENOMEM);
        reportFatal(*failure, nullptr);
    } catch (const Interrupted& interrupted) {
        // The terminal was restored when it went out of scope.
        dieBySignal(interrupted.signal);
    }
    if (failure) {
        explainFatal(*failure, reportedOnScreen, gameDirectory);
        return exitFailed;
    }
    if (!launched || !play.play) return exitDone;
    // Into the game: the terminal is given back; the emulator runs the
    // DSTART.BAT just written.
    const std::optional<GameLink> link = linkOfLine(batchLine(settings, tables));
    // The cursor stands at the start of the picture's last row: what follows
    // (a status line, a failure, the emulator's own output) starts on the
    // line below it.
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (!link) return exitDone;
    if (!gameProgramIsThere(*link, gameDirectory)) return exitFailed;
    const PlayEnd end = playGame({*link, play, emulatorPath, gameDirectory});
    if (end.signal != 0) dieBySignal(end.signal);
    return end.exitStatus;
}
