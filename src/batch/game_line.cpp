#include "batch/game_line.h"

#include "base/failure.h"

#include <algorithm>

namespace kalt {

namespace {

std::string number(long value) { return NumberText(value).text; }

// " -loadgame n", " -deathmatch" and " -nomonsters" of the serial and
// network lines.
void appendCommonTail(std::string& line, const LaunchSettings& s) {
    if (s.saveSlot < 6) line += " -loadgame" + number(s.saveSlot);
    if (s.deathmatch == 1) line += " -deathmatch";
    if (s.noMonsters == 1) line += " -nomonsters";
}

// Builds the line with `dialText` standing for the dial number, so that the
// plain line and the batch file's line come from the same steps.
std::string buildLine(const LaunchSettings& s, const Tables& t, std::string_view dialText) {
    std::string line;
    if (s.singlePlayer == 1) {
        line = "doom.exe -devparm -warp" + number(s.episode) + number(s.map) + " -skill" + number(s.skill);
        if (s.saveSlot < 6) line += " -loadgame" + number(s.saveSlot);
        if (s.noMonsters == 1) line += " -nomonsters";
        return line;
    }
    if (s.network == 0) {
        line = "sersetup.exe -devparm -skill" + number(s.skill) + " -warp" + number(s.episode) + number(s.map);
        line += t.comArgs.at(s.comPort);
        if (s.nullModem == 0) {
            if (s.answerMode == 1) {
                line += " -answer";
            } else if (s.answerMode == 0) {
                line += " -dial ";
                line += dialText;
            }
        }
    } else {
        line = "ipxsetup.exe -devparm -nodes";
        for (char c : number(s.players))
            if (c != ' ') line += c;
        line += " -port" + number(s.ipxPort);
        line += " -skill" + number(s.skill);
        line += " -warp" + number(s.episode) + number(s.map);
    }
    appendCommonTail(line, s);
    return line;
}

}  // namespace

std::string doublePercents(std::string_view text) {
    std::string doubled;
    doubled.reserve(text.size());
    for (char c : text) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    return doubled;
}

std::string buildGameLine(const LaunchSettings& settings, const Tables& tables) {
    return buildLine(settings, tables, settings.dialNumber);
}

std::string batchLine(const LaunchSettings& settings, const Tables& tables) {
    return buildLine(settings, tables, doublePercents(settings.dialNumber));
}

std::uint64_t tailOverDosLimit(const LaunchSettings& settings, const Tables& tables) {
    const std::string line = buildGameLine(settings, tables);
    std::uint64_t tail = line.size() - std::min(line.find(' '), line.size());
    if (dialsNumber(settings)) tail += settings.dialNumberRest.length;
    return tail > dosTailLimit ? tail - dosTailLimit : 0;
}

namespace {
bool isUnsafeInDial(char c) { return c == '<' || c == '>' || c == '|' || c == '&' || c == '^' || isControlByte(c); }
bool isNotBlank(char c) { return c != ' '; }
}  // namespace

bool dialNumberIsSafe(std::string_view number) { return std::none_of(number.begin(), number.end(), isUnsafeInDial); }

bool dialNumberIsSafe(std::string_view number, const TextRest& rest) {
    return dialNumberIsSafe(number) && !rest.holdsAny(isUnsafeInDial);
}

bool hasDialNumber(std::string_view number) { return std::any_of(number.begin(), number.end(), isNotBlank); }

bool hasDialNumber(std::string_view number, const TextRest& rest) {
    return hasDialNumber(number) || rest.holdsAny(isNotBlank);
}

bool dialsNumber(const LaunchSettings& settings) {
    return settings.singlePlayer == 0 && settings.network == 0 && settings.nullModem == 0 &&
           settings.answerMode == 0;
}

}  // namespace kalt
