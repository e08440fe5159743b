#include "play/game_side.h"

#include <thread>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "play/game_side_thread.h"
#include "play/net/modem_bridge.h"
#include "wire/socket.h"
#include "play/net/relay_room.h"
#include "play/net/sockets.h"

namespace kalt {

namespace {

// How long the relay may take to take the connection, and to answer.
constexpr int relayWaitMs = 10000;

std::optional<net::RoomRequest> roomFor(const GameLink& link, int players) {
    switch (link.kind) {
    case LinkKind::ipx:
        return net::RoomRequest{net::RoomKind::ipx, players};
    case LinkKind::nullModem:
        return net::RoomRequest{net::RoomKind::nullModem, 2};
    case LinkKind::modemAnswer:
        return net::RoomRequest{net::RoomKind::modem, 2};
    case LinkKind::none:
    case LinkKind::modemDial:
        break;
    }
    return std::nullopt;
}

// A TCP port of this machine that nothing holds now, for the emulator's
// modem behind the bridge; 0 when the system gives none.
int freeTcpPort() {
    int error = 0;
    const net::Fd fd = net::listenTcp("127.0.0.1", 0, 1, error);
    return fd.isOpen() ? net::localPort(fd.get()) : 0;
}

// The game's port, listened on by the bridge of an answering modem.
net::Fd gamePortListener(int port, std::string& error) {
    int err = 0;
    net::Fd listener = net::listenTcp("0.0.0.0", port, 8, err);
    if (!listener.isOpen())
        error = "port " + std::to_string(port) + " (TCP) is in use here; choose another with --port N (" +
                net::errorText(err) + ")";
    return listener;
}

}  // namespace

struct GameSide::State {
    NetworkInUse sockets;  // first in, last out: Winsock for all below
    GameLink link;
    PlayOptions options;  // the game's own
    PlayOptions emulatorOptions;
    NetworkChoices network;
    std::optional<RelayRoom> room;
    FoundRelay relay;  // that gave the room
    std::optional<net::ModemBridge> bridge;
    std::optional<net::StopSignal> stop;  // raised to end the bridge
    std::thread thread;

    ~State() {
        if (thread.joinable()) {
            stop->raise();
            thread.join();
        }
    }
};

bool GameSide::wanted(const GameLink& link, const PlayOptions& options) {
    if (options.viaRelay()) return listensOnPort(link, options);
    return link.kind == LinkKind::modemAnswer;
}

std::optional<GameSide> GameSide::prepare(const GameLink& link, const PlayOptions& options,
                                          const NetworkChoices& network, std::string& error) {
    auto state = std::make_unique<State>();
    if (!state->sockets.started()) {
        error = "cannot use this machine's network";
        return std::nullopt;
    }
    state->link = link;
    state->options = options;
    state->emulatorOptions = options;
    state->network = network;
    const int modemPort = link.kind == LinkKind::modemAnswer ? freeTcpPort() : 0;
    if (link.kind == LinkKind::modemAnswer && modemPort == 0) {
        error = "cannot find a free port on this machine for the emulator's modem";
        return std::nullopt;
    }
    if (options.viaRelay()) {
        const std::optional<net::RoomRequest> request = roomFor(link, network.players);
        if (!request) return GameSide(std::move(state));
        std::vector<std::pair<std::string, int>> relays;
        for (const RelayAddress& relay : options.relays) relays.emplace_back(relay.host, relay.port);
        state->room = openFirstRoom(relays, *request, relayWaitMs, state->relay, error);
        if (!state->room) return std::nullopt;
        const net::RoomOffer& offer = state->room->offer();
        // The emulator and the bridge go to the address that gave the room:
        // another address of the name may be another relay.
        const std::string& relay = state->relay.address;
        if (link.kind == LinkKind::modemAnswer) {
            state->emulatorOptions.port = modemPort;
            state->bridge = net::ModemBridge::throughRelay(relay, offer.port, offer.token, modemPort);
        } else {
            // The host's own emulator joins the room like any player.
            state->emulatorOptions.join = relay;
            state->emulatorOptions.port = offer.port;
        }
    } else if (link.kind == LinkKind::modemAnswer) {
        net::Fd listener = gamePortListener(options.port, error);
        if (!listener.isOpen()) return std::nullopt;
        state->emulatorOptions.port = modemPort;
        state->bridge = net::ModemBridge::direct(std::move(listener), modemPort);
    }
    if (state->bridge) {
        state->stop.emplace();
        if (!state->stop->ready()) {
            error = "cannot set up the modem's bridge: " + net::errorText(net::socketError());
            return std::nullopt;
        }
    }
    return GameSide(std::move(state));
}

GameSide::GameSide(std::unique_ptr<State> state) : state_(std::move(state)) {}
GameSide::GameSide(GameSide&&) noexcept = default;
GameSide& GameSide::operator=(GameSide&&) noexcept = default;
GameSide::~GameSide() = default;

bool GameSide::throughRelay() const { return state_->room.has_value(); }

const PlayOptions& GameSide::emulatorOptions() const { return state_->emulatorOptions; }

std::vector<std::string> GameSide::panelLines() const {
    if (!state_->room) return {};
    const net::RoomOffer& offer = state_->room->offer();
    const FoundRelay& chosen = state_->relay;
    // Friends reach the relay by its name, unless the name stands for
    // several machines: then by the address of the one that holds the room.
    const std::string& named = chosen.severalAddresses ? chosen.address : chosen.host;
    std::vector<std::string> lines =
        relayPanelLines(named, state_->link.kind, state_->link.comPort, state_->network, offer.port, offer.seen);
    if (chosen.severalAddresses)
        lines.insert(lines.begin() + 1, "The relay's name " + printable(chosen.host) +
                                            " has several addresses: friends use this one, " + chosen.address + ".");
    return lines;
}

void GameSide::start() {
    if (!state_->bridge || state_->thread.joinable()) return;
    State* state = state_.get();
    state->thread = threadBesideEmulator([state] { state->bridge->run(state->stop->watchFd()); });
}

}  // namespace kalt
