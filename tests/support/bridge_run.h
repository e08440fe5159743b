#pragma once
// A modem bridge run on a thread of the test, with its own stop; its end
// is awaited with a bound. On POSIX and Winsock alike.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "play/net/modem_bridge.h"
#include "support/wait.h"
#include "wire/socket.h"

namespace kalt::test {

// The bridge run on a thread; its end is awaited with a bound.
class BridgeRun {
    using Clock = std::chrono::steady_clock;

public:
    explicit BridgeRun(net::ModemBridge bridge) : bridge_(std::move(bridge)) {
        thread_ = std::thread([this] {
            result_ = bridge_.run(stop_.watchFd());
            ended_.store(true);
        });
    }
    ~BridgeRun() {
        stop_.raise();
        thread_.join();
    }
    BridgeRun(const BridgeRun&) = delete;
    BridgeRun& operator=(const BridgeRun&) = delete;

    void stop() {
        stopAt_ = Clock::now();
        stop_.raise();
    }
    // Whether run() returned within timeoutMs; how long after the stop it
    // took goes to the test's record.
    bool endsWithin(int timeoutMs) {
        const bool ended = test::waitUntil([this] { return ended_.load(); }, timeoutMs, 1);
        if (ended)
            ::testing::Test::RecordProperty(
                "stop_ms", static_cast<int>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt_).count()));
        return ended;
    }
    bool ended() const { return ended_.load(); }
    bool result() const { return result_; }

private:
    net::ModemBridge bridge_;
    net::StopSignal stop_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    bool result_ = false;
    Clock::time_point stopAt_{};
};

}  // namespace kalt::test
