// Kaltstartbord: the start-up order, the terminal around the screens, and the
// one handler that reports a failure that ends the system.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/message_lines.h"
#include "base/system.h"
#include "batch/game_line.h"
#include "batch/game_link.h"
#include "batch/script_file.h"
#include "data/files.h"
#include "data/phone_book.h"
#include "data/save_names.h"
#include "menus/menus.h"
#include "play/emulator/child_signals.h"
#include "play/emulator/display.h"
#include "play/emulator/emulator_run.h"
#include "play/host_check.h"
#include "play/play.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "settings/command_line.h"
#include "settings/play_options.h"
#include "settings/settings.h"

namespace {

using namespace kalt;

// Exit statuses.
constexpr int exitDone = 0;       // ESC on the menu, or a launch
constexpr int exitFailed = 1;     // a fatal error report, no way to start at all, or --help unwritten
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
    // The rest of the report's row blank, so that no earlier text stands
    // beside the report; the cursor stays right after it.
    const int row = screen->cursorRow();
    const int column = screen->cursorColumn();
    if (!screen->wrapPending()) {
        screen->writeText(std::string(static_cast<std::size_t>(screenColumns - column + 1), ' '));
        screen->moveCursor(row, column);
    }
}

// One message line on standard error: "kaltstartbord: " and the message.
// Wrapped to the terminal (base/message_lines.h).
void sayError(const std::string& message) { writeWrapped(stderr, "kaltstartbord: " + message + "\n"); }

// The report's explanation on standard error, on a line of its own below
// the report.
void explainFatal(const FatalError& error, bool reportedOnScreen, const std::string& gameDirectory) {
    if (reportedOnScreen) {
        // The cursor stands right after the report on the screen.
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    writeWrapped(stderr, explanationText(error, gameDirectory) + "\n");
}

// Writes `text` (the help or the version) on standard output and makes sure
// it got there; when not (a full disk, a closed pipe, no standard output at
// all), says so in one line on standard error and gives false.
bool printedInFull(const std::string& text, const char* what) {
    errno = 0;
    if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0) return true;
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "kaltstartbord: cannot write the %s to standard output: %s\n", what, std::strerror(error));
    return false;
}

const char* orNull(const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; }

// Makes DIR the current directory; false, with the message on standard
// error, when it cannot.
bool enterGameDirectory(const std::string& directory) {
    const std::string why = enterDirectoryOrWhy(directory);
    if (why.empty()) return true;
    sayError("cannot enter the game directory '" + printable(directory) + "': " + why);
    return false;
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
    const std::string path = userSettingsFile();
    std::string error;
    if (!path.empty() && !loadSettingsFile(path, file, error)) {
        sayError(error);
        return false;
    }
    options = resolvePlayOptions(file, commandLine.play, orNull(environment("KALT_EMULATOR")));
    return true;
}

// Step 5 on: the menus on the terminal, until ESC, a launch (`launched`) or
// a failure, which is reported on the screen and returned.
std::optional<FatalError> runOnTerminal(Terminal& terminal, Screen& screen, LaunchSettings& settings,
                                        Tables& tables, const PlayOptions& options, bool& launched) {
    screen.setKeyFeed([&terminal](Screen& s) { terminal.waitForKeys(s); });
    MenuContext context{screen, settings, tables};
    const bool play = options.play;
    context.play = play;
    // A joiner asks its host which game it runs before anything is written.
    if (play) {
        context.checkHost = [&options](const LaunchSettings& s) {
            return checkHostGame(linkOfSettings(s), NetworkChoices{s.players, s.ipxPort}, options, s.dialNumber);
        };
    }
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
    // of their own below the picture, which stays as it is. Otherwise what
    // runs next (the shell's prompt) starts on the row below the picture,
    // never on one of its rows; after a report right after the report.
    if (play && launched) {
        screen.moveCursor(screenRows, 1);
    } else if (!failure) {
        screen.moveCursor(std::min(lowestRowShown(screen) + 1, screenRows), 1);
    }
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
        sayError(program + " is not in the game directory '" + printable(gameDirectory) +
                 "'; bring your own DOOM v1.2 files (DOOM.EXE, DOOM.WAD, IPXSETUP.EXE, SERSETUP.EXE) into it");
    } catch (const FatalError& error) {
        sayError("cannot look for " + program + " in the game directory '" + printable(gameDirectory) +
                 "': " + causeText(error));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ignoreFileSizeSignal();
    const CommandLine commandLine = parseCommandLine(programArguments(argc, argv));
    switch (commandLine.action) {
    case CommandLine::Action::help:
        return printedInFull(usageText(), "help") ? exitDone : exitFailed;
    case CommandLine::Action::version:
        return printedInFull(versionText(), "version") ? exitDone : exitFailed;
    case CommandLine::Action::usageError:
        sayError(commandLine.error + "\nTry 'kaltstartbord --help' for more information.");
        return exitUsage;
    case CommandLine::Action::run:
        break;
    }
    PlayOptions play;
    if (!settlePlayOptions(commandLine, play)) return exitUsage;
    if (const std::optional<std::string> conflict = playOnlyConflict(commandLine.play, play.play)) {
        sayError(*conflict + "\nTry 'kaltstartbord --help' for more information.");
        return exitUsage;
    }
    // With --play the emulator is looked up before anything else, from
    // where the program was started: a relative name counts from there;
    // then whether it has a display to open its window on.
    std::string emulatorPath;
    if (play.play) {
        const std::optional<std::string> found =
            findProgram(play.emulator, orNull(environment("PATH")), currentDirectory());
        if (!found) {
            sayError(emulatorNotFoundText(play.emulator, orNull(environment("PATH")), currentDirectory()));
            return exitFailed;
        }
        emulatorPath = *found;
        if (const std::optional<std::string> why = missingDisplayText(
                environment("DISPLAY"), environment("WAYLAND_DISPLAY"), environment("SDL_VIDEODRIVER"))) {
            sayError(*why);
            return exitFailed;
        }
    }
    if (!commandLine.directory.empty() && !enterGameDirectory(commandLine.directory)) return exitFailed;
    if (!Terminal::isTerminal()) {
        sayError("needs a terminal on standard input and output");
        return exitFailed;
    }
    // Refused as early as a missing terminal: the terminal untouched, and
    // no file of the game directory either (the stale DSTART.BAT stays).
    if (const char* term = std::getenv("TERM"); !Terminal::placesCursor(term)) {
        if (term == nullptr || *term == '\0') {
            sayError(
                "needs a terminal that can place the cursor, and TERM names none; set TERM to the terminal's type "
                "(for example TERM=xterm)");
        } else {
            sayError("needs a terminal that can place the cursor, which TERM=" + printable(term) +
                     " cannot; run it in a terminal emulator, or set TERM to the terminal's type");
        }
        return exitFailed;
    }
    const std::string gameDirectory = currentDirectory();
    if (play.play) {
        if (const std::optional<std::string> why = unmountableDirectoryText(gameDirectory)) {
            sayError(*why);
            return exitFailed;
        }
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
        failure = runOnTerminal(terminal, screen, settings, tables, play, launched);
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
    // start command just written into DSTART.BAT, with the link the
    // settings give.
    const GameLink link = linkOfSettings(settings);
    // The cursor stands at the start of the picture's last row: what follows
    // (a status line, a failure, the emulator's own output) starts on the
    // line below it.
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (!gameProgramIsThere(link, gameDirectory)) return exitFailed;
    const PlayEnd end = playGame({link, play, emulatorPath, gameDirectory, batchLine(settings, tables),
                                  NetworkChoices{settings.players, settings.ipxPort}, settings.dialNumber});
    if (end.signal != 0) dieBySignal(end.signal);
    return end.exitStatus;
}
