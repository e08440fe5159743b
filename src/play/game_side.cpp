#include "play/game_side.h"

#include <thread>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "play/game_side_thread.h"
#include "play/net/host_game_query.h"
#include "play/net/modem_bridge.h"
#include "wire/socket.h"
#include "play/net/relay_room.h"

namespace kalt {

namespace {

// How long the relay may take to take the connection (on each of its
// addresses), and to answer.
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

// What a direct host runs, as it answers a joiner that asks.
std::optional<net::HostGame> gameOf(const GameLink& link, const NetworkChoices& network) {
    switch (link.kind) {
    case LinkKind::ipx:
        return net::HostGame{net::RoomKind::ipx, network.players, network.ipxPort};
    case LinkKind::nullModem:
        return net::HostGame{net::RoomKind::nullModem, 2, 0};
    case LinkKind::modemAnswer:
        return net::HostGame{net::RoomKind::modem, 2, 0};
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
    net::NetworkInUse sockets;  // first in, last out: Winsock for all below
    GameLink link;
    PlayOptions options;  // the game's own
    PlayOptions emulatorOptions;
    std::optional<RelayRoom> room;
    FoundRelay relay;  // that gave the room
    std::optional<net::ModemBridge> bridge;
    std::optional<HostGameAnswerer> answerer;  // a direct host's answer to which game it runs
    std::optional<net::StopSignal> stop;  // raised to end the bridge and the answerer
    std::thread thread;
    std::thread answerThread;

    ~State() {
        if (thread.joinable() || answerThread.joinable()) stop->raise();
        if (thread.joinable()) thread.join();
        if (answerThread.joinable()) answerThread.join();
    }
};

bool GameSide::wanted(const GameLink& link, const PlayOptions& options) { return listensOnPort(link, options); }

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
    if (!options.viaRelay()) {
        // Without the answer a joiner cannot ask, and the game runs all the same.
        int ignored = 0;
        if (const std::optional<net::HostGame> game = gameOf(link, network))
            state->answerer = HostGameAnswerer::open(*game, options.port, ignored);
    }
    if (state->bridge || state->answerer) {
        state->stop.emplace();
        if (!state->stop->ready()) {
            if (state->bridge) {
                error = "cannot set up the modem's bridge: " + net::errorText(net::socketError());
                return std::nullopt;
            }
            state->answerer.reset();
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

std::optional<RelayReach> GameSide::relayReach() const {
    if (!state_->room) return std::nullopt;
    const net::RoomOffer& offer = state_->room->offer();
    const FoundRelay& chosen = state_->relay;
    // Friends reach the relay by its name, unless the name stands for
    // several machines: then by the address of the one that holds the room.
    if (chosen.severalAddresses) return RelayReach{chosen.address, offer.port, offer.seen, chosen.host};
    return RelayReach{chosen.host, offer.port, offer.seen, {}};
}

void GameSide::start() {
    State* state = state_.get();
    if (state->bridge && !state->thread.joinable())
        state->thread = threadBesideEmulator([state] { state->bridge->run(state->stop->watchFd()); });
    if (state->answerer && !state->answerThread.joinable())
        state->answerThread = threadBesideEmulator([state] { state->answerer->run(state->stop->watchFd()); });
}

}  // namespace kalt
