/*
 * Turns a HostGame into its one text line and back. formatHostGame ends the line with a line feed,
 * parseHostGameMessage takes exactly one off again and leaves the rest to parseHostGame, which
 * accepts only the three fixed forms.
 */
#include "wire/host_game.h"

namespace kalt::net {

std::string formatHostGame(const HostGame& game) {
    std::string line = std::string(hostGamePrefix) + std::string(roomKindName(game.kind));
    if (game.kind == RoomKind::ipx) line += " " + std::to_string(game.players) + " " + std::to_string(game.ipxPort);
    return line + "\n";
}

std::optional<HostGame> parseHostGame(std::string_view line) {
    if (!line.starts_with(hostGamePrefix)) return std::nullopt;
    const std::string_view rest = line.substr(hostGamePrefix.size());
    if (rest == "nullmodem") return HostGame{RoomKind::nullModem, 2, 0};
    if (rest == "modem") return HostGame{RoomKind::modem, 2, 0};
    // "ipx P N": one digit each, single spaces.
    if (rest.size() != 7 || !rest.starts_with("ipx ") || rest[5] != ' ') return std::nullopt;
    // The length check above makes indexes 4 and 6 valid: "ipx 3 0" gives players 3 and port 0.
    const char players = rest[4];
    const char port = rest[6];
    if (players < '2' || players > '4' || port < '0' || port > '9') return std::nullopt;
    return HostGame{RoomKind::ipx, players - '0', port - '0'};
}

std::optional<HostGame> parseHostGameMessage(std::string_view message) {
    // The limit counts the line feed, so at most 31 characters reach parseHostGame.
    if (message.size() > longestHostGameMessage || !message.ends_with('\n')) return std::nullopt;
    return parseHostGame(message.substr(0, message.size() - 1));
}

}  // namespace kalt::net
