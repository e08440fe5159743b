#pragma once
// A bounded wait for a condition the test cannot be told of: asked again
// every `pauseMs` until it holds or `milliseconds` have passed.

#include <chrono>
#include <functional>
#include <thread>

namespace kalt::test {

// Whether `done` comes to hold within `milliseconds` (it is asked once
// more at the deadline).
inline bool waitUntil(const std::function<bool()>& done, int milliseconds, int pauseMs = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

}  // namespace kalt::test
