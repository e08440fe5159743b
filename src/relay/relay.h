#pragma once
// The relay: its control port, where hosts ask for rooms, and the rooms
// themselves, spread over worker threads (worker.h), each around its own
// wait. The first worker accepts on the control port and hands every new
// connection to the worker that carries least; a room lives on the worker
// of its host's connection. What the workers share (room ports, the counts
// per source and in all) is SharedState; what they know of the rooms (the
// games, who is in them, the ports kept for their hosts) the RoomDirectory.
// Every worker bumps the one set of figures (Metrics), which the metrics
// server reads from its own thread.
//
// A room lives while its host's control connection is open. When that
// closes, the room closes as soon as it has no players, and at the latest
// graceSeconds later; a room without payload for idleSeconds closes too.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wire/socket.h"
#include "relay/metrics.h"
#include "relay/relay_options.h"
#include "relay/room_directory.h"
#include "relay/shared_state.h"
#include "relay/worker.h"

namespace kalt::relay {

class Relay {
public:
    // Opens the control port on every address; throws RelayError when it
    // cannot be opened on any.
    Relay(const RelayOptions& options, std::function<void(const std::string&)> log);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Serves until `stopFd` turns readable, then closes every room and
    // connection; throws RelayError when a worker fails (the others stop).
    void run(int stopFd);

    // "0.0.0.0, ::", the addresses the relay listens on.
    std::string addressesText() const;
    int threads() const { return static_cast<int>(workers_.size()); }

    // Its figures, of all its workers; any thread may read them.
    const Metrics& metrics() const { return metrics_; }

private:
    Worker& leastLoaded();

    RelayOptions options_;
    std::function<void(const std::string&)> log_;
    RoomDirectory directory_;  // every worker's: the rooms' games and the kept ports
    SharedState shared_;
    Metrics metrics_;  // one for every worker (relaxed atomics, no lock); outlives them
    std::vector<std::string> addresses_;  // what rooms bind to
    std::vector<net::Fd> listeners_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::size_t nextChoice_ = 0;  // where the search for the least loaded starts (accepting thread only)
};

// The worker threads for `asked` (0: one per processor, at most 64).
int workerThreads(int asked);

}  // namespace kalt::relay
