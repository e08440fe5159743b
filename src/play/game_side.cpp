#include "play/game_side.h"

#include <cstdio>
#include <future>
#include <thread>

#include "base/failure.h"
#include "base/system.h"
#include "play/game_side_thread.h"
#include "play/net/modem_bridge.h"
#include "wire/socket.h"
#include "play/net/relay_room.h"
#include "play/net/sockets.h"
#include "play/relay_claim.h"
#include "play/run_status.h"

namespace kalt {

namespace {

// How long the relay may take to take the connection and answer.
constexpr int relayWaitMs = 10000;

// The line that says the host waits for the relay's answer, with the
// seconds left: on a terminal rewritten in place and taken away at the
// end, elsewhere written once.
class AskingLine {
public:
    explicit AskingLine(std::string relay) : relay_(std::move(relay)), terminal_(standardOutputIsTerminal()) {}
    ~AskingLine() {
        if (shown_.empty() || !terminal_) return;
        std::fputs(("\r" + std::string(shown_.size(), ' ') + "\r").c_str(), stdout);
        std::fflush(stdout);
    }
    AskingLine(const AskingLine&) = delete;
    AskingLine& operator=(const AskingLine&) = delete;

    void show(int secondsLeft) {
        const std::string text =
            "Asking the relay " + relay_ + " for a room ... " + std::to_string(secondsLeft) + " s left (Ctrl-C gives up)";
        if (text == shown_ || (!terminal_ && !shown_.empty())) return;
        const std::size_t over = shown_.size() > text.size() ? shown_.size() - text.size() : 0;
        writeMessage(stdout, terminal_ ? "\r" + text + std::string(over, ' ') + std::string(over, '\b') : text + "\n");
        std::fflush(stdout);
        shown_ = text;
    }

private:
    std::string relay_;
    bool terminal_;
    std::string shown_;
};

// RelayRoom::open, with the asking line counting down meanwhile.
std::optional<RelayRoom> askForRoom(const std::string& host, int port, const net::RoomRequest& request,
                                    std::string& error) {
    AskingLine line(printable(host) + ":" + std::to_string(port));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(relayWaitMs);
    std::future<std::optional<RelayRoom>> asked =
        std::async(std::launch::async, [&] { return RelayRoom::open(host, port, request, relayWaitMs, error); });
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        line.show(static_cast<int>(std::max<long long>((left.count() + 999) / 1000, 0)));
        if (asked.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) return asked.get();
    }
}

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
    std::optional<net::ModemBridge> bridge;
    std::optional<net::StopSignal> stop;  // raised to end the bridge
    std::thread thread;
    std::optional<net::StopSignal> watchStop;  // raised to end the relay's watch
    std::thread watch;

    ~State() {
        if (thread.joinable()) {
            stop->raise();
            thread.join();
        }
        if (watch.joinable()) {
            watchStop->raise();
            watch.join();
        }
    }

    // Until the watch is stopped: when the relay ends the room, or goes
    // away, the status line says so.
    void watchRelay() {
        for (;;) {
            net::Watched watched[2] = {{room->controlSocket(), net::waitRead, 0}, {watchStop->watchFd(), net::waitRead, 0}};
            const int ready = net::waitReady(watched, 2, -1);
            if (ready < 0 && net::interrupted(net::socketError())) continue;
            if (ready <= 0 || watched[1].revents != 0) return;
            if (!room->closedByRelay()) continue;
            std::string lines;
            for (const std::string& line :
                 relayEndedLines(printable(options.relay.host), room->offer().port, printable(room->closeReason())))
                lines += line + "\n";
            writeMessage(stdout, lines);
            std::fflush(stdout);
            return;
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
        // The host's game for joiners who ask, and its claim on the room of
        // its last game through this relay.
        RelayClaims claims = loadRelayClaims();
        net::RoomRequest told = *request;
        told.key = claims.key;
        told.gamePort = link.kind == LinkKind::ipx ? network.ipxPort : 0;
        told.want = claimedRoom(claims, options.relay.host, options.relay.port);
        state->room = askForRoom(options.relay.host, options.relay.port, told.key.empty() ? *request : told, error);
        if (!state->room) return std::nullopt;
        const net::RoomOffer& offer = state->room->offer();
        if (offer.keepSeconds > 0) {
            rememberRoom(claims, options.relay.host, options.relay.port, offer.port);
            saveRelayClaims(claims);
        }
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
    if (state->room) {
        state->watchStop.emplace();
        if (!state->watchStop->ready()) state->watchStop.reset();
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
    return relayPanelLines(state_->options.relay.host, state_->link.kind, state_->link.comPort, state_->network,
                           offer.port, offer.seen, offer.keepSeconds);
}

void GameSide::start() {
    State* state = state_.get();
    if (state->room && state->watchStop && !state->watch.joinable())
        state->watch = threadBesideEmulator([state] { state->watchRelay(); });
    if (!state->bridge || state->thread.joinable()) return;
    state->thread = threadBesideEmulator([state] { state->bridge->run(state->stop->watchFd()); });
}

}  // namespace kalt
