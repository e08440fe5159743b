// The modem bridge's stop on Winsock: while it looks the room's name up,
// and while it connects to a room that does not answer (a listener on
// 127.0.0.1 whose backlog is full), run() ends at once.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "play/net/modem_bridge.h"
#include "wire/socket.h"

namespace kalt {
namespace {

const std::string token = "00112233445566778899aabbccddeeff";

// The bridge on a thread; whether run() returned is asked with a bound.
class BridgeRun {
public:
    explicit BridgeRun(net::ModemBridge bridge) : bridge_(std::move(bridge)) {
        thread_ = std::thread([this] {
            bridge_.run(stop_.watchFd());
            ended_.store(true);
        });
    }
    ~BridgeRun() {
        stop_.raise();
        thread_.join();
    }
    BridgeRun(const BridgeRun&) = delete;
    BridgeRun& operator=(const BridgeRun&) = delete;
    void stop() { stop_.raise(); }
    bool endsWithin(int timeoutMs) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!ended_.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ended_.load();
    }
    bool ended() const { return ended_.load(); }

private:
    net::ModemBridge bridge_;
    net::StopSignal stop_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
};

TEST(ModemBridgeStopWindows, EndsAtOnceWhileItLooksTheRoomsNameUp) {
    const net::NetworkInUse network;
    ASSERT_TRUE(network.started());
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool asked = false;
        bool released = false;
        bool answered = false;
    };
    auto held = std::make_shared<Held>();
    Resolver resolve = [held](const char*, const char*, const addrinfo*, addrinfo**) {
        std::unique_lock<std::mutex> lock(held->mutex);
        held->asked = true;
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
        held->answered = true;
        held->changed.notify_all();
        return EAI_NONAME;
    };
    {
        BridgeRun run(net::ModemBridge::throughRelay("relay.example.test", 19300, token, 19301, {100, 2000}, resolve));
        {
            std::unique_lock<std::mutex> lock(held->mutex);
            ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(3), [&] { return held->asked; }));
        }
        run.stop();
        EXPECT_TRUE(run.endsWithin(3000));
    }
    std::unique_lock<std::mutex> lock(held->mutex);
    held->released = true;
    held->changed.notify_all();
    EXPECT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(3), [&] { return held->answered; }));
}

TEST(ModemBridgeStopWindows, EndsAtOnceWhileItConnectsToARoomThatDoesNotAnswer) {
    const net::NetworkInUse network;
    ASSERT_TRUE(network.started());
    int error = 0;
    const net::Fd listener = net::listenTcp("127.0.0.1", 0, 0, error);
    ASSERT_TRUE(listener.isOpen());
    const int port = net::localPort(listener.get());
    // Connections nobody accepts, until one more gets no answer.
    std::vector<net::Fd> fillers;
    bool full = false;
    for (int k = 0; k < 16 && !full; ++k) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        ASSERT_EQ(getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &hints, &found), 0);
        std::string why;
        net::Fd filler = net::connectWithin(*found, 300, why);
        freeaddrinfo(found);
        full = !filler.isOpen() && why == ": no answer";
        if (!full && !filler.isOpen()) GTEST_SKIP() << "this system refuses beyond the backlog" << why;
        fillers.push_back(std::move(filler));
    }
    if (!full) GTEST_SKIP() << "the listener's backlog did not fill";
    BridgeRun run(net::ModemBridge::throughRelay("127.0.0.1", port, token, 19301, {100, 60000}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(run.ended());
    run.stop();
    EXPECT_TRUE(run.endsWithin(3000));
}

}  // namespace
}  // namespace kalt
