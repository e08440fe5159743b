// bench_relay: kaltstartbord-relay under a community's game load on
// loopback, with 10,000 rooms open, rooms opened and closed by the
// hundred thousand, one of its cores beside a minimal forwarder, and a
// null-modem pair quiet, beside the game and beside the flood (see
// README.md, "The relay"). Figures only: the targets are reported, never
// enforced; it fails only when something cannot be measured.
//
//   bench_relay --relay PATH [--rooms N] [--players N] [--rate N] [--seconds N] [--open-rooms N]
//               [--churn N] [--flood-rooms N] [--flood-seconds N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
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
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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

// A range of room ports below the system's ephemeral ones, outside
// [avoidFirst, avoidLast], after a free control port, with `count` ports
// free (UDP and TCP): other programs may hold a few of its ports, and the
// relay passes over those. Its first port and length; {0, 0} when none.
std::pair<int, int> freeRange(int count, int avoidFirst = 0, int avoidLast = -1) {
    for (int first = 19300; first + count <= 32768; first += 500) {
        if (!portFree(first - 1, SOCK_STREAM)) continue;
        int free = 0, p = first;
        for (; p < 32768 && free < count; ++p) free += portFree(p, SOCK_DGRAM) && portFree(p, SOCK_STREAM);
        if (free == count && (p - 1 < avoidFirst || first > avoidLast)) return {first, p - first};
    }
    return {0, 0};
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
};

sockaddr_in nodeAddress(const std::array<std::uint8_t, 6>& node) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, node.data(), 4);
    std::memcpy(&a.sin_port, node.data() + 4, 2);
    return a;
}

// The relay under test: its process, its ports, and its log read (and
// counted) by a thread of its own, so that it never waits on it.
class RelayRun {
public:
    RelayRun(const std::string& path, int first, int count, std::vector<std::string> extra) : first_(first) {
        control_ = first - 1;
        std::vector<std::string> args{path, "--port", std::to_string(control_), "--room-ports",
                                      std::to_string(first) + "-" + std::to_string(first + count - 1), "--bind",
                                      "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int logPipe[2];
        if (pipe(logPipe) != 0) fail("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, logPipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, logPipe[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) fail("cannot start " + path);
        posix_spawn_file_actions_destroy(&actions);
        close(logPipe[1]);
        reader_ = std::thread([this, fd = logPipe[0]] { readLog(fd); });
        for (int i = 0; i < 500 && !started_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!started_) fail("the relay did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~RelayRun() {
        if (pid_ > 0) stop();
    }
    pid_t pid() const { return pid_; }
    int control() const { return control_; }
    int first() const { return first_; }
    long opened() const { return opened_; }
    long closed() const { return closed_; }
    // The rooms open now, as the log tells.
    long open() const { return opened_ - closed_; }
    bool waitUntilOpen(long rooms, int timeoutMs) const {
        for (int i = 0; i < timeoutMs / 10 && open() != rooms; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return open() == rooms;
    }
    std::string firstLineWith(const std::string& text) {
        const std::lock_guard lock(mutex_);
        for (const std::string& line : kept_)
            if (line.find(text) != std::string::npos) return line;
        return "";
    }
    // SIGTERM; whether it ended with status 0.
    bool stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        reader_.join();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    void readLog(int fd) {
        char buffer[65536];
        std::string partial;
        long got = 0;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            partial.append(buffer, static_cast<std::size_t>(got));
            std::size_t at = 0, end = 0;
            while ((end = partial.find('\n', at)) != std::string::npos) {
                const std::string_view line(partial.data() + at, end - at);
                if (line.find(" opened: ") != std::string_view::npos) ++opened_;
                else if (line.find(" closed: ") != std::string_view::npos) ++closed_;
                else if (line.find("control port") != std::string_view::npos) started_ = true;
                if (line.find("room ") != 0) {
                    const std::lock_guard lock(mutex_);
                    if (kept_.size() < 100) kept_.emplace_back(line);
                }
                at = end + 1;
            }
            partial.erase(0, at);
        }
        close(fd);
    }
    pid_t pid_ = -1;
    int first_, control_;
    std::thread reader_;
    std::atomic<bool> started_{false};
    std::atomic<long> opened_{0}, closed_{0};
    std::mutex mutex_;
    std::vector<std::string> kept_;  // lines that are no room's event
};

std::string readLine(int fd) {
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 3000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// A host's control connection holding a room; its port, or 0.
int openRoom(int control, int perRoom, int& fd) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(control);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
    const std::string ask = "KALTRELAY 1 ROOM ipx " + std::to_string(perRoom) + "\n";
    if (write(fd, ask.data(), ask.size()) != static_cast<long>(ask.size())) return 0;
    int port = 0;
    const std::string reply = readLine(fd);
    if (std::sscanf(reply.c_str(), "OK PORT %d", &port) != 1) return 0;
    return port;
}

// A player registered in the room on `port`, as DOSBox registers.
Player joinRoom(int port) {
    Player player{udpSocket(), {}, port};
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
    return player;
}

// Receives on every player's socket, spread over a few threads, until
// stopped; records the delays (ns).
class Receivers {
public:
    Receivers(const std::vector<Player>& players, int threads) {
        const std::size_t per = (players.size() + static_cast<std::size_t>(threads) - 1) / static_cast<std::size_t>(threads);
        for (std::size_t start = 0; start < players.size(); start += per) {
            auto part = std::make_unique<Part>();
            part->epoll = epoll_create1(0);
            for (std::size_t i = start; i < std::min(players.size(), start + per); ++i) {
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.fd = players[i].fd;
                epoll_ctl(part->epoll, EPOLL_CTL_ADD, players[i].fd, &e);
            }
            part->delays.reserve(1 << 20);
            parts_.push_back(std::move(part));
        }
        for (auto& part : parts_) part->thread = std::thread([this, p = part.get()] { run(*p); });
    }
    ~Receivers() { stopNow(); }
    void stopNow() {
        stop_ = true;
        for (auto& part : parts_) {
            if (part->thread.joinable()) part->thread.join();
            if (part->epoll >= 0) close(part->epoll);
            part->epoll = -1;
        }
    }
    std::int64_t received() const {
        std::int64_t sum = 0;
        for (const auto& part : parts_) sum += part->received;
        return sum;
    }
    std::vector<std::int64_t> delays() const {
        std::vector<std::int64_t> all;
        for (const auto& part : parts_) all.insert(all.end(), part->delays.begin(), part->delays.end());
        return all;
    }

private:
    struct Part {
        int epoll = -1;
        std::atomic<std::int64_t> received{0};
        std::vector<std::int64_t> delays;
        std::thread thread;
    };
    void run(Part& part) {
        epoll_event ready[256];
        constexpr int batch = 16;
        std::uint8_t buffers[batch][2048];
        iovec vectors[batch];
        mmsghdr messages[batch];
        while (!stop_) {
            const int n = epoll_wait(part.epoll, ready, 256, 20);
            for (int i = 0; i < n; ++i) {
                while (true) {
                    for (int k = 0; k < batch; ++k) {
                        vectors[k] = iovec{buffers[k], sizeof buffers[k]};
                        messages[k] = mmsghdr{};
                        messages[k].msg_hdr.msg_iov = &vectors[k];
                        messages[k].msg_hdr.msg_iovlen = 1;
                    }
                    const int got = recvmmsg(ready[i].data.fd, messages, batch, MSG_DONTWAIT, nullptr);
                    if (got <= 0) break;
                    const std::int64_t at = nowNs();
                    for (int k = 0; k < got; ++k) {
                        if (messages[k].msg_len != packetBytes) continue;
                        std::int64_t sent = 0;
                        std::memcpy(&sent, buffers[k] + 30, sizeof sent);
                        part.delays.push_back(at - sent);
                        ++part.received;
                    }
                    if (got < batch) break;
                }
            }
        }
    }
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<Part>> parts_;
};

// Every player sends `rate` packets a second, each to the next other player
// of its room in turn, evenly spread, for `seconds`, from `threads`
// threads each sending for a share of the rooms; sent is returned.
std::int64_t paced(const std::vector<Player>& players, int perRoom, int rate, int seconds, bool direct, int threads) {
    const std::size_t rooms = players.size() / static_cast<std::size_t>(perRoom);
    const std::size_t roomsPer = (rooms + static_cast<std::size_t>(threads) - 1) / static_cast<std::size_t>(threads);
    std::atomic<std::int64_t> sent{0};
    auto send = [&](std::size_t from, std::size_t to) {
        const std::size_t count = to - from;
        const std::int64_t total = static_cast<std::int64_t>(count) * rate * seconds;
        const double gapNs = 1e9 / (static_cast<double>(count) * rate);
        const auto start = Clock::now();
        std::uint8_t packet[packetBytes];
        std::int64_t mine = 0;
        for (std::int64_t k = 0; k < total; ++k) {
            const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(k) * gapNs));
            if (k % 32 == 0) std::this_thread::sleep_until(due);
            const std::size_t i = from + static_cast<std::size_t>(k % static_cast<std::int64_t>(count));
            const Player& sender = players[i];
            const std::int64_t round = k / static_cast<std::int64_t>(count);
            const std::size_t base = i - i % static_cast<std::size_t>(perRoom);
            const std::size_t target = base + (i - base + 1 + static_cast<std::size_t>(round % (perRoom - 1))) %
                                                  static_cast<std::size_t>(perRoom);
            fill(packet, sender.node, players[target].node);
            stamp(packet);
            const sockaddr_in address = direct ? nodeAddress(players[target].node) : loopback(sender.roomPort);
            if (sendto(sender.fd, packet, packetBytes, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                static_cast<long>(packetBytes))
                ++mine;
        }
        sent += mine;
    };
    std::vector<std::thread> senders;
    for (std::size_t r = 0; r < rooms; r += roomsPer)
        senders.emplace_back(send, r * static_cast<std::size_t>(perRoom),
                             std::min(rooms, r + roomsPer) * static_cast<std::size_t>(perRoom));
    for (std::thread& t : senders) t.join();
    return sent;
}

struct Percentiles {
    double median = 0, p99 = 0;
};
Percentiles percentiles(std::vector<std::int64_t> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {static_cast<double>(v[v.size() / 2]) / 1e6, static_cast<double>(v[v.size() * 99 / 100]) / 1e6};
}

// A TCP connection to 127.0.0.1:port with TCP_NODELAY, as an emulator's
// serial link makes one; -1 when none.
int cableEnd(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Reads `size` bytes, waiting at most `timeoutMs` for each part and giving
// up early once `stop` is set.
bool readExactly(int fd, void* data, std::size_t size, int timeoutMs, const std::atomic<bool>* stop = nullptr) {
    auto* p = static_cast<std::uint8_t*>(data);
    for (std::size_t done = 0; done < size;) {
        pollfd wait{fd, POLLIN, 0};
        int waited = 0;
        int ready = 0;
        while ((ready = poll(&wait, 1, 50)) == 0 && (waited += 50) < timeoutMs && !(stop != nullptr && *stop)) {
        }
        if (ready != 1) return false;
        const long got = read(fd, p + done, size - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Both ends of a null-modem cable.
struct Cable {
    int a = -1, b = -1;
};

// A null-modem room of the relay on `control`, its host's connection in
// `host`, and both ends connected to it from here, paired once both have
// spoken; {-1, -1} when the room cannot be had.
Cable nullModemCable(int control, int& host) {
    host = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(control);
    const std::string ask = "KALTRELAY 1 ROOM nullmodem\n";
    int port = 0;
    if (host < 0 || connect(host, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        write(host, ask.data(), ask.size()) != static_cast<long>(ask.size()) ||
        std::sscanf(readLine(host).c_str(), "OK PORT %d", &port) != 1)
        return {};
    const Cable cable{cableEnd(port), cableEnd(port)};
    char byte = 0;
    if (cable.a < 0 || cable.b < 0 || write(cable.a, "a", 1) != 1 || !readExactly(cable.b, &byte, 1, 3000) ||
        write(cable.b, "b", 1) != 1 || !readExactly(cable.a, &byte, 1, 3000))
        return {};
    return cable;
}

// The same cable straight, end to end without the relay.
Cable directCable() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = loopback(0);
    socklen_t size = sizeof any;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&any), &size) != 0)
        return {};
    const int a = cableEnd(ntohs(any.sin_port));
    const int b = a < 0 ? -1 : accept(listener, nullptr, nullptr);
    close(listener);
    const int on = 1;
    if (b >= 0) setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {a, b};
}

// A game over a cable while it runs: end a writes its send time (8 bytes)
// `rate` times a second, end b reads each and answers at once with its own
// send time, which a reads. Every message's delay, both ways (ns), is kept.
class CableGame {
public:
    CableGame(Cable cable, int rate) : cable_(cable), rate_(rate) {
        echo_ = std::thread([this] {
            std::int64_t stamp = 0;
            while (readExactly(cable_.b, &stamp, sizeof stamp, 2000, &echoStop_)) {
                const std::int64_t at = nowNs();
                toB_.push_back(at - stamp);
                stamp = nowNs();
                if (write(cable_.b, &stamp, sizeof stamp) != static_cast<long>(sizeof stamp)) break;
            }
        });
        game_ = std::thread([this] {
            const auto start = Clock::now();
            for (std::int64_t k = 0; !stop_; ++k) {
                std::this_thread::sleep_until(start + std::chrono::nanoseconds(1'000'000'000LL * k / rate_));
                if (stop_) break;
                std::int64_t stamp = nowNs();
                if (write(cable_.a, &stamp, sizeof stamp) != static_cast<long>(sizeof stamp) ||
                    !readExactly(cable_.a, &stamp, sizeof stamp, 2000))
                    break;
                toA_.push_back(nowNs() - stamp);
            }
        });
    }
    ~CableGame() { finish(); }
    // Stops the game; the delays of both ways.
    std::vector<std::int64_t> finish() {
        // The game ends after its last answer, so nothing is left on the
        // cable for the next game over it.
        stop_ = true;
        if (game_.joinable()) game_.join();
        echoStop_ = true;
        if (echo_.joinable()) echo_.join();
        std::vector<std::int64_t> all = toB_;
        all.insert(all.end(), toA_.begin(), toA_.end());
        return all;
    }

private:
    Cable cable_;
    int rate_;
    std::atomic<bool> stop_{false}, echoStop_{false};
    std::vector<std::int64_t> toB_, toA_;  // the delays of the messages to b, and of the answers
    std::thread echo_, game_;
};

// Two threads send as fast as they can, each player of `players` to the
// next of its room, to `target(player)`, for `milliseconds`; what the players
// received and the CPU seconds `pid` spent meanwhile.
struct FloodResult {
    std::int64_t received = 0;
    double cpu = 0, wall = 0;
};
template <class Target>
FloodResult flood(const std::vector<Player>& players, int perRoom, int milliseconds, pid_t pid, Target target) {
    Receivers sink(players, 4);
    std::atomic<bool> stop{false};
    auto blast = [&](std::size_t part) {
        std::uint8_t packet[packetBytes];
        for (std::size_t k = part; !stop; k += 2) {
            const std::size_t i = k % players.size();
            const std::size_t to = i - i % static_cast<std::size_t>(perRoom) +
                                   (i % static_cast<std::size_t>(perRoom) + 1) % static_cast<std::size_t>(perRoom);
            fill(packet, players[i].node, players[to].node);
            stamp(packet);
            const sockaddr_in address = target(players[i]);
            sendto(players[i].fd, packet, packetBytes, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    };
    const double cpu0 = cpuSeconds(pid);
    const auto t0 = Clock::now();
    std::thread a(blast, 0), b(blast, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    stop = true;
    a.join();
    b.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Until the target has drained what waits in its sockets (its CPU time
    // stands still for 100 ms; 5 s at most), so that none of it is counted
    // in the next turn: what it sends then is still this turn's.
    double now = cpuSeconds(pid);
    for (double last = -1; now - last > 0.002 && Clock::now() - t0 < std::chrono::milliseconds(milliseconds + 5000);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        last = now;
        now = cpuSeconds(pid);
    }
    FloodResult result;
    result.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    result.cpu = cpuSeconds(pid) - cpu0;
    sink.stopNow();
    result.received = sink.received();
    return result;
}

// The minimal forwarder: one socket, recvmmsg and sendmmsg, no checks; each
// packet goes to the node its header names. Runs in a child process made
// before any thread, until it is killed.
[[noreturn]] void forward(int fd) {
    constexpr int batch = 32;
    static std::uint8_t buffers[batch][2048];
    iovec vectors[batch];
    mmsghdr in[batch];
    mmsghdr out[batch];
    sockaddr_in to[batch];
    while (true) {
        for (int k = 0; k < batch; ++k) {
            vectors[k] = iovec{buffers[k], sizeof buffers[k]};
            in[k] = mmsghdr{};
            in[k].msg_hdr.msg_iov = &vectors[k];
            in[k].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(fd, in, batch, MSG_WAITFORONE, nullptr);
        if (got <= 0) continue;
        for (int k = 0; k < got; ++k) {
            to[k] = sockaddr_in{};
            to[k].sin_family = AF_INET;
            std::memcpy(&to[k].sin_addr, buffers[k] + 10, 4);
            std::memcpy(&to[k].sin_port, buffers[k] + 14, 2);
            vectors[k].iov_len = in[k].msg_len;
            out[k] = mmsghdr{};
            out[k].msg_hdr.msg_name = &to[k];
            out[k].msg_hdr.msg_namelen = sizeof to[k];
            out[k].msg_hdr.msg_iov = &vectors[k];
            out[k].msg_hdr.msg_iovlen = 1;
        }
        sendmmsg(fd, out, static_cast<unsigned>(got), 0);
    }
}

void row(const char* figure, const std::string& value, const char* target, const char* result) {
    std::printf("%-56s %-24s %-10s %s\n", figure, value.c_str(), target, result);
}

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

const char* verdict(bool met) { return met ? "PASS" : "over target"; }

}  // namespace

int main(int argc, char** argv) {
    std::string relayPath;
    int rooms = 2000, perRoom = 4, rate = 35, seconds = 10, openRooms = 10000, churn = 168000, floodRooms = 50,
        floodSeconds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--relay") relayPath = argv[i + 1];
        else if (name == "--rooms") rooms = value;
        else if (name == "--players") perRoom = value;
        else if (name == "--rate") rate = value;
        else if (name == "--seconds") seconds = value;
        else if (name == "--open-rooms") openRooms = value;
        else if (name == "--churn") churn = value;
        else if (name == "--flood-rooms") floodRooms = value;
        else if (name == "--flood-seconds") floodSeconds = value;
        else fail("unknown option " + name);
    }
    openRooms = std::max(openRooms, rooms);
    const int askedOpen = openRooms;
    if (relayPath.empty() || rooms < 1 || perRoom < 2 || perRoom > 4 || rate < 1 || seconds < 1 || floodRooms < 1 ||
        floodSeconds < 1 || churn < 0)
        fail("usage: bench_relay --relay PATH [--rooms N] [--players 2-4] [--rate N] [--seconds N] [--open-rooms N] "
             "[--churn N] [--flood-rooms N] [--flood-seconds N]");

    // The minimal forwarder first, while this process has one thread.
    const int forwarderFd = udpSocket();
    const std::array<std::uint8_t, 6> forwarderNode = nodeOf(forwarderFd);
    const pid_t forwarder = fork();
    if (forwarder < 0) fail("cannot fork the minimal forwarder");
    if (forwarder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        forward(forwarderFd);
    }
    close(forwarderFd);

    // Descriptors for 10,000 rooms with their hosts, on both sides: raised
    // as far as this user may (the relay, started from here, takes them too).
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const rlim_t wanted = static_cast<rlim_t>(2 * openRooms + rooms * perRoom + floodRooms * perRoom + 4096);
    if (files.rlim_max < wanted) {
        rlimit raised{wanted, wanted};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < static_cast<rlim_t>(rooms * (perRoom + 2) + 64)) fail("too few file descriptors for the rooms");
    signal(SIGPIPE, SIG_IGN);

    // Each room held open is a socket and its host's connection on the
    // relay's side: two descriptors, and a few for the relay itself.
    if (const int most = static_cast<int>((files.rlim_cur - 256) / 2); most < openRooms) {
        std::printf("note: %llu file descriptors (this user may not raise them): at most %d rooms held open\n",
                    static_cast<unsigned long long>(files.rlim_cur), most);
        openRooms = std::max(rooms, most);
    }
    // One port more in each range: the null-modem room beside the IPX rooms.
    const auto [first, span] = freeRange(openRooms + 1);
    if (first == 0) fail("no free range of " + std::to_string(openRooms) + " ports on 127.0.0.1");
    const auto [floodFirst, floodSpan] = freeRange(floodRooms + 1, first - 1, first + span - 1);
    if (floodFirst == 0) fail("no free range of " + std::to_string(floodRooms + 1) + " ports on 127.0.0.1");
    const std::vector<std::string> wide{"--rooms-per-address", std::to_string(openRooms + 10),
                                        "--connections-per-address", std::to_string(openRooms + 100),
                                        "--connections", std::to_string(openRooms + 1000), "--grace-seconds", "1"};

    // The community: the relay on every core, `rooms` IPX rooms of `perRoom`
    // players; every player registers and sends once.
    auto relay = std::make_unique<RelayRun>(relayPath, first, span, wide);
    const std::string started = relay->firstLineWith("control port");
    const long rssBefore = procField(relay->pid(), "VmRSS");
    std::vector<int> hosts;
    std::vector<Player> players;
    for (int r = 0; r < rooms; ++r) {
        int fd = -1;
        const int port = openRoom(relay->control(), perRoom, fd);
        if (port == 0) fail("no room " + std::to_string(r + 1));
        hosts.push_back(fd);
        for (int p = 0; p < perRoom; ++p) players.push_back(joinRoom(port));
    }
    {
        // Twice: a node is a player from its first packet on, so in the first
        // round only the packets to a room's first player arrive.
        Receivers warmup(players, 2);
        std::uint8_t packet[packetBytes];
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < players.size(); ++i) {
                const std::size_t to = i - i % static_cast<std::size_t>(perRoom) +
                                       (i % static_cast<std::size_t>(perRoom) + 1) % static_cast<std::size_t>(perRoom);
                fill(packet, players[i].node, players[to].node);
                stamp(packet);
                sockaddr_in room = loopback(players[i].roomPort);
                sendto(players[i].fd, packet, packetBytes, 0, reinterpret_cast<sockaddr*>(&room), sizeof room);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const std::int64_t expected = static_cast<std::int64_t>(players.size()) + rooms;
        if (warmup.received() != expected)
            std::printf("note: %lld of %lld first packets came through\n", static_cast<long long>(warmup.received()),
                        static_cast<long long>(expected));
    }
    const long rssGame = procField(relay->pid(), "VmRSS");

    // A null-modem pair in a room of its own at the game's rate: quiet,
    // beside the game and beside the one-core flood, each time with the
    // same over a direct TCP pair at the same time (the share of loopback
    // and of this harness under that load).
    int cableHost = -1;
    const Cable cable = nullModemCable(relay->control(), cableHost);
    if (cable.a < 0) fail("no null-modem pair through the relay");
    const Cable straightCable = directCable();
    if (straightCable.b < 0) fail("no direct TCP pair");
    std::vector<std::int64_t> cableQuiet, cableStraight, cableGame, cableGameStraight, cableFlood, cableFloodStraight;
    {
        CableGame quiet(cable, rate), straight(straightCable, rate);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        cableQuiet = quiet.finish();
        cableStraight = straight.finish();
    }

    // The game: every player at `rate` packets a second.
    const int senders = 4, receivers = 6;
    Percentiles through;
    std::int64_t sent = 0, lost = 0;
    double cpuGame = 0;
    {
        Receivers receiver(players, receivers);
        const double cpuStart = cpuSeconds(relay->pid());
        CableGame beside(cable, rate), besideStraight(straightCable, rate);
        sent = paced(players, perRoom, rate, seconds, false, senders);
        cableGame = beside.finish();
        cableGameStraight = besideStraight.finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cpuGame = cpuSeconds(relay->pid()) - cpuStart;
        receiver.stopNow();
        lost = sent - receiver.received();
        through = percentiles(receiver.delays());
    }
    // The same load straight from player to player, without the relay: the
    // delay that is loopback's and this harness's own.
    Percentiles direct;
    {
        Receivers straight(players, receivers);
        paced(players, perRoom, rate, std::min(seconds, 3), true, senders);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        straight.stopNow();
        direct = percentiles(straight.delays());
    }

    for (int fd : {cableHost, cable.a, cable.b}) close(fd);
    relay->waitUntilOpen(rooms, 2000);

    // Open rooms: as many more as make `openRooms`, each with its host connected.
    const auto openStart = Clock::now();
    for (int r = rooms; r < openRooms; ++r) {
        int fd = -1;
        const int port = openRoom(relay->control(), perRoom, fd);
        if (port == 0) {
            if (fd >= 0) close(fd);
            break;
        }
        hosts.push_back(fd);
    }
    const double openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();
    relay->waitUntilOpen(static_cast<long>(hosts.size()), 2000);
    const long heldOpen = relay->open();
    const long rssOpen = procField(relay->pid(), "VmRSS");
    for (int fd : hosts) close(fd);
    for (const Player& p : players) close(p.fd);
    hosts.clear();
    players.clear();
    const bool allClosed = relay->waitUntilOpen(0, 10000);

    // Rooms opened and closed: hosts ask from eight threads, each closing
    // its connection (and so its room) as soon as the room is given.
    const long rssChurnBefore = procField(relay->pid(), "VmRSS");
    std::atomic<long> churned{0};
    const auto churnStart = Clock::now();
    {
        std::vector<std::thread> askers;
        for (int t = 0; t < 8; ++t)
            askers.emplace_back([&, t] {
                for (int k = t; k < churn; k += 8) {
                    int fd = -1;
                    if (openRoom(relay->control(), 2, fd) != 0) ++churned;
                    linger reset{1, 0};  // closed with a reset: no TIME_WAIT on this side
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    if (fd >= 0) close(fd);
                }
            });
        for (std::thread& t : askers) t.join();
    }
    const double churnSeconds = std::chrono::duration<double>(Clock::now() - churnStart).count();
    relay->waitUntilOpen(0, 10000);
    const long rssChurnAfter = procField(relay->pid(), "VmRSS");
    const bool endedCleanly = relay->stop();
    relay.reset();

    // One core: the relay with one worker thread, flooded through
    // `floodRooms` rooms, and the minimal forwarder under the same flood.
    RelayRun one(relayPath, floodFirst, floodSpan, [&] {
        std::vector<std::string> args = wide;
        args.insert(args.end(), {"--threads", "1"});
        return args;
    }());
    std::vector<int> floodHosts;
    std::vector<Player> floodPlayers;
    for (int r = 0; r < floodRooms; ++r) {
        int fd = -1;
        const int port = openRoom(one.control(), perRoom, fd);
        if (port == 0) fail("no room for the flood");
        floodHosts.push_back(fd);
        for (int p = 0; p < perRoom; ++p) floodPlayers.push_back(joinRoom(port));
    }
    int floodCableHost = -1;
    const Cable floodCable = nullModemCable(one.control(), floodCableHost);
    if (floodCable.a < 0) fail("no null-modem pair through the one-core relay");
    // In turns of a second each, so that both meet the machine's load alike;
    // the medians of the turns.
    std::vector<double> relayRates, forwarderRates, ratios;
    FloodResult throughRelay, throughForwarder;  // sums over the turns
    for (int turn = 0; turn < floodSeconds; ++turn) {
        CableGame beside(floodCable, rate), besideStraight(straightCable, rate);
        const FloodResult r = flood(floodPlayers, perRoom, 1000, one.pid(), [](const Player& p) { return loopback(p.roomPort); });
        for (auto [to, game] : {std::pair{&cableFlood, &beside}, std::pair{&cableFloodStraight, &besideStraight}}) {
            const std::vector<std::int64_t> turn = game->finish();
            to->insert(to->end(), turn.begin(), turn.end());
        }
        const FloodResult f =
            flood(floodPlayers, perRoom, 1000, forwarder, [&](const Player&) { return nodeAddress(forwarderNode); });
        for (auto [sum, one] : {std::pair{&throughRelay, &r}, std::pair{&throughForwarder, &f}}) {
            sum->received += one->received;
            sum->cpu += one->cpu;
            sum->wall += one->wall;
        }
        relayRates.push_back(r.cpu > 0 ? static_cast<double>(r.received) / r.cpu : 0);
        forwarderRates.push_back(f.cpu > 0 ? static_cast<double>(f.received) / f.cpu : 0);
        ratios.push_back(forwarderRates.back() > 0 ? relayRates.back() / forwarderRates.back() : 0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    kill(forwarder, SIGKILL);
    waitpid(forwarder, nullptr, 0);
    const bool oneEnded = one.stop();
    for (int fd : floodHosts) close(fd);
    for (int fd : {floodCableHost, floodCable.a, floodCable.b, straightCable.a, straightCable.b}) close(fd);
    for (const Player& p : floodPlayers) close(p.fd);
    if (!endedCleanly || !oneEnded) fail("the relay did not end cleanly");

    const double added99 = through.p99 - direct.p99;
    const double relayPerCore = median(relayRates);
    const double forwarderPerCore = median(forwarderRates);
    const double ratio = median(ratios);
    const double perRoomGame = static_cast<double>(rssGame - rssBefore) / rooms;
    const double perRoomOpen = heldOpen > 0 ? static_cast<double>(rssOpen - rssBefore) / static_cast<double>(heldOpen) : 0;
    std::printf("\nkaltstartbord-relay: %d IPX rooms of %d players, each player %d packets/s of %zu bytes for %d s "
                "(%lld sent, %lld/s), ports %d-%d\n%s\n\n",
                rooms, perRoom, rate, packetBytes, seconds, static_cast<long long>(sent),
                static_cast<long long>(sent / seconds), first, first + span - 1, started.c_str());
    row("figure", "value", "target", "result");
    row("packets lost", std::to_string(lost) + " of " + std::to_string(sent), "0", verdict(lost == 0));
    row("delay through the relay, median / 99th, ms", fixed(through.median, 3) + " / " + fixed(through.p99, 3), "-", "");
    row("delay player to player direct, median / 99th, ms", fixed(direct.median, 3) + " / " + fixed(direct.p99, 3), "-", "");
    row("added delay, median, ms", fixed(through.median - direct.median, 3), "-", "");
    row("added delay, 99th percentile, ms", fixed(added99, 3), "< 2", verdict(added99 < 2.0));
    // Each through the relay, less the direct pair's at the same time.
    for (const auto& [figure, delays, straight] :
         {std::tuple{"null-modem pair, quiet: added delay 99th, ms", &cableQuiet, &cableStraight},
          std::tuple{"null-modem pair beside the game: added 99th, ms", &cableGame, &cableGameStraight},
          std::tuple{"null-modem pair beside the flood: added 99th, ms", &cableFlood, &cableFloodStraight}}) {
        if (delays->empty() || straight->empty()) {
            row(figure, "no message came through", "< 1", verdict(false));
            continue;
        }
        const Percentiles relayed = percentiles(*delays), alone = percentiles(*straight);
        row(figure, fixed(relayed.p99 - alone.p99, 3) + " (" + fixed(relayed.p99, 3) + " - " + fixed(alone.p99, 3) + ")",
            "< 1", verdict(relayed.p99 - alone.p99 < 1.0));
    }
    row("relay CPU during the game, % of one core", fixed(100.0 * cpuGame / (seconds + 0.5), 1), "-", "");
    row("relay resident memory, before / with the game, KiB",
        std::to_string(rssBefore) + " / " + std::to_string(rssGame), "-", "");
    row("memory per room of 4 players, KiB", fixed(perRoomGame, 2), "<= 2.5", verdict(perRoomGame <= 2.5));
    row("rooms open at once, hosts connected", std::to_string(heldOpen) + " of " + std::to_string(askedOpen),
        std::to_string(askedOpen).c_str(), verdict(heldOpen == askedOpen));
    row("relay resident memory with them, KiB", std::to_string(rssOpen), "-", "");
    row("memory per open room, KiB", fixed(perRoomOpen, 2), "<= 2.5", verdict(perRoomOpen <= 2.5));
    row("time to open them, s", fixed(openSeconds, 2), "-", allClosed ? "" : "(not all closed again)");
    row("rooms opened and closed", std::to_string(churned) + " in " + fixed(churnSeconds, 1) + " s", "-", "");
    const long growth = rssChurnAfter - rssChurnBefore;
    row("relay resident memory, before / after them, KiB",
        std::to_string(rssChurnBefore) + " / " + std::to_string(rssChurnAfter), "no growth",
        verdict(growth <= 256));
    row("one core: relay, packets passed on / s of its CPU", fixed(relayPerCore, 0), "-", "");
    row("one core: minimal forwarder, packets / s of its CPU", fixed(forwarderPerCore, 0), "-", "");
    std::string turns;
    for (double r : ratios) {
        if (!turns.empty()) turns += ' ';
        turns += fixed(r, 2);
    }
    row("one core: relay / minimal forwarder, median of turns", fixed(ratio, 2) + " (" + turns + ")", ">= 0.95",
        verdict(ratio >= 0.95));
    row("one core: relay, packets passed on / s of wall time",
        fixed(static_cast<double>(throughRelay.received) / throughRelay.wall, 0), "-", "");
    row("one core: forwarder, packets passed on / s of wall time",
        fixed(static_cast<double>(throughForwarder.received) / throughForwarder.wall, 0), "-", "");
    return 0;
}
