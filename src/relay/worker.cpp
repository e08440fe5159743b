#include "relay/worker.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "relay/random_token.h"
#include "relay/relay_error.h"
#include "relay/source.h"
#include "wire/host_game.h"
#include "wire/room_question.h"

namespace kalt::relay {
namespace {

// How long a refused control connection may take to read its ERR line
// before it is closed anyway.
constexpr auto lingerTime = std::chrono::seconds(2);
// Out of descriptors, listeners rest this long before the next accept.
constexpr auto acceptPause = std::chrono::milliseconds(200);

std::string seconds(int n) { return std::to_string(n) + " s"; }

// The game a host told in its request (the second form), for joiners who ask.
std::optional<net::HostGame> toldGame(const net::RoomRequest& asked) {
    if (asked.key.empty()) return std::nullopt;
    return net::HostGame{asked.kind, asked.kind == net::RoomKind::ipx ? asked.players : 2,
                         asked.kind == net::RoomKind::ipx ? asked.gamePort : 0};
}

bool sameOccupancy(const RoomOccupancy& a, const RoomOccupancy& b) {
    return a.hostGone == b.hostGone && a.players == b.players && a.places == b.places;
}

}  // namespace

Worker::Worker(const RelayOptions& options, SharedState& shared, Metrics& metrics, RoomDirectory& directory,
               std::vector<std::string> addresses, std::function<void(const std::string&)> log)
    : options_(options),
      shared_(shared),
      metrics_(metrics),
      directory_(directory),
      addresses_(std::move(addresses)),
      log_(std::move(log)),
      context_(loop_, options_, metrics_, log_),
      scratch_(16 * 1024) {
    int wake[2];
    if (pipe(wake) != 0) throw RelayError(std::string("cannot make a pipe: ") + std::strerror(errno));
    wakeRead_ = net::Fd(wake[0]);
    wakeWrite_ = net::Fd(wake[1]);
    if (!net::makeNonBlocking(wake[0]) || !net::makeNonBlocking(wake[1]))
        throw RelayError(std::string("cannot make a pipe non-blocking: ") + std::strerror(errno));
}

Worker::~Worker() {
    for (auto& [id, room] : rooms_) room->shutDown();
}

void Worker::acceptOn(const std::vector<int>& listeners, std::function<Worker&()> choose) {
    choose_ = std::move(choose);
    for (int fd : listeners) listeners_.emplace_back(fd, context_.freshKey());
}

void Worker::joinPeers(int index, std::function<Worker&(int)> peer) {
    index_ = index;
    peer_ = std::move(peer);
}

void Worker::adopt(Arrival arrival) {
    load_.fetch_add(1, std::memory_order_relaxed);
    bool wake = false;
    {
        const std::lock_guard lock(arrivalsMutex_);
        wake = arrivals_.empty();
        arrivals_.push_back(std::move(arrival));
    }
    const char byte = 1;
    if (wake && write(wakeWrite_.get(), &byte, 1) < 0) {
        // Full: the worker is woken already.
    }
}

void Worker::run(int stopFd, int abortFd) {
    const std::uint64_t stopKey = context_.freshKey();
    const std::uint64_t abortKey = context_.freshKey();
    const std::uint64_t wakeKey = context_.freshKey();
    loop_.watch(stopFd, stopKey, true, false);
    loop_.watch(abortFd, abortKey, true, false);
    loop_.watch(wakeRead_.get(), wakeKey, true, false);
    for (const auto& [fd, key] : listeners_) loop_.watch(fd, key, true, false);
    bool stopping = false;
    while (!stopping) {
        const std::vector<LoopEvent>& events = loop_.wait(timeoutMs(Clock::now()));
        const Time now = Clock::now();
        for (const LoopEvent& event : events) {
            if (event.key == stopKey || event.key == abortKey) {
                stopping = true;
                continue;
            }
            if (event.key == wakeKey) {
                takeArrivals(now);
                continue;
            }
            if (const auto listener = std::find_if(listeners_.begin(), listeners_.end(),
                                                   [&](const auto& l) { return l.second == event.key; });
                listener != listeners_.end()) {
                acceptControls(listener->first, listener->second);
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
        pauseOrResumeAccepting(now);
    }
    loop_.forget(stopFd);
    loop_.forget(abortFd);
    for (const auto& [fd, key] : listeners_) loop_.forget(fd);
    takeArrivals(Clock::now());
    std::vector<std::uint64_t> ids;
    for (const auto& [id, room] : rooms_) ids.push_back(id);
    for (std::uint64_t id : ids) takeDown(id, "the relay ends");
    std::vector<std::uint64_t> keys;
    for (const auto& [key, control] : controls_) keys.push_back(key);
    for (std::uint64_t key : keys) endControl(key, Clock::now());
}

int Worker::timeoutMs(Time now) const {
    Time at = timers_.empty() ? never : timers_.begin()->first;
    at = std::min(at, resumeAccepting_);
    if (at == never) return -1;
    if (at <= now) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1;
    return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

void Worker::acceptControls(int listener, std::uint64_t key) {
    for (int turn = 0; turn < 64; ++turn) {
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        net::Fd fd(accept(listener, reinterpret_cast<sockaddr*>(&from), &size));
        if (!fd.isOpen()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            context_.acceptFailed(listener, key, errno);  // out of descriptors: a pause
            return;
        }
        Arrival arrival{std::move(fd), net::addressText(from), sourceOf(from)};
        arrival.admission = shared_.admitControl(arrival.source, arrival.fromSource);
        if (arrival.admission == SharedState::Admission::overTotal) {
            metrics_.refused(Refusal::connectionsTotal);
            continue;  // closed at once: the relay is full
        }
        choose_().adopt(std::move(arrival));
    }
}

void Worker::pauseOrResumeAccepting(Time now) {
    std::vector<RoomContext::Paused>& paused = context_.paused();
    if (paused.empty()) return;
    if (resumeAccepting_ == never) {
        resumeAccepting_ = now + acceptPause;
        if (shared_.outOfDescriptors(now))
            log_(std::string("kaltstartbord-relay: out of file descriptors (") + std::strerror(EMFILE) +
                 "): new connections wait while the rooms go on");
        return;
    }
    if (now < resumeAccepting_) return;
    for (const RoomContext::Paused& p : paused) {
        const bool mine = std::any_of(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.second == p.key; });
        if (mine || context_.ownerOf(p.key) != nullptr) loop_.watch(p.fd, p.key, true, false);
    }
    paused.clear();
    resumeAccepting_ = never;
}

void Worker::takeArrivals(Time now) {
    char drain[64];
    while (read(wakeRead_.get(), drain, sizeof drain) > 0) {
    }
    std::vector<Arrival> arrivals;
    {
        const std::lock_guard lock(arrivalsMutex_);
        arrivals.swap(arrivals_);
    }
    for (Arrival& arrival : arrivals) startControl(std::move(arrival), now);
}

void Worker::startControl(Arrival arrival, Time now) {
    if (!net::makeNonBlocking(arrival.fd.get())) {
        shared_.releaseControl(arrival.source);
        load_.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    auto control = std::make_unique<Control>();
    control->key = context_.freshKey();
    control->fd = std::move(arrival.fd);
    control->address = std::move(arrival.address);
    control->source = std::move(arrival.source);
    control->deadline = now + std::chrono::seconds(options_.lineSeconds);
    control->handedOver = !arrival.line.empty();
    Control& c = *control;
    controls_.emplace(c.key, std::move(control));
    metrics_.controlOpened();
    loop_.watch(c.fd.get(), c.key, true, false);
    if (c.handedOver) return request(c, arrival.line, now);
    if (arrival.admission == SharedState::Admission::overSource) {
        metrics_.refused(Refusal::connectionsPerSource);
        // Told why, and read until it closes; a source far over its bound
        // is not told, so that it cannot hold the relay's places with
        // refusals.
        if (arrival.fromSource > 2 * options_.maxControlPerAddress)
            endControl(c.key, now);
        else
            refuse(c, "too many connections from your address", now);
        return;
    }
    scheduleControl(c);
}

void Worker::controlReady(Control& control, Time now) {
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
    case net::LineBuffer::Take::tooLong:
        metrics_.refused(Refusal::badRequest);
        refuse(control, "bad request", now);
        return;
    case net::LineBuffer::Take::line:
        if (!control.lines.rest().empty()) {
            metrics_.refused(Refusal::badRequest);
            refuse(control, "bad request", now);  // one line, then the relay answers
            return;
        }
        request(control, line, now);
        return;
    }
}

void Worker::request(Control& control, const std::string& line, Time now) {
    const std::optional<net::RoomRequest> asked = net::parseRoomRequest(line);
    if (!asked) {
        if (const std::optional<int> port = net::parseRoomQuestion(line)) return answerQuestion(control, *port, now);
        metrics_.refused(Refusal::badRequest);
        return refuse(control, "bad request", now);
    }
    std::vector<std::string> addresses = addresses_;
    if (asked->kind == net::RoomKind::ipx) {
        std::erase_if(addresses, [](const std::string& a) { return a.find(':') != std::string::npos; });
        if (addresses.empty()) {
            metrics_.refused(Refusal::noIpv4);
            return refuse(control, "no IPv4 address here for ipx rooms", now);
        }
    }
    const std::string token = randomToken();
    const std::uint64_t id = context_.freshKey();
    std::unique_ptr<Room> room;
    switch (asked->kind) {
    case net::RoomKind::ipx: room = makeIpxRoom(context_, id, control.address, asked->players, now); break;
    case net::RoomKind::nullModem: room = makeNullModemRoom(context_, id, control.address, now); break;
    case net::RoomKind::modem: room = makeModemRoom(context_, id, control.address, token, now); break;
    }
    SharedState::RoomClaim claim{asked->key, asked->want, index_, true};
    const auto open = [&](int port) { return room->open(port, addresses); };
    SharedState::RoomGrant grant = shared_.takeRoomPort(control.source, claim, now, open);
    if (grant.held != 0) {
        // The port it has a claim on is still its last room's, whose host
        // (this one, before) has gone: that room ends now, wherever it is.
        if (grant.holder != index_ && peer_ && !control.handedOver)
            return handOver(control, line, peer_(grant.holder));
        if (grant.holder == index_) {
            for (const auto& [oldId, old] : rooms_)
                if (old->port() == grant.held && old->hostGone()) {
                    takeDown(oldId, "its host plays again");
                    break;
                }
        }
        grant = shared_.takeRoomPort(control.source, claim, now, open);
        if (grant.held != 0) {
            claim.waitForOwn = false;  // its last room goes on: another port
            grant = shared_.takeRoomPort(control.source, claim, now, open);
        }
    }
    if (grant.admission == SharedState::Admission::overSource) {
        metrics_.refused(Refusal::roomsPerSource);
        return refuse(control, "too many rooms from your address", now);
    }
    if (grant.port == 0) {
        metrics_.refused(grant.unbound ? Refusal::noPort : Refusal::roomsTotal);
        return refuse(control, "full", now);
    }
    directory_.opened(grant.port, asked->key, toldGame(*asked));
    const int keep = asked->key.empty() ? 0 : directory_.keepSeconds();
    const std::string offer = net::formatOffer(net::RoomOffer{grant.port, control.address, token, keep});
    if (net::sendBytes(control.fd.get(), offer.data(), offer.size()) != static_cast<long>(offer.size())) {
        room->shutDown();
        directory_.closed(grant.port, now);
        shared_.releaseRoom(control.source, grant.port);
        endControl(control.key, now);
        return;
    }
    net::keepAlive(control.fd.get());
    control.state = Control::State::holding;
    control.room = id;
    control.deadline = never;
    unschedule(control.scheduled, control.key);
    log_("room " + std::to_string(grant.port) + " opened: " + room->describe() + ", host " + control.address);
    Room& r = *room;
    rooms_.emplace(id, std::move(room));
    metrics_.opened(r.kind());
    hostOf_.emplace(id, control.key);
    load_.fetch_add(1, std::memory_order_relaxed);
    publish(r, true);
    scheduleRoom(r);
}

void Worker::handOver(Control& control, const std::string& line, Worker& to) {
    // Still counted as the same connection of its source: only the worker changes.
    loop_.forget(control.fd.get());
    unschedule(control.scheduled, control.key);
    Arrival arrival{std::move(control.fd), control.address, control.source};
    arrival.line = line;
    const std::uint64_t key = control.key;
    controls_.erase(key);
    load_.fetch_sub(1, std::memory_order_relaxed);
    to.adopt(std::move(arrival));
}

void Worker::answerQuestion(Control& control, int port, Time now) {
    sayLast(control, net::formatRoomStatus(directory_.status(port, now)), now);
}

void Worker::publish(Room& room, bool force) {
    const RoomOccupancy now{room.hostGone(), room.occupants(), room.places()};
    RoomOccupancy& told = told_[room.id()];
    if (!force && sameOccupancy(told, now)) return;
    told = now;
    directory_.occupied(room.port(), now);
}

void Worker::refuse(Control& control, const std::string& reason, Time now) {
    sayLast(control, net::formatError(reason), now);
}

void Worker::sayLast(Control& control, const std::string& line, Time now) {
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

void Worker::endControl(std::uint64_t key, Time now) {
    const auto found = controls_.find(key);
    if (found == controls_.end()) return;
    Control& control = *found->second;
    loop_.forget(control.fd.get());
    unschedule(control.scheduled, control.key);
    metrics_.controlClosed();
    shared_.releaseControl(control.source);
    load_.fetch_sub(1, std::memory_order_relaxed);
    const std::uint64_t roomId = control.room;
    controls_.erase(found);
    if (roomId == 0) return;
    hostOf_.erase(roomId);
    const auto room = rooms_.find(roomId);
    if (room == rooms_.end() || room->second->isClosing()) return;
    room->second->setHostGone(now);
    afterRoomEvent(*room->second, now);
}

void Worker::unschedule(Time& scheduled, std::uint64_t id) {
    if (scheduled != never) timers_.erase({scheduled, id});
    scheduled = never;
}

void Worker::reschedule(Time& scheduled, Time at, std::uint64_t id) {
    // Only ever earlier: a later deadline is looked at when the earlier one comes.
    if (at >= scheduled) return;
    unschedule(scheduled, id);
    scheduled = at;
    timers_.emplace(at, id);
}

void Worker::scheduleControl(Control& control) { reschedule(control.scheduled, control.deadline, control.key); }

void Worker::afterRoomEvent(Room& room, Time now) {
    room.countPlayers();
    if (room.isClosing()) return;
    if (room.hostGone() && !room.hasPlayers()) {
        room.close("the host has gone");
        return;
    }
    (void)now;
    publish(room);
    scheduleRoom(room);
}

void Worker::scheduleRoom(Room& room) {
    Time at = std::min(room.nextExpiry(), room.lastTraffic() + std::chrono::seconds(options_.idleSeconds));
    if (room.hostGone()) at = std::min(at, room.hostGoneAt() + std::chrono::seconds(options_.graceSeconds));
    reschedule(room.scheduled, at, room.id());
}

void Worker::roomTimer(Room& room, Time now) {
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

void Worker::runTimers(Time now) {
    while (!timers_.empty() && timers_.begin()->first <= now) {
        const std::uint64_t id = timers_.begin()->second;
        timers_.erase(timers_.begin());
        if (const auto room = rooms_.find(id); room != rooms_.end()) {
            room->second->scheduled = never;
            roomTimer(*room->second, now);
            continue;
        }
        if (const auto control = controls_.find(id); control != controls_.end()) {
            Control& c = *control->second;
            c.scheduled = never;
            if (c.deadline <= now) {
                if (c.state == Control::State::asking) metrics_.dropped(Drop::controlTimeout);
                endControl(c.key, now);
            } else
                scheduleControl(c);
        }
    }
}

void Worker::closeRequested() {
    std::vector<std::uint64_t> closing;
    closing.swap(context_.closing());
    for (std::uint64_t id : closing) {
        const auto room = rooms_.find(id);
        if (room != rooms_.end()) takeDown(id, room->second->closeReason());
    }
}

void Worker::takeDown(std::uint64_t roomId, const std::string& reason) {
    const auto found = rooms_.find(roomId);
    if (found == rooms_.end()) return;
    std::unique_ptr<Room> room = std::move(found->second);
    rooms_.erase(found);
    unschedule(room->scheduled, roomId);
    load_.fetch_sub(1, std::memory_order_relaxed);
    log_("room " + std::to_string(room->port()) + " closed: " + reason);
    room->uncount();
    room->shutDown();
    told_.erase(roomId);
    // Kept for its host before the port is free, so that no other worker
    // takes it in between.
    directory_.closed(room->port(), Clock::now());
    shared_.releaseRoom(sourceOf(room->host()), room->port());
    const auto host = hostOf_.find(roomId);
    if (host == hostOf_.end()) return;
    const std::uint64_t key = host->second;
    hostOf_.erase(host);
    if (const auto control = controls_.find(key); control != controls_.end()) {
        control->second->room = 0;
        const std::string closed = net::formatClosedLine(reason);
        net::sendBytes(control->second->fd.get(), closed.data(), closed.size());
        endControl(key, Clock::now());
    }
}

}  // namespace kalt::relay
