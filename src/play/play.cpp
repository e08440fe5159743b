// The run of --play, the same on every system: the port check and the
// host's panel, the wait of a joiner for its host, then the emulator with
// its status line, its output into a log of its own.

#include "play/play.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/failure.h"
#include "base/message_lines.h"
#include "play/emulator/emulator_config.h"
#include "play/game_side.h"
#include "play/join_wait.h"
#include "play/net/local_addresses.h"
#include "play/panel.h"
#include "play/router/router_port.h"
#include "play/run_status.h"
#include "wire/socket.h"

namespace kalt {

namespace {

// How much of the log's end is read for its last lines.
constexpr std::size_t logTailBytes = 16384;

// Lines of this program's own, wrapped to the terminal.
void printLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    writeWrapped(stdout, text);
    std::fflush(stdout);
}

// The panel of the host of `request`, whose friends reach it at `reach`,
// on standard output.
void showPanel(const PlayRequest& request, std::variant<DirectReach, RelayReach> reach) {
    printLines(panelLines({request.link.kind, request.link.comPort, request.network, std::move(reach)}));
}

}  // namespace

PlayEnd playGame(const PlayRequest& request) {
    const GameLink& link = request.link;
    const PlayOptions& options = request.options;
    // The router's mapping, when asked for, and what runs beside the
    // emulator (a relay's room, a modem's bridge) last until this function
    // returns, whichever way.
    std::optional<RouterPortMapping> router;
    std::optional<GameSide> side;
    std::string error;
    if (options.viaRelay() && GameSide::wanted(link, options)) {
        // Through a relay nothing listens here: the room is the relay's.
        side = GameSide::prepare(link, options, request.network, error);
        if (!side) return playFailure(error);
        if (std::optional<RelayReach> room = side->relayReach()) showPanel(request, std::move(*room));
    } else if (listensOnPort(link, options)) {
        if (!net::portIsFree(options.port, usesUdp(link))) {
            return playFailure("port " + std::to_string(options.port) + (usesUdp(link) ? " (UDP)" : " (TCP)") +
                               " is in use here; choose another with --port N");
        }
        // The other protocol of the port carries the answer of which game runs here.
        if (options.upnp) router.emplace(options.port, usesUdp(link), true);
        showPanel(request, DirectReach{localAddresses(), options.port, router ? router->outcome() : RouterOutcome{}});
        if (router && router->stopSignal() != 0) return {playFailed, router->stopSignal()};
        if (GameSide::wanted(link, options)) {
            side = GameSide::prepare(link, options, request.network, error);
            if (!side) return playFailure(error);
        }
    }
    if (waitsForHost(link, options) && !waitForHost(link, options, error, request.dialNumber))
        return playFailure(error);
    const PlayOptions& emulated = side ? side->emulatorOptions() : options;
    if (side) side->start();
    const EmulatorIdentity identity = identifyEmulator(request.emulatorPath, options.emulator);
    const EmulatorDialect& dialect = identity.spokenTo();
    EmulatorLog log;
    const std::string emulator = emulatorDisplayName(identity);
    printLines(runningLines(emulator, printable(request.emulatorPath), log.made() ? log.shown() : "", log.why()));
    const auto started = std::chrono::steady_clock::now();
    const PlayEnd end = runEmulatorWithSettings(
        request.emulatorPath, options.emulator, dialect, request.batchLine + "\r\n",
        [&](const std::string& scriptDirectory) {
            return emulatorConfig(link, emulated, request.gameDirectory, scriptDirectory, dialect);
        },
        &log);
    if (!end.emulatorStarted) return end;
    const auto ran = std::chrono::steady_clock::now() - started;
    const std::string ended = endedText(emulator, end, std::chrono::duration_cast<std::chrono::seconds>(ran));
    if (log.made() && keepsLog(end, ran)) {
        const std::string tail = log.tail(logTailBytes);
        printLines(endLines(ended, tail, log.shown()));
        if (lastLines(tail, 1, statusWidth).empty()) log.remove();
    } else {
        // A log that is removed is not named.
        if (log.made()) log.remove();
        printLines({ended});
    }
    return end;
}

}  // namespace kalt
