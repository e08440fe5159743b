#include "relay/relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "relay/random_token.h"
#include "relay/relay_error.h"
#include "wire/host_game.h"
#include "wire/room_question.h"

namespace kalt::relay {
namespace {

// How long a refused control connection may take to read its ERR line
// before it is closed anyway.
constexpr auto lingerTime = std::chrono::seconds(2);

std::string seconds(int n) { return std::to_string(n) + " s"; }

// The game a host told in its request (the second form), for joiners who ask.
std::optional<net::HostGame> toldGame(const net::RoomRequest& asked) {
    if (asked.key.empty()) return std::nullopt;
    return net::HostGame{asked.kind, asked.kind == net::RoomKind::ipx ? asked.players : 2,
                         asked.kind == net::RoomKind::ipx ? asked.gamePort : 0};
}

}  // namespace

Relay::Relay(const RelayOptions& options, std::function<void(const std::string&)> log)
    : options_(options), log_(std::move(log)), context_(loop_, options_, log_),
      directory_(options_.keepSeconds), scratch_(64 * 1024) {
    std::vector<std::string> wanted = options_.binds;
    const bool everywhere = wanted.empty();
    if (everywhere) wanted = {"0.0.0.0", "::"};
    std::string failures;
    for (const std::string& address : wanted) {
        int error = 0;
        net::Fd fd = net::openBoundSocket(address, options_.controlPort, SOCK_STREAM, 128, error);
        if (!fd.isOpen()) {
            // A system without IPv6 still serves IPv4 when no address was named.
            if (everywhere && address == "::" && (error == EAFNOSUPPORT || error == EADDRNOTAVAIL)) continue;
            throw RelayError("cannot listen on " + address + " port " + std::to_string(options_.controlPort) + ": " +
                             std::strerror(error));
        }
        const std::uint64_t key = context_.freshKey();
        loop_.watch(fd.get(), key, true, false);
        listeners_.push_back(std::move(fd));
        listenerKeys_.push_back(key);
        addresses_.push_back(address);
    }
    if (listeners_.empty()) throw RelayError("no address to listen on");
}

Relay::~Relay() {
    for (auto& [id, room] : rooms_) room->shutDown();
}

std::string Relay::addressesText() const {
    std::string text;
    for (const std::string& address : addresses_) text += (text.empty() ? "" : ", ") + address;
    return text;
}

void Relay::run(int stopFd) {
    const std::uint64_t stopKey = context_.freshKey();
    loop_.watch(stopFd, stopKey, true, false);
    bool stopping = false;
    while (!stopping) {
        const std::vector<LoopEvent>& events = loop_.wait(timeoutMs(Clock::now()));
        const Time now = Clock::now();
        for (const LoopEvent& event : events) {
            if (event.key == stopKey) {
                stopping = true;
                continue;
            }
            if (const auto listener = std::find(listenerKeys_.begin(), listenerKeys_.end(), event.key);
                listener != listenerKeys_.end()) {
                acceptControls(listeners_[static_cast<std::size_t>(listener - listenerKeys_.begin())].get(), now);
                continue;
            }
            if (Room* room = context_.ownerOf(event.key); room != nullptr) {
                if (room->isClosing()) continue;
                room->ready(event.key, event, now);
                afterRoomEvent(*room, now);
                continue;
            }
            if (const auto control = controls_.find(event.key); control != controls_.end())
                controlReady(*control->second, now);
        }
        runTimers(now);
        closeRequested();
    }
    loop_.forget(stopFd);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, room] : rooms_) ids.push_back(id);
    for (std::uint64_t id : ids) takeDown(id, "the relay ends");
    std::vector<std::uint64_t> keys;
    for (const auto& [key, control] : controls_) keys.push_back(key);
    for (std::uint64_t key : keys) endControl(key, Clock::now());
}

int Relay::timeoutMs(Time now) const {
    if (timers_.empty()) return -1;
    const Time at = timers_.top().at;
    if (at <= now) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1;
    return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

void Relay::acceptControls(int listener, Time now) {
    for (int turn = 0; turn < 64; ++turn) {
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        net::Fd fd(accept(listener, reinterpret_cast<sockaddr*>(&from), &size));
        if (!fd.isOpen()) return;
        if (static_cast<int>(controls_.size()) >= options_.maxControlTotal || !net::makeNonBlocking(fd.get()))
            continue;  // closed at once: the relay is as busy as it may be
        auto control = std::make_unique<Control>();
        control->key = context_.freshKey();
        control->fd = std::move(fd);
        control->address = net::addressText(from);
        control->deadline = now + std::chrono::seconds(options_.lineSeconds);
        Control& c = *control;
        controls_.emplace(c.key, std::move(control));
        ++controlsFrom_[c.address];
        loop_.watch(c.fd.get(), c.key, true, false);
        if (const int from = controlsFrom_[c.address]; from > options_.maxControlPerAddress) {
            // Told why, and read until it closes; an address far over its
            // bound is not told, so that it cannot hold the relay's places
            // with refusals.
            if (from > 2 * options_.maxControlPerAddress)
                endControl(c.key, now);
            else
                refuse(c, "too many connections from your address", now);
            continue;
        }
        scheduleControl(c);
    }
}

void Relay::controlReady(Control& control, Time now) {
    const long got = read(control.fd.get(), scratch_.data(), scratch_.size());
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        endControl(control.key, now);
        return;
    }
    if (control.state != Control::State::asking) return;  // nothing more is asked on it: dropped
    control.lines.add(std::string_view(scratch_.data(), static_cast<std::size_t>(got)));
    std::string line;
    switch (control.lines.take(line)) {
    case net::LineBuffer::Take::none: return;
    case net::LineBuffer::Take::tooLong: refuse(control, "bad request", now); return;
    case net::LineBuffer::Take::line:
        if (!control.lines.rest().empty()) {
            refuse(control, "bad request", now);  // one line, then the relay answers
            return;
        }
        request(control, line, now);
        return;
    }
}

void Relay::request(Control& control, const std::string& line, Time now) {
    const std::optional<net::RoomRequest> asked = net::parseRoomRequest(line);
    if (!asked) {
        if (const std::optional<int> port = net::parseRoomQuestion(line)) return answerQuestion(control, *port, now);
        return refuse(control, "bad request", now);
    }
    if (const auto held = roomsFrom_.find(control.address);
        held != roomsFrom_.end() && held->second >= options_.maxRoomsPerAddress)
        return refuse(control, "too many rooms from your address", now);
    if (static_cast<int>(rooms_.size()) >= options_.roomCount()) return refuse(control, "full", now);
    std::vector<std::string> addresses = addresses_;
    if (asked->kind == net::RoomKind::ipx) {
        std::erase_if(addresses, [](const std::string& a) { return a.find(':') != std::string::npos; });
        if (addresses.empty()) return refuse(control, "no IPv4 address here for ipx rooms", now);
    }
    const std::string token = randomToken();
    const std::uint64_t id = context_.freshKey();
    std::unique_ptr<Room> room;
    switch (asked->kind) {
    case net::RoomKind::ipx: room = makeIpxRoom(context_, id, control.address, asked->players, now); break;
    case net::RoomKind::nullModem: room = makeNullModemRoom(context_, id, control.address, now); break;
    case net::RoomKind::modem: room = makeModemRoom(context_, id, control.address, token, now); break;
    }
    const int port = roomPortFor(*asked, *room, addresses, now);
    if (port == 0) return refuse(control, "full", now);
    const int keep = asked->key.empty() ? 0 : directory_.keepSeconds();
    const std::string offer = net::formatOffer(net::RoomOffer{port, control.address, token, keep});
    if (net::sendBytes(control.fd.get(), offer.data(), offer.size()) != static_cast<long>(offer.size())) {
        room->shutDown();
        endControl(control.key, now);
        return;
    }
    net::keepAlive(control.fd.get());
    control.state = Control::State::holding;
    control.room = id;
    control.deadline = never;
    portsInUse_.insert(port);
    directory_.opened(port, asked->key, toldGame(*asked));
    ++roomsFrom_[control.address];
    log_("room " + std::to_string(port) + " opened: " + room->describe() + ", host " + control.address);
    Room& r = *room;
    rooms_.emplace(id, std::move(room));
    scheduleRoom(r);
}

// The port `room` opens on: the one its host has a claim on (its room of
// the last game, which closes now when its host has gone), else the next
// free one that is kept for no other host, else one kept for another; 0
// when none can be opened.
int Relay::roomPortFor(const net::RoomRequest& asked, Room& room, const std::vector<std::string>& addresses,
                       Time now) {
    if (const int claimed = directory_.claim(asked.key, asked.want, now);
        claimed >= options_.roomFirst && claimed <= options_.roomLast) {
        if (portsInUse_.count(claimed) != 0 && directory_.heldBy(claimed, asked.key)) {
            for (const auto& [id, old] : rooms_)
                if (old->port() == claimed && old->hostGone()) {
                    takeDown(id, "its host plays again");
                    break;
                }
        }
        if (portsInUse_.count(claimed) == 0 && room.open(claimed, addresses)) return claimed;
    }
    const int count = options_.roomCount();
    for (const bool takeKept : {false, true}) {
        for (int k = 0; k < count; ++k) {
            const int index = (nextPort_ + k) % count;
            const int candidate = options_.roomFirst + index;
            if (portsInUse_.count(candidate) != 0) continue;
            if (!takeKept && directory_.keptForOther(candidate, asked.key, now)) continue;
            if (room.open(candidate, addresses)) {
                directory_.release(candidate);
                nextPort_ = (index + 1) % count;
                return candidate;
            }
        }
    }
    return 0;
}

void Relay::answerQuestion(Control& control, int port, Time now) {
    std::optional<RoomOccupancy> occupancy;
    for (const auto& [id, room] : rooms_)
        if (room->port() == port && !room->isClosing())
            occupancy = RoomOccupancy{room->hostGone(), room->occupants(), room->places()};
    const std::string line = net::formatRoomStatus(directory_.status(port, occupancy, now));
    if (net::sendBytes(control.fd.get(), line.data(), line.size()) != static_cast<long>(line.size())) {
        endControl(control.key, now);
        return;
    }
    shutdown(control.fd.get(), SHUT_WR);
    control.state = Control::State::closing;
    control.deadline = now + lingerTime;
    scheduleControl(control);
}

void Relay::refuse(Control& control, const std::string& reason, Time now) {
    const std::string line = net::formatError(reason);
    if (net::sendBytes(control.fd.get(), line.data(), line.size()) != static_cast<long>(line.size())) {
        endControl(control.key, now);
        return;
    }
    // Read what else comes until the other side closes, so that the close
    // does not reset the connection before the line is read.
    shutdown(control.fd.get(), SHUT_WR);
    control.state = Control::State::closing;
    control.deadline = now + lingerTime;
    scheduleControl(control);
}

void Relay::endControl(std::uint64_t key, Time now) {
    const auto found = controls_.find(key);
    if (found == controls_.end()) return;
    Control& control = *found->second;
    loop_.forget(control.fd.get());
    if (--controlsFrom_[control.address] <= 0) controlsFrom_.erase(control.address);
    const std::uint64_t roomId = control.room;
    controls_.erase(found);
    if (roomId == 0) return;
    const auto room = rooms_.find(roomId);
    if (room == rooms_.end() || room->second->isClosing()) return;
    room->second->setHostGone(now);
    afterRoomEvent(*room->second, now);
}

void Relay::scheduleControl(Control& control) {
    if (control.deadline >= control.scheduled) return;
    control.scheduled = control.deadline;
    timers_.push(Timer{control.deadline, control.key});
}

void Relay::afterRoomEvent(Room& room, Time now) {
    if (room.isClosing()) return;
    if (room.hostGone() && !room.hasPlayers()) {
        room.close("the host has gone");
        return;
    }
    (void)now;
    scheduleRoom(room);
}

void Relay::scheduleRoom(Room& room) {
    Time at = std::min(room.nextExpiry(), room.lastTraffic() + std::chrono::seconds(options_.idleSeconds));
    if (room.hostGone()) at = std::min(at, room.hostGoneAt() + std::chrono::seconds(options_.graceSeconds));
    if (at >= room.scheduled) return;
    room.scheduled = at;
    timers_.push(Timer{at, room.id()});
}

void Relay::roomTimer(Room& room, Time now) {
    if (room.isClosing()) return;
    if (room.lastTraffic() + std::chrono::seconds(options_.idleSeconds) <= now) {
        room.close("idle for " + seconds(options_.idleSeconds));
        return;
    }
    if (room.hostGone() && room.hostGoneAt() + std::chrono::seconds(options_.graceSeconds) <= now) {
        room.close("the host has gone, and " + seconds(options_.graceSeconds) + " of grace are over");
        return;
    }
    room.expire(now);
    afterRoomEvent(room, now);
}

void Relay::runTimers(Time now) {
    while (!timers_.empty() && timers_.top().at <= now) {
        const Timer timer = timers_.top();
        timers_.pop();
        if (const auto room = rooms_.find(timer.id); room != rooms_.end()) {
            if (room->second->scheduled != timer.at) continue;  // a later look replaced this one
            room->second->scheduled = never;
            roomTimer(*room->second, now);
            continue;
        }
        if (const auto control = controls_.find(timer.id); control != controls_.end()) {
            Control& c = *control->second;
            if (c.scheduled != timer.at) continue;
            c.scheduled = never;
            if (c.deadline <= now)
                endControl(c.key, now);
            else
                scheduleControl(c);
        }
    }
}

void Relay::closeRequested() {
    std::vector<std::uint64_t> closing;
    closing.swap(context_.closing());
    for (std::uint64_t id : closing) {
        const auto room = rooms_.find(id);
        if (room != rooms_.end()) takeDown(id, room->second->closeReason());
    }
}

void Relay::takeDown(std::uint64_t roomId, const std::string& reason) {
    const auto found = rooms_.find(roomId);
    if (found == rooms_.end()) return;
    std::unique_ptr<Room> room = std::move(found->second);
    rooms_.erase(found);
    log_("room " + std::to_string(room->port()) + " closed: " + reason);
    room->shutDown();
    portsInUse_.erase(room->port());
    directory_.closed(room->port(), Clock::now());
    if (--roomsFrom_[room->host()] <= 0) roomsFrom_.erase(room->host());
    for (auto& [key, control] : controls_) {
        if (control->room != roomId) continue;
        control->room = 0;
        const std::string closed = net::formatClosedLine(reason);
        net::sendBytes(control->fd.get(), closed.data(), closed.size());
        endControl(key, Clock::now());
        break;
    }
}

}  // namespace kalt::relay
