#include "play/game_side.h"

#include <algorithm>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include "base/failure.h"
#include "play/game_side_thread.h"
#include "play/net/modem_bridge.h"
#include "wire/socket.h"
#include "play/net/relay_room.h"
#include "play/net/resolver.h"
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

// A relay that gave a room: as it was named, the address that gave it,
// and whether its name has other addresses too (other machines, maybe).
struct ChosenRelay {
    RelayAddress relay;
    std::string address;
    bool severalAddresses = false;
};

// Asks each of `relays` in turn, each of its IPv4 addresses in turn (the
// emulator speaks IPv4 to the room), for a room of `request`: the first
// room given, and which relay and address gave it. std::nullopt with
// `error` set when none did: the one relay's own line, or of several
// relays every one's.
std::optional<RelayRoom> firstRoom(const std::vector<RelayAddress>& relays, const net::RoomRequest& request,
                                   ChosenRelay& chosen, std::string& error) {
    std::vector<std::string> whys;
    for (const RelayAddress& relay : relays) {
        const std::string named = printable(relay.host) + ":" + std::to_string(relay.port);
        const HostAddresses addresses(systemResolver(), relay.host, relay.port, false);
        if (addresses.lookup() != Lookup::found) {
            whys.push_back(addresses.lookup() == Lookup::tryLater
                               ? "cannot look up the relay " + named + ": " + addresses.why()
                               : "cannot reach the relay " + named + " (" + addresses.why() + ")");
            continue;
        }
        std::vector<std::string> numeric;
        for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
            sockaddr_storage address{};
            std::memcpy(&address, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof address));
            const std::string text = net::addressText(address);
            if (!text.empty() && std::find(numeric.begin(), numeric.end(), text) == numeric.end())
                numeric.push_back(text);
        }
        for (const std::string& address : numeric) {
            const std::string shown =
                numeric.size() > 1 || address != relay.host
                    ? printable(relay.host) + " (" + address + ":" + std::to_string(relay.port) + ")"
                    : named;
            std::string why;
            std::optional<RelayRoom> room = RelayRoom::open(address, relay.port, request, relayWaitMs, why, shown);
            if (room) {
                chosen = {relay, address, numeric.size() > 1};
                return room;
            }
            whys.push_back(why);
        }
    }
    if (whys.size() == 1) {
        error = whys.front();
    } else {
        error = "no relay gave a room for this game: ";
        for (std::size_t i = 0; i < whys.size(); ++i) error += (i > 0 ? "; " : "") + whys[i];
    }
    return std::nullopt;
}

}  // namespace

struct GameSide::State {
    NetworkInUse sockets;  // first in, last out: Winsock for all below
    GameLink link;
    PlayOptions options;  // the game's own
    PlayOptions emulatorOptions;
    NetworkChoices network;
    std::optional<RelayRoom> room;
    ChosenRelay relay;  // of the room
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
        state->room = firstRoom(options.relays, *request, state->relay, error);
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
    const ChosenRelay& chosen = state_->relay;
    // Friends reach the relay by its name, unless the name stands for
    // several machines: then by the address of the one that holds the room.
    const std::string& named = chosen.severalAddresses ? chosen.address : chosen.relay.host;
    std::vector<std::string> lines =
        relayPanelLines(named, state_->link.kind, state_->link.comPort, state_->network, offer.port, offer.seen);
    if (chosen.severalAddresses)
        lines.insert(lines.begin() + 1, "The relay's name " + printable(chosen.relay.host) +
                                            " has several addresses: friends use this one, " + chosen.address + ".");
    return lines;
}

void GameSide::start() {
    if (!state_->bridge || state_->thread.joinable()) return;
    State* state = state_.get();
    state->thread = threadBesideEmulator([state] { state->bridge->run(state->stop->watchFd()); });
}

}  // namespace kalt
