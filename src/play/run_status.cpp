#include "play/run_status.h"

#include "play/emulator/emulator_log.h"

namespace kalt {

namespace {

constexpr std::size_t indentWidth = 2;

// Characters, not bytes: every byte that does not continue a UTF-8 one.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::string howItEnded(const PlayEnd& end) {
    if (end.signal != 0) return "The emulator ended by signal " + std::to_string(end.signal);
    if (end.exitStatus != 0) return "The emulator ended with exit status " + std::to_string(end.exitStatus);
    return "The emulator ended within " + std::to_string(quickEnd.count()) + " seconds";
}

}  // namespace

std::vector<std::string> statusLines(const std::string& head, const std::string& rest) {
    if (characters(head) + 1 + characters(rest) <= statusWidth) return {head + " " + rest};
    return {head, std::string(indentWidth, ' ') + rest};
}

std::vector<std::string> runningLines(const std::string& emulator, const std::string& shownEmulatorPath,
                                      const std::string& shownLog, const std::string& noLogWhy) {
    const std::string head = emulator + ", " + shownEmulatorPath + ": running;";
    if (shownLog.empty()) return statusLines(head, "its output here, no log: " + noLogWhy);
    return statusLines(head, "its output: " + shownLog);
}

std::vector<std::string> relayEndedLines(const std::string& relay, int roomPort, const std::string& reason) {
    const std::string room = std::to_string(roomPort);
    if (reason.empty()) return statusLines("The relay " + relay + " went away", "during the game (room " + room + ")");
    return statusLines("The relay " + relay + " ended room " + room, "during the game: " + reason);
}

bool keepsLog(const PlayEnd& end, std::chrono::steady_clock::duration ran) {
    return end.emulatorStarted && (end.signal != 0 || end.exitStatus != 0 || ran < quickEnd);
}

std::vector<std::string> endLines(const PlayEnd& end, const std::string& logTail, const std::string& shownLog) {
    std::vector<std::string> lines;
    for (const std::string& line : lastLines(logTail, shownLogLines, statusWidth - indentWidth))
        lines.push_back(std::string(indentWidth, ' ') + line);
    const std::vector<std::string> last = lines.empty()
                                              ? std::vector<std::string>{howItEnded(end) + "; it wrote nothing."}
                                              : statusLines(howItEnded(end) + "; its output is kept in", shownLog);
    lines.insert(lines.end(), last.begin(), last.end());
    return lines;
}

}  // namespace kalt
