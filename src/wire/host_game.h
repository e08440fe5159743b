#pragma once
// What a host runs, as a joiner's launcher learns it before anything
// starts: one text line, from the host's launcher itself or from the relay
// that holds the host's room.
//
//   KALTGAME 1 ipx PLAYERS PORT     a network game for PLAYERS (2 to 4),
//                                   PORT the game's (8) Port # (0 to 9)
//   KALTGAME 1 nullmodem            a null-modem game
//   KALTGAME 1 modem                a modem game (the host answers)

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "wire/relay_protocol.h"

namespace kalt::net {

struct HostGame {
    RoomKind kind = RoomKind::ipx;
    int players = 2;  // ipx only: 2 to 4; the serial links have two
    int ipxPort = 0;  // ipx only: (8) Port #, 0 to 9
    bool operator==(const HostGame&) const = default;
};

inline constexpr std::string_view hostGamePrefix = "KALTGAME 1 ";

// The line with its line feed.
std::string formatHostGame(const HostGame& game);
// The line without its line end; std::nullopt unless it is exactly one of
// the forms above.
std::optional<HostGame> parseHostGame(std::string_view line);
// A whole message as formatHostGame makes it, its line feed included (a
// datagram, or what a connection brought before it ended).
std::optional<HostGame> parseHostGameMessage(std::string_view message);
// The longest message formatHostGame makes.
inline constexpr std::size_t longestHostGameMessage = 32;

}  // namespace kalt::net
