#pragma once
// How --play starts the DOS emulator after a launch: whether it does, which
// emulator, and the network link's side and port. The command line and the
// settings file $XDG_CONFIG_HOME/kaltstartbord/config (on Windows
// %APPDATA%\kaltstartbord\config) each say some of it; resolvePlayOptions
// merges them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// printable(), which every message about these options puts their values through.
#include "base/failure.h"

namespace kalt {

// The one network port of every kind of game unless --port or the settings
// file names another: UDP for IPX, TCP for the serial links.
inline constexpr int defaultPlayPort = 19213;
inline constexpr int lowestPlayPort = 1024;  // below it ordinary users cannot listen

// The emulator when neither --emulator, $KALT_EMULATOR nor the settings
// file names one: looked up on PATH.
inline constexpr const char* defaultEmulator = "dosbox";

// The relay's control port (kaltstartbord-relay) unless HOST:PORT names
// another.
inline constexpr int defaultRelayPort = 19214;

// A relay as --relay and the settings file name it: a host name or IPv4
// address (isHostName), and its control port.
struct RelayAddress {
    std::string host;
    int port = defaultRelayPort;
    bool operator==(const RelayAddress&) const = default;
};

// What one source says; an unset field says nothing.
struct PlayChoices {
    std::optional<bool> play;
    std::optional<std::string> join;  // the host to join; the empty text: host the link
    std::optional<int> port;
    std::optional<std::string> emulator;
    std::optional<bool> upnp;  // ask the router (UPnP-IGD) to forward the host's port
    std::optional<bool> mouse;  // --no-mouse, mouse = no: the terminal's mouse left alone
    // A host plays through the first of these relays that gives it a room;
    // none: --no-relay.
    std::optional<std::vector<RelayAddress>> relays;
};

// The settled options.
struct PlayOptions {
    bool play = false;
    std::string join;  // empty: this player hosts the link
    int port = defaultPlayPort;
    std::string emulator = defaultEmulator;  // a program name or path
    bool upnp = false;  // a host asks the router to forward its port for the game (opt-in)
    bool mouse = true;  // clicks on the screens (the terminal's mouse reports)
    // The relays a host asks for a room, in this order, the first that
    // gives one taken; none: a host's game is reached directly.
    std::vector<RelayAddress> relays;
    bool hosts() const { return join.empty(); }
    // Whether this side hosts its game in a room of a relay.
    bool viaRelay() const { return hosts() && !relays.empty(); }
};

// A host name (letters, digits and '-' in dot-separated labels of at most
// 63 characters, no label starting or ending with '-', the last one
// starting with a letter, at most 253 characters, an optional final dot)
// or an IPv4 address in dotted-quad form without leading zeros. Nothing else: no blank, quote, ';', '&', '|', '<', '>',
// '%', ':' or control character can pass, so a host is safe to write into
// the emulator's start-up script.
bool isHostName(std::string_view text);

// A relay of --relay and the settings file: HOST or HOST:PORT, HOST as
// isHostName takes it and PORT decimal digits, 1 to 65535.
std::optional<RelayAddress> parseRelayAddress(std::string_view text);

// The relays of --relay and the settings file: one or more of
// parseRelayAddress's form, separated by commas, blanks around each
// allowed ("a.example.net, b.example.net:2000").
std::optional<std::vector<RelayAddress>> parseRelayList(std::string_view text);

// A port of --port and the settings file: decimal digits only, 1024..65535.
std::optional<int> parsePlayPort(std::string_view text);

// The emulator's modem dials "host" or "host:port" (port 1..65535); with
// --play the number to dial must be one of these.
bool isDialTarget(std::string_view number);

// Where the settings file is: $XDG_CONFIG_HOME/kaltstartbord/config when
// that is set to an absolute path, else $HOME/.config/kaltstartbord/config;
// the empty text when neither is known.
std::string settingsFilePath(const char* xdgConfigHome, const char* home);

// Whether `path` is absolute on Windows: a drive letter, ':' and '\' or '/'
// ("C:\dos\doom12"), or a UNC path ("\\server\share\doom12"), but not one
// of the device or long-path forms ("\\.\", "\\?\").
bool isAbsoluteWindowsPath(std::string_view path);

// Where the settings file is on Windows: %XDG_CONFIG_HOME%\kaltstartbord\config
// when that is set to an absolute path, else %APPDATA%\kaltstartbord\config,
// with '\' for every '/' (the path is shown in messages); the empty text
// when neither is known.
std::string windowsSettingsFilePath(const char* xdgConfigHome, const char* appData);

// This user's settings file on this system, from the environment
// (settingsFilePath, on Windows windowsSettingsFilePath).
std::string userSettingsFile();

// Reads the text of the settings file: `key = value` lines for emulator,
// port, join, relay, play, upnp and mouse (the last three yes/no, true/false,
// on/off or 1/0, in any case),
// blank lines, and comments: a '#' at the start of a line or after a blank
// or tab starts one, up to the end of the line (so a value may hold a '#'
// that follows no blank). A UTF-8 byte-order mark at the start of the text
// is skipped. A later line of the same key wins. On a line it
// cannot take, `error` gets one line naming `fileName` and the line number.
PlayChoices parseSettingsFile(std::string_view text, const std::string& fileName, std::string& error);

// Reads the settings file at `path` (see parseSettingsFile). A file that
// is not there for this user (missing, or in a directory it may not enter)
// says nothing; a file that cannot be read, is no regular file, is longer
// than 64 KiB or has a line it cannot take gives false and one line in
// `error` naming the file.
bool loadSettingsFile(const std::string& path, PlayChoices& choices, std::string& error);

// The command line over the settings file (the mouse on unless one says
// no; a --relay of the command line makes this side a host unless the
// command line joins too); for the emulator --emulator,
// then $KALT_EMULATOR (`environmentEmulator`, ignored when null or empty),
// then the file, then defaultEmulator.
PlayOptions resolvePlayOptions(const PlayChoices& file, const PlayChoices& commandLine,
                               const char* environmentEmulator);

}  // namespace kalt
