/*
 * Lets a host tell joiners which game it runs, and lets a joiner ask. The host watches a bound
 * socket and a stop descriptor in one loop and answers one request at a time. The joiner asks over
 * UDP first and goes on to a TCP connection only when an IPX server replies, with what is left of
 * the same deadline. Replies that are not recognised leave the result unknown or unset.
 */
#include "play/net/host_game_query.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <string_view>
#include <vector>

#include "play/net/ipx_probe.h"
#include "wire/socket.h"

namespace kalt {

namespace {

using std::chrono::milliseconds;

// The longest datagram looked at: a registration and then some.
constexpr std::size_t datagramBytes = 512;

// How much of a joiner's question the registration may take: the rest
// is left for the connection to an IPX host.
constexpr milliseconds registrationShare{700};

int asMs(milliseconds wait) { return static_cast<int>(std::max(milliseconds(0), wait).count()); }

// Never negative, since waitReady takes -1 in run to mean no time limit. The cast drops fractions,
// so 0.9 ms left counts as 0.
milliseconds leftUntil(PlayClock::time_point deadline) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - PlayClock::now()));
}

// The first address that accepts decides the result, even when it then says nothing. `heard` is
// cleared first, so a failed attempt leaves no earlier game behind.
Reach reachAndHearWithin(const std::string& host, int port, PlayClock::time_point deadline, milliseconds hear,
                         std::optional<net::HostGame>& heard, std::string& error, const Resolver& resolve) {
    heard.reset();
    const net::NetworkInUse network;
    const HostAddresses addresses(resolve, host, port, false);
    if (const std::optional<Reach> failure = lookupFailure(addresses, error)) return *failure;
    for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
        std::string why;
        // At least 1 ms, so that even after the deadline each address is tried until one accepts.
        const milliseconds left = std::max(milliseconds(1), std::min(connectWait, leftUntil(deadline)));
        const net::Fd connection = net::connectWithin(*a, asMs(left), why);
        if (!connection.isOpen()) continue;
        heard = hearHostGame(connection.get(), hear);
        return Reach::accepted;
    }
    return Reach::notYet;
}

}  // namespace

std::optional<HostGameAnswerer> HostGameAnswerer::open(const net::HostGame& game, int port, int& error) {
    const bool udp = game.kind != net::RoomKind::ipx;
    net::Fd socket = net::openBoundSocket("0.0.0.0", port, udp ? SOCK_DGRAM : SOCK_STREAM, 16, error);
    if (!socket.isOpen()) return std::nullopt;
    return HostGameAnswerer(game, std::move(socket));
}

// Stop goes first: when both descriptors are ready, the waiting request is left unanswered. An
// interrupted wait starts again; any other wait error ends the loop.
void HostGameAnswerer::run(int stopFd) {
    for (;;) {
        net::Watched watched[2] = {{socket_.get(), net::waitRead, 0}, {stopFd, net::waitRead, 0}};
        const int ready = net::waitReady(watched, 2, -1);
        if (ready < 0 && net::interrupted(net::socketError())) continue;
        if (ready < 0 || watched[1].revents != 0) return;
        if (watched[0].revents == 0) continue;
        if (game_.kind == net::RoomKind::ipx)
            answerConnection();
        else
            answerDatagram();
    }
}

// The connection closes when `connection` goes out of scope. A failed accept drops only this
// request, and a line sent in part is not counted.
void HostGameAnswerer::answerConnection() {
    const net::Fd connection = net::acceptConnection(socket_.get());
    if (!connection.isOpen()) return;
    const std::string line = net::formatHostGame(game_);
    // A fresh connection takes a line this short at once; whoever connected
    // gets the line and the end of the connection.
    if (net::sendBytes(connection.get(), line.data(), line.size()) == static_cast<long>(line.size())) ++answers_;
}

void HostGameAnswerer::answerDatagram() {
    std::vector<unsigned char> datagram(datagramBytes);
    sockaddr_storage from{};
    int fromSize = 0;
    const long got = net::receiveFrom(socket_.get(), datagram.data(), datagram.size(), from, fromSize);
    // Errors here (a refusal reported for an earlier answer, on Windows)
    // leave the socket as it was.
    if (got <= 0) return;
    // Without this cut, a datagram of 5 bytes would count as 512, padded with zeros, in the size
    // check of isIpxRegistration.
    datagram.resize(static_cast<std::size_t>(got));
    if (!isIpxRegistration(datagram)) return;
    const std::string line = net::formatHostGame(game_);
    if (net::sendTo(socket_.get(), line.data(), line.size(), from, fromSize) == static_cast<long>(line.size()))
        ++answers_;
}

std::optional<net::HostGame> hearHostGame(int fd, milliseconds wait) {
    const PlayClock::time_point deadline = PlayClock::now() + wait;
    std::string bytes;
    for (;;) {
        const std::size_t newline = bytes.find('\n');
        if (newline != std::string::npos) return net::parseHostGameMessage(std::string_view(bytes).substr(0, newline + 1));
        // Bytes that cannot begin the line are the emulator's own.
        const std::string_view prefix = net::hostGamePrefix;
        // Only what has arrived is compared: after 3 bytes, the first 3 of the prefix. With no
        // bytes yet the check passes.
        const std::size_t same = std::min(bytes.size(), prefix.size());
        if (bytes.compare(0, same, prefix.substr(0, same)) != 0 || bytes.size() >= net::longestHostGameMessage)
            return std::nullopt;
        net::Watched watched{fd, net::waitRead, 0};
        // The deadline is set once on entry, so bytes that trickle in do not stretch the wait.
        const int ready = net::waitReady(&watched, 1, asMs(leftUntil(deadline)));
        if (ready < 0 && net::interrupted(net::socketError())) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[64];
        // At least 1, since a full buffer has returned above; asking for 0 bytes would look like
        // the peer closing.
        const std::size_t room = std::min(sizeof chunk, net::longestHostGameMessage - bytes.size());
        const long got = net::receiveBytes(fd, chunk, room);
        if (got < 0 && net::interrupted(net::socketError())) continue;
        if (got <= 0) return std::nullopt;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

HostGameHeard askHostGame(const std::string& host, int port, milliseconds wait, const Resolver& resolve) {
    const PlayClock::time_point deadline = PlayClock::now() + wait;
    const net::NetworkInUse network;
    HostGameHeard heard;
    if (!network.started()) return heard;
    IpxProbe probe(host, port, resolve);
    std::string why;
    // Of a wait of 2000 ms, listening for the answer takes 700 at most; a wait of 500 ms may be
    // used up here.
    switch (probe.ask(std::min(registrationShare, wait), why)) {
    case IpxAnswer::hostGame:
        heard.state = HostGameHeard::State::known;
        heard.game = probe.heardGame();
        return heard;
    case IpxAnswer::answered: {
        // An IPX server: its launcher, if any, tells the game on TCP.
        std::optional<net::HostGame> game;
        const milliseconds hear = std::max(milliseconds(1), leftUntil(deadline));
        // A line naming another kind does not fit the IPX server that just answered, so the state
        // stays unknown.
        if (reachAndHearWithin(host, port, deadline, hear, game, why, resolve) == Reach::accepted && game &&
            game->kind == net::RoomKind::ipx) {
            heard.state = HostGameHeard::State::known;
            heard.game = *game;
        }
        return heard;
    }
    // These leave `error` empty, even where ask put a reason in `why`.
    case IpxAnswer::refused:
    case IpxAnswer::silent:
    case IpxAnswer::nameNotYet:
        return heard;
    case IpxAnswer::failed:
        heard.error = why;
        return heard;
    }
    return heard;
}

// `deadline` limits the connecting only; the listening that follows has hearGameWait of its own.
Reach reachAndHear(const std::string& host, int port, PlayClock::time_point deadline,
                   std::optional<net::HostGame>& heard, std::string& error, const Resolver& resolve) {
    return reachAndHearWithin(host, port, deadline, hearGameWait, heard, error, resolve);
}

}  // namespace kalt
