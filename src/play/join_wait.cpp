#include "play/join_wait.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/message_lines.h"
#include "base/system.h"
#include "play/net/host_game_query.h"
#include "play/net/ipx_probe.h"
#include "play/net/reach.h"
#include "play/net/relay_room.h"
#include "wire/relay_protocol.h"

namespace kalt {

namespace {

using std::chrono::milliseconds;

// The null-modem host's emulator takes the probe connection as its peer,
// sees it gone and listens again; the join's emulator connects after that.
constexpr milliseconds relistenPause{500};

// How long the answer to one registration may take before it goes again.
constexpr milliseconds answerWait{1000};

// How long a serial joiner listens for the launcher of a host that took
// its connection to say which serial game it runs.
constexpr milliseconds serialAskWait{300};

// A status line that is not rewritten in place comes again after this many
// seconds.
constexpr int plainLineSeconds = 10;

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

// A host's game as the joiner's wrong pick names it.
std::string hostGameName(net::RoomKind kind) {
    switch (kind) {
    case net::RoomKind::ipx:
        return "a network game (IPX over UDP)";
    case net::RoomKind::nullModem:
        return "a null-modem game (TCP)";
    case net::RoomKind::modem:
        break;
    }
    return "a modem game (TCP)";
}

}  // namespace

std::string wrongPickText(LinkKind kind, const std::string& host, int port, net::RoomKind hostKind) {
    const std::string joined = kind == LinkKind::ipx         ? "a network game"
                               : kind == LinkKind::nullModem ? "a null-modem game"
                                                             : "a modem game";
    const std::string pick = hostKind == net::RoomKind::ipx ? "(1) Network Game" : "(3) Null-Modem Game";
    std::string advice;
    if (hostKind == net::RoomKind::modem)
        advice = "pick (2) Modem Game and dial " + hostAndPort(host, port);
    else if (kind == LinkKind::modemDial)
        advice = "join it with --join " + printable(host) + " --port " + std::to_string(port) + " and pick " + pick;
    else
        advice = "pick " + pick;
    return "the host at " + hostAndPort(host, port) + " runs " + hostGameName(hostKind) + ", not " + joined + ": " +
           advice;
}

namespace {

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

// While the relay at `host` keeps the room on `port` for its host's next
// game: asks again until the room is open (true), at most until
// `deadline`. False with `error` set when it is full or not open after all,
// or the host did not come in time.
bool waitForKeptRoom(const std::string& host, int port, PlayClock::time_point deadline, int seconds,
                     WaitLine& line, const std::function<void(const std::string&)>& write,
                     std::string& error) {
    for (;;) {
        write(line.showKept(secondsLeft(deadline)));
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

std::string linkedText(const std::string& host, int port) { return "Linked to the host at " + hostAndPort(host, port); }

WaitLine::WaitLine(std::string host, int port, bool terminal, std::size_t width)
    : host_(std::move(host)), port_(port), terminal_(terminal), width_(width) {}

namespace {

// `text` over the line `old` written in place before: back to its start,
// and blanks over the end of a longer old line (and back to this one's end).
std::string overwrite(const std::string& old, const std::string& text) {
    const std::size_t oldWidth = shownWidth(old);
    const std::size_t newWidth = shownWidth(text);
    const std::size_t over = oldWidth > newWidth ? oldWidth - newWidth : 0;
    return "\r" + text + std::string(over, ' ') + std::string(over, '\b');
}

}  // namespace

std::string WaitLine::show(int secondsLeft, bool nameNotYet) {
    return showLine(waitingText(host_, port_, secondsLeft, nameNotYet), secondsLeft, nameNotYet ? 1 : 0);
}

std::string WaitLine::showKept(int secondsLeft) { return showLine(keptWaitingText(port_, secondsLeft), secondsLeft, 2); }

std::string WaitLine::showLine(const std::string& text, int secondsLeft, int kind) {
    if (!terminal_) {
        const bool due = !plainShown_ || kind != plainKind_ || secondsLeft <= plainSecondsLeft_ - plainLineSeconds;
        if (!due) return {};
        plainShown_ = true;
        plainKind_ = kind;
        plainSecondsLeft_ = secondsLeft;
        // Into a file or pipe every line goes whole.
        return text + "\n";
    }
    // One column is kept free: a line that fills the row leaves the cursor
    // where a carriage return no longer reaches its start.
    std::string out;
    if (shownWidth(text) < width_) {
        // Below a head (the name found after all), the whole line goes on
        // in the count's row.
        head_.clear();
        if (text == inPlace_) return {};
        out = overwrite(inPlace_, text);
        inPlace_ = text;
        return out;
    }
    const std::string count = std::to_string(secondsLeft) + " s left (Ctrl-C gives up)";
    const std::string head = text.substr(0, text.size() - count.size());
    if (head != head_) {
        // The head over the line in place, and the count on a row of its own.
        const std::vector<std::string> lines = wrappedLines(head.substr(0, head.find_last_not_of(' ') + 1), width_);
        out = overwrite(inPlace_, lines.front()) + "\n";
        for (std::size_t i = 1; i < lines.size(); ++i) out += lines[i] + "\n";
        head_ = head;
        inPlace_.clear();
    }
    const std::string indented = std::string(continuationIndent, ' ') + count;
    if (indented == inPlace_) return out;
    out += overwrite(inPlace_, indented);
    inPlace_ = indented;
    return out;
}

std::string WaitLine::linked() {
    const std::string text = linkedText(host_, port_);
    if (!terminal_) return text + "\n";
    const std::vector<std::string> lines = wrappedLines(text, width_);
    std::string out = (inPlace_.empty() ? lines.front() : overwrite(inPlace_, lines.front())) + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) out += lines[i] + "\n";
    inPlace_.clear();
    head_.clear();
    return out;
}

std::string WaitLine::finish() {
    if (inPlace_.empty()) return {};
    inPlace_.clear();
    return "\n";
}

std::string WaitLine::erase() {
    if (inPlace_.empty()) return {};
    const std::string out = "\r" + std::string(shownWidth(inPlace_), ' ') + "\r";
    inPlace_.clear();
    return out;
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
            if (answer == IpxAnswer::hostGame) {
                error = wrongPickText(kind, host, port, ipx.heardGame().kind);
                return false;
            }
            if (answer == IpxAnswer::failed) {
                error = why;
                return false;
            }
            nameNotYet = answer == IpxAnswer::nameNotYet;
            if (nameNotYet) nameWhy = why;
            tell();
            // Something takes TCP connections on the port: the emulator of
            // a serial host, or the launcher of an IPX host whose own
            // server is not up yet, which says so.
            std::optional<net::HostGame> heard;
            if (!nameNotYet && reachAndHear(host, port, std::min(deadline, PlayClock::now() + connectWait), heard, why,
                                            resolve) == Reach::accepted &&
                !(heard && heard->kind == net::RoomKind::ipx)) {
                error = wrongPickText(kind, host, port, heard ? heard->kind : net::RoomKind::nullModem);
                return false;
            }
        } else {
            std::optional<net::HostGame> heard;
            switch (reachAndHear(host, port, deadline, heard, why, resolve)) {
            case Reach::accepted: {
                // An IPX host's launcher takes TCP connections and says so.
                if (heard) {
                    error = wrongPickText(kind, host, port, heard->kind);
                    return false;
                }
                // A null-modem host and a modem host both take TCP; their
                // launchers tell them apart on UDP.
                const net::RoomKind wanted = kind == LinkKind::nullModem ? net::RoomKind::nullModem : net::RoomKind::modem;
                if (ipx.ask(std::min(serialAskWait, leftUntil(deadline)), why) == IpxAnswer::hostGame &&
                    ipx.heardGame().kind != wanted) {
                    error = wrongPickText(kind, host, port, ipx.heardGame().kind);
                    return false;
                }
                // A null-modem host's emulator listens again after the probe.
                if (kind == LinkKind::nullModem) std::this_thread::sleep_for(relistenPause);
                return true;
            }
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
                error = wrongPickText(kind, host, port, net::RoomKind::ipx);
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
    WaitLine line(host, port, standardOutputIsTerminal(), messageColumns(stdout));
    const std::function<void(const std::string&)> write = [](const std::string& bytes) {
        if (bytes.empty()) return;
        std::fputs(bytes.c_str(), stdout);
        std::fflush(stdout);
    };
    // A room on a relay that is full or not there is said at once; one kept
    // for its host's next game is waited for as a host is.
    const RoomAnswer room = askRelayRoom(host, net::relayControlPort, port, relayAskMs);
    switch (room.state) {
    case RoomAnswer::State::full:
    case RoomAnswer::State::notOpen:
        error = relayRefusalText(room, host, port);
        return false;
    case RoomAnswer::State::kept:
        if (!waitForKeptRoom(host, port, deadline, seconds, line, write, error)) {
            write(line.finish());
            return false;
        }
        break;
    case RoomAnswer::State::open:
    case RoomAnswer::State::noRelay:
        break;
    }
    const bool linked =
        waitForHostAt(link.kind, host, port, std::max(secondsLeft(deadline), 1), error, systemResolver(),
                      [&](int left, bool nameNotYet) { write(line.show(left, nameNotYet)); });
    write(linked ? line.linked() : line.finish());
    return linked;
}

}  // namespace kalt
