#include "play/net/relay_room.h"

#include <chrono>

#include "base/failure.h"

namespace kalt {

namespace {

using Clock = std::chrono::steady_clock;

// The relay's one answer line, read within `timeoutMs`; std::nullopt with
// `error` set when none came.
std::optional<std::string> answerLine(int fd, int timeoutMs, const std::string& relay, std::string& error) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    net::LineBuffer buffer;
    for (;;) {
        std::string line;
        switch (buffer.take(line)) {
        case net::LineBuffer::Take::line:
            return line;
        case net::LineBuffer::Take::tooLong:
            error = "the relay " + relay + " answered with no line of the relay's protocol";
            return std::nullopt;
        case net::LineBuffer::Take::none:
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        net::Watched watched{fd, net::waitRead, 0};
        const int ready = left > 0 ? net::waitReady(&watched, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && net::interrupted(net::socketError())) continue;
        if (ready <= 0) {
            error = "the relay " + relay + " did not answer within " + std::to_string(timeoutMs / 1000) + " seconds";
            return std::nullopt;
        }
        char bytes[256];
        const long got = net::receiveBytes(fd, bytes, sizeof bytes);
        if (got < 0 && net::interrupted(net::socketError())) continue;
        if (got <= 0) {
            error = "the relay " + relay + " closed the connection without an answer";
            return std::nullopt;
        }
        buffer.add(std::string_view(bytes, static_cast<std::size_t>(got)));
    }
}

}  // namespace

std::optional<RelayRoom> RelayRoom::open(const std::string& host, int port, const net::RoomRequest& request,
                                         int timeoutMs, std::string& error, const std::string& shownAs) {
    const std::string relay = shownAs.empty() ? printable(host) + ":" + std::to_string(port) : shownAs;
    std::string why;
    net::Fd control = net::connectTcp(host, port, timeoutMs, why);
    if (!control.isOpen()) {
        error = "cannot reach the relay " + relay + " (" + printable(why) + ")";
        return std::nullopt;
    }
    const std::string ask = net::formatRoomRequest(request);
    if (net::sendBytes(control.get(), ask.data(), ask.size()) != static_cast<long>(ask.size())) {
        error = "cannot ask the relay " + relay + " for a room: " + net::errorText(net::socketError());
        return std::nullopt;
    }
    const std::optional<std::string> line = answerLine(control.get(), timeoutMs, relay, error);
    if (!line) return std::nullopt;
    const std::optional<net::RelayReply> reply = net::parseRelayReply(*line);
    if (!reply) {
        error = "the relay " + relay + " answered '" + printable(*line) + "', which is no answer of the relay's protocol";
        return std::nullopt;
    }
    if (!reply->offer) {
        error = "the relay " + relay + " has no room for this game: " + printable(reply->error);
        return std::nullopt;
    }
    net::keepAlive(control.get());
    return RelayRoom(std::move(control), *reply->offer);
}

bool RelayRoom::closedByRelay() const {
    net::Watched watched{control_.get(), net::waitRead, 0};
    if (net::waitReady(&watched, 1, 0) != 1) return false;
    return net::peerEnded(control_.get());
}

RoomAnswer askRelayRoom(const std::string& host, int controlPort, int roomPort, int timeoutMs) {
    (void)host;
    (void)controlPort;
    (void)roomPort;
    (void)timeoutMs;
    return RoomAnswer{};  // not asked yet
}

}  // namespace kalt
