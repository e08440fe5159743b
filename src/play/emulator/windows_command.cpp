/*
 * Turns a program name into the .exe paths to try, and a list of arguments into one command line.
 * The name is first completed or refused, then placed: one with a path gives a single candidate, a
 * bare one a candidate for each non-empty PATH entry, in order. Nothing here looks at the disk;
 * findProgram takes the first candidate that is a file.
 */
#include "play/emulator/windows_command.h"

#include "base/ascii.h"
#include "settings/play_options.h"

namespace kalt {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// `path` counted from `directory` unless it is absolute already.
std::string fromDirectory(const std::string& directory, std::string_view path) {
    if (isAbsoluteWindowsPath(path) || directory.empty()) return std::string(path);
    if (isSeparator(directory.back())) return directory + std::string(path);
    return directory + "\\" + std::string(path);
}

}  // namespace

std::optional<std::string> windowsProgramFile(std::string_view name) {
    const std::size_t lastPart = name.find_last_of("\\/:");
    const std::string_view last = lastPart == std::string_view::npos ? name : name.substr(lastPart + 1);
    if (last.empty()) return std::nullopt;
    // Only the last part is searched, so a dot in a folder name does not count: "a.b\dosbox"
    // becomes "a.b\dosbox.exe", while "dosbox.com" and a bare ".exe" are refused.
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return std::string(name) + ".exe";
    const std::string extension = asciiLowered(last.substr(dot));
    if (extension == ".exe" && dot > 0) return std::string(name);
    return std::nullopt;
}

std::vector<std::string> windowsProgramCandidates(std::string_view name, const char* pathVariable,
                                                  const std::string& currentDirectory) {
    const std::optional<std::string> file = windowsProgramFile(name);
    if (!file) return {};
    if (name.find_first_of("\\/:") != std::string_view::npos) {
        // A drive-relative name ("D:dosbox") goes to the system as it is.
        if (name.size() >= 2 && name[1] == ':') return {*file};
        return {fromDirectory(currentDirectory, *file)};
    }
    std::vector<std::string> candidates;
    if (pathVariable == nullptr) return candidates;
    std::string_view path = pathVariable;
    for (;;) {
        const std::size_t semicolon = path.find(';');
        std::string entry;
        for (char c : path.substr(0, semicolon))
            if (c != '"') entry += c;
        // The inner call joins entry and file; the outer one anchors a relative entry, so "bin" is
        // searched under the current directory.
        if (!entry.empty()) candidates.push_back(fromDirectory(currentDirectory, fromDirectory(entry, *file)));
        if (semicolon == std::string_view::npos) return candidates;
        path.remove_prefix(semicolon + 1);
    }
}

std::wstring quoteWindowsArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        // A run of backslashes is held back until the next character shows whether it must be
        // doubled: a\"b gives three backslashes before the quote, a\b keeps its one.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as such only before a '"'.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    // Undoubled, the last backslash of "C:\my dir\" would escape the closing quote and draw the
    // next argument into this one.
    quoted.append(2 * backslashes, L'\\');  // before the closing quote
    quoted += L'"';
    return quoted;
}

std::wstring windowsCommandLine(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i == 0) {
            // The program name is parsed without backslash escapes, so it gets plain quotes.
            line += L'"' + arguments[0] + L'"';
            continue;
        }
        line += L' ';
        line += quoteWindowsArgument(arguments[i]);
    }
    return line;
}

}  // namespace kalt
