/*
 * Holds a joiner back until its host can take it. waitForHost blocks on the probe that suits the
 * link, and neither checks waitsForHost nor prints the status line, so both are left to its
 * caller.
 */
#include "play/host_wait.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "base/failure.h"
#include "play/net/ipx_probe.h"
#include "play/net/reach.h"
#include "play/play.h"

namespace kalt {

namespace {

using std::chrono::milliseconds;

// The null-modem host's emulator takes the probe connection as its peer,
// sees it gone and listens again; the join's emulator connects after that.
constexpr milliseconds relistenPause{500};

std::string hostAndPort(const std::string& host, int port) { return printable(host) + ":" + std::to_string(port); }

}  // namespace

int joinWaitLimit(const char* environmentValue) {
    if (environmentValue == nullptr) return joinWaitSeconds;
    const std::string_view text(environmentValue);
    int seconds = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be a number in range: "5s" stops before the end and "" fails to parse,
    // so both give joinWaitSeconds. The variable can thus shorten the wait but not lengthen it.
    if (failure != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > joinWaitSeconds)
        return joinWaitSeconds;
    return seconds;
}

bool waitsForHost(const GameLink& link, const PlayOptions& options) {
    return (link.kind == LinkKind::ipx || link.kind == LinkKind::nullModem) && !options.hosts();
}

void showWaitingLine(const PlayOptions& options) {
    std::printf("Waiting for %s ... (Ctrl-C gives up)\n", hostAndPort(options.join, options.port).c_str());
    // Into a pipe or file the newline alone may not push the line out, and it would stay unseen
    // during the wait.
    std::fflush(stdout);
}

bool waitForHost(const GameLink& link, const PlayOptions& options, std::string& error) {
    const int seconds = joinWaitLimit(std::getenv("KALT_JOIN_WAIT"));
    if (link.kind == LinkKind::ipx) return waitForIpxServer(options.join, options.port, seconds, error);
    if (!waitForListener(options.join, options.port, seconds, error)) return false;
    // This pause comes on top of the `seconds` limit, and only after a listener was found.
    std::this_thread::sleep_for(relistenPause);
    return true;
}

}  // namespace kalt
