/*
 * Words an emulator run for the terminal as plain strings; nothing here prints or keeps state.
 * Most lines are built as a head and a rest, and statusLines decides whether the two share a line
 * or are split and wrapped. After a run, keepsLog tells whether its log matters, while endedText,
 * with the time from ranText, makes the sentence that endLines expects as its first argument and
 * sets below the log's last lines.
 */
#include "play/run_status.h"

#include "base/message_lines.h"
#include "play/emulator/emulator_log.h"

namespace kalt {

namespace {

constexpr std::size_t indentWidth = 2;

void addWrapped(const std::string& line, std::vector<std::string>& lines) {
    for (std::string& part : wrappedLines(line, statusWidth)) lines.push_back(std::move(part));
}

}  // namespace

std::vector<std::string> statusLines(const std::string& head, const std::string& rest) {
    // The 1 is the joining space: a head of 40 columns and a rest of 38 make 79 and stay together,
    // while a rest of 39 goes below.
    if (shownWidth(head) + 1 + shownWidth(rest) <= statusWidth) return {head + " " + rest};
    std::vector<std::string> lines;
    addWrapped(head, lines);
    // The indent is added before wrapping, so it counts towards the width.
    addWrapped(std::string(indentWidth, ' ') + rest, lines);
    return lines;
}

std::vector<std::string> runningLines(const std::string& emulator, const std::string& shownEmulatorPath,
                                      const std::string& shownLog, const std::string& noLogWhy) {
    const std::string head = emulator + ", " + shownEmulatorPath + ": running;";
    if (shownLog.empty()) return statusLines(head, "its output here, no log: " + noLogWhy);
    return statusLines(head, "its output: " + shownLog);
}

std::string ranText(std::chrono::seconds ran) {
    // A negative span counts as 0. 3605 s becomes "1 h 0 min 5 s": once there are hours, the
    // minutes are shown even at 0.
    const long long total = ran.count() < 0 ? 0 : ran.count();
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    std::string text = std::to_string(total % 60) + " s";
    if (hours > 0 || minutes > 0) text = std::to_string(minutes) + " min " + text;
    if (hours > 0) text = std::to_string(hours) + " h " + text;
    return text;
}

std::string endedText(const std::string& emulator, const PlayEnd& end, std::chrono::seconds ran) {
    // A signal takes precedence; the exit status is then left out.
    const std::string how =
        end.signal != 0 ? "signal " + std::to_string(end.signal) : "status " + std::to_string(end.exitStatus);
    return emulator + " ended after " + ranText(ran) + " (" + how + ")";
}

std::vector<std::string> relayEndedLines(const std::string& relay, int roomPort, const std::string& reason) {
    const std::string room = std::to_string(roomPort);
    if (reason.empty()) return statusLines("The relay " + relay + " went away", "during the game (room " + room + ")");
    return statusLines("The relay " + relay + " ended room " + room, "during the game: " + reason);
}

bool keepsLog(const PlayEnd& end, std::chrono::steady_clock::duration ran) {
    // Compared at the clock's own resolution: a run of 4.9 s with status 0 keeps its log, one of
    // exactly 5 s does not.
    return end.emulatorStarted && (end.signal != 0 || end.exitStatus != 0 || ran < quickEnd);
}

std::vector<std::string> endLines(const std::string& ended, const std::string& logTail, const std::string& shownLog) {
    std::vector<std::string> lines;
    // Cut to 77 columns, so that the indent of 2 brings a line to 79 at most.
    for (const std::string& line : lastLines(logTail, shownLogLines, statusWidth - indentWidth))
        lines.push_back(std::string(indentWidth, ' ') + line);
    const std::vector<std::string> last = lines.empty() ? std::vector<std::string>{ended + "; it wrote nothing."}
                                                        : statusLines(ended + "; its output is kept in", shownLog);
    lines.insert(lines.end(), last.begin(), last.end());
    return lines;
}

}  // namespace kalt
