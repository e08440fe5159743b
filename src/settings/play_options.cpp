#include "settings/play_options.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/ascii.h"
#include "base/ipv4_text.h"
#include "base/system.h"

namespace kalt {

namespace {

// A whole number of decimal digits only, no sign, at most five of them.
std::optional<long> digitsValue(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (!isAsciiDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](char c) { return isAsciiLetterOrDigit(c) || c == '-'; });
}

std::string_view trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

bool hasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), isControlByte);
}

// yes/no, true/false, on/off or 1/0, in any case.
std::optional<bool> onOrOff(std::string_view text) {
    const std::string lower = asciiLowered(text);
    for (const char* on : {"yes", "true", "on", "1"})
        if (lower == on) return true;
    for (const char* off : {"no", "false", "off", "0"})
        if (lower == off) return false;
    return std::nullopt;
}

// The line without its comment: a '#' at its start or after a blank or tab
// starts one, up to the end of the line. A '#' inside a word stays, so a
// path such as /opt/dos#box/dosbox keeps it.
std::string_view withoutComment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    return line;
}

}  // namespace

bool isHostName(std::string_view text) {
    if (text.empty()) return false;
    if (std::all_of(text.begin(), text.end(), [](char c) { return isAsciiDigit(c) || c == '.'; })) return isDottedQuad(text);
    if (text.back() == '.') text.remove_suffix(1);
    if (text.empty() || text.size() > 253) return false;
    // The last label starts with a letter, as every top-level domain does:
    // so a phone number like 555-0142 is no host, nor 0x7f.0.0.1, which a
    // resolver would read as an address.
    const std::size_t last = text.rfind('.');
    const char first = text[last == std::string_view::npos ? 0 : last + 1];
    if (isAsciiDigit(first) || !isAsciiLetterOrDigit(first)) return false;
    for (;;) {
        const std::size_t dot = text.find('.');
        if (!isLabel(text.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

std::optional<int> parsePlayPort(std::string_view text) {
    const std::optional<long> value = digitsValue(text);
    if (!value || *value < lowestPlayPort || *value > 65535) return std::nullopt;
    return static_cast<int>(*value);
}

bool isDialTarget(std::string_view number) {
    const std::size_t colon = number.find(':');
    if (!isHostName(number.substr(0, colon))) return false;
    if (colon == std::string_view::npos) return true;
    const std::optional<long> port = digitsValue(number.substr(colon + 1));
    return port && *port >= 1 && *port <= 65535;
}

std::string settingsFilePath(const char* xdgConfigHome, const char* home) {
    std::string base;
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/')
        base = xdgConfigHome;
    else if (home != nullptr && home[0] != '\0')
        base = std::string(home) + "/.config";
    else
        return {};
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/kaltstartbord/config";
}

bool isAbsoluteWindowsPath(std::string_view path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && separator(path[2])) return true;
    // \\server\share: a server name, then something after its separator.
    if (path.size() < 5 || !separator(path[0]) || !separator(path[1])) return false;
    const std::size_t end = path.find_first_of("\\/", 2);
    const std::string_view server = path.substr(2, end == std::string_view::npos ? end : end - 2);
    return !server.empty() && server != "." && server != "?" && end != std::string_view::npos &&
           end + 1 < path.size() && !separator(path[end + 1]);
}

std::string windowsSettingsFilePath(const char* xdgConfigHome, const char* appData) {
    std::string base;
    if (xdgConfigHome != nullptr && isAbsoluteWindowsPath(xdgConfigHome))
        base = xdgConfigHome;
    else if (appData != nullptr && appData[0] != '\0')
        base = appData;
    else
        return {};
    // Shown in messages: in the system's own separators throughout.
    for (char& c : base)
        if (c == '/') c = '\\';
    while (base.size() > 3 && base.back() == '\\') base.pop_back();
    if (base.back() != '\\') base += '\\';
    return base + "kaltstartbord\\config";
}

std::optional<RelayAddress> parseRelayAddress(std::string_view text) {
    RelayAddress relay;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        const std::optional<long> port = digitsValue(text.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535) return std::nullopt;
        relay.port = static_cast<int>(*port);
        text = text.substr(0, colon);
    }
    if (!isHostName(text)) return std::nullopt;
    relay.host = std::string(text);
    return relay;
}

std::optional<std::vector<RelayAddress>> parseRelayList(std::string_view text) {
    std::vector<RelayAddress> relays;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::optional<RelayAddress> relay = parseRelayAddress(trimmed(text.substr(0, comma)));
        if (!relay) return std::nullopt;
        relays.push_back(*relay);
        if (comma == std::string_view::npos) return relays;
        text.remove_prefix(comma + 1);
    }
}

PlayChoices parseSettingsFile(std::string_view text, const std::string& fileName, std::string& error) {
    PlayChoices choices;
    // Editors on Windows may start a UTF-8 file with a byte-order mark; it
    // is no part of the first key.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark)) text.remove_prefix(byteOrderMark.size());
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimmed(withoutComment(line));
        if (line.empty()) continue;

        const std::string where = printable(fileName) + ":" + std::to_string(lineNumber) + ": ";
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = where + "expected 'key = value', not '" + printable(line) + "'";
            return {};
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        auto bad = [&](const char* wanted) {
            error = where + std::string(key) + " must be " + wanted + ", not '" + printable(value) + "'";
        };
        if (key == "emulator") {
            if (value.empty() || hasControlByte(value)) {
                bad("the emulator's program name or path");
                return {};
            }
            choices.emulator = std::string(value);
        } else if (key == "port") {
            choices.port = parsePlayPort(value);
            if (!choices.port) {
                bad("a number from 1024 to 65535");
                return {};
            }
        } else if (key == "join") {
            if (!isHostName(value)) {
                bad("a host name or IPv4 address");
                return {};
            }
            choices.join = std::string(value);
        } else if (key == "relay") {
            choices.relays = parseRelayList(value);
            if (!choices.relays) {
                bad("one or more relays (a host name or IPv4 address, with :PORT or without), separated by commas");
                return {};
            }
        } else if (key == "play" || key == "mouse") {
            std::optional<bool>& choice = key == "play" ? choices.play : choices.mouse;
            choice = onOrOff(value);
            if (!choice) {
                bad("yes or no (true or false, on or off, 1 or 0)");
                return {};
            }
        } else if (key == "upnp") {
            choices.upnp = onOrOff(value);
            if (!choices.upnp) {
                bad("yes or no (true or false, on or off, 1 or 0)");
                return {};
            }
        } else {
            error = where + "unknown key '" + printable(key) + "' (emulator, port, join, relay, play, upnp or mouse)";
            return {};
        }
    }
    return choices;
}

bool loadSettingsFile(const std::string& path, PlayChoices& choices, std::string& error) {
    constexpr std::size_t longest = 64 * 1024;
    // A file this user cannot even see (missing, or behind a directory it
    // may not enter, as another user's HOME) says nothing. A FIFO or device
    // of that name is refused before it is opened, so it cannot hold the
    // start-up.
    // The path is UTF-8, on Windows too (where a path from plain chars
    // would be read in the ANSI code page).
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::error_code unseen;
    const std::filesystem::file_status status = std::filesystem::status(file, unseen);
    if (unseen || !std::filesystem::exists(status)) return true;
    if (!std::filesystem::is_regular_file(status)) {
        error = "the settings file " + printable(path) + " is not a regular file";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(longest + 1, '\0');
    if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!in && !in.eof()) {
        error = "cannot read the settings file " + printable(path);
        return false;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > longest) {
        error = "the settings file " + printable(path) + " is longer than 64 KiB";
        return false;
    }
    choices = parseSettingsFile(text, path, error);
    return error.empty();
}

PlayOptions resolvePlayOptions(const PlayChoices& file, const PlayChoices& commandLine,
                               const char* environmentEmulator) {
    PlayOptions options;
    options.play = commandLine.play.value_or(file.play.value_or(false));
    options.join = commandLine.join.value_or(file.join.value_or(""));
    options.port = commandLine.port.value_or(file.port.value_or(defaultPlayPort));
    options.upnp = commandLine.upnp.value_or(file.upnp.value_or(false));
    options.mouse = commandLine.mouse.value_or(file.mouse.value_or(true));
    options.relays = commandLine.relays.value_or(file.relays.value_or(std::vector<RelayAddress>{}));
    // A host through a relay is what --relay asks for: the file's join
    // gives way to it, the command line's own --join does not (the two
    // together are a wrong command line).
    if (commandLine.relays && !commandLine.relays->empty() && !commandLine.join) options.join.clear();
    if (commandLine.emulator)
        options.emulator = *commandLine.emulator;
    else if (environmentEmulator != nullptr && environmentEmulator[0] != '\0')
        options.emulator = environmentEmulator;
    else if (file.emulator)
        options.emulator = *file.emulator;
    return options;
}

std::string userSettingsFile() {
    const std::optional<std::string> xdg = environment("XDG_CONFIG_HOME");
    const char* xdgConfigHome = xdg ? xdg->c_str() : nullptr;
#ifdef _WIN32
    const std::optional<std::string> appData = environment("APPDATA");
    return windowsSettingsFilePath(xdgConfigHome, appData ? appData->c_str() : nullptr);
#else
    const std::optional<std::string> home = environment("HOME");
    return settingsFilePath(xdgConfigHome, home ? home->c_str() : nullptr);
#endif
}

}  // namespace kalt
