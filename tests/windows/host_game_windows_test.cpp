// A host's answer of which game it runs, and a joiner's question, on
// Winsock: the serial host's datagram and the IPX host's line, on
// 127.0.0.1.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "play/net/host_game_query.h"
#include "wire/socket.h"
#include "wire/socket.h"

namespace kalt {
namespace {

using namespace std::chrono_literals;

// A port of 127.0.0.1 that nothing held a moment ago for `type`.
int freePort(int type) {
    int error = 0;
    const net::Fd fd = net::openBoundSocket("127.0.0.1", 0, type, 1, error);
    return fd.isOpen() ? net::localPort(fd.get()) : 0;
}

class Answering {
public:
    Answering(const net::HostGame& game, int port) {
        int error = 0;
        answerer_ = HostGameAnswerer::open(game, port, error);
        if (answerer_) thread_ = std::thread([this] { answerer_->run(stop_.watchFd()); });
    }
    ~Answering() {
        if (thread_.joinable()) {
            stop_.raise();
            thread_.join();
        }
    }
    bool open() const { return answerer_.has_value(); }

private:
    std::optional<HostGameAnswerer> answerer_;
    net::StopSignal stop_;
    std::thread thread_;
};

TEST(HostGameWindows, ASerialHostAnswersTheJoinersRegistration) {
    const net::NetworkInUse network;
    ASSERT_TRUE(network.started());
    const int port = freePort(SOCK_DGRAM);
    const net::HostGame modem{net::RoomKind::modem, 2, 0};
    Answering answering(modem, port);
    ASSERT_TRUE(answering.open());
    const HostGameHeard heard = askHostGame("127.0.0.1", port, 1500ms);
    EXPECT_EQ(heard.state, HostGameHeard::State::known);
    EXPECT_EQ(heard.game, modem);
}

TEST(HostGameWindows, AnIpxHostSaysItsLineOnEveryConnection) {
    const net::NetworkInUse network;
    ASSERT_TRUE(network.started());
    const int port = freePort(SOCK_STREAM);
    Answering answering(net::HostGame{net::RoomKind::ipx, 3, 5}, port);
    ASSERT_TRUE(answering.open());
    for (int i = 0; i < 2; ++i) {
        std::string why;
        const net::Fd connection = net::connectTcp("127.0.0.1", port, 3000, why);
        ASSERT_TRUE(connection.isOpen()) << why;
        EXPECT_EQ(hearHostGame(connection.get(), 3000ms), (net::HostGame{net::RoomKind::ipx, 3, 5}));
    }
    // Nothing answers on UDP there: the host is not known that way.
    EXPECT_EQ(askHostGame("127.0.0.1", port, 1000ms).state, HostGameHeard::State::unknown);
}

}  // namespace
}  // namespace kalt
