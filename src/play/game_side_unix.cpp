#include "play/game_side.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/failure.h"
#include "play/net/modem_bridge.h"
#include "play/net/relay_client.h"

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
    net::Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    if (!fd.isOpen()) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The game's port, listened on by the bridge of an answering modem.
net::Fd gamePortListener(int port, std::string& error) {
    int err = 0;
    net::Fd listener = net::openBoundSocket("0.0.0.0", port, SOCK_STREAM, 8, err);
    if (!listener.isOpen())
        error = "port " + std::to_string(port) + " (TCP) is in use here; choose another with --port N (" +
                std::strerror(err) + ")";
    return listener;
}

}  // namespace

struct GameSide::State {
    GameLink link;
    PlayOptions options;  // the game's own
    PlayOptions emulatorOptions;
    int players = 2;
    std::optional<RelayRoom> room;
    std::optional<net::ModemBridge> bridge;
    int stop[2] = {-1, -1};  // the bridge's stop pipe: written to end it
    std::thread thread;

    ~State() {
        if (thread.joinable()) {
            const char byte = 0;
            while (write(stop[1], &byte, 1) < 0 && errno == EINTR) {
            }
            thread.join();
        }
        for (int fd : stop)
            if (fd >= 0) close(fd);
    }
};

bool GameSide::wanted(const GameLink& link, const PlayOptions& options) {
    if (options.viaRelay()) return listensOnPort(link, options);
    return link.kind == LinkKind::modemAnswer;
}

std::optional<GameSide> GameSide::prepare(const GameLink& link, const PlayOptions& options, int players,
                                          std::string& error) {
    auto state = std::make_unique<State>();
    state->link = link;
    state->options = options;
    state->emulatorOptions = options;
    state->players = players;
    const int modemPort = link.kind == LinkKind::modemAnswer ? freeTcpPort() : 0;
    if (link.kind == LinkKind::modemAnswer && modemPort == 0) {
        error = "cannot find a free port on this machine for the emulator's modem";
        return std::nullopt;
    }
    if (options.viaRelay()) {
        const std::optional<net::RoomRequest> request = roomFor(link, players);
        if (!request) return GameSide(std::move(state));
        state->room = RelayRoom::open(options.relay.host, options.relay.port, *request, relayWaitMs, error);
        if (!state->room) return std::nullopt;
        const net::RoomOffer& offer = state->room->offer();
        if (link.kind == LinkKind::modemAnswer) {
            state->emulatorOptions.port = modemPort;
            state->bridge = net::ModemBridge::throughRelay(options.relay.host, offer.port, offer.token, modemPort);
        } else {
            // The host's own emulator joins the room like any player.
            state->emulatorOptions.join = options.relay.host;
            state->emulatorOptions.port = offer.port;
        }
    } else if (link.kind == LinkKind::modemAnswer) {
        net::Fd listener = gamePortListener(options.port, error);
        if (!listener.isOpen()) return std::nullopt;
        state->emulatorOptions.port = modemPort;
        state->bridge = net::ModemBridge::direct(std::move(listener), modemPort);
    }
    if (state->bridge && pipe(state->stop) != 0) {
        error = std::string("cannot set up the modem's bridge: ") + std::strerror(errno);
        return std::nullopt;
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
    return relayPanelLines(state_->options.relay.host, state_->link.kind, state_->link.comPort, state_->players,
                           offer.port, offer.seen);
}

void GameSide::start() {
    if (!state_->bridge || state_->thread.joinable()) return;
    // The bridge's thread takes no signal: they stay with the thread that
    // waits for the emulator, which passes them on or ends by them.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    State* state = state_.get();
    state->thread = std::thread([state] { state->bridge->run(state->stop[0]); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace kalt
