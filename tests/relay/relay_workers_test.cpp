// The relay on several worker threads, its bounds in all, and the relay
// out of descriptors: its rooms go on, it does not spin, and it takes
// connections again once descriptors are free.

#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "relay/relay_support.h"
#include "support/wait.h"

namespace kalt::test {
namespace {

// Two IPX players of one room, both players once each has sent a packet.
struct Pair {
    explicit Pair(int roomPort) : ann(roomPort), ben(roomPort) {}
    bool start() {
        if (ann.registerWith().empty() || ben.registerWith().empty()) return false;
        // Ann's first goes to nobody: Ben is no player before his own.
        ann.send(ben.node(), "opening");
        ben.send(ann.node(), "opening");
        ann.send(ben.node(), "opening");
        return ann.receive(2000) == "opening" && ben.receive(2000) == "opening";
    }
    // One packet each way; whether both came.
    bool exchange(int round) {
        const std::string text = "round " + std::to_string(round);
        ann.send(ben.node(), text);
        if (ben.receive(2000) != text) return false;
        ben.send(ann.node(), text);
        return ann.receive(2000) == text;
    }
    IpxClient ann, ben;
};

#ifdef __linux__
// The voluntary context switches of each of the process's threads: a worker
// that waits for its rooms' packets makes one for each wake-up.
std::vector<long> threadWaits(pid_t pid) {
    std::vector<long> waits;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (tasks == nullptr) return waits;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(dir + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:")) waits.push_back(std::atol(line.c_str() + 24));
    }
    closedir(tasks);
    return waits;
}

// utime + stime of the process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
#endif

TEST(RelayWorkers, RoomsSpreadOverTheWorkersAndEveryOneCarriesItsGame) {
    RelayProcess relay({"--threads", "4", "--rooms-per-address", "8"});
    ASSERT_TRUE(relay.started());
    EXPECT_TRUE(relay.waitForLog("4 worker threads"));
    std::vector<std::unique_ptr<Host>> hosts;
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < roomPorts; ++i) {
        hosts.push_back(std::make_unique<Host>());
        ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM ipx 2", *hosts.back())) << hosts.back()->reply;
        pairs.push_back(std::make_unique<Pair>(hosts.back()->port));
        ASSERT_TRUE(pairs.back()->start()) << "room " << hosts.back()->port;
    }
    // The games go on side by side, a round in each room in turn.
    for (int round = 0; round < 150; ++round)
        for (std::size_t i = 0; i < pairs.size(); ++i)
            ASSERT_TRUE(pairs[i]->exchange(round)) << "room " << hosts[i]->port << ", round " << round;
#ifdef __linux__
    // Four threads, and each of them woke for its rooms' packets (two rooms
    // of 300 packets each; a worker without rooms would hardly wake at all).
    const std::vector<long> waits = threadWaits(relay.pid());
    ASSERT_EQ(waits.size(), 4u);
    for (long w : waits) EXPECT_GE(w, 200) << "a worker carried no game";
#endif
    EXPECT_EQ(relay.stop(), 0);
}

TEST(RelayWorkers, ControlConnectionsAndRoomsAreBoundedInAll) {
    // Eight room ports; nine control connections in all.
    RelayProcess relay({"--threads", "3", "--connections", "9", "--rooms-per-address", "100",
                        "--connections-per-address", "100"});
    ASSERT_TRUE(relay.started());
    std::vector<std::unique_ptr<Host>> hosts;
    for (int i = 0; i < roomPorts; ++i) {
        hosts.push_back(std::make_unique<Host>());
        ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM nullmodem", *hosts.back())) << hosts.back()->reply;
    }
    // Every port has its room: the ninth is told the relay is full, and
    // while it reads that, a tenth connection is one too many.
    const int ninth = connectTo(relay.controlPort());
    ASSERT_TRUE(sendAll(ninth, "KALTRELAY 1 ROOM modem\n"));
    EXPECT_EQ(readLine(ninth), "ERR full");
    const int tenth = connectTo(relay.controlPort());
    ASSERT_GE(tenth, 0);
    EXPECT_TRUE(closedWithin(tenth, 3000)) << "a connection over the bound was kept";
    close(tenth);
    close(ninth);
    // A room given back makes room again, for a room and a connection.
    close(hosts.back()->fd);
    hosts.back()->fd = -1;
    ASSERT_TRUE(relay.waitForLog("closed: the host has gone"));
    Host again;
    EXPECT_TRUE(waitUntil([&] { return openRoom(relay.controlPort(), "KALTRELAY 1 ROOM modem", again); }, 3000, 50))
        << again.reply;
    EXPECT_EQ(relay.stop(), 0);
}

TEST(RelayWorkers, OutOfDescriptorsItServesItsRoomsWithoutSpinningAndSaysSoOnce) {
    RelayProcess relay({"--threads", "1", "--connections", "1000", "--connections-per-address", "1000"}, 32);
    ASSERT_TRUE(relay.started());
    Host host;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM ipx 2", host)) << host.reply;
    Pair game(host.port);
    ASSERT_TRUE(game.start());
    Host modemHost;
    ASSERT_TRUE(openRoom(relay.controlPort(), "KALTRELAY 1 ROOM modem", modemHost)) << modemHost.reply;
    // More connections than the relay has descriptors for; they wait in
    // the queues of the control port and of the modem room's port.
    std::vector<int> waiting;
    for (int i = 0; i < 40; ++i) {
        const int fd = connectTo(relay.controlPort());
        ASSERT_GE(fd, 0);
        waiting.push_back(fd);
    }
    ASSERT_TRUE(relay.waitForLog("out of file descriptors"));
    for (int i = 0; i < 4; ++i) {
        const int fd = connectTo(modemHost.port);
        ASSERT_GE(fd, 0);
        waiting.push_back(fd);
    }
#ifdef __linux__
    const double cpuBefore = cpuSeconds(relay.pid());
#endif
    // The game goes on for a second meanwhile.
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(game.exchange(round)) << "round " << round;
        usleep(10 * 1000);
    }
#ifdef __linux__
    // A relay spinning on a listener would have used the whole second.
    EXPECT_LT(cpuSeconds(relay.pid()) - cpuBefore, 0.4) << "the relay spins while out of descriptors";
#endif
    // Descriptors free again: it takes connections again, and said so once.
    for (int fd : waiting) close(fd);
    Host later;
    EXPECT_TRUE(waitUntil([&] { return openRoom(relay.controlPort(), "KALTRELAY 1 ROOM modem", later); }, 5000, 50))
        << later.reply;
    const std::string& log = relay.log();
    std::size_t told = 0;
    for (std::size_t at = log.find("out of file descriptors"); at != std::string::npos;
         at = log.find("out of file descriptors", at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << log;
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace kalt::test
