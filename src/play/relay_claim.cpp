/*
 * Turns a host's key and its remembered relay rooms into lines of text and back, and keeps the
 * room list in order. The list runs newest first with one entry per relay and control port:
 * parseRelayClaims keeps it so by asking claimedRoom before it adds, rememberRoom by erasing
 * before it inserts. No file is touched here; the loaders call newRelayKey when the parsed text
 * gave no key.
 */
#include "play/relay_claim.h"

#include <charconv>
#include <random>

#include "wire/relay_protocol.h"

namespace kalt {

namespace {

// The whole word must be a number from 1 to 65535: "80x" stops before its end and "70000" is out
// of range. Refusing 0 leaves it free to mean "none" in claimedRoom.
std::optional<int> port(std::string_view text) {
    int value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

// A relay's name as the file holds it: letters, digits and . - : only.
bool isRelayName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '-' || c == ':';
        if (!allowed) return false;
    }
    return true;
}

// A space at the front adds no word, so "ROOM  a" with two spaces still gives two words. The words
// are views into `line` and last only as long as its text.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        if (space != 0) words.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return words;
}

}  // namespace

RelayClaims parseRelayClaims(std::string_view text) {
    RelayClaims claims;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::vector<std::string_view> w = split(text.substr(0, end));
        // A last line without a newline has `end` at npos, where end + 1 would wrap to 0 and the
        // loop would never finish.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (w.size() == 2 && w[0] == "KEY" && net::isToken(w[1]) && claims.key.empty()) {
            claims.key = std::string(w[1]);
        } else if (w.size() == 4 && w[0] == "ROOM" && isRelayName(w[1]) && claims.rooms.size() < mostClaimedRooms) {
            const std::optional<int> control = port(w[2]);
            const std::optional<int> room = port(w[3]);
            // Of two lines for the same relay and control port the first stays, which is the
            // latest.
            if (control && room && claimedRoom(claims, std::string(w[1]), *control) == 0)
                claims.rooms.push_back({std::string(w[1]), *control, *room});
        }
    }
    return claims;
}

std::string formatRelayClaims(const RelayClaims& claims) {
    std::string text;
    if (net::isToken(claims.key)) text += "KEY " + claims.key + "\n";
    for (const RelayClaims::Room& room : claims.rooms)
        if (isRelayName(room.relay))
            text += "ROOM " + room.relay + " " + std::to_string(room.controlPort) + " " +
                    std::to_string(room.roomPort) + "\n";
    return text;
}

int claimedRoom(const RelayClaims& claims, const std::string& relay, int controlPort) {
    for (const RelayClaims::Room& room : claims.rooms)
        if (room.relay == relay && room.controlPort == controlPort) return room.roomPort;
    return 0;
}

void rememberRoom(RelayClaims& claims, const std::string& relay, int controlPort, int roomPort) {
    if (!isRelayName(relay)) return;
    // Erasing first moves a known relay to the front without a second entry; a new one on a full
    // list makes 17, and the resize drops the oldest.
    std::erase_if(claims.rooms,
                  [&](const RelayClaims::Room& r) { return r.relay == relay && r.controlPort == controlPort; });
    claims.rooms.insert(claims.rooms.begin(), {relay, controlPort, roomPort});
    if (claims.rooms.size() > mostClaimedRooms) claims.rooms.resize(mostClaimedRooms);
}

std::string newRelayKey() {
    try {
        std::random_device source;
        static constexpr char hex[] = "0123456789abcdef";
        std::string key;
        for (int word = 0; word < 4; ++word) {
            // Each word gives eight digits, highest first: 0x1A2B3C4D becomes "1a2b3c4d", and four
            // words make 32.
            const auto bits = static_cast<std::uint32_t>(source());
            for (int nibble = 7; nibble >= 0; --nibble) key += hex[(bits >> (4 * nibble)) & 0xF];
        }
        return key;
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace kalt
