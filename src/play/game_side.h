#pragma once
// What a side of a linked game runs beside its emulator:
// - a host through a relay (--relay): the relay's room, asked for at the
//   start and held for the game's length; the host's own emulator joins the
//   room like any player (an IPX client of the room, a null-modem client,
//   or, for a modem game, a modem behind the answering bridge);
// - an answering modem without a relay: the bridge on the game's port in
//   front of the emulator's modem, so that a caller who says nothing (the
//   dialler's wait for its answerer) never rings it;
// - every host without a relay: the answer to a joiner that asks which
//   game it runs, on the game's port with the transport the emulator does
//   not use (play/net/host_game_query.h).
// game_side.cpp on both systems; the bridge's thread per system
// (game_side_thread.h).

#include <memory>
#include <optional>
#include <string>

#include "batch/game_link.h"
#include "play/panel.h"
#include "settings/play_options.h"

namespace kalt {

class GameSide {
public:
    // Whether this side of `link` runs anything beside its emulator.
    static bool wanted(const GameLink& link, const PlayOptions& options);

    // Asks the relay for the game's room (a network game's for `network`'s
    // number of players), or opens the bridge's port. std::nullopt with
    // `error` set (one line) when it cannot.
    static std::optional<GameSide> prepare(const GameLink& link, const PlayOptions& options,
                                           const NetworkChoices& network, std::string& error);

    GameSide(GameSide&&) noexcept;
    GameSide& operator=(GameSide&&) noexcept;
    ~GameSide();

    // Whether the game goes through a relay's room.
    bool throughRelay() const;

    // The options the emulator's settings are made from: through a relay
    // a join of the room (IPX and null-modem) or the bridge's private port
    // (modem); the game's own options otherwise.
    const PlayOptions& emulatorOptions() const;

    // Where the friends of a host through a relay reach its game: the
    // relay's room (for its panel, panelLines). std::nullopt without a room.
    std::optional<RelayReach> relayReach() const;

    // Starts what runs beside the emulator (the bridge, the answer; through
    // a relay the watch of its room, which says on the status line when the
    // relay ends the room or goes away during the game); returns at once.
    void start();

private:
    struct State;
    explicit GameSide(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kalt
