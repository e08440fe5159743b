#include "base/message_lines.h"

#include <algorithm>

#include "base/failure.h"
#include "base/system.h"

namespace kalt {

namespace {

// The narrowest terminal lines are fitted to; narrower ones fold them.
constexpr std::size_t narrowestWidth = 20;

// The byte offset in `text` after its first `characters` characters.
std::size_t offsetOf(std::string_view text, std::size_t characters) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters == 0) break;
        --characters;
    }
    return i;
}

}  // namespace

std::size_t shownWidth(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> wrappedLines(std::string_view line, std::size_t width) {
    const std::size_t own = std::min(line.find_first_not_of(' '), line.size());
    const std::size_t indent = std::min(own, width / 2) + continuationIndent;
    std::vector<std::string> lines;
    std::string lead;  // before the rest: nothing on the first line
    std::string_view rest = line;
    while (shownWidth(lead) + shownWidth(rest) > width) {
        const std::size_t room = width - shownWidth(lead);
        // The last blank within the room that ends a word of this line (not
        // one of the leading blanks); without one, the end of the first
        // word, however long.
        const std::size_t start = lead.empty() ? own : 0;
        const std::size_t within = offsetOf(rest, room);
        std::size_t cut = within < rest.size() && rest[within] == ' ' ? within : rest.rfind(' ', within);
        if (cut == std::string_view::npos || cut <= start) cut = rest.find(' ', std::max(start, within));
        if (cut == std::string_view::npos) break;
        const std::size_t next = rest.find_first_not_of(' ', cut);
        while (cut > start && rest[cut - 1] == ' ') --cut;
        lines.push_back(lead + std::string(rest.substr(0, cut)));
        if (next == std::string_view::npos) return lines;
        rest.remove_prefix(next);
        lead.assign(indent, ' ');
    }
    lines.push_back(lead + std::string(rest));
    return lines;
}

std::string wrappedText(std::string_view text, std::size_t width) {
    std::string result;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        for (const std::string& line : wrappedLines(text.substr(0, end), width)) {
            if (!result.empty() && result.back() != '\n') result += '\n';
            result += line;
        }
        if (end == std::string_view::npos) break;
        result += '\n';
        text.remove_prefix(end + 1);
    }
    return result;
}

std::size_t messageColumns(std::FILE* stream) {
    const int columns = terminalColumns(stream);
    if (columns <= 0) return messageWidth;
    return std::clamp(static_cast<std::size_t>(columns), narrowestWidth, messageWidth);
}

void writeWrapped(std::FILE* stream, std::string_view text) {
    // Into a file or a pipe every line goes whole, for whoever reads it.
    if (terminalColumns(stream) <= 0) {
        writeMessage(stream, text);
        return;
    }
    writeMessage(stream, wrappedText(text, messageColumns(stream)));
}

}  // namespace kalt
