// The modem bridge ends at once and never spins: its stop while it
// connects to a room that does not answer or looks its name up, a side
// reset while the other is not read, the bound on callers that have not
// spoken, and TCP_NODELAY on every connection it makes or takes. All on
// 127.0.0.1.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "play/net/modem_bridge.h"
#include "support/bridge_run.h"
#include "support/bound_socket.h"
#include "support/held_name_service.h"
#include "support/socket_io.h"
#include "support/ports.h"
#include "support/wait.h"
#include "wire/socket.h"

namespace kalt {
namespace {

using Clock = std::chrono::steady_clock;

using test::acceptWithin;
using test::closesWithin;
using test::readSome;
using test::readable;

net::Fd connectTo(int port) {
    std::string error;
    net::Fd fd = net::connectTcp("127.0.0.1", port, 2000, error);
    EXPECT_TRUE(fd.isOpen()) << error;
    return fd;
}

using test::BridgeRun;

const std::string token = "00112233445566778899aabbccddeeff";

// A listener on 127.0.0.1 whose backlog is full: a connection to it gets
// no answer (its SYN is dropped) until the test ends.
struct SilentListener {
    SilentListener() {
        fd = net::Fd(::socket(AF_INET, SOCK_STREAM, 0));
        port = test::bindTestPort(fd.get());
        if (port == 0 || ::listen(fd.get(), 0) != 0) return;
        for (int k = 0; k < 16 && !full; ++k) {
            net::Fd client(::socket(AF_INET, SOCK_STREAM, 0));
            fcntl(client.get(), F_SETFL, O_NONBLOCK);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
            pollfd p{client.get(), POLLOUT, 0};
            full = poll(&p, 1, 300) == 0;  // not connected within 300 ms: nobody answers any more
            fillers.push_back(std::move(client));
        }
    }
    net::Fd fd;
    int port = 0;
    bool full = false;
    std::vector<net::Fd> fillers;
};

TEST(ModemBridgeStop, EndsAtOnceWhileItConnectsToARoomThatDoesNotAnswer) {
    SilentListener room;
    ASSERT_TRUE(room.full) << "the listener's backlog did not fill";
    test::BoundSocket emulator(false);
    // A minute to connect: only the stop can end the attempt sooner.
    BridgeRun run(net::ModemBridge::throughRelay("127.0.0.1", room.port, token, emulator.port, {100, 60000}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(run.ended());
    run.stop();
    EXPECT_TRUE(run.endsWithin(3000));
    EXPECT_TRUE(run.result());
}

TEST(ModemBridgeStop, EndsAtOnceWhileItLooksTheRoomsNameUp) {
    const auto service = test::HeldNameService::make();
    test::BoundSocket emulator(false);
    {
        BridgeRun run(net::ModemBridge::throughRelay("relay.example.test", 19300, token, emulator.port, {100, 2000},
                                                     service->resolver()));
        ASSERT_TRUE(service->askedWithin(3000));
        run.stop();
        EXPECT_TRUE(run.endsWithin(3000));
        EXPECT_TRUE(run.result());
        EXPECT_FALSE(service->answered());  // it ended while the look-up still went on
    }
    // Let the look-up end, so that its thread is gone before the test is.
    EXPECT_TRUE(service->releaseAndAwaitAnswer(3000));
}

// The bridge's own connection to `port` (or, with `local`, the one it
// accepted on that port): found among this process's
// descriptors, since the bridge runs in it.
int bridgeSocket(int port, bool local) {
    for (int fd = 3; fd < 1024; ++fd) {
        int type = 0;
        socklen_t size = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) continue;
        sockaddr_in mine{}, theirs{};
        socklen_t mineSize = sizeof mine, theirsSize = sizeof theirs;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineSize) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0)
            continue;
        if (ntohs(local ? mine.sin_port : theirs.sin_port) == port) return fd;
    }
    return -1;
}

// Writes to `fd` until nothing more is taken for a while: every buffer
// between it and a reader that does not read is full.
void fill(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::string chunk(16 * 1024, 'x');
    int quiet = 0;
    while (quiet < 3) {
        if (write(fd, chunk.data(), chunk.size()) > 0) {
            quiet = 0;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 100) == 0) ++quiet;
    }
}

// Closes `fd` with a reset instead of an orderly end.
void reset(net::Fd& fd) {
    const linger abort{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    fd.reset();
}

// The processor time this process has had, in the system and its own.
std::chrono::microseconds processorTime() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(use.ru_utime) + of(use.ru_stime);
}

// Whether the bridge has stopped reading its connection `fd`: what waits
// there to be read stays the same, and is not nothing, for a while.
bool notRead(int fd) {
    int last = -1;
    int same = 0;
    return test::waitUntil(
        [&] {
            int waiting = 0;
            if (ioctl(fd, FIONREAD, &waiting) != 0) return false;
            same = waiting > 0 && waiting == last ? same + 1 : 0;
            last = waiting;
            return same >= 5;
        },
        15000, 100);
}

// The bridge's side in the room (listening on `roomFd`) answers with the
// room's token and is sent `call`; the bridge then connects to the
// emulator's modem (listening on `emulatorFd`). Both connections are left
// in `side` and `modem`.
void ringThroughTheRoom(int roomFd, int emulatorFd, const std::string& call, net::Fd& side, net::Fd& modem) {
    side = acceptWithin(roomFd, 3000);
    ASSERT_TRUE(side.isOpen());
    ASSERT_EQ(readSome(side.get(), 44), "KALTANSWER " + token + "\n");
    ASSERT_EQ(write(side.get(), call.data(), call.size()), static_cast<long>(call.size()));
    modem = acceptWithin(emulatorFd, 3000);
    ASSERT_TRUE(modem.isOpen());
}

TEST(ModemBridgeStop, ACallerResetWhileTheEmulatorDoesNotReadEndsTheCall) {
    test::BoundSocket room(false), emulator(false);
    BridgeRun run(net::ModemBridge::throughRelay("127.0.0.1", room.port, token, emulator.port, {100, 2000}));
    net::Fd side, modem;
    ASSERT_NO_FATAL_FAILURE(ringThroughTheRoom(room.fd, emulator.fd, "CALL\n", side, modem));
    // The emulator reads nothing; the caller sends until all is full, and
    // is then reset. The bridge no longer reads the caller (its bytes for
    // the emulator are at their bound), yet the reset ends the call, and
    // the bridge answers the room again for the next one.
    fill(side.get());
    ASSERT_TRUE(notRead(bridgeSocket(room.port, false)));
    const auto wallBefore = Clock::now();
    const std::chrono::microseconds cpuBefore = processorTime();
    reset(side);
    const net::Fd next = acceptWithin(room.fd, 10000);
    EXPECT_TRUE(next.isOpen());
    // And it waited meanwhile: a bridge that spins on the reset side takes
    // the processor for all of the time (this test's thread only waits).
    const auto cpu = std::chrono::duration_cast<std::chrono::milliseconds>(processorTime() - cpuBefore).count();
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wallBefore).count();
    EXPECT_LT(cpu, wall / 4 + 20) << "processor " << cpu << " ms in " << wall << " ms";
    run.stop();
    EXPECT_TRUE(run.endsWithin(3000));
}

// A caller on `caller` dials: the bridge takes its call to the emulator's
// modem (listening on `emulatorFd`), whose connection, with the dial read
// from it, is left in `modem`.
void dial(int caller, int emulatorFd, net::Fd& modem) {
    ASSERT_EQ(write(caller, "ATDT", 4), 4);
    modem = acceptWithin(emulatorFd, 3000);
    ASSERT_TRUE(modem.isOpen());
    ASSERT_EQ(readSome(modem.get(), 4), "ATDT");
}

TEST(ModemBridgeStop, KeepsAtMostEightCallersThatHaveNotSpoken) {
    test::BoundSocket listener(false), emulator(false);
    BridgeRun run(net::ModemBridge::direct(net::Fd(dup(listener.fd)), emulator.port, {100, 2000}));
    std::vector<net::Fd> silent;
    for (int k = 0; k < 9; ++k) silent.push_back(connectTo(listener.port));
    // The ninth pushes the first out; the eight others stay.
    EXPECT_TRUE(closesWithin(silent[0].get(), 3000));
    for (int k = 1; k < 9; ++k) EXPECT_FALSE(readable(silent[static_cast<std::size_t>(k)].get(), 0)) << k;
    // One of those kept still gets its call when it speaks.
    net::Fd modem;
    ASSERT_NO_FATAL_FAILURE(dial(silent[4].get(), emulator.fd, modem));
}

bool noDelay(int fd) {
    int on = 0;
    socklen_t size = sizeof on;
    return fd >= 0 && getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
}

TEST(ModemBridgeStop, EveryConnectionOfTheBridgeSendsWithoutDelay) {
    {
        test::BoundSocket room(false), emulator(false);
        BridgeRun run(net::ModemBridge::throughRelay("127.0.0.1", room.port, token, emulator.port, {100, 2000}));
        net::Fd side, modem;
        ASSERT_NO_FATAL_FAILURE(ringThroughTheRoom(room.fd, emulator.fd, "CALL\nATZ", side, modem));
        ASSERT_EQ(readSome(modem.get(), 3), "ATZ");
        EXPECT_TRUE(noDelay(bridgeSocket(room.port, false))) << "to the relay's room";
        EXPECT_TRUE(noDelay(bridgeSocket(emulator.port, false))) << "to the emulator";
    }
    test::BoundSocket listener(false), emulator(false);
    BridgeRun run(net::ModemBridge::direct(net::Fd(dup(listener.fd)), emulator.port, {100, 2000}));
    net::Fd caller = connectTo(listener.port);
    net::Fd modem;
    ASSERT_NO_FATAL_FAILURE(dial(caller.get(), emulator.fd, modem));
    EXPECT_TRUE(noDelay(bridgeSocket(listener.port, true))) << "from a caller";
}

}  // namespace
}  // namespace kalt
