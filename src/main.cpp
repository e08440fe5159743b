// Kaltstartbord: the start-up order, the terminal around the screens, and the
// one handler that reports a failure that ends the system.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "data/phone_book.h"
#include "data/save_names.h"
#include "launch/child_signals.h"
#include "launch/script_file.h"
#include "menus/menus.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "settings/command_line.h"
#include "settings/failure.h"
#include "settings/settings.h"

namespace {

using namespace kalt;

std::string reportText(const FatalError& error) {
    return "Error" + NumberText(error.number()).text + " at pgm-ctr:" +
           NumberText(static_cast<int>(error.place())).text;
}

// The one handler of the fatal error report. Before the first screen is
// drawn the report goes to the terminal as ordinary lines; afterwards it is
// written on the screen, which is then left as it stands.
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

// Start-up steps 1 to 4: nothing is drawn yet.
void loadGameDirectory(Tables& tables) {
    removeStaleScript();
    fillFixedTables(tables);
    loadSaveNames(tables);
    loadPhoneBook(tables);
}

// Step 5 on: the menus on the terminal, until ESC, a launch or a failure.
void runOnTerminal(Terminal& terminal, Screen& screen, LaunchSettings& settings, Tables& tables) {
    screen.setKeyFeed([&terminal](Screen& s) { terminal.waitForKeys(s); });
    MenuContext context{screen, settings, tables};
    try {
        try {
            runConnectMenu(context);
        } catch (const std::bad_alloc&) {
            throw FatalError(7, Place::memory);
        }
    } catch (const FatalError& error) {
        reportFatal(error, &screen);
    }
    terminal.finish(screen);
}

}  // namespace

int main(int argc, char** argv) {
    ignoreFileSizeSignal();
    const CommandLine commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.action) {
    case CommandLine::Action::help:
        std::fputs(usageText().c_str(), stdout);
        return 0;
    case CommandLine::Action::version:
        std::fputs(versionText().c_str(), stdout);
        return 0;
    case CommandLine::Action::usageError:
        std::fprintf(stderr, "kaltstartbord: %s\nTry 'kaltstartbord --help' for more information.\n",
                     commandLine.error.c_str());
        return 2;
    case CommandLine::Action::run:
        break;
    }
    if (!commandLine.directory.empty() && chdir(commandLine.directory.c_str()) != 0) {
        std::fprintf(stderr, "kaltstartbord: cannot enter the game directory '%s': %s\n",
                     commandLine.directory.c_str(), std::strerror(errno));
        return 1;
    }
    if (!Terminal::isTerminal()) {
        std::fputs("kaltstartbord: needs a terminal on standard input and output\n", stderr);
        return 1;
    }
    LaunchSettings settings;
    Tables tables;
    Screen screen;
    try {
        loadGameDirectory(tables);
        Terminal terminal;
        terminal.start();
        runOnTerminal(terminal, screen, settings, tables);
    } catch (const FatalError& error) {
        reportFatal(error, nullptr);
    } catch (const std::bad_alloc&) {
        reportFatal(FatalError(7, Place::memory), nullptr);
    } catch (const Interrupted& interrupted) {
        // The terminal was restored when it went out of scope.
        dieBySignal(interrupted.signal);
    }
    return 0;
}
