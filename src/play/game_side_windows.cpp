#include "play/game_side.h"

namespace kalt {

// The Windows build hosts directly: no relay's room, and an answering
// modem's emulator listens on the game's port itself.
struct GameSide::State {
    PlayOptions options;
};

bool GameSide::wanted(const GameLink& link, const PlayOptions& options) {
    return options.viaRelay() && listensOnPort(link, options);
}

std::optional<GameSide> GameSide::prepare(const GameLink&, const PlayOptions&, int, std::string& error) {
    error = "the Windows build cannot play through a relay yet; host without --relay (and without relay = in the "
            "settings file), or host on Linux";
    return std::nullopt;
}

GameSide::GameSide(std::unique_ptr<State> state) : state_(std::move(state)) {}
GameSide::GameSide(GameSide&&) noexcept = default;
GameSide& GameSide::operator=(GameSide&&) noexcept = default;
GameSide::~GameSide() = default;

bool GameSide::throughRelay() const { return false; }

const PlayOptions& GameSide::emulatorOptions() const { return state_->options; }

std::vector<std::string> GameSide::panelLines() const { return {}; }

void GameSide::start() {}

}  // namespace kalt
