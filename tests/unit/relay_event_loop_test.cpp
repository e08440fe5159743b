// The relay's wait: epoll on Linux, poll() in a KALT_FORCE_SELECT build.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "relay/event_loop.h"

namespace kalt {
namespace {

TEST(RelayEventLoop, ReportsReadinessByKeyAndFollowsChanges) {
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    {
        relay::EventLoop loop;
        loop.watch(a[0], 11, true, false);
        loop.watch(b[0], 22, true, false);
        loop.watch(b[1], 23, false, false);
        // Nothing ready: the wait ends with its timeout, empty.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(loop.wait(50).empty());
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

        ASSERT_EQ(write(b[1], "x", 1), 1);
        auto events = loop.wait(1000);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].key, 22u);
        EXPECT_TRUE(events[0].readable);
        // Asking for writability of the write end; no longer for reading b.
        loop.watch(b[0], 22, false, false);
        loop.watch(b[1], 23, false, true);
        events = loop.wait(1000);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].key, 23u);
        EXPECT_TRUE(events[0].writable);
        // A forgotten descriptor is never reported; the others still are.
        loop.forget(b[1]);
        loop.forget(b[0]);
        ASSERT_EQ(write(a[1], "y", 1), 1);
        events = loop.wait(1000);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].key, 11u);
        // A closed write end shows as readable (the read finds the end).
        close(a[1]);
        char c;
        ASSERT_EQ(read(a[0], &c, 1), 1);
        events = loop.wait(1000);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].readable);
    }
    close(a[0]);
    close(b[0]);
    close(b[1]);
}

}  // namespace
}  // namespace kalt
