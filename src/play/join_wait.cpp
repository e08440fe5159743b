#include "play/join_wait.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "base/failure.h"
#include "base/system.h"
#include "play/net/ipx_probe.h"
#include "play/net/reach.h"
#include "play/net/relay_room.h"
#include "wire/relay_protocol.h"
#include "play/play.h"

namespace kalt {

namespace {

using std::chrono::milliseconds;

// The null-modem host's emulator takes the probe connection as its peer,
// sees it gone and listens again; the join's emulator connects after that.
constexpr milliseconds relistenPause{500};

// How long the answer to one registration may take before it goes again.
constexpr milliseconds answerWait{1000};

// A status line that is not rewritten in place comes again after this many
// seconds.
constexpr int plainLineSeconds = 10;

// The longest status line rewritten in place: one more would fill the
// row of an 80-column terminal, and the carriage return would no longer
// reach its start.
constexpr std::size_t longestInPlace = 79;

// How long the joiner's question to a relay about its room may take: a
// host without a relay refuses it at once or lets it pass unanswered.
constexpr int relayAskMs = 1500;

// How often a joiner asks again about a room kept for its host.
constexpr milliseconds keptAskPause{1000};

std::string hostAndPort(const std::string& host, int port) { return printable(host) + ":" + std::to_string(port); }

int secondsLeft(PlayClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - PlayClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

milliseconds leftUntil(PlayClock::time_point deadline) {
    return std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(deadline - PlayClock::now()));
}

std::string wrongPickText(LinkKind kind, const std::string& host, int port) {
    if (kind == LinkKind::nullModem) {
        return "the host at " + hostAndPort(host, port) +
               " runs a network game (IPX over UDP), not a null-modem game: pick (1) Network Game";
    }
    return "the host at " + hostAndPort(host, port) +
           " runs a null-modem game (TCP), not a network game: pick (3) Null-Modem Game";
}

std::string neverAnsweredText(LinkKind kind, const std::string& host, int port, int seconds) {
    if (kind == LinkKind::modemDial) {
        return hostAndPort(host, port) + " did not answer within " + std::to_string(seconds) +
               " seconds; the answering side starts first (its modem screen set to answer with 8)";
    }
    const std::string within = " did not answer within " + std::to_string(seconds) +
                               " seconds; the host starts first (kaltstartbord --play --host)";
    if (kind == LinkKind::ipx) return "the IPX server at " + hostAndPort(host, port) + " (UDP)" + within;
    return hostAndPort(host, port) + within;
}

// The status line on standard output (see waitForHost).
class StatusLine {
public:
    StatusLine(const std::string& host, int port) : host_(host), port_(port), terminal_(standardOutputIsTerminal()) {}
    ~StatusLine() {
        if (!inPlace_.empty()) {
            std::fputs("\n", stdout);
            std::fflush(stdout);
        }
    }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    void show(int secondsLeft, bool nameNotYet) {
        showText(waitingText(host_, port_, secondsLeft, nameNotYet), secondsLeft, nameNotYet, false);
    }
    void showKept(int secondsLeft) { showText(keptWaitingText(port_, secondsLeft), secondsLeft, false, true); }

private:
    void showText(const std::string& text, int secondsLeft, bool nameNotYet, bool kept) {
        if (terminal_ && text.size() <= longestInPlace) {
            if (text == inPlace_) return;
            // Blanks over the end of a longer line before, and back to the
            // end of this one.
            const std::size_t over = inPlace_.size() > text.size() ? inPlace_.size() - text.size() : 0;
            std::fputs(("\r" + text + std::string(over, ' ') + std::string(over, '\b')).c_str(), stdout);
            inPlace_ = text;
        } else {
            const bool due = !plainShown_ || nameNotYet != plainNameNotYet_ || kept != plainKept_ ||
                             secondsLeft <= plainSecondsLeft_ - plainLineSeconds;
            if (!due) return;
            if (!inPlace_.empty()) std::fputs("\n", stdout);
            inPlace_.clear();
            std::printf("%s\n", text.c_str());
            plainShown_ = true;
            plainNameNotYet_ = nameNotYet;
            plainKept_ = kept;
            plainSecondsLeft_ = secondsLeft;
        }
        std::fflush(stdout);
    }

    std::string host_;
    int port_;
    bool terminal_;
    std::string inPlace_;  // the line rewritten in place, still unended
    bool plainShown_ = false;
    bool plainNameNotYet_ = false;
    bool plainKept_ = false;
    int plainSecondsLeft_ = 0;
};

// While the relay at `host` keeps the room on `port` for its host's next
// game: asks again until the room is open (true), at most until
// `deadline`. False with `error` set when it is full or not open after all,
// or the host did not come in time.
bool waitForKeptRoom(const std::string& host, int port, PlayClock::time_point deadline, int seconds,
                     StatusLine& line, std::string& error) {
    for (;;) {
        line.showKept(secondsLeft(deadline));
        const PlayClock::time_point nextRound = PlayClock::now() + keptAskPause;
        const RoomAnswer answer = askRelayRoom(host, net::relayControlPort, port, relayAskMs);
        if (answer.state == RoomAnswer::State::open || answer.state == RoomAnswer::State::noRelay) return true;
        if (answer.state != RoomAnswer::State::kept) {
            error = relayRefusalText(answer, host, port);
            return false;
        }
        if (std::max(PlayClock::now(), nextRound) >= deadline) {
            error = "room " + std::to_string(port) + " on the relay " + printable(host) +
                    " is kept for its host's next game, which did not start within " + std::to_string(seconds) +
                    " seconds";
            return false;
        }
        std::this_thread::sleep_until(nextRound);
    }
}

}  // namespace

int joinWaitLimit(const char* environmentValue) {
    if (environmentValue == nullptr) return joinWaitSeconds;
    const std::string_view text(environmentValue);
    int seconds = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (failure != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > joinWaitSeconds)
        return joinWaitSeconds;
    return seconds;
}

bool waitsForHost(const GameLink& link, const PlayOptions& options) {
    if (link.kind == LinkKind::modemDial) return true;
    return (link.kind == LinkKind::ipx || link.kind == LinkKind::nullModem) && !options.hosts();
}

std::pair<std::string, int> dialedHost(const std::string& number) {
    const std::size_t colon = number.find(':');
    if (colon == std::string::npos) return {number, 23};
    int port = 0;
    const std::string_view digits = std::string_view(number).substr(colon + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return {number.substr(0, colon), port};
}

std::string keptWaitingText(int port, int secondsLeft) {
    return "Waiting for the host's next game in room " + std::to_string(port) + " ... " +
           std::to_string(secondsLeft) + " s left (Ctrl-C gives up)";
}

std::string relayRefusalText(const RoomAnswer& answer, const std::string& host, int port) {
    const std::string room = "room " + std::to_string(port);
    if (answer.state == RoomAnswer::State::full)
        return "the relay " + printable(host) + " says " + room + " is full: " + std::to_string(answer.players) +
               " of " + std::to_string(answer.capacity) + " players";
    return room + " is not open on the relay " + printable(host) + ": the host's panel names the room";
}

std::string waitingText(const std::string& host, int port, int secondsLeft, bool nameNotYet) {
    return "Waiting for " + hostAndPort(host, port) + " ... " +
           (nameNotYet ? "the name could not be looked up yet, " : "") + std::to_string(secondsLeft) +
           " s left (Ctrl-C gives up)";
}

bool waitForHostAt(LinkKind kind, const std::string& host, int port, int seconds, std::string& error,
                   const Resolver& resolve, const WaitProgress& progress) {
    const PlayClock::time_point deadline = PlayClock::now() + std::chrono::seconds(seconds);
    IpxProbe ipx(host, port, resolve);
    bool nameNotYet = false;
    std::string nameWhy;
    const auto tell = [&] {
        if (progress) progress(secondsLeft(deadline), nameNotYet);
    };
    for (;;) {
        tell();
        const PlayClock::time_point nextRound = PlayClock::now() + retryPause;
        std::string why;
        if (kind == LinkKind::ipx) {
            const IpxAnswer answer = ipx.ask(std::min(answerWait, leftUntil(deadline)), why);
            if (answer == IpxAnswer::answered) return true;
            if (answer == IpxAnswer::failed) {
                error = why;
                return false;
            }
            nameNotYet = answer == IpxAnswer::nameNotYet;
            if (nameNotYet) nameWhy = why;
            tell();
            if (!nameNotYet && tryToReach(host, port, std::min(deadline, PlayClock::now() + connectWait), why,
                                          resolve) == Reach::accepted) {
                error = wrongPickText(kind, host, port);
                return false;
            }
        } else {
            switch (tryToReach(host, port, deadline, why, resolve)) {
            case Reach::accepted:
                // A null-modem host's emulator listens again after the probe.
                if (kind == LinkKind::nullModem) std::this_thread::sleep_for(relistenPause);
                return true;
            case Reach::failed:
                error = why;
                return false;
            case Reach::nameNotYet:
                nameNotYet = true;
                nameWhy = why;
                break;
            case Reach::notYet:
                nameNotYet = false;
                break;
            }
            tell();
            if (!nameNotYet && kind == LinkKind::nullModem &&
                ipx.ask(std::min(retryPause, leftUntil(deadline)), why) == IpxAnswer::answered) {
                error = wrongPickText(kind, host, port);
                return false;
            }
        }
        if (std::max(PlayClock::now(), nextRound) >= deadline) {
            error = nameNotYet ? "cannot look up the host '" + printable(host) + "' within " +
                                     std::to_string(seconds) + " seconds: " + nameWhy
                               : neverAnsweredText(kind, host, port, seconds);
            return false;
        }
        std::this_thread::sleep_until(nextRound);
    }
}

bool waitForHost(const GameLink& link, const PlayOptions& options, std::string& error,
                 const std::string& dialNumber) {
    const auto [host, port] =
        link.kind == LinkKind::modemDial ? dialedHost(dialNumber) : std::pair(options.join, options.port);
    const int seconds = joinWaitLimit(std::getenv("KALT_JOIN_WAIT"));
    const PlayClock::time_point deadline = PlayClock::now() + std::chrono::seconds(seconds);
    StatusLine line(host, port);
    // A room on a relay that is full or not there is said at once; one kept
    // for its host's next game is waited for as a host is.
    const RoomAnswer room = askRelayRoom(host, net::relayControlPort, port, relayAskMs);
    switch (room.state) {
    case RoomAnswer::State::full:
    case RoomAnswer::State::notOpen:
        error = relayRefusalText(room, host, port);
        return false;
    case RoomAnswer::State::kept:
        if (!waitForKeptRoom(host, port, deadline, seconds, line, error)) return false;
        break;
    case RoomAnswer::State::open:
    case RoomAnswer::State::noRelay:
        break;
    }
    return waitForHostAt(link.kind, host, port, std::max(secondsLeft(deadline), 1), error, systemResolver(),
                         [&line](int left, bool nameNotYet) { line.show(left, nameNotYet); });
}

}  // namespace kalt
