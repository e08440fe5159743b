/*
 * Forms and reads the lines of the relay's control connection, and cuts such lines out of bytes
 * that arrive in pieces. LineBuffer hands out a line without its end, which is the shape the
 * parsers expect: a line feed left on makes each of them answer std::nullopt. Requests and offers
 * are split by words() and checked word by word, while refusals, closings and answers are
 * recognised by their prefix. The formatting functions put the line feed back on.
 */
#include "wire/relay_protocol.h"

#include <charconv>
#include <vector>

namespace kalt::net {
namespace {

// The line split at single spaces; empty when a word is empty (two spaces,
// a space at either end) or the line holds anything but printable ASCII.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    if (line.empty()) return result;
    for (char c : line)
        if (c < 0x20 || c > 0x7e) return {};
    std::size_t start = 0;
    while (true) {
        const std::size_t space = line.find(' ', start);
        // When no space is left, npos as the length takes the rest of the line. "A  B" gives "A"
        // and then an empty word at the second space, which rejects the whole line.
        const std::string_view word = line.substr(start, space == std::string_view::npos ? space : space - start);
        if (word.empty()) return {};
        result.push_back(word);
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return result;
}

// A decimal number from `low` to `high` without sign or leading zeros.
std::optional<int> number(std::string_view text, int low, int high) {
    // Five digits hold the largest bounds used here, 65535 and 86400, and cannot overflow an int.
    // A lone "0" passes, "07" does not.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    int value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "12x" is caught by comparing
    // `end` with the end of the text. It would take a minus sign, but a negative value falls below
    // `low`.
    if (failure != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string_view roomKindName(RoomKind kind) {
    switch (kind) {
    case RoomKind::ipx: return "ipx";
    case RoomKind::nullModem: return "nullmodem";
    case RoomKind::modem: return "modem";
    }
    // Reached only by a value that is none of the enumerators.
    return "ipx";
}

std::optional<RoomRequest> parseRoomRequest(std::string_view line) {
    const std::vector<std::string_view> w = words(line);
    if (w.size() < 4 || w[0] != "KALTRELAY" || w[1] != "1" || w[2] != "ROOM") return std::nullopt;
    RoomRequest request;
    // `next` is the index of the first word not yet read. For "KALTRELAY 1 ROOM ipx 3 GAMEPORT 0
    // KEY HEX32 WANT 2000" it goes 4, 5, 7, 9, and each step checks the word count before it
    // indexes.
    std::size_t next = 4;
    if (w[3] == "ipx") {
        const std::optional<int> players = w.size() > 4 ? number(w[4], 2, 4) : std::nullopt;
        if (!players) return std::nullopt;
        request = RoomRequest{RoomKind::ipx, *players};
        next = 5;
    } else if (w[3] == "nullmodem") {
        request = RoomRequest{RoomKind::nullModem, 2};
    } else if (w[3] == "modem") {
        request = RoomRequest{RoomKind::modem, 2};
    } else {
        return std::nullopt;
    }
    // Nothing after the kind and players is the first form; `key` stays empty, which is how the
    // two forms are told apart later.
    if (w.size() == next) return request;
    // The second form: the game's port (ipx), the key, the wanted port.
    if (request.kind == RoomKind::ipx) {
        const std::optional<int> gamePort =
            w.size() > next + 1 && w[next] == "GAMEPORT" ? number(w[next + 1], 0, 9) : std::nullopt;
        if (!gamePort) return std::nullopt;
        request.gamePort = *gamePort;
        next += 2;
    }
    if (w.size() < next + 2 || w[next] != "KEY" || !isToken(w[next + 1])) return std::nullopt;
    request.key = std::string(w[next + 1]);
    next += 2;
    if (w.size() == next) return request;
    // The count must match exactly, so words after the port reject the request. WANT 0 is refused
    // too, since 0 in `want` means that no port was named.
    const std::optional<int> want =
        w.size() == next + 2 && w[next] == "WANT" ? number(w[next + 1], 1, 65535) : std::nullopt;
    if (!want) return std::nullopt;
    request.want = *want;
    return request;
}

std::string formatRoomRequest(const RoomRequest& request) {
    std::string line = "KALTRELAY 1 ROOM " + std::string(roomKindName(request.kind));
    if (request.kind == RoomKind::ipx) line += " " + std::to_string(request.players);
    // Without a key the first form is written, and `gamePort` and `want` are left out even when
    // they are set, because the parser takes them only together with a key.
    if (!request.key.empty()) {
        if (request.kind == RoomKind::ipx) line += " GAMEPORT " + std::to_string(request.gamePort);
        line += " KEY " + request.key;
        if (request.want > 0) line += " WANT " + std::to_string(request.want);
    }
    return line + "\n";
}

std::optional<RelayReply> parseRelayReply(std::string_view line) {
    if (line.starts_with("ERR ")) {
        const std::string_view reason = line.substr(4);
        // words() serves only as a check here: the reason must be printable words with single
        // spaces between them, and it is then kept as one text.
        if (words(reason).empty()) return std::nullopt;
        return RelayReply{std::nullopt, std::string(reason)};
    }
    const std::vector<std::string_view> w = words(line);
    // Seven words are the plain offer, nine the one with KEEP SECONDS. The count is checked first,
    // so the fixed indexes below are valid.
    if ((w.size() != 7 && w.size() != 9) || w[0] != "OK" || w[1] != "PORT" || w[3] != "SEEN" || w[5] != "TOKEN")
        return std::nullopt;
    const std::optional<int> port = number(w[2], 1, 65535);
    if (!port || !isAddressText(w[4]) || !isToken(w[6])) return std::nullopt;
    // Stays 0 for the short offer; a KEEP of 0 is refused, so 0 can only mean that none was sent.
    int keep = 0;
    if (w.size() == 9) {
        const std::optional<int> seconds = w[7] == "KEEP" ? number(w[8], 1, 86400) : std::nullopt;
        if (!seconds) return std::nullopt;
        keep = *seconds;
    }
    return RelayReply{RoomOffer{*port, std::string(w[4]), std::string(w[6]), keep}, {}};
}

std::string formatOffer(const RoomOffer& offer) {
    std::string line = "OK PORT " + std::to_string(offer.port) + " SEEN " + offer.seen + " TOKEN " + offer.token;
    if (offer.keepSeconds > 0) line += " KEEP " + std::to_string(offer.keepSeconds);
    return line + "\n";
}

std::optional<std::string> parseClosedLine(std::string_view line) {
    if (!line.starts_with("CLOSED ")) return std::nullopt;
    const std::string_view reason = line.substr(7);
    if (words(reason).empty()) return std::nullopt;
    return std::string(reason);
}

std::string formatClosedLine(std::string_view reason) {
    if (reason.size() > maxLineBytes - 8 || words(reason).empty()) reason = "the room ends";
    return "CLOSED " + std::string(reason) + "\n";
}

std::string formatError(std::string_view reason) {
    // Here "ERR " and the line feed take 5 bytes, which leaves 195 for the reason.
    if (reason.size() > maxLineBytes - 5 || words(reason).empty()) reason = "refused";
    return "ERR " + std::string(reason) + "\n";
}

std::optional<std::string> parseAnswerLine(std::string_view line) {
    if (!line.starts_with(answerPrefix)) return std::nullopt;
    const std::string_view token = line.substr(answerPrefix.size());
    if (!isToken(token)) return std::nullopt;
    return std::string(token);
}

std::string formatAnswerLine(std::string_view token) { return std::string(answerPrefix) + std::string(token) + "\n"; }

bool isToken(std::string_view text) {
    if (text.size() != tokenHexDigits) return false;
    for (char c : text)
        if (!isHexDigit(c)) return false;
    return true;
}

bool isAddressText(std::string_view text) {
    if (text.empty() || text.size() > 45) return false;
    for (char c : text) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
                             c == ':';
        if (!allowed) return false;
    }
    return true;
}

void LineBuffer::add(std::string_view bytes) {
    // After an overflow the place where the next line starts is lost, so further bytes are dropped
    // until clear().
    if (overflow_) return;
    pending_.append(bytes);
}

// Gives one line per call, so a caller repeats it until it gets `none`: one add may have brought
// several lines.
LineBuffer::Take LineBuffer::take(std::string& line) {
    if (overflow_) return Take::tooLong;
    const std::size_t end = pending_.find('\n');
    // `end + 1` counts the line feed: with maxLineBytes at 200, a line feed at index 199 is still
    // taken and one at index 200 is not.
    if (end == std::string::npos || end + 1 > maxLineBytes) {
        // 200 bytes without a line feed are already too many, since the line feed would be the
        // 201st. Fewer may still become a line, so they stay for the next add.
        if (pending_.size() >= maxLineBytes || end != std::string::npos) {
            overflow_ = true;
            pending_.clear();
            return Take::tooLong;
        }
        return Take::none;
    }
    line.assign(pending_, 0, end);
    // Only one carriage return is taken off, and it has counted towards the length limit.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pending_.erase(0, end + 1);
    return Take::line;
}

}  // namespace kalt::net
