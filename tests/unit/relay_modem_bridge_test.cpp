// The modem bridge between callers and the emulator's modem, through a
// relay's modem room (a stand-in room here) and directly on its own port.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "play/net/modem_bridge.h"
#include "wire/socket.h"
#include "support/bound_socket.h"
#include "support/socket_io.h"

namespace kalt {
namespace {

using test::acceptWithin;
using test::closesWithin;
using test::readSome;
using test::readable;

void say(int fd, const std::string& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size())); }

// Runs the bridge in a thread until the test ends it.
class BridgeRun {
public:
    explicit BridgeRun(net::ModemBridge bridge) : bridge_(std::move(bridge)) {
        if (pipe(stop_) != 0) ADD_FAILURE() << "no pipe";
        thread_ = std::thread([this] { result_ = bridge_.run(stop_[0]); });
    }
    ~BridgeRun() { end(); }
    bool end() {
        if (thread_.joinable()) {
            say(stop_[1], "x");
            thread_.join();
            close(stop_[0]);
            close(stop_[1]);
        }
        return result_;
    }
    const net::ModemBridge& bridge() const { return bridge_; }

private:
    net::ModemBridge bridge_;
    int stop_[2] = {-1, -1};
    bool result_ = false;
    std::thread thread_;
};

const std::string token = "00112233445566778899aabbccddeeff";

TEST(RelayModemBridge, AnswersThroughTheRelayRoomOnlyOnACall) {
    test::BoundSocket room(false), emulator(false);
    BridgeRun run(net::ModemBridge::throughRelay("127.0.0.1", room.port, token, emulator.port, {100, 2000}));

    net::Fd side = acceptWithin(room.fd, 3000);
    ASSERT_TRUE(side.isOpen());
    EXPECT_EQ(readSome(side.get(), 44), "KALTANSWER " + token + "\n");
    // No call yet: the emulator's modem hears nothing.
    EXPECT_FALSE(readable(emulator.fd, 300));
    say(side.get(), "CALL\nATZ");
    net::Fd modem = acceptWithin(emulator.fd, 3000);
    ASSERT_TRUE(modem.isOpen());
    EXPECT_EQ(readSome(modem.get(), 3), "ATZ");
    say(modem.get(), "CONNECT");
    EXPECT_EQ(readSome(side.get(), 7), "CONNECT");
    // The caller hangs up: the emulator's connection ends, and the bridge
    // answers again for the next call.
    side.reset();
    EXPECT_TRUE(closesWithin(modem.get(), 3000));
    net::Fd next = acceptWithin(room.fd, 3000);
    ASSERT_TRUE(next.isOpen());
    EXPECT_EQ(readSome(next.get(), 44), "KALTANSWER " + token + "\n");
    EXPECT_TRUE(run.end());
    EXPECT_EQ(run.bridge().calls(), 1);
}

TEST(RelayModemBridge, TriesAgainWhenTheRoomSaysSomethingElse) {
    test::BoundSocket room(false), emulator(false);
    BridgeRun run(net::ModemBridge::throughRelay("127.0.0.1", room.port, token, emulator.port, {100, 2000}));
    net::Fd side = acceptWithin(room.fd, 3000);
    ASSERT_TRUE(side.isOpen());
    readSome(side.get(), 44);
    say(side.get(), "RING\n");
    EXPECT_TRUE(closesWithin(side.get(), 3000));
    const net::Fd again = acceptWithin(room.fd, 3000);
    EXPECT_TRUE(again.isOpen());
    EXPECT_FALSE(readable(emulator.fd, 0));
    run.end();
    EXPECT_NE(run.bridge().lastError().find("RING"), std::string::npos);
}

TEST(RelayModemBridge, DirectlyPassesOnOnlyACallerThatSpeaks) {
    test::BoundSocket listener(false), emulator(false);
    BridgeRun run(net::ModemBridge::direct(net::Fd(dup(listener.fd)), emulator.port, {100, 2000}));
    // A probe: connects and goes without a word.
    {
        std::string error;
        const net::Fd probe = net::connectTcp("127.0.0.1", listener.port, 2000, error);
        ASSERT_TRUE(probe.isOpen()) << error;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(readable(emulator.fd, 300));
    std::string error;
    net::Fd caller = net::connectTcp("127.0.0.1", listener.port, 2000, error);
    ASSERT_TRUE(caller.isOpen()) << error;
    say(caller.get(), "ATDT");
    net::Fd modem = acceptWithin(emulator.fd, 3000);
    ASSERT_TRUE(modem.isOpen());
    EXPECT_EQ(readSome(modem.get(), 4), "ATDT");
    say(modem.get(), "OK");
    EXPECT_EQ(readSome(caller.get(), 2), "OK");
    modem.reset();
    EXPECT_TRUE(closesWithin(caller.get(), 3000));
    EXPECT_TRUE(run.end());
    EXPECT_EQ(run.bridge().calls(), 1);
}

}  // namespace
}  // namespace kalt
