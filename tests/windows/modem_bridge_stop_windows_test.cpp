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
#include "support/bridge_run.h"
#include "support/held_name_service.h"
#include "wire/socket.h"

namespace kalt {
namespace {

const std::string token = "00112233445566778899aabbccddeeff";

using test::BridgeRun;

TEST(ModemBridgeStopWindows, EndsAtOnceWhileItLooksTheRoomsNameUp) {
    const net::NetworkInUse network;
    ASSERT_TRUE(network.started());
    const auto service = test::HeldNameService::make();
    {
        BridgeRun run(
            net::ModemBridge::throughRelay("relay.example.test", 19300, token, 19301, {100, 2000}, service->resolver()));
        ASSERT_TRUE(service->askedWithin(3000));
        run.stop();
        EXPECT_TRUE(run.endsWithin(3000));
    }
    EXPECT_TRUE(service->releaseAndAwaitAnswer(3000));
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
