#include "play/emulator/emulator_log.h"

#include <cstdio>

#include "base/failure.h"

namespace kalt {

namespace {

constexpr const char* logFolder = "kaltstartbord";

bool isAbsoluteUnixPath(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

// `path` without the '/' at its end (but "/" itself).
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Whether `byte` starts a character of UTF-8 text (is no continuation byte).
bool startsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// `text` cut to its first `width` characters.
std::string cutToWidth(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!startsCharacter(text[i])) continue;
        if (characters == width) return text.substr(0, i);
        ++characters;
    }
    return text;
}

// A line of the emulator's output without what would act on a terminal
// rather than show: escape sequences (ESC with CSI "[", OSC "]", DCS "P"
// and the like up to their end; ESC and one byte otherwise), the C1
// introducers CSI and OSC (U+009B, U+009D) with their sequences, and every
// other control byte but the tab, which is a blank.
std::string withoutEscapes(std::string_view line) {
    std::string text;
    std::size_t i = 0;
    const auto at = [&line](std::size_t k) { return k < line.size() ? static_cast<unsigned char>(line[k]) : 0u; };
    // From `k` on: a CSI's parameters up to its final byte (0x40 to 0x7E),
    // or a string (OSC, DCS) up to BEL or ESC \; the index after it.
    const auto skipCsi = [&](std::size_t k) {
        while (k < line.size() && (at(k) < 0x40 || at(k) > 0x7E)) ++k;
        return k < line.size() ? k + 1 : k;
    };
    const auto skipString = [&](std::size_t k) {
        while (k < line.size()) {
            if (at(k) == 0x07) return k + 1;
            if (at(k) == 0x1B && at(k + 1) == '\\') return k + 2;
            if (at(k) == 0xC2 && at(k + 1) == 0x9C) return k + 2;
            ++k;
        }
        return k;
    };
    while (i < line.size()) {
        const unsigned char c = at(i);
        if (c == 0x1B) {
            const unsigned char kind = at(i + 1);
            if (kind == '[') {
                i = skipCsi(i + 2);
            } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
                i = skipString(i + 2);
            } else {
                i += kind == 0 ? 1 : 2;
            }
        } else if (c == 0xC2 && at(i + 1) == 0x9B) {
            i = skipCsi(i + 2);
        } else if (c == 0xC2 && (at(i + 1) == 0x9D || at(i + 1) == 0x90)) {
            i = skipString(i + 2);
        } else if (c == '\t') {
            text += ' ';
            ++i;
        } else if (isControlByte(static_cast<char>(c))) {
            ++i;
        } else {
            text += static_cast<char>(c);
            ++i;
        }
    }
    return text;
}

}  // namespace

std::optional<std::string> unixLogDirectory(const std::optional<std::string>& xdgStateHome,
                                            const std::optional<std::string>& home) {
    if (isAbsoluteUnixPath(xdgStateHome)) return withoutTrailingSlashes(*xdgStateHome) + "/" + logFolder;
    if (!isAbsoluteUnixPath(home)) return std::nullopt;
    const std::string base = withoutTrailingSlashes(*home);
    return (base == "/" ? "" : base) + "/.local/state/" + logFolder;
}

std::optional<std::string> windowsLogDirectory(const std::optional<std::string>& localAppData) {
    if (!localAppData || localAppData->empty()) return std::nullopt;
    std::string base = *localAppData;
    while (base.size() > 1 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    return base + "\\" + logFolder;
}

std::string logFileName(const std::tm& time, unsigned long processId, int attempt) {
    char name[96];
    std::snprintf(name, sizeof name, "emulator-%04d%02d%02d-%02d%02d%02d-%lu", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec, processId);
    std::string result = name;
    if (attempt > 1) result += "-" + std::to_string(attempt);
    return result + ".log";
}

std::string shownPath(const std::string& path, const std::optional<std::string>& home) {
    if (!isAbsoluteUnixPath(home)) return printable(path);
    const std::string base = withoutTrailingSlashes(*home);
    if (base != "/" && path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/')
        return "~" + printable(path.substr(base.size()));
    return printable(path);
}

std::string wholeLinesFrom(std::string text, std::size_t start) {
    if (start > 0) {
        const std::size_t end = text.find('\n');
        text.erase(0, end == std::string::npos ? text.size() : end + 1);
    }
    return text;
}

std::vector<std::string> lastLines(std::string_view text, std::size_t count, std::size_t width) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // What the terminal would show of each line; a line of nothing but
    // terminal commands said nothing.
    std::vector<std::string> shown;
    for (std::string_view line : lines) {
        std::string text = withoutEscapes(line);
        if (text.find_first_not_of(' ') == std::string::npos && line.find_first_not_of(" \t") != std::string_view::npos)
            continue;
        shown.push_back(std::move(text));
    }
    while (!shown.empty() && shown.back().find_first_not_of(' ') == std::string::npos) shown.pop_back();
    const std::size_t first = shown.size() > count ? shown.size() - count : 0;
    std::vector<std::string> result;
    for (std::size_t i = first; i < shown.size(); ++i) result.push_back(cutToWidth(printable(shown[i]), width));
    return result;
}

}  // namespace kalt
