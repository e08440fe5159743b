#include "play/game_side.h"

#include <cstdio>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/message_lines.h"
#include "base/system.h"
#include "play/game_side_thread.h"
#include "play/net/host_game_query.h"
#include "play/net/modem_bridge.h"
#include "wire/socket.h"
#include "play/net/relay_room.h"
#include "play/join_wait.h"
#include "play/relay_claim.h"
#include "play/run_status.h"

namespace kalt {

namespace {

// How long the relay may take to take the connection (on each of its
// addresses), and to answer.
constexpr int relayWaitMs = 10000;

// RelayRoom::open at `address`, with the line that says the host waits
// for the answer of the relay `shownAs` counting down meanwhile: on a
// terminal rewritten in place (WaitLine) and taken away at the end,
// elsewhere written once.
std::optional<RelayRoom> askForRoom(const std::string& address, int port, const net::RoomRequest& request,
                                    const std::string& shownAs, std::string& error) {
    WaitLine line(address, port, standardOutputIsTerminal(), messageColumns(stdout));
    const auto write = [](const std::string& bytes) {
        if (bytes.empty()) return;
        std::fputs(bytes.c_str(), stdout);
        std::fflush(stdout);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(relayWaitMs);
    std::future<std::optional<RelayRoom>> asked = std::async(
        std::launch::async, [&] { return RelayRoom::open(address, port, request, relayWaitMs, error, shownAs); });
    bool shown = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int seconds = static_cast<int>(std::max<long long>((left.count() + 999) / 1000, 0));
        // Elsewhere than on a terminal the line is written once.
        if (!shown || standardOutputIsTerminal())
            write(line.showLine("Asking the relay " + shownAs + " for a room ... " + std::to_string(seconds) +
                                    " s left (Ctrl-C gives up)",
                                seconds, 0));
        shown = true;
        if (asked.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) {
            write(line.erase());
            return asked.get();
        }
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
    std::optional<net::StopSignal> watchStop;  // raised to end the relay's watch
    std::thread watch;

    ~State() {
        if (thread.joinable() || answerThread.joinable()) stop->raise();
        if (thread.joinable()) thread.join();
        if (answerThread.joinable()) answerThread.join();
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
                 relayEndedLines(printable(relay.host), room->offer().port, printable(room->closeReason())))
                lines += line + "\n";
            writeMessage(stdout, lines);
            std::fflush(stdout);
            return;
        }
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
        // The host's game for joiners who ask, and its claim on the room of
        // its last game through each relay (by the relay's name).
        RelayClaims claims = loadRelayClaims();
        const auto openAt = [&](const RoomAttempt& at, std::string& why) {
            net::RoomRequest told = *request;
            if (!claims.key.empty()) {
                told.key = claims.key;
                told.gamePort = link.kind == LinkKind::ipx ? network.ipxPort : 0;
                told.want = claimedRoom(claims, at.host, at.port);
            }
            return askForRoom(at.address, at.port, told, at.shownAs, why);
        };
        state->room = openFirstRoom(relays, openAt, state->relay, error);
        if (!state->room) return std::nullopt;
        const net::RoomOffer& offer = state->room->offer();
        if (offer.keepSeconds > 0) {
            rememberRoom(claims, state->relay.host, state->relay.port, offer.port);
            saveRelayClaims(claims);
        }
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
    if (state->room) {
        state->watchStop.emplace();
        if (!state->watchStop->ready()) state->watchStop.reset();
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
    if (chosen.severalAddresses)
        return RelayReach{chosen.address, offer.port, offer.seen, chosen.host, offer.keepSeconds};
    return RelayReach{chosen.host, offer.port, offer.seen, {}, offer.keepSeconds};
}

void GameSide::start() {
    State* state = state_.get();
    if (state->room && state->watchStop && !state->watch.joinable())
        state->watch = threadBesideEmulator([state] { state->watchRelay(); });
    if (state->bridge && !state->thread.joinable())
        state->thread = threadBesideEmulator([state] { state->bridge->run(state->stop->watchFd()); });
    if (state->answerer && !state->answerThread.joinable())
        state->answerThread = threadBesideEmulator([state] { state->answerer->run(state->stop->watchFd()); });
}

}  // namespace kalt
