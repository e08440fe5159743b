#include "settings/command_line.h"

namespace kalt {

namespace {
CommandLine usageError(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::usageError;
    result.error = std::move(message);
    return result;
}
}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            result.action = CommandLine::Action::help;
            return result;
        }
        if (argument == "--version") {
            result.action = CommandLine::Action::version;
            return result;
        }
        if (argument == "-C" || argument == "--dir") {
            if (i + 1 == arguments.size()) return usageError("option '" + argument + "' needs a directory");
            result.directory = arguments[++i];
        } else if (argument.rfind("--dir=", 0) == 0) {
            result.directory = argument.substr(6);
        } else if (argument.size() > 2 && argument.rfind("-C", 0) == 0) {
            result.directory = argument.substr(2);
        } else {
            return usageError("unknown argument '" + argument + "'");
        }
        if (result.directory.empty()) return usageError("option '" + argument + "' needs a directory");
    }
    return result;
}

std::string usageText() {
    return "Usage: kaltstartbord [-C DIR]\n"
           "A launcher menu for DOOM v1.2: pick the kind of game and its start options,\n"
           "and the start command is written into DSTART.BAT for running afterwards.\n"
           "\n"
           "Options:\n"
           "  -C, --dir DIR   run in the game directory DIR instead of the current one\n"
           "  -h, --help      show this help and exit\n"
           "      --version   show the version and exit\n"
           "\n"
           "Keys:\n"
           "  connect-type menu  1 network, 2 modem, 3 null-modem, 4 single player, ESC quit\n"
           "  setup screens      1-9 step the numbered field, a/A next phone book entry\n"
           "                     (modem), RETURN write DSTART.BAT and end, ESC back to menu\n"
           "\n"
           "Files (in the game directory, found whatever their case):\n"
           "  DOOMSAV0.DSG..DOOMSAV5.DSG  read: save game descriptions\n"
           "  PNUMBERS.DAT                read, required: the modem phone book\n"
           "  DSTART.BAT                  deleted at start, written at launch\n"
           "\n"
           "Exit status:\n"
           "  0  menu left with ESC, game launched, or a fatal error reported on screen\n"
           "  1  not run in a terminal, or DIR cannot be entered\n"
           "  2  wrong command line\n";
}

std::string versionText() { return std::string("kaltstartbord ") + KALT_VERSION + "\n"; }

}  // namespace kalt
