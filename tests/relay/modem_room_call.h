#pragma once
// A call through a modem room whose host waits in it as `answerer`: a
// caller that says "ATZ" is put through (the answerer reads the relay's
// "CALL" line and the caller's bytes, and the answerer's "OK" reaches the
// caller), and while that call lasts a second caller is shut out. The
// caller's connection is left in `caller` for the test to end.

#include <unistd.h>

#include <gtest/gtest.h>

#include "relay/relay_support.h"

namespace kalt::test {

inline void callWhileTheLineIsBusy(int roomPort, int answerer, int& caller) {
    caller = connectTo(roomPort);
    ASSERT_TRUE(sendAll(caller, "ATZ"));
    EXPECT_EQ(readFor(answerer, 8), "CALL\nATZ");
    ASSERT_TRUE(sendAll(answerer, "OK"));
    EXPECT_EQ(readFor(caller, 2), "OK");
    const int busy = connectTo(roomPort);
    ASSERT_TRUE(sendAll(busy, "x"));
    EXPECT_TRUE(closedWithin(busy, 1000));
    close(busy);
}

}  // namespace kalt::test
