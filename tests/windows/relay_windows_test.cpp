// The relay's client and the modem's bridge on Winsock: a room asked of a
// stand-in relay on 127.0.0.1, and the bridge in front of a stand-in
// emulator's modem.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "play/net/modem_bridge.h"
#include "wire/socket.h"
#include "play/net/relay_room.h"

namespace kalt {
namespace {

constexpr const char* offerToken = "0123456789abcdef0123456789abcdef";

// True only when waitReady reports something ready; a timeout (0) and a negative result both read
// as false. On a listening socket, readable means that a caller is waiting, which acceptWithin()
// relies on.
bool readable(int fd, int timeoutMs) {
    net::Watched w{fd, net::waitRead, 0};
    return net::waitReady(&w, 1, timeoutMs) > 0;
}

// A listening socket on a free port of 127.0.0.1.
struct Listener {
    net::Fd fd;
    int port = 0;
    Listener() {
        int error = 0;
        fd = net::listenTcp("127.0.0.1", 0, 8, error);
        // Port 0 was asked for, so the number the system picked has to be read back from the
        // socket.
        port = fd.isOpen() ? net::localPort(fd.get()) : 0;
    }
    // Gives a default Fd, which is not open, when nobody calls in time; callers tell by isOpen().
    net::Fd acceptWithin(int timeoutMs) const {
        return readable(fd.get(), timeoutMs) ? net::acceptConnection(fd.get()) : net::Fd();
    }
};

// Up to `want` bytes of `fd`, or up to a line feed when `line`.
std::string readSome(int fd, std::size_t want, bool line = false, int timeoutMs = 3000) {
    std::string bytes;
    // The timeout runs anew for each byte, not for the whole text. Bytes are taken singly so that
    // nothing after the line feed is consumed.
    while (bytes.size() < want && !(line && !bytes.empty() && bytes.back() == '\n') && readable(fd, timeoutMs)) {
        char c = 0;
        const long got = net::receiveBytes(fd, &c, 1);
        if (got < 0 && net::wouldBlock(net::socketError())) continue;
        // The peer's close or an error ends the reading with what has arrived so far, so a short
        // result is the only sign of it.
        if (got <= 0) break;
        bytes += c;
    }
    return bytes;
}

bool sendAll(int fd, const std::string& bytes) {
    return net::sendBytes(fd, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

// A relay that takes one control connection, reads its request line and
// answers `answer` (nothing when empty), then holds the connection until
// release().
class StandInRelay {
public:
    // The listener is a member and listens before this body runs: port() is valid at once, and a
    // client that connects before the thread accepts waits in the backlog.
    explicit StandInRelay(std::string answer) : answer_(std::move(answer)) {
        thread_ = std::thread([this] {
            control_ = listener_.acceptWithin(5000);
            if (!control_.isOpen()) return;
            request_ = readSome(control_.get(), 200, true);
            if (!answer_.empty()) sendAll(control_.get(), answer_);
        });
    }
    // A std::thread destroyed while joinable ends the process; joining here also keeps the members
    // alive for as long as the thread uses them.
    ~StandInRelay() {
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return listener_.port; }
    // The request once the stand-in has answered.
    const std::string& request() {
        // The join orders the thread's write of request_ before this read.
        if (thread_.joinable()) thread_.join();
        return request_;
    }
    void release() {
        if (thread_.joinable()) thread_.join();
        control_.reset();
    }

private:
    Listener listener_;
    std::string answer_;
    std::string request_;
    net::Fd control_;
    std::thread thread_;
};

TEST(RelayClientWindows, TakesTheRoomTheRelayOffersAndSeesItClose) {
    // Declared first, so it is destroyed after every socket of the test.
    const net::NetworkInUse network;
    ASSERT_TRUE(network.started());
    StandInRelay relay(std::string("OK PORT 19342 SEEN 127.0.0.1 TOKEN ") + offerToken + "\n");
    std::string error;
    const std::optional<RelayRoom> room =
        RelayRoom::open("127.0.0.1", relay.port(), {net::RoomKind::nullModem, 2}, 5000, error);
    ASSERT_TRUE(room) << error;
    EXPECT_EQ(relay.request(), "KALTRELAY 1 ROOM nullmodem\n");
    EXPECT_EQ(room->offer(), (net::RoomOffer{19342, "127.0.0.1", offerToken}));
    EXPECT_FALSE(room->closedByRelay());
    relay.release();
    bool closed = false;
    // The close takes a moment to reach the client, so it is polled for: up to 100 times 20 ms,
    // about 2 seconds.
    for (int i = 0; i < 100 && !closed; ++i) {
        closed = room->closedByRelay();
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(closed);
}

TEST(RelayClientWindows, SaysWhyThereIsNoRoom) {
    const net::NetworkInUse network;
    ASSERT_TRUE(network.started());
    struct Case {
        const char* answer;  // nullptr: no relay listens
        const char* says;
    };
    const Case cases[] = {
        {"ERR the relay is full\n", "has no room for this game: the relay is full"},
        {"HELLO\n", "answered 'HELLO', which is no answer of the relay's protocol"},
        {"", "did not answer within 1 seconds"},
        {nullptr, "cannot reach the relay 127.0.0.1:"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<RelayRoom> room;
        if (c.answer != nullptr) {
            StandInRelay relay(c.answer);
            room = RelayRoom::open("127.0.0.1", relay.port(), {net::RoomKind::ipx, 3}, 1000, error);
            // An ipx room's request carries the number of players asked for, here 3; the nullmodem
            // request above carries none although 2 is passed.
            EXPECT_EQ(relay.request(), "KALTRELAY 1 ROOM ipx 3\n");
        } else {
            int port = 0;
            {
                // Listens just long enough to learn a free port; the block's end closes it, so the
                // connection below finds no listener.
                const Listener gone;
                port = gone.port;
            }
            room = RelayRoom::open("127.0.0.1", port, {net::RoomKind::ipx, 3}, 1000, error);
        }
        EXPECT_FALSE(room) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(StopSignalWindows, TurnsReadableOnceRaised) {
    const net::NetworkInUse network;
    net::StopSignal stop;
    ASSERT_TRUE(stop.ready());
    EXPECT_FALSE(readable(stop.watchFd(), 50));
    stop.raise();
    EXPECT_TRUE(readable(stop.watchFd(), 2000));
}

TEST(ModemBridgeWindows, DirectlyPassesOnOnlyACallerThatSpeaks) {
    const net::NetworkInUse network;
    ASSERT_TRUE(network.started());
    Listener game;
    Listener emulator;
    ASSERT_TRUE(game.fd.isOpen() && emulator.fd.isOpen());
    const int gamePort = game.port;
    // The bridge takes over the game's listening socket but gets only the emulator's port: it
    // makes that connection itself, and the test accepts it.
    net::ModemBridge bridge = net::ModemBridge::direct(std::move(game.fd), emulator.port, {100, 2000});
    net::StopSignal stop;
    ASSERT_TRUE(stop.ready());
    bool result = false;
    std::thread thread([&] { result = bridge.run(stop.watchFd()); });

    std::string error;
    {
        // A probe that says nothing and goes again never rings the modem.
        const net::Fd probe = net::connectTcp("127.0.0.1", gamePort, 2000, error);
        ASSERT_TRUE(probe.isOpen()) << error;
    }
    EXPECT_FALSE(emulator.acceptWithin(400).isOpen());

    net::Fd caller = net::connectTcp("127.0.0.1", gamePort, 2000, error);
    ASSERT_TRUE(caller.isOpen()) << error;
    ASSERT_TRUE(sendAll(caller.get(), "ATDT\r"));
    const net::Fd modem = emulator.acceptWithin(3000);
    ASSERT_TRUE(modem.isOpen());
    // The caller sent these bytes before the modem's connection was accepted; they must arrive
    // whole and in order.
    EXPECT_EQ(readSome(modem.get(), 5), "ATDT\r");
    ASSERT_TRUE(sendAll(modem.get(), "CONNECT\r"));
    EXPECT_EQ(readSome(caller.get(), 8), "CONNECT\r");

    // Raised before the join, since run() watches this signal to end; `result` is read only once
    // the thread is joined.
    stop.raise();
    thread.join();
    EXPECT_TRUE(result) << bridge.lastError();
    // Two connections reached the game port, but the silent probe does not count as a call.
    EXPECT_EQ(bridge.calls(), 1);
}

}  // namespace
}  // namespace kalt
