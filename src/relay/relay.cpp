/*
 * Opens the control port's listeners, builds the workers and runs them until they end. The
 * constructor does all the setup, so an address that can't be bound throws before any worker runs.
 * run() then blocks, with the first worker on the calling thread and the others on threads of
 * their own, and passes on the first failure.
 */
#include "relay/relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "relay/relay_error.h"

namespace kalt::relay {

int workerThreads(int asked) {
    if (asked > 0) return asked;
    const unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when it can't tell, which becomes 1; 128 processors give
    // 64. A number asked for isn't capped.
    return static_cast<int>(std::clamp(processors, 1u, 64u));
}

Relay::Relay(const RelayOptions& options, std::function<void(const std::string&)> log)
    : options_(options), log_(std::move(log)), directory_(options_.keepSeconds), shared_(options_, &directory_) {
    std::vector<std::string> wanted = options_.binds;
    const bool everywhere = wanted.empty();
    if (everywhere) wanted = {"0.0.0.0", "::"};
    std::string failures;
    for (const std::string& address : wanted) {
        int error = 0;
        net::Fd fd = net::openBoundSocket(address, options_.controlPort, SOCK_STREAM, 1024, error);
        if (!fd.isOpen()) {
            // A system without IPv6 still serves IPv4 when no address was named.
            if (everywhere && address == "::" && (error == EAFNOSUPPORT || error == EADDRNOTAVAIL)) continue;
            throw RelayError("cannot listen on " + address + " port " + std::to_string(options_.controlPort) + ": " +
                             std::strerror(error));
        }
        listeners_.push_back(std::move(fd));
        // Added only after a successful bind, so a skipped "::" doesn't show up in
        // addressesText().
        addresses_.push_back(address);
    }
    if (listeners_.empty()) throw RelayError("no address to listen on");
    const int threads = workerThreads(options_.threads);
    for (int i = 0; i < threads; ++i)
        workers_.push_back(std::make_unique<Worker>(options_, shared_, metrics_, directory_, addresses_, log_));
    // A second pass, because the lookup reads workers_ by index and every worker has to exist
    // first.
    for (int i = 0; i < threads; ++i)
        workers_[static_cast<std::size_t>(i)]->joinPeers(
            i, [this](int index) -> Worker& { return *workers_[static_cast<std::size_t>(index)]; });
    std::vector<int> fds;
    for (const net::Fd& fd : listeners_) fds.push_back(fd.get());
    // Only the first worker watches the listeners; leastLoaded() picks who gets a connection. The
    // descriptors remain owned by listeners_.
    workers_.front()->acceptOn(fds, [this]() -> Worker& { return leastLoaded(); });
}

Relay::~Relay() = default;

std::string Relay::addressesText() const {
    std::string text;
    for (const std::string& address : addresses_) text += (text.empty() ? "" : ", ") + address;
    return text;
}

Worker& Relay::leastLoaded() {
    // Ties go round, so that a burst of hosts spreads over the workers.
    const std::size_t count = workers_.size();
    std::size_t best = nextChoice_ % count;
    for (std::size_t k = 1; k < count; ++k) {
        const std::size_t i = (nextChoice_ + k) % count;
        // Strictly less, so a tie stays with the earliest from the starting point: three equal
        // loads and nextChoice_ 1 pick worker 1, and the next search starts at 2.
        if (workers_[i]->load() < workers_[best]->load()) best = i;
    }
    nextChoice_ = best + 1;
    return *workers_[best];
}

void Relay::run(int stopFd) {
    // A worker that fails writes here, and the others end too.
    int abort[2];
    if (pipe(abort) != 0) throw RelayError(std::string("cannot make a pipe: ") + std::strerror(errno));
    const net::Fd abortRead(abort[0]);
    const net::Fd abortWrite(abort[1]);
    std::mutex failureMutex;
    std::optional<std::string> failure;
    auto serve = [&](Worker& worker) {
        try {
            worker.run(stopFd, abortRead.get());
        } catch (const RelayError& error) {
            {
                const std::lock_guard lock(failureMutex);
                // Keeps the first failure only; later ones are often its consequence.
                if (!failure) failure = error.what();
            }
            const char byte = 1;
            if (write(abortWrite.get(), &byte, 1) < 0) {
                // The others are told already.
            }
        }
    };
    std::vector<std::thread> threads;
    try {
        // Starts at 1, as worker 0 runs below on this thread.
        for (std::size_t i = 1; i < workers_.size(); ++i) threads.emplace_back(serve, std::ref(*workers_[i]));
    } catch (const std::system_error& error) {
        const char byte = 1;
        if (write(abortWrite.get(), &byte, 1) < 0) {
        }
        // Threads already started use this function's locals, and destroying a joinable
        // std::thread would end the process, so they are told to stop and joined before the throw.
        for (std::thread& thread : threads) thread.join();
        throw RelayError(std::string("cannot start a worker thread: ") + error.what());
    }
    serve(*workers_.front());
    for (std::thread& thread : threads) thread.join();
    // Read without the mutex, since every other thread has been joined.
    if (failure) throw RelayError(*failure);
}

}  // namespace kalt::relay
