// bench_relay: kaltstartbord-relay under a game load on loopback (see
// README.md, "The relay"). Figures only: the targets are reported, never
// enforced; it fails only when something cannot be measured.
//
//   bench_relay --relay PATH [--rooms N] [--players N] [--rate N] [--seconds N] [--flood-seconds N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_relay: %s\n", why.c_str());
    std::exit(1);
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

bool portFree(int port, int type) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The first port of `count` free ones (UDP and TCP) after a free control port.
int freeRange(int count) {
    for (int first : {19300, 30000, 33000, 36000, 39000, 42000}) {
        bool free = portFree(first - 1, SOCK_STREAM);
        for (int p = first; p < first + count && free; ++p) free = portFree(p, SOCK_DGRAM) && portFree(p, SOCK_STREAM);
        if (free) return first;
    }
    return 0;
}

long procField(pid_t pid, const std::string& key) {  // KiB from /proc/PID/status
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

double cpuSeconds(pid_t pid) {  // utime + stime from /proc/PID/stat
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int udpSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("cannot open a UDP socket");
    const int buffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return fd;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::array<std::uint8_t, 6> nodeOf(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    std::array<std::uint8_t, 6> node{};
    std::memcpy(node.data(), &a.sin_addr, 4);
    std::memcpy(node.data() + 4, &a.sin_port, 2);
    return node;
}

constexpr std::size_t payloadBytes = 64;
constexpr std::size_t packetBytes = 30 + payloadBytes;

// An IPX packet from `from` to `to` carrying the time it is sent.
void fill(std::uint8_t* p, const std::array<std::uint8_t, 6>& from, const std::array<std::uint8_t, 6>& to) {
    std::memset(p, 0, packetBytes);
    p[0] = p[1] = 0xff;
    p[2] = 0;
    p[3] = static_cast<std::uint8_t>(packetBytes);
    std::memcpy(p + 10, to.data(), 6);
    p[16] = 0x86;
    p[17] = 0x9c;
    std::memcpy(p + 22, from.data(), 6);
    p[28] = 0x86;
    p[29] = 0x9c;
}

void stamp(std::uint8_t* p) {
    const std::int64_t t = nowNs();
    std::memcpy(p + 30, &t, sizeof t);
}

struct Player {
    int fd = -1;
    std::array<std::uint8_t, 6> node{};
    int roomPort = 0;
    int room = 0;
};

// Receives on every player's socket until `stop`; records delays (ns).
class Receiver {
public:
    explicit Receiver(const std::vector<Player>& players) {
        epoll_ = epoll_create1(0);
        for (std::size_t i = 0; i < players.size(); ++i) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = players[i].fd;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, players[i].fd, &e);
        }
        delays_.reserve(1 << 22);
        thread_ = std::thread([this] { run(); });
    }
    ~Receiver() { stopNow(); close(epoll_); }
    void stopNow() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::int64_t received() const { return received_; }
    std::vector<std::int64_t>& delays() { return delays_; }
    void reset() {
        resetRequested_ = true;
        while (resetRequested_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    void run() {
        epoll_event ready[256];
        std::uint8_t buffer[2048];
        while (!stop_) {
            if (resetRequested_) {
                delays_.clear();
                received_ = 0;
                resetRequested_ = false;
            }
            const int n = epoll_wait(epoll_, ready, 256, 20);
            for (int i = 0; i < n; ++i) {
                while (true) {
                    const long got = recv(ready[i].data.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got < 0) break;
                    const std::int64_t at = nowNs();
                    if (got == static_cast<long>(packetBytes)) {
                        std::int64_t sent = 0;
                        std::memcpy(&sent, buffer + 30, sizeof sent);
                        if (record_) delays_.push_back(at - sent);
                        ++received_;
                    }
                }
            }
        }
    }
    int epoll_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> resetRequested_{false};
    std::atomic<std::int64_t> received_{0};
    bool record_ = true;
    std::vector<std::int64_t> delays_;
    std::thread thread_;
};

// Every player sends `rate` packets a second, each to the next other player
// of its room in turn, evenly spread, for `seconds`; sent is returned.
std::int64_t paced(const std::vector<Player>& players, int perRoom, int rate, int seconds, bool direct) {
    const std::int64_t total = static_cast<std::int64_t>(players.size()) * rate * seconds;
    const double gapNs = 1e9 / (static_cast<double>(players.size()) * rate);
    const auto start = Clock::now();
    std::uint8_t packet[packetBytes];
    std::int64_t sent = 0;
    for (std::int64_t k = 0; k < total; ++k) {
        const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(k) * gapNs));
        if (k % 64 == 0) std::this_thread::sleep_until(due);
        const std::size_t i = static_cast<std::size_t>(k % static_cast<std::int64_t>(players.size()));
        const Player& from = players[i];
        const std::int64_t round = k / static_cast<std::int64_t>(players.size());
        const std::size_t base = i - i % static_cast<std::size_t>(perRoom);
        const std::size_t to = base + (i - base + 1 + static_cast<std::size_t>(round % (perRoom - 1))) %
                                          static_cast<std::size_t>(perRoom);
        fill(packet, from.node, players[to].node);
        stamp(packet);
        sockaddr_in target = direct ? loopback(ntohs(*reinterpret_cast<const std::uint16_t*>(players[to].node.data() + 4)))
                                    : loopback(from.roomPort);
        if (sendto(from.fd, packet, packetBytes, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) ==
            static_cast<long>(packetBytes))
            ++sent;
    }
    return sent;
}

struct Percentiles {
    double median = 0, p99 = 0;
};
Percentiles percentiles(std::vector<std::int64_t>& v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {static_cast<double>(v[v.size() / 2]) / 1e6, static_cast<double>(v[v.size() * 99 / 100]) / 1e6};
}

std::string readLine(int fd) {
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 3000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// A TCP connection to 127.0.0.1:port with TCP_NODELAY, as an emulator's
// serial link makes one; -1 when none.
int cableEnd(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool readExactly(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    for (std::size_t done = 0; done < size;) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 3000) != 1) return false;
        const long got = read(fd, p + done, size - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The delays of stamps written from one end of a cable to the other, `rate`
// a second for `seconds`, in nanoseconds.
std::vector<std::int64_t> cableDelays(int a, int b, int rate, int seconds) {
    std::vector<std::int64_t> delays;
    std::thread reader([&] {
        for (int i = 0; i < rate * seconds; ++i) {
            std::int64_t stamp = 0;
            if (!readExactly(b, &stamp, sizeof stamp)) return;
            delays.push_back(nowNs() - stamp);
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < rate * seconds; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
        const std::int64_t stamp = nowNs();
        if (write(a, &stamp, sizeof stamp) != static_cast<long>(sizeof stamp)) break;
    }
    reader.join();
    return delays;
}

// A null-modem pair through a room of the relay: its two ends, paired
// once both have spoken; {-1, -1} when the room cannot be had.
std::pair<int, int> nullModemPair(int control, int& host) {
    host = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(control);
    const std::string ask = "KALTRELAY 1 ROOM nullmodem\n";
    int port = 0;
    if (connect(host, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        write(host, ask.data(), ask.size()) != static_cast<long>(ask.size()) ||
        std::sscanf(readLine(host).c_str(), "OK PORT %d", &port) != 1)
        return {-1, -1};
    const int a = cableEnd(port), b = cableEnd(port);
    char byte = 0;
    if (a < 0 || b < 0 || write(a, "a", 1) != 1 || !readExactly(b, &byte, 1) || write(b, "b", 1) != 1 ||
        !readExactly(a, &byte, 1))
        return {-1, -1};
    return {a, b};
}

// The same pair straight, without the relay.
std::pair<int, int> directPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = loopback(0);
    socklen_t size = sizeof any;
    if (bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&any), &size) != 0)
        return {-1, -1};
    const int a = cableEnd(ntohs(any.sin_port));
    const int b = accept(listener, nullptr, nullptr);
    close(listener);
    const int on = 1;
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {a, b};
}

void row(const char* figure, const std::string& value, const char* target, const char* result) {
    std::printf("%-52s %-24s %-10s %s\n", figure, value.c_str(), target, result);
}

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string relayPath;
    int rooms = 500, perRoom = 4, rate = 35, seconds = 10, floodSeconds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--relay") relayPath = argv[i + 1];
        else if (name == "--rooms") rooms = value;
        else if (name == "--players") perRoom = value;
        else if (name == "--rate") rate = value;
        else if (name == "--seconds") seconds = value;
        else if (name == "--flood-seconds") floodSeconds = value;
        else fail("unknown option " + name);
    }
    if (relayPath.empty() || rooms < 1 || perRoom < 2 || perRoom > 4 || rate < 1 || seconds < 1)
        fail("usage: bench_relay --relay PATH [--rooms N] [--players 2-4] [--rate N] [--seconds N] [--flood-seconds N]");
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < static_cast<rlim_t>(rooms * (perRoom + 2) + 64)) fail("too few file descriptors for the rooms");
    signal(SIGPIPE, SIG_IGN);

    // The IPX rooms and one null-modem room.
    const int first = freeRange(rooms + 1);
    if (first == 0) fail("no free range of " + std::to_string(rooms + 1) + " ports on 127.0.0.1");
    const int control = first - 1;
    std::vector<std::string> args{relayPath, "--port", std::to_string(control), "--room-ports",
                                  std::to_string(first) + "-" + std::to_string(first + rooms), "--bind",
                                  "127.0.0.1", "--rooms-per-address", std::to_string(rooms + 1),
                                  "--connections-per-address", std::to_string(rooms + 8)};
    std::vector<char*> argv2;
    for (std::string& a : args) argv2.push_back(a.data());
    argv2.push_back(nullptr);
    int logPipe[2];
    if (pipe(logPipe) != 0) fail("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, logPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, logPipe[0]);
    pid_t relay = -1;
    if (posix_spawn(&relay, argv2[0], &actions, nullptr, argv2.data(), environ) != 0) fail("cannot start " + relayPath);
    close(logPipe[1]);
    // The log goes nowhere once read, so that the relay never waits on it.
    std::thread logReader([fd = logPipe[0]] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long rssBefore = procField(relay, "VmRSS");

    // The rooms, their hosts and players; every player registers and sends once.
    std::vector<int> hosts;
    std::vector<Player> players;
    for (int r = 0; r < rooms; ++r) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = loopback(control);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) fail("cannot reach the relay");
        const std::string ask = "KALTRELAY 1 ROOM ipx " + std::to_string(perRoom) + "\n";
        if (write(fd, ask.data(), ask.size()) != static_cast<long>(ask.size())) fail("cannot ask for a room");
        int port = 0;
        const std::string reply = readLine(fd);
        if (std::sscanf(reply.c_str(), "OK PORT %d", &port) != 1) fail("no room: " + reply);
        hosts.push_back(fd);
        for (int p = 0; p < perRoom; ++p) {
            Player player{udpSocket(), {}, port, r};
            player.node = nodeOf(player.fd);
            std::uint8_t registration[30] = {0xff, 0xff, 0, 30};
            registration[17] = 2;
            registration[29] = 2;
            sockaddr_in room = loopback(port);
            sendto(player.fd, registration, sizeof registration, 0, reinterpret_cast<sockaddr*>(&room), sizeof room);
            pollfd wait{player.fd, POLLIN, 0};
            std::uint8_t answer[64];
            if (poll(&wait, 1, 2000) != 1 || recv(player.fd, answer, sizeof answer, 0) != 30)
                fail("no registration answer in room " + std::to_string(port));
            players.push_back(player);
        }
    }
    {
        Receiver warmup(players);
        std::uint8_t packet[packetBytes];
        for (std::size_t i = 0; i < players.size(); ++i) {
            const std::size_t to = i - i % static_cast<std::size_t>(perRoom) +
                                   (i % static_cast<std::size_t>(perRoom) + 1) % static_cast<std::size_t>(perRoom);
            fill(packet, players[i].node, players[to].node);
            stamp(packet);
            sockaddr_in room = loopback(players[i].roomPort);
            sendto(players[i].fd, packet, packetBytes, 0, reinterpret_cast<sockaddr*>(&room), sizeof room);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (warmup.received() != static_cast<std::int64_t>(players.size()))
            std::printf("note: %lld of %zu first packets came through\n", static_cast<long long>(warmup.received()),
                        players.size());
    }
    const long rssAfter = procField(relay, "VmRSS");

    // The game: every player at `rate` packets a second.
    Receiver receiver(players);
    const double cpuStart = cpuSeconds(relay);
    const std::int64_t sent = paced(players, perRoom, rate, seconds, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuGame = cpuSeconds(relay) - cpuStart;
    receiver.stopNow();
    const std::int64_t lost = sent - receiver.received();
    const Percentiles through = percentiles(receiver.delays());

    // The same load straight from player to player, without the relay: the
    // delay that is loopback's and this harness's own.
    Percentiles direct;
    {
        Receiver straight(players);
        paced(players, perRoom, rate, std::min(seconds, 3), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        straight.stopNow();
        direct = percentiles(straight.delays());
    }

    // A live null-modem pair at 100 stamps a second, through a room and
    // straight; again through the room beside the flood below.
    constexpr int cableRate = 100;
    int cableHost = -1;
    const auto [cableA, cableB] = nullModemPair(control, cableHost);
    if (cableA < 0) fail("no null-modem pair through the relay");
    const auto [directA, directB] = directPair();
    if (directA < 0) fail("no direct TCP pair");
    std::vector<std::int64_t> cableQuiet = cableDelays(cableA, cableB, cableRate, 3);
    std::vector<std::int64_t> cableStraight = cableDelays(directA, directB, cableRate, 3);
    std::vector<std::int64_t> cableBusy;

    // The flood: two threads send as fast as they can through a tenth of the
    // rooms; what the relay passes on in a second of its own processor time.
    std::int64_t flooded = 0;
    double floodCpu = 0, floodWall = 0;
    {
        Receiver sink(players);
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> floodSent{0};
        const std::size_t floodPlayers = std::max<std::size_t>(static_cast<std::size_t>(perRoom), players.size() / 10);
        auto blast = [&](std::size_t part) {
            std::uint8_t packet[packetBytes];
            for (std::size_t k = part; !stop; k += 2) {
                const std::size_t i = k % floodPlayers;
                const std::size_t to = i - i % static_cast<std::size_t>(perRoom) +
                                       (i % static_cast<std::size_t>(perRoom) + 1) % static_cast<std::size_t>(perRoom);
                fill(packet, players[i].node, players[to].node);
                stamp(packet);
                sockaddr_in room = loopback(players[i].roomPort);
                if (sendto(players[i].fd, packet, packetBytes, 0, reinterpret_cast<sockaddr*>(&room), sizeof room) > 0)
                    ++floodSent;
            }
        };
        const double cpu0 = cpuSeconds(relay);
        const auto t0 = Clock::now();
        std::thread a(blast, 0), b(blast, 1);
        std::thread cable([&, cableA = cableA, cableB = cableB] {
            cableBusy = cableDelays(cableA, cableB, cableRate, std::max(1, floodSeconds - 1));
        });
        std::this_thread::sleep_for(std::chrono::seconds(floodSeconds));
        cable.join();
        stop = true;
        a.join();
        b.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        floodWall = std::chrono::duration<double>(Clock::now() - t0).count();
        floodCpu = cpuSeconds(relay) - cpu0;
        sink.stopNow();
        flooded = sink.received();
    }

    kill(relay, SIGTERM);
    int status = 0;
    waitpid(relay, &status, 0);
    logReader.join();
    for (int fd : hosts) close(fd);
    for (const Player& p : players) close(p.fd);
    for (int fd : {cableHost, cableA, cableB, directA, directB}) close(fd);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the relay did not end cleanly");

    const double added99 = through.p99 - direct.p99;
    const double perCore = floodCpu > 0 ? static_cast<double>(flooded) / floodCpu : 0;
    std::printf("\nkaltstartbord-relay: %d IPX rooms of %d players, each player %d packets/s of %zu bytes for %d s "
                "(%lld sent), ports %d-%d\n\n",
                rooms, perRoom, rate, packetBytes, seconds, static_cast<long long>(sent), first, first + rooms);
    row("figure", "value", "target", "result");
    row("packets lost", std::to_string(lost) + " of " + std::to_string(sent), "0", lost == 0 ? "PASS" : "over target");
    row("delay through the relay, median / 99th, ms", fixed(through.median, 3) + " / " + fixed(through.p99, 3), "-", "");
    row("delay player to player direct, median / 99th, ms", fixed(direct.median, 3) + " / " + fixed(direct.p99, 3), "-", "");
    row("added delay, median, ms", fixed(through.median - direct.median, 3), "-", "");
    row("added delay, 99th percentile, ms", fixed(added99, 3), "<= 1", added99 <= 1.0 ? "PASS" : "over target");
    const Percentiles cableThrough = percentiles(cableQuiet), cableDirect = percentiles(cableStraight),
                      cableFlooded = percentiles(cableBusy);
    const double cableAdded = cableThrough.p99 - cableDirect.p99, cableAddedBusy = cableFlooded.p99 - cableDirect.p99;
    row("null-modem pair, added delay 99th, ms", fixed(cableAdded, 3), "< 1", cableAdded < 1.0 ? "PASS" : "over target");
    row("null-modem pair beside the flood, added 99th, ms", fixed(cableAddedBusy, 3), "< 1",
        cableAddedBusy < 1.0 ? "PASS" : "over target");
    row("relay CPU during the game, % of one core", fixed(100.0 * cpuGame / (seconds + 0.5), 1), "-", "");
    row("flood: packets passed on / s of relay CPU", fixed(perCore, 0), ">= 100000", perCore >= 100000 ? "PASS" : "over target");
    row("flood: packets passed on / s of wall time", fixed(static_cast<double>(flooded) / floodWall, 0), "-", "");
    row("relay resident memory, before / with the rooms, KiB", std::to_string(rssBefore) + " / " + std::to_string(rssAfter), "-", "");
    row("memory per room, KiB", fixed(static_cast<double>(rssAfter - rssBefore) / rooms, 2), "-", "");
    return 0;
}
