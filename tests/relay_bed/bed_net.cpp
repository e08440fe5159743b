#include "relay_bed/bed_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <regex>

namespace kalt::test {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in endpoint(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (address.empty())
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("not an address: " + address);
    return a;
}

// Milliseconds left until `deadline`, at least 0.
int left(Clock::time_point deadline) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int got;
    while ((got = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {}
    return got > 0;
}

void bindOrThrow(int fd, const std::string& address, int port) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = endpoint(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno));
}

}  // namespace

Fd connectFrom(const RelayBed& bed, Ns ns, const std::string& address, int port, int timeoutMs) {
    Fd fd = bed.socketIn(ns, SOCK_STREAM);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    const sockaddr_in a = endpoint(address, port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) return {};
        pollfd p{fd.get(), POLLOUT, 0};
        int got;
        while ((got = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {}
        int error = 0;
        socklen_t size = sizeof error;
        if (got <= 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return {};
    }
    ::fcntl(fd.get(), F_SETFL, flags);
    return fd;
}

Fd listenIn(const RelayBed& bed, Ns ns, int port) {
    Fd fd = bed.socketIn(ns, SOCK_STREAM);
    bindOrThrow(fd.get(), "", port);
    if (::listen(fd.get(), 16) != 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    return fd;
}

Fd udpIn(const RelayBed& bed, Ns ns, int port, const std::string& address) {
    Fd fd = bed.socketIn(ns, SOCK_DGRAM);
    bindOrThrow(fd.get(), address, port);
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A peer gone raises no SIGPIPE: the bed's tests ignore it (relay_bed.cpp).
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, 0);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

std::string receiveUntil(int fd, const std::string& until, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got;
    char buffer[4096];
    while (got.find(until) == std::string::npos && waitReadable(fd, left(deadline))) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void sendDatagram(int fd, const std::string& address, int port, const std::string& bytes) {
    const sockaddr_in a = endpoint(address, port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

std::optional<std::string> receiveDatagram(int fd, int timeoutMs, std::string* from) {
    if (!waitReadable(fd, timeoutMs)) return std::nullopt;
    std::string buffer(65536, '\0');
    sockaddr_in a{};
    socklen_t size = sizeof a;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &size);
    if (n < 0) return std::nullopt;
    if (from != nullptr) {
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        *from = std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
    }
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

Fd acceptWithin(int fd, int timeoutMs) {
    if (!waitReadable(fd, timeoutMs)) return {};
    Fd accepted(::accept(fd, nullptr, nullptr));
    if (accepted.get() >= 0) ::fcntl(accepted.get(), F_SETFD, FD_CLOEXEC);
    return accepted;
}

std::optional<RoomHold> askRoom(const RelayBed& bed, Ns ns, const std::string& request, std::string& reply) {
    Fd control = connectFrom(bed, ns, bed::relay, bed::controlPort, 3000);
    if (!control.isOpen()) {
        reply = "(no connection to the relay's control port)";
        return std::nullopt;
    }
    if (!sendAll(control.get(), request + "\n")) {
        reply = "(the request could not be sent)";
        return std::nullopt;
    }
    reply = receiveUntil(control.get(), "\n", 5000);
    static const std::regex offer(R"(OK PORT ([0-9]{1,5}) SEEN ([0-9.]+) TOKEN ([0-9a-f]{32})\n)");
    std::smatch m;
    if (!std::regex_match(reply, m, offer)) return std::nullopt;
    return RoomHold(std::move(control), RoomOffer{std::stoi(m[1].str()), m[2].str(), m[3].str()});
}

AnswerBridge::AnswerBridge(const RelayBed& bed, Ns ns, const RoomOffer& room, int modemPort, int limitMs) {
    Fd toRoom = connectFrom(bed, ns, bed::relay, room.port, 3000);
    Fd toModem = bed.socketIn(ns, SOCK_STREAM);
    story_ = toRoom.isOpen() ? "connected to the room\n" : "no connection to the room\n";
    thread_ = std::thread(&AnswerBridge::serve, this, std::move(toRoom), std::move(toModem), room.token, modemPort,
                          limitMs);
}

AnswerBridge::~AnswerBridge() {
    stop_ = true;
    thread_.join();
}

std::string AnswerBridge::story() const {
    std::lock_guard<std::mutex> hold(storyLock_);
    return story_;
}

void AnswerBridge::serve(Fd room, Fd modem, std::string token, int modemPort, int limitMs) {
    const auto tell = [&](const std::string& line) {
        std::lock_guard<std::mutex> hold(storyLock_);
        story_ += line + "\n";
    };
    if (!room.isOpen()) return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    if (!sendAll(room.get(), "KALTANSWER " + token + "\n")) return tell("the answer line could not be sent");
    // CALL, then the caller's bytes; read a byte at a time up to the line end.
    std::string line;
    char c = 0;
    while (line.size() < 16 && !stop_ && Clock::now() < deadline) {
        if (!waitReadable(room.get(), 100)) continue;
        if (::recv(room.get(), &c, 1, 0) != 1) return tell("the room closed before a call: " + line);
        if (c == '\n') break;
        line += c;
    }
    if (line != "CALL") return tell("no CALL line, but '" + line + "'");
    called_ = true;
    tell("called");
    const sockaddr_in a = endpoint("127.0.0.1", modemPort);
    if (::connect(modem.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return tell(std::string("cannot reach the modem: ") + std::strerror(errno));
    tell("connected to the modem");
    const int ends[2] = {room.get(), modem.get()};
    char buffer[4096];
    while (!stop_ && Clock::now() < deadline) {
        pollfd p[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = ::recv(ends[i], buffer, sizeof buffer, 0);
            if (n <= 0) return tell(i == 0 ? "the room closed the call" : "the modem hung up");
            if (!sendAll(ends[1 - i], std::string(buffer, static_cast<std::size_t>(n))))
                return tell("a side could not take the bytes");
        }
    }
    tell(stop_ ? "stopped" : "out of time");
}

}  // namespace kalt::test
