// kaltstartbord-relay: see relay.h and man/kaltstartbord-relay.8.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/metrics.h"
#include "relay/metrics_server.h"
#include "relay/relay.h"
#include "relay/relay_error.h"
#include "relay/relay_options.h"

namespace {

// The write end of the self-pipe SIGTERM and SIGINT are recorded on: the
// one piece of state a handler may touch.
int stopPipeWrite = -1;

// Runs as the handler of SIGTERM and SIGINT, so it keeps to write(), which is async-signal-safe.
// The byte makes the read end of the pipe readable, and that is what Relay::run() waits for.
void recordStop(int) {
    // write() may change errno while the interrupted code is about to read its own, so the value
    // is put back before returning.
    const int savedErrno = errno;
    const char byte = 1;
    if (write(stopPipeWrite, &byte, 1) < 0) {
        // Full: the relay is told already.
    }
    errno = savedErrno;
}

// One whole line in one write, so lines never mix.
void writeLine(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    // A write may take only part of the text, and the loop then goes on from `done`. An
    // interrupted write is tried again; on any other failure the rest of the line is dropped.
    while (done < text.size()) {
        const long wrote = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

// stdout is buffered, so a full disk may show only at the flush; both calls are checked, and a
// failure ends the process with status 1.
void writeOut(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const kalt::relay::RelayCommand command = kalt::relay::parseRelayCommandLine(arguments);
    switch (command.action) {
    case kalt::relay::RelayCommand::Action::help: writeOut(kalt::relay::relayHelpText()); return 0;
    case kalt::relay::RelayCommand::Action::version: writeOut(kalt::relay::relayVersionText()); return 0;
    case kalt::relay::RelayCommand::Action::refuse: writeLine(command.error); return 2;
    case kalt::relay::RelayCommand::Action::run: break;
    }

    // Each room holds a socket or a few, each host a control connection: as
    // many descriptors as the system lets us (under systemd, the unit's
    // LimitNOFILE).
    rlimit files{};
    // Raising the soft limit up to the hard one needs no privilege. If it fails, the relay goes on
    // with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    int stopPipe[2];
    if (pipe(stopPipe) != 0) {
        writeLine(std::string("kaltstartbord-relay: cannot make a pipe: ") + std::strerror(errno));
        return 1;
    }
    // Non-blocking, so that a signal handler cannot hang on a full pipe.
    for (int fd : stopPipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Set before the handlers are installed: a signal arriving in between would write to
    // descriptor -1 and be lost.
    stopPipeWrite = stopPipe[1];
    struct sigaction action {};
    action.sa_handler = recordStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a connection its peer has closed then fails with EPIPE instead of ending the
    // process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    try {
        const kalt::relay::RelayOptions& o = command.options;
        kalt::relay::Relay relay(o, writeLine);
        writeLine("kaltstartbord-relay: control port " + std::to_string(o.controlPort) + " on " +
                  relay.addressesText() + ", rooms on ports " + std::to_string(o.roomFirst) + "-" +
                  std::to_string(o.roomLast) + ", " + std::to_string(relay.threads()) + " worker thread" +
                  (relay.threads() == 1 ? "" : "s"));
        // Declared after `relay` and so destroyed before it, as the callback below holds a
        // reference to the relay.
        std::optional<kalt::relay::MetricsServer> metrics;
        if (o.metricsPort != 0) {
            metrics.emplace(o.metricsAddress, o.metricsPort,
                            [&relay] { return kalt::relay::formatMetrics(relay.metrics().snapshot()); });
            // The address is numeric by now, so a colon means IPv6, which a URL wants in brackets.
            const bool v6 = o.metricsAddress.find(':') != std::string::npos;
            const std::string host = v6 ? "[" + o.metricsAddress + "]" : o.metricsAddress;
            writeLine("kaltstartbord-relay: metrics on http://" + host + ":" + std::to_string(o.metricsPort) +
                      "/metrics");
        }
        // Blocks until the pipe turns readable. A signal that came before this call has left its
        // byte there and still ends the run.
        relay.run(stopPipe[0]);
    } catch (const kalt::relay::RelayError& failure) {
        writeLine(std::string("kaltstartbord-relay: ") + failure.what());
        return 1;
    }
    writeLine("kaltstartbord-relay: ended");
    return 0;
}
