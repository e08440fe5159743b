#include "play/net/relay_room.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>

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

std::optional<RelayRoom> openFirstRoom(const std::vector<std::pair<std::string, int>>& relays,
                                       const net::RoomRequest& request, int timeoutMs, FoundRelay& found,
                                       std::string& error, const Resolver& resolve) {
    std::vector<std::string> whys;
    for (const auto& [host, port] : relays) {
        const std::string named = printable(host) + ":" + std::to_string(port);
        const HostAddresses addresses(resolve, host, port, false);
        if (addresses.lookup() != Lookup::found) {
            whys.push_back(addresses.lookup() == Lookup::tryLater
                               ? "cannot look up the relay " + named + ": " + addresses.why()
                               : "cannot reach the relay " + named + " (" + addresses.why() + ")");
            continue;
        }
        std::vector<std::string> numeric;
        for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
            sockaddr_storage address{};
            std::memcpy(&address, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof address));
            const std::string text = net::addressText(address);
            if (!text.empty() && std::find(numeric.begin(), numeric.end(), text) == numeric.end())
                numeric.push_back(text);
        }
        for (const std::string& address : numeric) {
            // A relay named by its address is named so; a name with the
            // address it was tried at.
            const std::string shown =
                address == host ? named : printable(host) + " (" + address + ":" + std::to_string(port) + ")";
            std::string why;
            std::optional<RelayRoom> room = RelayRoom::open(address, port, request, timeoutMs, why, shown);
            if (room) {
                found = {host, port, address, numeric.size() > 1};
                return room;
            }
            whys.push_back(why);
        }
    }
    if (whys.size() == 1) {
        error = whys.front();
    } else {
        error = "no relay gave a room for this game: ";
        for (std::size_t i = 0; i < whys.size(); ++i) error += (i > 0 ? "; " : "") + whys[i];
    }
    return std::nullopt;
}

RoomAnswer askRelayRoom(const std::string& host, int controlPort, int roomPort, int timeoutMs) {
    (void)host;
    (void)controlPort;
    (void)roomPort;
    (void)timeoutMs;
    return RoomAnswer{};  // not asked yet
}

}  // namespace kalt
