#pragma once
// Which game a host runs, asked before a joiner's game starts, without
// disturbing the emulator's own protocol on the game's port. The host's
// launcher holds the game's port with the transport its emulator does not
// use, beside the emulator:
//  - an IPX host (the emulator's IPX server on UDP PORT) listens on TCP
//    PORT and sends the line of its game (wire/host_game.h) to whoever
//    connects, then closes;
//  - a null-modem or modem host (the emulator, or the modem's bridge, on
//    TCP PORT) answers an IPX registration datagram on UDP PORT with the
//    line of its game as one datagram, shorter than the registration; any
//    other datagram is not answered.
// A joiner sends one IPX registration to UDP PORT: the line names a serial
// host; the IPX server's answer names an IPX host, whose line then comes
// over a TCP connection to PORT. A host that answers neither (plain
// DOSBox, an older launcher) is not known.

#include <chrono>
#include <optional>
#include <string>

#include "play/net/reach.h"
#include "play/net/resolver.h"
#include "wire/host_game.h"
#include "wire/socket.h"

namespace kalt {

// How long a joiner listens on a connection for the line of an IPX host.
inline constexpr std::chrono::milliseconds hearGameWait{500};

// The host's side: answers on the game's port while run() runs.
class HostGameAnswerer {
public:
    // Takes `port` with the transport of `game` the emulator does not use
    // (TCP for an IPX game, UDP for the serial ones), on every IPv4
    // address; std::nullopt, with the system's `error`, when it cannot be
    // had (the game runs without the answer).
    static std::optional<HostGameAnswerer> open(const net::HostGame& game, int port, int& error);

    // Answers until `stopFd` turns readable (a StopSignal's watchFd()).
    void run(int stopFd);

    // Answers given so far.
    int answers() const { return answers_; }

private:
    HostGameAnswerer(const net::HostGame& game, net::Fd socket) : game_(game), socket_(std::move(socket)) {}
    void answerConnection();
    void answerDatagram();

    net::HostGame game_;
    net::Fd socket_;
    int answers_ = 0;
};

// Reads from the connected socket `fd` what a host's launcher sends (at
// most `wait`, and not beyond its end): the game when the bytes are its
// line, std::nullopt as soon as they cannot be (an emulator's own bytes)
// or when nothing came.
std::optional<net::HostGame> hearHostGame(int fd, std::chrono::milliseconds wait);

// What a host answered to a joiner's question.
struct HostGameHeard {
    enum class State {
        unknown,  // nothing answered as a launcher does: go on as without asking
        known,    // `game` is the host's
    };
    State state = State::unknown;
    net::HostGame game;
    std::string error;  // unknown: why, when the name could not be found or no socket had
};

// Asks the host at `host`, port `port` which game it runs (see above),
// within `wait` in all; the name looked up with `resolve`.
HostGameHeard askHostGame(const std::string& host, int port, std::chrono::milliseconds wait,
                          const Resolver& resolve = systemResolver());

// tryToReach, and on a connection made, what the host's launcher said on
// it within hearGameWait (`heard`, unset when it said nothing of the kind).
Reach reachAndHear(const std::string& host, int port, PlayClock::time_point deadline,
                   std::optional<net::HostGame>& heard, std::string& error, const Resolver& resolve = systemResolver());

}  // namespace kalt
