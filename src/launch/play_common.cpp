// The steps of the emulator run that are the same on every system: the
// port check and the host's panel, the wait of a joiner for its host, then
// the emulator. The name service is the one of POSIX, which Winsock has too.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "launch/host_panel.h"
#include "launch/host_wait.h"
#include "launch/play.h"
#include "launch/play_platform.h"
#include "launch/router_port.h"

namespace kalt {

using std::chrono::milliseconds;

PlayEnd playFailure(const std::string& message) {
    writeMessage(stderr, "kaltstartbord: " + message + "\n");
    return {playFailed, 0};
}

Reach tryToReach(const std::string& host, int port, PlayClock::time_point deadline, std::string& error) {
    const NetworkInUse network;
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the emulator speaks IPv4
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved == EAI_AGAIN) return Reach::notYet;
    if (resolved != 0) {
        error = "cannot find the host '" + printable(host) + "': " + gai_strerror(resolved);
        return Reach::failed;
    }
    Reach reach = Reach::notYet;
    for (const addrinfo* a = found; a != nullptr && reach == Reach::notYet; a = a->ai_next) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - PlayClock::now());
        if (connects(*a, std::max(milliseconds(1), std::min(connectWait, left)))) reach = Reach::accepted;
    }
    freeaddrinfo(found);
    return reach;
}

bool waitForListener(const std::string& host, int port, int seconds, std::string& error) {
    const PlayClock::time_point deadline = PlayClock::now() + std::chrono::seconds(seconds);
    for (;;) {
        switch (tryToReach(host, port, deadline, error)) {
        case Reach::accepted:
            return true;
        case Reach::failed:
            return false;
        case Reach::notYet:
            break;
        }
        if (PlayClock::now() + retryPause >= deadline) {
            error = printable(host) + ":" + std::to_string(port) + " did not answer within " + std::to_string(seconds) +
                    " seconds; the host starts first (kaltstartbord --play --host)";
            return false;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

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
        showHostPanel(link.kind, options.port, router ? router->outcome() : RouterOutcome{});
    if (router && router->stopSignal() != 0) return {playFailed, router->stopSignal()};
    if (waitsForHost(link, options)) {
        showWaitingLine(options);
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
