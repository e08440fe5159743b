#pragma once
// A joiner's question about a room, asked on the relay's control port
// before the joiner's game starts, and the relay's one answer line (after
// which the relay closes):
//
//   joiner -> relay   KALTRELAY 1 ASK ROOMPORT
//   relay -> joiner   ROOM OPEN [GAME]        open, with a place
//                     ROOM FULL PLAYERS PLACES
//                     ROOM NOTOPEN            neither open nor kept
//                     ROOM KEPT [GAME]        kept for its host's next game
//
// GAME is what the host told of its game, as host_game.h writes it without
// its "KALTGAME 1 " ("ipx 3 0", "nullmodem", "modem"); missing when the
// host's launcher did not tell. A relay that knows no question answers
// "ERR bad request".

#include <optional>
#include <string>
#include <string_view>

#include "wire/host_game.h"

namespace kalt::net {

enum class RoomState { open, full, notOpen, kept };

struct RoomStatus {
    RoomState state = RoomState::notOpen;
    std::optional<HostGame> game;  // open, kept
    int players = 0;  // full
    int places = 0;  // full
    bool operator==(const RoomStatus&) const = default;
};

// The question's room port; std::nullopt when `line` is no question.
std::optional<int> parseRoomQuestion(std::string_view line);
std::string formatRoomQuestion(int roomPort);

std::optional<RoomStatus> parseRoomStatus(std::string_view line);
std::string formatRoomStatus(const RoomStatus& status);

}  // namespace kalt::net
