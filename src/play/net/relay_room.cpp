/*
 * Gets a host a room on a relay, keeps the connection that holds it, and asks about a room for a
 * joiner. openFirstRoom turns each relay's name into addresses and hands them one at a time to an
 * opener, which in the plain overload is RelayRoom::open. That call and askRelayRoom each set one
 * deadline, connect, send a request and read the reply through answerLine. closedByRelay later
 * reads the same connection without waiting; closeReason is filled only by those calls, so it has
 * to be read after them.
 */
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
#include <string_view>

#include "base/failure.h"
#include "wire/room_question.h"

namespace kalt {

namespace {

using Clock = std::chrono::steady_clock;

// Cut down to whole milliseconds and never below 0: 0.4 ms left gives 0, and so does a deadline 20
// ms past. answerLine takes 0 as its time-out.
int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

// What is worth checking about a relay that does not take or answer the
// control connection.
constexpr std::string_view checkHead = "check the relay's name";
// The text has to begin with checkHead and stand last in an error, after "; ": openFirstRoom finds
// it by that and cuts everything from there on when it joins several lines.
std::string whatToCheck(int port) {
    return std::string(checkHead) + " and that kaltstartbord-relay runs there with its TCP port " +
           std::to_string(port) + " open";
}

// The relay's one answer line, read by `deadline`; std::nullopt with
// `error` set when none came (`waitedMs`: the whole wait, for the message).
std::optional<std::string> answerLine(int fd, Clock::time_point deadline, int waitedMs, const std::string& relay,
                                      int port, std::string& error) {
    net::LineBuffer buffer;
    for (;;) {
        std::string line;
        // The buffer is asked before the wait, since a line can come in pieces over several reads;
        // none means the pieces so far hold no whole line.
        switch (buffer.take(line)) {
        case net::LineBuffer::Take::line:
            return line;
        case net::LineBuffer::Take::tooLong:
            error = "the relay " + relay + " answered with no line of the relay's protocol";
            return std::nullopt;
        case net::LineBuffer::Take::none:
            break;
        }
        const int left = msUntil(deadline);
        net::Watched watched{fd, net::waitRead, 0};
        // With no time left there is no wait: ready becomes 0 and the time-out error follows. The
        // time left is worked out anew each round, so interruptions do not stretch the whole wait.
        const int ready = left > 0 ? net::waitReady(&watched, 1, left) : 0;
        if (ready < 0 && net::interrupted(net::socketError())) continue;
        if (ready <= 0) {
            error = "the relay " + relay + " did not answer within " + std::to_string(waitedMs / 1000) +
                    " seconds; " + whatToCheck(port);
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

// One request on a connection of its own; `refusedAsBad` tells a relay's
// "ERR bad request" apart from its other refusals.
std::optional<std::pair<net::Fd, net::RoomOffer>> ask(const std::string& host, int port,
                                                      const net::RoomRequest& request, Clock::time_point deadline,
                                                      int timeoutMs, bool& refusedAsBad, std::string& error,
                                                      const std::string& shownAs) {
    const std::string relay = shownAs.empty() ? printable(host) + ":" + std::to_string(port) : shownAs;
    std::string why;
    // At least 1 ms even when the deadline has passed, which the second request of RelayRoom::open
    // can meet.
    net::Fd control = net::connectTcp(host, port, std::max(msUntil(deadline), 1), why);
    if (!control.isOpen()) {
        error = "cannot reach the relay " + relay + " (" + printable(why) + "); " + whatToCheck(port);
        return std::nullopt;
    }
    const std::string line = net::formatRoomRequest(request);
    if (net::sendBytes(control.get(), line.data(), line.size()) != static_cast<long>(line.size())) {
        error = "cannot ask the relay " + relay + " for a room: " + net::errorText(net::socketError());
        return std::nullopt;
    }
    const std::optional<std::string> answer = answerLine(control.get(), deadline, timeoutMs, relay, port, error);
    if (!answer) return std::nullopt;
    const std::optional<net::RelayReply> reply = net::parseRelayReply(*answer);
    if (!reply) {
        error = "the relay " + relay + " answered '" + printable(*answer) +
                "', which is no answer of the relay's protocol";
        return std::nullopt;
    }
    if (!reply->offer) {
        refusedAsBad = reply->error == "bad request";
        error = "the relay " + relay + " has no room for this game: " + printable(reply->error);
        return std::nullopt;
    }
    return std::pair(std::move(control), *reply->offer);
}

}  // namespace

std::optional<RelayRoom> RelayRoom::open(const std::string& host, int port, const net::RoomRequest& request,
                                         int timeoutMs, std::string& error, const std::string& shownAs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool refusedAsBad = false;
    auto got = ask(host, port, request, deadline, timeoutMs, refusedAsBad, error, shownAs);
    // The second try uses a new connection but the same deadline, so both share timeoutMs. With an
    // empty key the request had its short form already. `error` can still hold the first refusal
    // when the second try gives a room, so it counts only with std::nullopt.
    if (!got && refusedAsBad && !request.key.empty()) {
        // A relay that knows only the first form of the request.
        net::RoomRequest plain{request.kind, request.players};
        got = ask(host, port, plain, deadline, timeoutMs, refusedAsBad, error, shownAs);
    }
    if (!got) return std::nullopt;
    net::keepAlive(got->first.get());
    return RelayRoom(std::move(got->first), got->second);
}

// Reads whatever has come in and returns true only at the connection's end. closed_ then keeps
// that answer, so later calls do not touch the socket.
bool RelayRoom::closedByRelay() const {
    while (!closed_) {
        net::Watched watched{control_.get(), net::waitRead, 0};
        if (net::waitReady(&watched, 1, 0) != 1) return false;
        char bytes[256];
        const long got = net::receiveBytes(control_.get(), bytes, sizeof bytes);
        if (got < 0 && (net::interrupted(net::socketError()) || net::wouldBlock(net::socketError()))) return false;
        if (got <= 0) {
            // The end of the connection, or its reset: either way the room is gone.
            closed_ = true;
            break;
        }
        // said_ outlives the call, so a line cut between two reads or two calls is still put
        // together: its first bytes now and the rest later make one line.
        said_.add(std::string_view(bytes, static_cast<std::size_t>(got)));
        std::string line;
        while (said_.take(line) == net::LineBuffer::Take::line)
            if (const std::optional<std::string> reason = net::parseClosedLine(line)) closeReason_ = *reason;
    }
    return true;
}

// Relays are asked in the order given, a name's addresses in the order the name service listed
// them, up to the first room. Each failed try leaves its line in whys; found is written only on
// success.
std::optional<RelayRoom> openFirstRoom(const std::vector<std::pair<std::string, int>>& relays,
                                       const RoomOpener& openAt, FoundRelay& found, std::string& error,
                                       const Resolver& resolve) {
    std::vector<std::string> whys;
    for (const auto& [host, port] : relays) {
        const std::string named = printable(host) + ":" + std::to_string(port);
        const HostAddresses addresses(resolve, host, port, false);
        if (addresses.lookup() != Lookup::found) {
            // why() of a tryLater is the system's bare reason and needs words around it; of a
            // notFound it already names the host. Either way the next relay is still asked.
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
            // A name service may list an address twice; each text is tried once, and
            // severalAddresses below counts only different ones.
            if (!text.empty() && std::find(numeric.begin(), numeric.end(), text) == numeric.end())
                numeric.push_back(text);
        }
        for (const std::string& address : numeric) {
            // A relay named by its address is named so; a name with the
            // address it was tried at.
            const std::string shown =
                address == host ? named : printable(host) + " (" + address + ":" + std::to_string(port) + ")";
            std::string why;
            // RoomAttempt holds references to locals of this loop, so openAt must not keep it
            // beyond the call.
            std::optional<RelayRoom> room = openAt(RoomAttempt{host, address, port, shown}, why);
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
        // What to check is said once, after every relay's line.
        bool check = false;
        error = "no relay gave a room for this game: ";
        for (std::size_t i = 0; i < whys.size(); ++i) {
            std::string why = whys[i];
            // "cannot reach the relay A (why); check the relay's name and that ..." keeps only the
            // part before "; check", and the flag remembers that the common advice belongs at the
            // end.
            if (const std::size_t at = why.find("; " + std::string(checkHead)); at != std::string::npos) {
                why.erase(at);
                check = true;
            }
            error += (i > 0 ? "; " : "") + why;
        }
        if (check) error += "; check each relay's name and that kaltstartbord-relay runs there with its control port open";
    }
    return std::nullopt;
}

// Each address gets the whole timeoutMs: two relays of two addresses each at 5000 ms can take 20
// seconds, look-ups not counted. The numeric address is what gets connected to, while shownAs is
// only for the error.
std::optional<RelayRoom> openFirstRoom(const std::vector<std::pair<std::string, int>>& relays,
                                       const net::RoomRequest& request, int timeoutMs, FoundRelay& found,
                                       std::string& error, const Resolver& resolve) {
    return openFirstRoom(
        relays,
        [&](const RoomAttempt& at, std::string& why) {
            return RelayRoom::open(at.address, at.port, request, timeoutMs, why, at.shownAs);
        },
        found, error, resolve);
}

// Each early return gives a default RoomAnswer, whose state is noRelay, so a failed connection, a
// time-out and an unknown reply look the same to the caller.
RoomAnswer askRelayRoom(const std::string& host, int controlPort, int roomPort, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string why;
    const net::Fd control = net::connectTcp(host, controlPort, std::max(timeoutMs, 1), why);
    if (!control.isOpen()) return {};
    const std::string question = net::formatRoomQuestion(roomPort);
    if (net::sendBytes(control.get(), question.data(), question.size()) != static_cast<long>(question.size()))
        return {};
    std::string error;
    const std::optional<std::string> line =
        answerLine(control.get(), deadline, timeoutMs, printable(host), controlPort, error);
    if (!line) return {};
    const std::optional<net::RoomStatus> status = net::parseRoomStatus(*line);
    if (!status) return {};  // an older relay ("ERR bad request"), or no relay
    RoomAnswer answer;
    answer.game = status->game;
    switch (status->state) {
    case net::RoomState::open: answer.state = RoomAnswer::State::open; break;
    case net::RoomState::kept: answer.state = RoomAnswer::State::kept; break;
    case net::RoomState::notOpen: answer.state = RoomAnswer::State::notOpen; break;
    // Only a full room carries its counts; in the other states players and capacity stay 0.
    case net::RoomState::full:
        answer.state = RoomAnswer::State::full;
        answer.players = status->players;
        answer.capacity = status->places;
        break;
    }
    return answer;
}

}  // namespace kalt
