// The run of --play, the same on every system: the port check and the
// host's panel, the wait of a joiner for its host, then the emulator.

#include "play/play.h"

#include <optional>

#include "play/emulator/emulator_config.h"
#include "play/host_panel.h"
#include "play/host_wait.h"
#include "play/net/sockets.h"
#include "play/router/router_port.h"

namespace kalt {

PlayEnd playGame(const PlayRequest& request) {
    const GameLink& link = request.link;
    const PlayOptions& options = request.options;
    if (listensOnPort(link, options) && !portIsFree(options.port, usesUdp(link))) {
        return playFailure("port " + std::to_string(options.port) + (usesUdp(link) ? " (UDP)" : " (TCP)") +
                           " is in use here; choose another with --port N");
    }
    // The router's mapping, when asked for, lasts until this function
    // returns, whichever way.
    std::optional<RouterPortMapping> router;
    if (listensOnPort(link, options) && options.upnp) router.emplace(options.port, usesUdp(link));
    if (listensOnPort(link, options))
        showHostPanel(link.kind, options.port, request.network, router ? router->outcome() : RouterOutcome{});
    if (router && router->stopSignal() != 0) return {playFailed, router->stopSignal()};
    if (waitsForHost(link, options)) {
        std::string error;
        if (!waitForHost(link, options, error)) return playFailure(error);
    }
    const EmulatorDialect& dialect = identifyEmulator(request.emulatorPath, options.emulator);
    return runEmulatorWithSettings(request.emulatorPath, options.emulator, dialect, request.batchLine + "\r\n",
                                   [&](const std::string& scriptDirectory) {
                                       return emulatorConfig(link, options, request.gameDirectory, scriptDirectory,
                                                             dialect);
                                   });
}

}  // namespace kalt
