#pragma once
// A joiner waits for its host before the emulator starts: an IPX joiner
// until the host's IPX server answers a registration, a null-modem joiner
// until the host accepts a TCP connection, and a dialling modem until the
// number it dials (host or host:port) does: the answering side's bridge
// takes a connection that says nothing for no call, so its modem never
// rings for the wait. The IPX and null-modem joiners also ask the way of
// the other kind of game each round (the null-modem joiner sends one IPX
// registration, the IPX joiner tries one TCP connection), so that a host
// that runs the other kind is named at once. What a host's launcher says
// of its game on the way the emulator does not use (host_game_query.h)
// counts too: a line over TCP names an IPX host (whose own server may not
// be up yet: the IPX joiner waits on), a datagram a null-modem or a modem
// host. The wait lasts at most joinWaitLimit's seconds (two minutes unless
// a test shortens it), shows one status line with the seconds left, and
// Ctrl-C gives it up.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "batch/game_link.h"
#include "play/net/relay_room.h"
#include "play/net/resolver.h"
#include "wire/relay_protocol.h"
#include "settings/play_options.h"

namespace kalt {

// How long a joiner waits for its host at most, in seconds.
inline constexpr int joinWaitSeconds = 120;

// How long a joiner waits for its host: joinWaitSeconds, or fewer seconds
// when `environmentValue` ($KALT_JOIN_WAIT, for tests) is a number from 1
// to joinWaitSeconds; anything else counts as not set.
int joinWaitLimit(const char* environmentValue);

// Whether this side of `link` joins a host it must wait for: an IPX or
// null-modem joiner, or a modem that dials.
bool waitsForHost(const GameLink& link, const PlayOptions& options);

// The status line of the wait: "Waiting for HOST:PORT ... N s left
// (Ctrl-C gives up)", and while the name service asks to try again
// "Waiting for HOST:PORT ... the name could not be looked up yet, N s left
// (Ctrl-C gives up)".
std::string waitingText(const std::string& host, int port, int secondsLeft, bool nameNotYet);

// The line that takes the waiting line's place once the host answered:
// "Linked to the host at HOST:PORT".
std::string linkedText(const std::string& host, int port);

// The waiting line as the bytes written for it, on a terminal of `width`
// columns or not on a terminal. On a terminal the line is rewritten in
// place (a carriage return, blanks over the end of a longer line before);
// a line that would fill the row (its width or more) is split: what it
// says of the wait is written once, wrapped, and "N s left (Ctrl-C gives
// up)" counts down in place below it, indented. Elsewhere a whole line of
// its own at the start, every ten seconds and when what it says of the
// name's look-up changes.
class WaitLine {
public:
    WaitLine(std::string host, int port, bool terminal, std::size_t width);
    // What to write for the wait at `secondsLeft` (see WaitProgress);
    // empty when nothing changes.
    std::string show(int secondsLeft, bool nameNotYet);
    // The same while the relay keeps the room for its host's next game
    // (keptWaitingText).
    std::string showKept(int secondsLeft);
    // Any line of a wait that ends in "N s left (Ctrl-C gives up)", shown
    // alike; a line of another `kind` than the last is written at once
    // also where the line is not rewritten in place.
    std::string showLine(const std::string& text, int secondsLeft, int kind);
    // What to write once the host answered: linkedText in the waiting
    // line's place, ended.
    std::string linked();
    // What to write when the wait ends otherwise: the line ended.
    std::string finish();
    // What to write to take the line in place away (a line that is over,
    // such as a question answered).
    std::string erase();

private:
    std::string host_;
    int port_;
    bool terminal_;
    std::size_t width_;
    std::string head_;  // a head written on rows of its own, above the count
    std::string inPlace_;  // the line rewritten in place, still unended
    bool plainShown_ = false;
    int plainKind_ = 0;
    int plainSecondsLeft_ = 0;
};
// The status line while a relay keeps the room on `port` for its host's
// next game: "Waiting for the host's next game in room PORT ... N s left
// (Ctrl-C gives up)".
std::string keptWaitingText(int port, int secondsLeft);

// What a joiner is told at once of its room at the relay `host` on `port`
// when the relay says it is full ("the relay HOST says room PORT is full:
// 2 of 2 players") or not open ("room PORT is not open on the relay HOST:
// the host's panel names the room").
std::string relayRefusalText(const RoomAnswer& answer, const std::string& host, int port);

// What the wait tells of itself, at its start and after each try (each
// takes a second at most for a host of one address): the whole seconds
// left, rounded up, and whether the last look-up of the name asked to try
// again.
using WaitProgress = std::function<void(int secondsLeft, bool nameNotYet)>;

// Waits at most `seconds` for the host at `host`:`port` of a joiner of
// `kind` (ipx, nullModem or modemDial), the name looked up with `resolve`. True once
// the host answered as one of that kind (a null-modem host after
// relistenPause, in which its emulator listens again after the probe's
// connection). False with `error` set, at once, when the name cannot be
// found or the host runs the other kind of game (which to pick instead);
// after `seconds`, when the host never answered or its name could not be
// looked up.
bool waitForHostAt(LinkKind kind, const std::string& host, int port, int seconds, std::string& error,
                   const Resolver& resolve = systemResolver(), const WaitProgress& progress = {});

// The line of a joiner of `kind` whose host at `host`:`port` runs a game
// of `hostKind`: "the host at HOST:PORT runs a null-modem game (TCP), not a
// network game: pick (3) Null-Modem Game" and the like.
std::string wrongPickText(LinkKind kind, const std::string& host, int port, net::RoomKind hostKind);

// The host and port a modem dials for `number` (host or host:port, see
// isDialTarget; port 23 when it names none).
std::pair<std::string, int> dialedHost(const std::string& number);

// waitForHostAt for a joiner (waitsForHost; a dialling modem waits for
// `dialNumber`) with the system's name service, after asking the relay
// that may be there (askRelayRoom on its control port relayControlPort):
// a room that is full or not open ends the wait at once (relayRefusalText);
// a room kept for its host's next game is asked about again until it is
// open, the status line saying so (keptWaitingText);
// for joinWaitLimit($KALT_JOIN_WAIT) seconds, and its status line
// (WaitLine, waitingText) on standard output, which becomes linkedText once
// the host answered. The line is ended before the function returns.
bool waitForHost(const GameLink& link, const PlayOptions& options, std::string& error,
                 const std::string& dialNumber = {});

}  // namespace kalt
