// The steps of the emulator run that are the same on every system: the
// port check, the wait for a null-modem host, then the emulator.

#include <cstdio>
#include <thread>

#include "launch/play.h"
#include "launch/play_platform.h"

namespace kalt {

namespace {

using std::chrono::milliseconds;

// The null-modem host's emulator takes the probe connection as its peer,
// sees it gone and listens again; the join's emulator connects after that.
constexpr milliseconds relistenPause{500};
constexpr milliseconds retryPause{500};

}  // namespace

void reportPlayFailure(const std::string& message) { std::fprintf(stderr, "kaltstartbord: %s\n", message.c_str()); }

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
            error = printable(host) + ":" + std::to_string(port) + " did not answer within " +
                    std::to_string(seconds) + " seconds; the host starts first (kaltstartbord --play --host)";
            return false;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

PlayEnd playGame(const PlayRequest& request) {
    const GameLink& link = request.link;
    const PlayOptions& options = request.options;
    if (listensOnPort(link, options) && !portIsFree(options.port, usesUdp(link))) {
        reportPlayFailure("port " + std::to_string(options.port) + (usesUdp(link) ? " (UDP)" : " (TCP)") +
                          " is in use here; choose another with --port N");
        return {playFailed, 0};
    }
    if (link.kind == LinkKind::nullModem && !options.hosts()) {
        std::printf("Waiting for %s:%d ... (Ctrl-C gives up)\n", options.join.c_str(), options.port);
        std::fflush(stdout);
        std::string error;
        if (!waitForListener(options.join, options.port, joinWaitSeconds, error)) {
            reportPlayFailure(error);
            return {playFailed, 0};
        }
        std::this_thread::sleep_for(relistenPause);
    }
    return runEmulatorWithSettings(request.emulatorPath, options.emulator,
                                   emulatorConfig(link, options, request.gameDirectory));
}

}  // namespace kalt
