/*
 * Forms and reads a joiner's question about a room and the relay's one-line answer. The game named
 * in an answer is written and read by the functions of host_game.h, with hostGamePrefix cut off on
 * the way out and put back on the way in, so both messages share one set of rules for a game. The
 * parsers expect lines without their line feed.
 */
#include "wire/room_question.h"

#include <charconv>

namespace kalt::net {
namespace {

constexpr std::string_view questionPrefix = "KALTRELAY 1 ASK ";

// A decimal number from `low` to `high` without sign or leading zeros.
std::optional<int> number(std::string_view text, int low, int high) {
    // At most five digits, so the value always fits an int; "0" alone is the only text that may
    // start with a zero.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    int value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

// "OPEN", "OPEN GAME": the game, or std::nullopt in `game` when none is
// named; false when what follows `word` is neither.
bool withGame(std::string_view line, std::string_view word, std::optional<HostGame>& game) {
    if (line == word) return true;
    // At least one character must follow the space: "OPEN " is refused, and so is "OPENED", which
    // has no space after the word.
    if (!line.starts_with(word) || line.size() <= word.size() + 1 || line[word.size()] != ' ') return false;
    // For "OPEN ipx 3 0" this reads "KALTGAME 1 ipx 3 0". A game that does not parse leaves `game`
    // empty and makes the answer false.
    game = parseHostGame(std::string(hostGamePrefix) + std::string(line.substr(word.size() + 1)));
    return game.has_value();
}

}  // namespace

std::optional<int> parseRoomQuestion(std::string_view line) {
    if (!line.starts_with(questionPrefix)) return std::nullopt;
    return number(line.substr(questionPrefix.size()), 1, 65535);
}

std::string formatRoomQuestion(int roomPort) { return std::string(questionPrefix) + std::to_string(roomPort) + "\n"; }

std::optional<RoomStatus> parseRoomStatus(std::string_view line) {
    if (!line.starts_with("ROOM ")) return std::nullopt;
    line.remove_prefix(5);
    RoomStatus status;
    // A fresh RoomStatus is already notOpen with no game and no places.
    if (line == "NOTOPEN") return status;
    if (withGame(line, "OPEN", status.game)) {
        status.state = RoomState::open;
        return status;
    }
    if (withGame(line, "KEPT", status.game)) {
        status.state = RoomState::kept;
        return status;
    }
    if (!line.starts_with("FULL ")) return std::nullopt;
    line.remove_prefix(5);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::optional<int> players = number(line.substr(0, space), 0, 99);
    // Everything after the first space must be one number, so a third word rejects the line.
    // Players may be 0, places may not.
    const std::optional<int> places = number(line.substr(space + 1), 1, 99);
    if (!players || !places) return std::nullopt;
    status.state = RoomState::full;
    status.players = *players;
    status.places = *places;
    return status;
}

std::string formatRoomStatus(const RoomStatus& status) {
    const auto game = [&status] {
        if (!status.game) return std::string();
        std::string line = formatHostGame(*status.game);
        // Drops formatHostGame's line feed, as the callers below add their own after the game.
        line.pop_back();
        return " " + line.substr(hostGamePrefix.size());
    };
    switch (status.state) {
    case RoomState::open:
        return "ROOM OPEN" + game() + "\n";
    case RoomState::kept:
        return "ROOM KEPT" + game() + "\n";
    case RoomState::full:
        return "ROOM FULL " + std::to_string(status.players) + " " + std::to_string(status.places) + "\n";
    case RoomState::notOpen:
        break;
    }
    return "ROOM NOTOPEN\n";
}

}  // namespace kalt::net
