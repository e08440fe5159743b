#pragma once
// What a joiner learns of its host at RETURN, before anything is written
// or started: which game the host runs (from the relay, for a room of a
// relay; else from the host's launcher, play/net/host_game_query.h), and
// whether the joiner's pick matches it. A pick that does not is refused on
// the setup screen with one line naming the host's game and what to
// change. A host that cannot be asked, or says nothing, is no refusal:
// the joiner goes on as without asking.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "batch/game_link.h"
#include "play/net/host_game_query.h"
#include "play/net/relay_room.h"
#include "play/panel.h"
#include "settings/play_options.h"
#include "wire/host_game.h"

namespace kalt {

// How long each question may take: the relay's first, then the host's;
// about two seconds in all.
inline constexpr int relayAskMs = 800;
inline constexpr std::chrono::milliseconds hostAskWait{1200};

// The refusal of a joiner of `kind` (ipx, nullModem or modemDial) who
// picked `picked` (a network game's (1) and (8)) when the host at
// `hostAndPort` runs `host`; std::nullopt when they match. One line of at
// most 80 columns:
//   "The host runs a Network Game for 3 players, Port # 0: set (1) to 3"
//   "The host is a null-modem host: pick (3) Null-Modem Game"
//   "The host is a modem host: pick (2) Modem Game and dial 192.0.2.2:19213"
std::optional<std::string> hostGameRefusal(LinkKind kind, const NetworkChoices& picked, const net::HostGame& host,
                                           const std::string& hostAndPort);

// Where a joiner's questions go: the relay's control port and a host's
// launcher. The system's network unless a test hands in others.
struct HostAsking {
    std::function<RoomAnswer(const std::string& host, int controlPort, int roomPort, int timeoutMs)> relay =
        askRelayRoom;
    std::function<HostGameHeard(const std::string& host, int port, std::chrono::milliseconds wait)> host =
        [](const std::string& host, int port, std::chrono::milliseconds wait) { return askHostGame(host, port, wait); };
};

// The host a joiner of `link` joins (with --join, or the number a dialling
// modem dials), or std::nullopt for a side that joins no one.
std::optional<std::pair<std::string, int>> joinedHost(const GameLink& link, const PlayOptions& options,
                                                      const std::string& dialNumber);

// The check at RETURN of a joiner (joinedHost): asks the relay's control
// port of the host it joins about the room on its port, and when nothing
// there is a relay, the host's launcher; the refusal (hostGameRefusal)
// when the pick does not match the game learnt, std::nullopt otherwise.
std::optional<std::string> checkHostGame(const GameLink& link, const NetworkChoices& picked,
                                         const PlayOptions& options, const std::string& dialNumber,
                                         const HostAsking& asking = {});

}  // namespace kalt
