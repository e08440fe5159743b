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
#include "play/net/host_game_query.h"
#include "play/net/ipx_probe.h"
#include "play/net/reach.h"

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

// The longest status line rewritten in place: one more would fill the
// row of an 80-column terminal, and the carriage return would no longer
// reach its start.
constexpr std::size_t longestInPlace = 79;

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
        const std::string text = waitingText(host_, port_, secondsLeft, nameNotYet);
        if (terminal_ && text.size() <= longestInPlace) {
            if (text == inPlace_) return;
            // Blanks over the end of a longer line before, and back to the
            // end of this one.
            const std::size_t over = inPlace_.size() > text.size() ? inPlace_.size() - text.size() : 0;
            std::fputs(("\r" + text + std::string(over, ' ') + std::string(over, '\b')).c_str(), stdout);
            inPlace_ = text;
        } else {
            const bool due = !plainShown_ || nameNotYet != plainNameNotYet_ ||
                             secondsLeft <= plainSecondsLeft_ - plainLineSeconds;
            if (!due) return;
            if (!inPlace_.empty()) std::fputs("\n", stdout);
            inPlace_.clear();
            std::printf("%s\n", text.c_str());
            plainShown_ = true;
            plainNameNotYet_ = nameNotYet;
            plainSecondsLeft_ = secondsLeft;
        }
        std::fflush(stdout);
    }

private:
    std::string host_;
    int port_;
    bool terminal_;
    std::string inPlace_;  // the line rewritten in place, still unended
    bool plainShown_ = false;
    bool plainNameNotYet_ = false;
    int plainSecondsLeft_ = 0;
};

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
    StatusLine line(host, port);
    return waitForHostAt(link.kind, host, port, joinWaitLimit(std::getenv("KALT_JOIN_WAIT")), error,
                         systemResolver(), [&line](int left, bool nameNotYet) { line.show(left, nameNotYet); });
}

}  // namespace kalt
