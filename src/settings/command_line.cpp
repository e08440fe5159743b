#include "settings/command_line.h"

#include <optional>

#include "base/failure.h"

namespace kalt {

namespace {
CommandLine usageError(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::usageError;
    result.error = std::move(message);
    return result;
}

// The value of an option that takes one, as "--name VALUE" or
// "--name=VALUE"; std::nullopt when `argument` is not that option.
// `missing` is set when the value is not there at all.
std::optional<std::string> optionValue(const std::string& name, const std::vector<std::string>& arguments,
                                       std::size_t& i, bool& missing) {
    const std::string& argument = arguments[i];
    if (argument == name) {
        if (i + 1 == arguments.size()) {
            missing = true;
            return std::string();
        }
        return arguments[++i];
    }
    if (argument.rfind(name + "=", 0) == 0) return argument.substr(name.size() + 1);
    return std::nullopt;
}

// What the command line said of the ports beyond PlayChoices: the port of
// --join HOST:PORT and that of --port, which must not differ.
struct GivenPorts {
    std::optional<int> joinPort;
    std::optional<int> port;
};

// The options the settings file can give too (those of --play, and
// --no-mouse): std::nullopt when arguments[i] is none of them, else the
// empty text when it was taken or its usage error.
std::optional<std::string> takePlayOption(const std::vector<std::string>& arguments, std::size_t& i, PlayChoices& play,
                                          GivenPorts& given) {
    const std::string taken;
    const std::string& argument = arguments[i];
    if (argument == "--play") {
        play.play = true;
        return taken;
    }
    if (argument == "--no-play") {
        play.play = false;
        return taken;
    }
    if (argument == "--upnp" || argument == "--no-upnp") {
        play.upnp = argument == "--upnp";
        return taken;
    }
    if (argument == "--no-mouse") {
        play.mouse = false;
        return taken;
    }
    if (argument == "--host") {
        play.join = std::string();
        return taken;
    }
    bool missing = false;
    if (std::optional<std::string> host = optionValue("--join", arguments, i, missing)) {
        if (missing) return "option '--join' needs a host";
        // HOST:PORT, as a modem dials it: the host and the port.
        const std::size_t colon = host->rfind(':');
        const std::optional<int> port =
            colon == std::string::npos ? std::nullopt : parsePlayPort(std::string_view(*host).substr(colon + 1));
        const std::string name = colon == std::string::npos ? *host : host->substr(0, colon);
        if (!isHostName(name) || (colon != std::string::npos && !port))
            return "option '--join' needs a host name or IPv4 address, with :PORT (1024 to 65535) or without, not '" +
                   printable(*host) + "'";
        play.join = name;
        given.joinPort = port;
        return taken;
    }
    if (argument == "--no-relay") {
        play.relays = std::vector<RelayAddress>{};
        return taken;
    }
    if (std::optional<std::string> relay = optionValue("--relay", arguments, i, missing)) {
        if (missing) return "option '--relay' needs a relay's host";
        play.relays = parseRelayList(*relay);
        if (!play.relays)
            return "option '--relay' needs a host name or IPv4 address, with :PORT or without (several separated "
                   "by commas), not '" +
                   printable(*relay) + "'";
        return taken;
    }
    if (std::optional<std::string> port = optionValue("--port", arguments, i, missing)) {
        if (missing) return "option '--port' needs a port number";
        play.port = parsePlayPort(*port);
        if (!play.port) return "option '--port' needs a number from 1024 to 65535, not '" + printable(*port) + "'";
        given.port = play.port;
        return taken;
    }
    if (std::optional<std::string> emulator = optionValue("--emulator", arguments, i, missing)) {
        if (missing || emulator->empty()) return "option '--emulator' needs a program name or path";
        play.emulator = *emulator;
        return taken;
    }
    return std::nullopt;
}
}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    // A player either hosts the link or joins one: both asked for is a
    // mistake, never settled by their order.
    bool host = false;
    bool join = false;
    GivenPorts given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        host = host || argument == "--host";
        join = join || argument == "--join" || argument.rfind("--join=", 0) == 0;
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
        } else if (std::optional<std::string> error = takePlayOption(arguments, i, result.play, given)) {
            if (!error->empty()) return usageError(*error);
            continue;
        } else {
            return usageError("unknown argument '" + printable(argument) + "'");
        }
        if (result.directory.empty()) return usageError("option '" + argument + "' needs a directory");
    }
    if (host && join)
        return usageError("options '--host' and '--join' cannot be used together: host the link or join one");
    if (join && result.play.relays && !result.play.relays->empty())
        return usageError(
            "options '--join' and '--relay' cannot be used together: the host names the relay, a friend joins "
            "its room with --join RELAY --port ROOM");
    if (given.joinPort && given.port && *given.joinPort != *given.port)
        return usageError("option '--join' names port " + std::to_string(*given.joinPort) + " and '--port' port " +
                          std::to_string(*given.port) + ": name the host's port once");
    if (given.joinPort) result.play.port = given.joinPort;
    return result;
}

std::optional<std::string> playOnlyConflict(const PlayChoices& commandLine, bool play) {
    if (play) return std::nullopt;
    std::vector<std::string> named;
    if (commandLine.join) named.push_back(commandLine.join->empty() ? "'--host'" : "'--join'");
    if (commandLine.relays && !commandLine.relays->empty()) named.push_back("'--relay'");
    if (commandLine.upnp.value_or(false)) named.push_back("'--upnp'");
    if (named.empty()) return std::nullopt;
    std::string list = named.front();
    for (std::size_t i = 1; i < named.size(); ++i) list += (i + 1 == named.size() ? " and " : ", ") + named[i];
    return std::string(named.size() == 1 ? "option " : "options ") + list +
           (named.size() == 1 ? " only applies" : " only apply") +
           " with --play (or play = yes in the settings file); without it only DSTART.BAT is written";
}

namespace {

struct HelpRow {
    const char* left;
    const char* right;
};

// The options as --help lists them, in the order of the man page.
constexpr HelpRow optionRows[] = {
    {"-C, --dir DIR", "run in the game directory DIR instead of the current one"},
    {"    --play", "after a launch, run the start command in the DOS emulator,"},
    {"", "with the network link set up (--host, --join, --relay and"},
    {"", "--upnp only with it)"},
    {"    --no-play", "only write DSTART.BAT (the default)"},
    {"    --host", "host the network link (the default)"},
    {"    --join HOST", "join the link of HOST, a host name or IPv4 address;"},
    {"", "HOST:PORT names its port too"},
    {"    --port N", "the link's network port, 1024 to 65535 (default 19213)"},
    {"    --emulator CMD", "the emulator's program, a name looked up on PATH or a path"},
#ifdef _WIN32
    {"", "(default: %KALT_EMULATOR%, the settings file, dosbox)"},
#else
    {"", "(default: $KALT_EMULATOR, the settings file, dosbox)"},
#endif
    {"    --upnp", "a host asks the router (UPnP) to forward its port for the"},
    {"", "game and shows the router's outside address"},
    {"    --no-upnp", "leave the router alone (the default)"},
    {"    --relay HOST", "a host plays through the relay HOST (kaltstartbord-relay;"},
    {"", "HOST:PORT for another control port than 19214), for when"},
    {"", "no one can reach the host; several as HOST,HOST: the first"},
    {"", "that gives a room"},
    {"    --no-relay", "host directly (the default)"},
    {"    --no-mouse", "leave the terminal's mouse alone: no clicks on the"},
    {"", "screens, the terminal's own selection as usual"},
    {"-h, --help", "show this help and exit"},
    {"    --version", "show the version and exit"},
};

constexpr HelpRow keyRows[] = {
    {"connect-type menu", "1 network, 2 modem, 3 null-modem, 4 single player, ESC quit"},
    {"setup screens", "the digit in front of a field steps it through its values,"},
    {"", "RETURN writes DSTART.BAT and ends, ESC returns to the menu"},
    {"modem screen", "8 answer or dial, 9 type a number to dial (RETURN ends it),"},
    {"", "a or A the next phone book entry"},
    {"mouse", "a left click on a choice or a field's label acts as its"},
    {"", "key, on RETURN to Start the Game as RETURN; a paste goes"},
    {"", "only into the number typed after 9, up to its line end"},
};

constexpr HelpRow fileRows[] = {
    {"DOOMSAV0.DSG..DOOMSAV5.DSG", "read: save game descriptions"},
    {"PNUMBERS.DAT", "read, required for every game: the phone book"},
    {"DSTART.BAT", "deleted at start, written at launch"},
};

constexpr HelpRow exitRows[] = {
    {"0", "menu left with ESC, or a game launched"},
    {"", "with --play after a launch: the emulator's own exit status"},
    {"1", "a fatal error reported, no terminal, TERM unset or dumb (a terminal"},
    {"", "that cannot place the cursor), DIR cannot be entered, or this help"},
    {"", "or the version cannot be written;"},
    {"", "with --play: no graphical display, the emulator not found or not"},
    {"", "runnable, the game directory not mountable by it (a \" or a control"},
    {"", "character in its path, or over 238 bytes), the game's program not in it,"},
    {"", "the port taken, no host or another kind of game there, no relay or no"},
    {"", "room on it, the wait for the emulator's end failed"},
    {"2", "wrong command line, or a settings file line that cannot be taken"},
};

template <std::size_t N>
void appendRows(std::string& text, const HelpRow (&rows)[N], std::size_t width) {
    for (const HelpRow& row : rows) {
        std::string left = row.left;
        left.resize(width, ' ');
        text += "  " + left + "  " + row.right + "\n";
    }
}

std::string numbered(int number) {
    std::string text = std::to_string(number);
    return std::string(text.size() < 2 ? 2 - text.size() : 0, ' ') + text;
}

}  // namespace

std::string usageText() {
    std::string text =
        "Usage: kaltstartbord [-C DIR] [--play] [--host | --join HOST[:PORT]] [--port N]\n"
        "                     [--emulator CMD] [--upnp | --no-upnp]\n"
        "                     [--relay HOST[:PORT][,...]] [--no-mouse]\n"
        "A launcher menu for DOOM v1.2: pick the kind of game and its start options,\n"
        "and the start command is written into DSTART.BAT for running afterwards.\n"
        "\nOptions:\n";
    appendRows(text, optionRows, 18);
#ifdef _WIN32
    text += "\nThe settings file %APPDATA%\\kaltstartbord\\config may hold key = value lines\n"
            "for play, upnp and mouse (yes or no, true or false, on or off, 1 or 0),\n"
            "emulator, port, join (a host) and relay, and comments from a # at the start\n"
            "of a line or after a blank; the command line overrides it.\n";
#else
    text += "\nThe settings file $XDG_CONFIG_HOME/kaltstartbord/config (or\n"
            "~/.config/kaltstartbord/config) may hold key = value lines for play, upnp and\n"
            "mouse (yes or no, true or false, on or off, 1 or 0), emulator, port, join\n"
            "(a host) and relay, and comments from a # at the start of a line or after a\n"
            "blank; the command line overrides it.\n";
#endif
    text += "\nKeys:\n";
    appendRows(text, keyRows, 17);
    text += "\nFiles (in the game directory, found whatever their case):\n";
    appendRows(text, fileRows, 26);
    text += "\nFatal errors end the program with \"Error N at pgm-ctr: P\" and a line on\n"
            "standard error that says it in words. N is what went wrong:\n";
    for (const ErrorMeaning& error : errorMeanings) text += "  " + numbered(error.number) + "  " + error.meaning + "\n";
    text += "P is what the program could not do:\n";
    for (const PlaceText& place : placeTexts)
        text += "  " + numbered(static_cast<int>(place.place)) + "  " + place.doing + "\n";
    text += "\nExit status:\n";
    appendRows(text, exitRows, 1);
#ifdef _WIN32
    text += "\nThe phone book's format and running the game in a DOS emulator: see the\n"
            "manual, README.md.\n";
#else
    text += "\nThe phone book's format and running the game in a DOS emulator: see the\n"
            "manual, man 6 kaltstartbord.\n";
#endif
    return text;
}

std::string versionText() { return std::string("kaltstartbord ") + KALT_VERSION + "\n"; }

}  // namespace kalt
