/*
 * Runs a relay binary as a child process and plays its clients over loopback, as a host or joiner
 * on the control port and as a game on a room's UDP port. The child's stderr comes through a pipe
 * into a log that grows only while a method here reads it, so tests wait on log text to order
 * their steps. Control requests are one line out and one line back. A game client registers before
 * it sends packets, because the answer supplies the network number that its later headers carry.
 */
#include "relay/relay_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/platform.h"
#include "support/ports.h"
#include "wire/room_question.h"

extern char** environ;

namespace kalt::test {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative: a deadline that has passed, or is less than a millisecond away, gives 0.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The first of `count` consecutive test ports that are all free, or 0.
int freeRange(int count, const PortRange& ephemeral) {
    for (int tries = 0; tries < 100; ++tries) {
        const int first = freeTestPort();
        if (first == 0) return 0;
        bool free = true;
        // With first 20000 and count 4 this checks 20000 to 20003. The ports are free only at the
        // moment of the check, since nothing holds them afterwards.
        for (int p = first; p < first + count && free; ++p)
            free = p <= 65535 && isTestPort(p, ephemeral) && !portInUse(p, false) && !portInUse(p, true);
        if (free) return first;
    }
    return 0;
}

// High byte first, as IPX headers have it: 0x869c is stored as 0x86, 0x9c. The caller makes sure
// that at + 1 lies inside the vector.
void write16(std::vector<std::uint8_t>& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

}  // namespace

RelayProcess::RelayProcess(const std::vector<std::string>& extra, int fileLimit) {
    const PortRange ephemeral = ephemeralPorts();
    // Another process can take a port between the check and the relay's bind, so a start that
    // never logs its control port is tried again with new ports.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        // Ends the relay of the failed attempt before the log is cleared, because stop() still
        // reads from the old pipe and appends to the log.
        if (pid_ > 0) stop();
        log_.clear();
        firstRoom_ = freeRange(roomPorts, ephemeral);
        control_ = freeTestPort();
        // The control port must lie outside the room range. A clash uses up one of the three
        // attempts.
        if (firstRoom_ == 0 || control_ == 0 || (control_ >= firstRoom_ && control_ < firstRoom_ + roomPorts)) continue;
        std::vector<std::string> args{KALT_RELAY_BINARY, "--port", std::to_string(control_), "--room-ports",
                                      std::to_string(firstRoom_) + "-" + std::to_string(firstRoom_ + roomPorts - 1),
                                      "--bind", "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change from here until the
        // relay is started.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipeCloseOnExec(fds) != 0) return;
        int failure = 0;
        if (fileLimit > 0) {
            // posix_spawn sets no limits: a child of our own sets it, then runs the relay.
            pid_ = fork();
            if (pid_ == 0) {
                const rlimit files{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
                // Sets the soft and the hard limit alike. On failure the child leaves with _exit,
                // so it doesn't run the exit handlers or flush the stdio buffers it copied from
                // the test.
                if (dup2(fds[1], STDERR_FILENO) < 0 || setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(127);
                execve(argv[0], argv.data(), environ);
                _exit(127);
            }
            failure = pid_ < 0 ? errno : 0;
        } else {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
            // Returns the error number itself instead of setting errno, unlike fork above.
            failure = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
        }
        // The child has its own copy as stderr. With this one closed, the pipe reports its end
        // once the relay is gone.
        close(fds[1]);
        if (failure != 0) {
            close(fds[0]);
            pid_ = -1;
            return;
        }
        if (logFd_ >= 0) close(logFd_);
        logFd_ = fds[0];
        ready_ = waitForLog("control port", 5000);
    }
}

RelayProcess::~RelayProcess() {
    if (pid_ > 0) stop();
    if (logFd_ >= 0) close(logFd_);
}

void RelayProcess::readLog(int timeoutMs) {
    if (logFd_ < 0 || !readable(logFd_, timeoutMs)) return;
    char buffer[4096];
    const long got = read(logFd_, buffer, sizeof buffer);
    if (got > 0) log_.append(buffer, static_cast<std::size_t>(got));
}

// Searches the whole log from its start, so text that was logged before the call counts too.
bool RelayProcess::waitForLog(const std::string& text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (log_.find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        // At least 1 ms, so the last fraction of a millisecond isn't spent in a busy loop.
        readLog(std::max(1, msLeft(deadline)));
    }
    return true;
}

const std::string& RelayProcess::log() {
    readLog(0);
    return log_;
}

// Gives the relay's exit code, or -1 when none runs, when a signal ended it or when it outlasted
// the five seconds and had to be killed.
int RelayProcess::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        // Keeps emptying the pipe, since a relay blocked on writing to a full one could not exit.
        readLog(10);
    }
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    // Collects the last lines written before the exit, so log() still shows them after stop().
    while (readable(logFd_, 0)) {
        char buffer[4096];
        const long got = read(logFd_, buffer, sizeof buffer);
        if (got <= 0) break;
        log_.append(buffer, static_cast<std::size_t>(got));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long wrote = send(fd, bytes.data() + done, bytes.size() - done, 0);
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Reads byte by byte so that whatever follows the newline stays in the socket for the next call. A
// timeout, a closed connection and an empty line all give an empty string, and an unfinished line
// is dropped.
std::string readLine(int fd, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (readable(fd, msLeft(deadline))) {
        char c = 0;
        if (read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
    return {};
}

std::string readFor(int fd, std::size_t want, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string bytes;
    while (bytes.size() < want && readable(fd, msLeft(deadline))) {
        char buffer[4096];
        const long got = read(fd, buffer, std::min(sizeof buffer, want - bytes.size()));
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Discards data still arriving before the end. A reset, where read fails, counts as closed just
// like an orderly end.
bool closedWithin(int fd, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (readable(fd, msLeft(deadline))) {
        char buffer[4096];
        const long got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return true;
    }
    return false;
}

std::string askRoom(int controlPort, int port) {
    const int fd = connectTo(controlPort);
    if (fd < 0 || !sendAll(fd, net::formatRoomQuestion(port))) return "";
    std::string line = readLine(fd);
    close(fd);
    return line;
}

// A test that closes fd early sets it to -1, or the number would be closed twice, perhaps after
// another socket has got it.
Host::~Host() {
    if (fd >= 0) close(fd);
}

bool openRoom(int controlPort, const std::string& requestLine, Host& host) {
    host.fd = connectTo(controlPort);
    if (host.fd < 0 || !sendAll(host.fd, requestLine + "\n")) return false;
    host.reply = readLine(host.fd);
    char token[64] = "";
    // Words after the token, such as KEEP 600, are not parsed but stay in host.reply. At most 40
    // characters and the terminator go into the 64 bytes.
    if (std::sscanf(host.reply.c_str(), "OK PORT %d SEEN 127.0.0.1 TOKEN %40s", &host.port, token) != 2) return false;
    host.token = token;
    return true;
}

IpxClient::IpxClient(int roomPort) : roomPort_(roomPort) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose one, which node() then reads back.
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(roomPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A connected UDP socket receives only from the room's port, and a refusal of one datagram
    // shows up as an error on a later call.
    connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

IpxClient::~IpxClient() { close(fd_); }

IpxClient::Node IpxClient::node() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    Node node{};
    std::memcpy(node.data(), &local.sin_addr, 4);
    std::memcpy(node.data() + 4, &local.sin_port, 2);
    return node;
}

// The size must be at least 30, as the header fields written below reach up to byte 29. No answer
// in time gives an empty vector.
std::vector<std::uint8_t> IpxClient::registerWith(std::size_t size, int timeoutMs) {
    std::vector<std::uint8_t> registration(size, 0);
    write16(registration, 0, 0xffff);
    write16(registration, 2, static_cast<unsigned>(size));
    write16(registration, 16, 2);
    write16(registration, 28, 2);
    sendRaw(registration);
    std::vector<std::uint8_t> answer(2048);
    if (!readable(fd_, timeoutMs)) return {};
    const long got = recv(fd_, answer.data(), answer.size(), 0);
    answer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // Bytes 6 to 9 of an IPX header are the destination network, here the one this client is
    // addressed by.
    if (answer.size() >= 30) std::memcpy(network_.data(), answer.data() + 6, 4);
    return answer;
}

// Takes the source apart from node(), so a packet can carry a node other than the sender's own.
// The payload "a" makes 31 bytes, and the length field says 31.
std::vector<std::uint8_t> IpxClient::packetFrom(const Node& source, const Node& destination,
                                                const std::string& payload) const {
    std::vector<std::uint8_t> bytes(30 + payload.size(), 0);
    write16(bytes, 0, 0xffff);
    write16(bytes, 2, static_cast<unsigned>(bytes.size()));
    std::memcpy(bytes.data() + 10, destination.data(), 6);
    write16(bytes, 16, 0x869c);
    std::memcpy(bytes.data() + 18, network_.data(), 4);
    std::memcpy(bytes.data() + 22, source.data(), 6);
    write16(bytes, 28, 0x869c);
    std::memcpy(bytes.data() + 30, payload.data(), payload.size());
    return bytes;
}

std::vector<std::uint8_t> IpxClient::packet(const Node& destination, const std::string& payload) const {
    return packetFrom(node(), destination, payload);
}

void IpxClient::sendRaw(const std::vector<std::uint8_t>& datagram) {
    if (::send(fd_, datagram.data(), datagram.size(), 0) < 0) {
        // A refusal from an earlier datagram; the test looks at what arrives.
    }
}

std::string IpxClient::receive(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (readable(fd_, msLeft(deadline))) {
        char buffer[2048];
        const long got = recv(fd_, buffer, sizeof buffer, 0);
        // Cuts off the 30 header bytes. Shorter datagrams and failed reads are passed over while
        // time is left; a bare header gives an empty string, just as a timeout does.
        if (got >= 30) return std::string(buffer + 30, static_cast<std::size_t>(got - 30));
    }
    return {};
}

// Reads nothing, so a datagram that breaks the quiet is still there for receive().
bool IpxClient::quiet(int timeoutMs) { return !readable(fd_, timeoutMs); }

}  // namespace kalt::test
