#include "play/net/modem_bridge.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "wire/relay_protocol.h"

namespace kalt::net {
namespace {

// The most bytes held for one side: the other is not read while this many
// wait to be taken.
constexpr std::size_t bufferBound = 64 * 1024;
// The most callers accepted that have not spoken yet (direct way): one
// more drops the one that has waited longest.
constexpr std::size_t silentCallers = 8;

// Bytes on their way to one side.
struct Outgoing {
    std::string bytes;
    std::size_t at = 0;
    std::size_t waiting() const { return bytes.size() - at; }
};

// Writes what `fd` takes now; false when it failed.
bool flushTo(int fd, Outgoing& out) {
    while (out.waiting() > 0) {
        const long wrote = sendBytes(fd, out.bytes.data() + out.at, out.waiting());
        if (wrote < 0) {
            const int error = socketError();
            return wouldBlock(error) || interrupted(error);
        }
        out.at += static_cast<std::size_t>(wrote);
    }
    out.bytes.clear();
    out.at = 0;
    return true;
}

// What a look-up of a name found, shared between the thread that looks it
// up and the one that waits for it; the last of the two frees it.
struct LookedUp {
    std::mutex mutex;
    int failure = 0;
    addrinfo* found = nullptr;
    StopSignal done;  // raised by the looking thread when it has the answer
    LookedUp() = default;
    LookedUp(const LookedUp&) = delete;
    LookedUp& operator=(const LookedUp&) = delete;
    ~LookedUp() {
        if (found != nullptr) freeaddrinfo(found);
    }
};

// Looks `host` up with `resolve` on a thread of its own and waits for its
// answer or for `stopFd`, whichever comes first: a name service that does
// not answer never holds up the stop. Null (and `error`, unless stopped)
// when it found nothing.
std::shared_ptr<LookedUp> lookUp(const Resolver& resolve, const std::string& host, int port, int stopFd,
                                 std::string& error) {
    auto result = std::make_shared<LookedUp>();
    if (!result->done.ready()) {
        error = "cannot look " + host + " up: " + errorText(socketError());
        return nullptr;
    }
    try {
        std::thread([result, resolve, host, service = std::to_string(port)] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const int failure = resolve(host.c_str(), service.c_str(), &hints, &found);
            {
                const std::lock_guard<std::mutex> lock(result->mutex);
                result->failure = failure != 0 ? failure : found == nullptr ? EAI_NONAME : 0;
                result->found = failure == 0 ? found : nullptr;
            }
            result->done.raise();
        }).detach();
    } catch (const std::system_error& failure) {
        error = "cannot look " + host + " up: " + failure.what();
        return nullptr;
    }
    Watched p[2] = {{stopFd, waitRead, 0}, {result->done.watchFd(), waitRead, 0}};
    while (waitReady(p, 2, -1) < 0) {
        if (interrupted(socketError())) continue;
        error = "cannot wait for the name service: " + errorText(socketError());
        return nullptr;
    }
    if (p[0].revents != 0) return nullptr;  // stopped: the thread ends on its own, and frees the answer
    const std::lock_guard<std::mutex> lock(result->mutex);
    if (result->failure != 0) {
        error = "cannot find " + host + ": " + nameErrorText(result->failure);
        return nullptr;
    }
    return result;
}

}  // namespace

ModemBridge ModemBridge::throughRelay(std::string host, int port, std::string token, int emulatorPort, Timing timing,
                                      Resolver resolve) {
    ModemBridge bridge;
    bridge.resolve_ = std::move(resolve);
    bridge.relay_ = true;
    bridge.host_ = std::move(host);
    bridge.port_ = port;
    bridge.token_ = std::move(token);
    bridge.emulatorPort_ = emulatorPort;
    bridge.timing_ = timing;
    return bridge;
}

ModemBridge ModemBridge::direct(Fd listener, int emulatorPort, Timing timing) {
    ModemBridge bridge;
    bridge.listener_ = std::move(listener);
    makeNonBlocking(bridge.listener_.get());
    bridge.emulatorPort_ = emulatorPort;
    bridge.timing_ = timing;
    return bridge;
}

bool ModemBridge::run(int stopFd) { return relay_ ? runThroughRelay(stopFd) : runDirect(stopFd); }

bool ModemBridge::stopped(int stopFd, int ms) {
    Watched stop{stopFd, waitRead, 0};
    return waitReady(&stop, 1, ms) > 0;
}

Fd ModemBridge::connectUnlessStopped(const Resolver& resolve, const std::string& host, int port, int stopFd,
                                     std::string& error) const {
    const std::shared_ptr<LookedUp> found = lookUp(resolve, host, port, stopFd, error);
    if (!found) return Fd();
    error = "cannot connect to " + host + " port " + std::to_string(port);
    for (const addrinfo* a = found->found; a != nullptr; a = a->ai_next) {
        std::string why;
        Fd fd = connectWithin(*a, timing_.connectTimeoutMs, why, stopFd);
        if (fd.isOpen()) {
            noDelay(fd.get());
            error.clear();
            return fd;
        }
        error += why;
        if (stopped(stopFd, 0)) break;
    }
    return Fd();
}

bool ModemBridge::runThroughRelay(int stopFd) {
    while (true) {
        std::string error;
        Fd room = connectUnlessStopped(resolve_, host_, port_, stopFd, error);
        if (!room.isOpen()) {
            if (!error.empty()) lastError_ = error;
            if (stopped(stopFd, timing_.retryPauseMs)) return true;
            continue;
        }
        keepAlive(room.get());
        const std::string answer = formatAnswerLine(token_);
        if (sendBytes(room.get(), answer.data(), answer.size()) != static_cast<long>(answer.size())) {
            lastError_ = "the relay room at " + host_ + " port " + std::to_string(port_) + " closed";
            if (stopped(stopFd, timing_.retryPauseMs)) return true;
            continue;
        }
        // Wait for the call.
        LineBuffer lines;
        bool called = false;
        bool ended = false;
        while (!called && !ended) {
            Watched p[2] = {{room.get(), waitRead, 0}, {stopFd, waitRead, 0}};
            if (waitReady(p, 2, -1) < 0) {
                const int error = socketError();
                if (interrupted(error)) continue;
                lastError_ = "cannot wait for a call: " + errorText(error);
                return false;
            }
            if (p[1].revents != 0) return true;
            char buffer[4096];
            const long got = receiveBytes(room.get(), buffer, sizeof buffer);
            if (got < 0 && interrupted(socketError())) continue;
            if (got <= 0) {
                lastError_ = "the relay room at " + host_ + " port " + std::to_string(port_) + " closed";
                ended = true;
                break;
            }
            lines.add(std::string_view(buffer, static_cast<std::size_t>(got)));
            std::string line;
            const LineBuffer::Take take = lines.take(line);
            if (take == LineBuffer::Take::none) continue;
            if (take == LineBuffer::Take::line && line + "\n" == callLine) {
                called = true;
            } else {
                lastError_ = "the relay room sent no call but '" + line.substr(0, 40) + "'";
                ended = true;
            }
        }
        if (ended) {
            room.reset();
            if (stopped(stopFd, timing_.retryPauseMs)) return true;
            continue;
        }
        if (!passCall(std::move(room), lines.rest(), stopFd)) return true;
    }
}

bool ModemBridge::runDirect(int stopFd) {
    struct Caller {
        Fd fd;
    };
    std::deque<Caller> waiting;
    while (true) {
        std::vector<Watched> p;
        p.push_back({stopFd, waitRead, 0});
        p.push_back({listener_.get(), waitRead, 0});
        for (const Caller& c : waiting) p.push_back({c.fd.get(), waitRead, 0});
        if (waitReady(p.data(), p.size(), -1) < 0) {
            const int error = socketError();
            if (interrupted(error)) continue;
            lastError_ = "cannot wait for callers: " + errorText(error);
            return false;
        }
        if (p[0].revents != 0) return true;
        // Who has spoken first gets the call.
        for (std::size_t i = 2; i < p.size(); ++i) {
            if (p[i].revents == 0) continue;
            Caller& c = waiting[i - 2];
            char buffer[4096];
            const long got = receiveBytes(c.fd.get(), buffer, sizeof buffer);
            if (got < 0 && (interrupted(socketError()) || wouldBlock(socketError()))) continue;
            if (got <= 0) {
                c.fd.reset();  // gone without a word: no call
                continue;
            }
            Fd caller = std::move(c.fd);
            waiting.clear();  // the others were no calls, or come again later
            if (!passCall(std::move(caller), std::string(buffer, static_cast<std::size_t>(got)), stopFd)) return true;
            break;
        }
        std::erase_if(waiting, [](const Caller& c) { return !c.fd.isOpen(); });
        if (p[1].revents != 0) {
            if ((p[1].revents & waitError) != 0) {
                lastError_ = "the modem's listening socket failed";
                return false;
            }
            Fd fd = acceptConnection(listener_.get());
            if (!fd.isOpen()) {
                // Out of descriptors, say: the listener stays readable, so
                // rest a moment instead of asking again at once.
                const int error = socketError();
                if (!wouldBlock(error) && !interrupted(error) && stopped(stopFd, 100)) return true;
            }
            if (fd.isOpen()) {
                if (waiting.size() >= silentCallers) waiting.pop_front();
                keepAlive(fd.get());
                noDelay(fd.get());
                waiting.push_back(Caller{std::move(fd)});
            }
        }
    }
}

bool ModemBridge::passCall(Fd caller, const std::string& first, int stopFd) {
    std::string error;
    Fd emulator = connectUnlessStopped(systemResolver(), "127.0.0.1", emulatorPort_, stopFd, error);
    if (!emulator.isOpen()) {
        lastError_ = "the emulator's modem does not answer: " + error;
        return !stopped(stopFd, 0);
    }
    ++calls_;
    makeNonBlocking(caller.get());
    makeNonBlocking(emulator.get());
    const int fds[2] = {caller.get(), emulator.get()};
    Outgoing out[2];  // out[i]: to fds[i]
    out[1].bytes = first;
    bool open[2] = {true, true};
    while (open[0] && open[1]) {
        for (int i = 0; i < 2; ++i)
            if (!flushTo(fds[i], out[i])) open[i] = false;
        if (!open[0] || !open[1]) break;
        Watched p[3] = {{fds[0], 0, 0}, {fds[1], 0, 0}, {stopFd, waitRead, 0}};
        for (int i = 0; i < 2; ++i) {
            // Read a side only while the other has room for what it sends.
            if (out[1 - i].waiting() < bufferBound) p[i].events |= waitRead;
            if (out[i].waiting() > 0) p[i].events |= waitWrite;
        }
        if (waitReady(p, 3, -1) < 0) {
            if (interrupted(socketError())) continue;
            break;
        }
        if (p[2].revents != 0) return false;
        for (int i = 0; i < 2 && open[0] && open[1]; ++i) {
            // A side that is not read and is reset (or hung up) ends the
            // call: its state stays, and waiting would come back at once.
            if ((p[i].events & waitRead) == 0 && (p[i].revents & (waitHangUp | waitError)) != 0) open[i] = false;
        }
        if (!open[0] || !open[1]) break;
        for (int i = 0; i < 2; ++i) {
            if ((p[i].revents & (waitRead | waitHangUp | waitError)) == 0 || (p[i].events & waitRead) == 0) continue;
            char buffer[16 * 1024];
            const long got = receiveBytes(fds[i], buffer, sizeof buffer);
            if (got < 0 && (wouldBlock(socketError()) || interrupted(socketError()))) continue;
            if (got <= 0) {
                open[i] = false;
                break;
            }
            out[1 - i].bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // What is still on its way to the side that stays: 20 tries at most,
    // each after a wait of up to 100 ms for the side to take more (or the
    // stop).
    for (int i = 0; i < 2; ++i) {
        if (!open[i] || out[i].waiting() == 0) continue;
        int left = 20;
        while (out[i].waiting() > 0 && left-- > 0 && flushTo(fds[i], out[i])) {
            Watched p[2] = {{fds[i], waitWrite, 0}, {stopFd, waitRead, 0}};
            if (out[i].waiting() > 0 && waitReady(p, 2, 100) < 0) break;
            if (p[1].revents != 0) return false;
            if ((p[0].revents & (waitHangUp | waitError)) != 0) break;
        }
    }
    return true;
}

}  // namespace kalt::net
