// The rooms of the serial links, on the room's TCP port: the null-modem
// cable and the modem line. Both pass bytes between two connections with
// bounded buffers: a side is not read while its partner has more than
// bufferBound bytes waiting to be written. Every connection is set to
// TCP_NODELAY, so that the game's small writes go out at once.
//
// Null-modem room: the first two live connections are paired. A connection
// that closes without having sent a byte (a joiner's probe) leaves its
// partner waiting for another one, with everything the partner has sent
// kept for the next (up to bufferBound; beyond it the partner is not read
// until someone answers). Once both sides have sent, a close of one closes
// the other after what it still has to write. A third connection while two
// are there is closed at once, unless one of the two has been silent for
// lineSeconds and may give way to it: one of the newcomer's own source
// (sourceOf: an IPv4 address, an IPv6 /64), one of a source that holds
// both places, or one that is not of the host's source. A connection that
// has sent a byte never gives way, nor does the host's side to another
// source.
//
// Modem room: the answering side connects and sends `KALTANSWER TOKEN\n`
// (a wrong token: closed); every other connection is a caller. A caller
// that sends nothing within lineSeconds is no call and is closed. With its
// first byte the relay writes `CALL\n` to the waiting answerer and from then
// on passes bytes both ways, that first byte included. One call at a time:
// a caller that speaks during a call is closed, and after a call the
// answering side connects again for the next one (it may do so during the
// call already). A caller that speaks while no answerer waits is held for
// lineSeconds, with at most heldBytes of what it sent read.
//
// The connections of a modem room that are neither its answering side nor
// in its call are bounded per source (callersPerAddress) and in all
// (callersPerRoom): a new one from a source that holds its share makes that
// source's own oldest one go; one that finds the room's places taken is
// closed at once. No source takes another's place.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "relay/room.h"
#include "relay/source.h"

namespace kalt::relay {
namespace {

constexpr std::size_t bufferBound = 64 * 1024;
constexpr std::size_t readChunk = 16 * 1024;
// What a held modem caller may have sent before it is read no further.
constexpr std::size_t heldBytes = 4 * 1024;

enum class Role {
    unknown,    // modem: has not said whether it answers or calls
    answerer,   // modem: the answering side, waiting for a call
    caller,     // modem: has spoken, waits for an answerer
    live,       // null-modem: one of the pair (or alone)
    piped,      // in a call, or a null-modem pair once both have spoken
    draining,   // its partner has gone: writes what is left, then closes
};

struct Stream {
    std::uint64_t key = 0;
    net::Fd fd;
    std::string peer;
    std::string source;  // sourceOf(its address)
    Time since{};
    Time deadline = never;  // draining, and modem connections that must speak or are held
    Role role = Role::unknown;
    bool spoke = false;
    bool paused = false;   // not read: its partner's buffer is full
    bool dead = false;     // taken out after the event
    std::string out;       // bytes waiting to be written to it
    std::size_t outAt = 0;
    std::string head;      // modem: what it sent before its role was known
    Stream* partner = nullptr;

    std::size_t waiting() const { return out.size() - outAt; }
};

class StreamRoom : public Room {
public:
    using Room::Room;

    bool open(int port, const std::vector<std::string>& addresses) override {
        for (const std::string& address : addresses) {
            int error = 0;
            net::Fd fd = net::openBoundSocket(address, port, SOCK_STREAM, 16, error);
            if (!fd.isOpen()) {
                shutDown();
                return false;
            }
            const std::uint64_t key = context_.newKey(*this);
            context_.loop().watch(fd.get(), key, true, false);
            listeners_.push_back(Listener{std::move(fd), key});
        }
        port_ = port;
        return !listeners_.empty();
    }

    void ready(std::uint64_t key, const LoopEvent& event, Time now) override {
        for (Listener& listener : listeners_) {
            if (listener.key != key) continue;
            acceptAll(listener, now);
            sweep();
            return;
        }
        Stream* s = find(key);
        if (s == nullptr) return;
        if (event.writable) flush(*s, now);
        if (event.readable && !s->dead) readFrom(*s, now);
        sweep();
    }

    void expire(Time now) override {
        for (auto& s : streams_)
            if (!s->dead && s->deadline <= now) stalled(*s, now);
        sweep();
    }

    Time nextExpiry() const override {
        Time next = never;
        for (const auto& s : streams_) next = std::min(next, s->deadline);
        return next;
    }

    void shutDown() override {
        for (auto& s : streams_) forgetStream(*s);
        streams_.clear();
        for (Listener& listener : listeners_) {
            context_.loop().forget(listener.fd.get());
            context_.dropKey(listener.key);
        }
        listeners_.clear();
    }

protected:
    // A new connection, already watched for reading.
    virtual void accepted(Stream& s, Time now) = 0;
    // Bytes from a connection that is not piped.
    virtual void received(Stream& s, std::string_view bytes, Time now) = 0;
    // A connection that is not piped has closed (or failed).
    virtual void ended(Stream& s, Time now) = 0;
    // A piped pair has come apart (`s` went; its partner drains).
    virtual void callEnded(Stream& s, Time now) = 0;
    // Its deadline has come (a draining stream is closed before this).
    virtual void stalled(Stream& s, Time now) {
        context_.metrics().dropped(Drop::stalled);
        drop(s, now);
    }

    std::size_t count(Role role) const {
        return static_cast<std::size_t>(std::count_if(streams_.begin(), streams_.end(), [&](const auto& s) {
            return !s->dead && s->role == role;
        }));
    }
    Stream* first(Role role) {
        for (auto& s : streams_)
            if (!s->dead && s->role == role) return s.get();
        return nullptr;
    }
    std::vector<std::unique_ptr<Stream>>& streams() { return streams_; }
    const std::vector<std::unique_ptr<Stream>>& streams() const { return streams_; }

    // Writes what it can at once and keeps the rest.
    void queue(Stream& s, std::string_view bytes, Time now) {
        if (s.dead || bytes.empty()) return;
        if (s.waiting() == 0) {
            s.out.clear();
            s.outAt = 0;
            const long wrote = net::sendBytes(s.fd.get(), bytes.data(), bytes.size());
            if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                broken(s, now);
                return;
            }
            if (wrote > 0) {
                context_.metrics().sent(kind(), static_cast<std::size_t>(wrote));
                bytes.remove_prefix(static_cast<std::size_t>(wrote));
            }
        }
        s.out.append(bytes);
        rewatch(s);
    }

    // Pairs two connections for piping.
    void pipe(Stream& a, Stream& b) {
        a.role = b.role = Role::piped;
        a.partner = &b;
        b.partner = &a;
        a.deadline = b.deadline = never;
    }

    // Reading from `s` again, once its partner has room.
    void pause(Stream& s, bool paused) {
        if (s.paused == paused) return;
        if (paused) context_.metrics().reached(Bound::streamBuffer);
        s.paused = paused;
        rewatch(s);
    }

    void drop(Stream& s, Time now) {
        (void)now;
        if (s.dead) return;
        if (s.partner != nullptr) s.partner->partner = nullptr;
        s.partner = nullptr;
        forgetStream(s);
        s.dead = true;
    }

    // Lets `s` write what it has left, then closes it.
    void drain(Stream& s, Time now) {
        s.partner = nullptr;
        s.role = Role::draining;
        s.paused = true;
        if (s.waiting() == 0) {
            drop(s, now);
            return;
        }
        shutdown(s.fd.get(), SHUT_RD);
        s.deadline = now + std::chrono::seconds(context_.options().lineSeconds);
        rewatch(s);
    }

    void rewatch(Stream& s) {
        if (s.dead) return;
        context_.loop().watch(s.fd.get(), s.key, !s.paused, s.waiting() > 0);
    }

private:
    struct Listener {
        net::Fd fd;
        std::uint64_t key = 0;
    };

    Stream* find(std::uint64_t key) {
        for (auto& s : streams_)
            if (s->key == key && !s->dead) return s.get();
        return nullptr;
    }

    void acceptAll(Listener& listener, Time now) {
        for (int turn = 0; turn < 16; ++turn) {
            sockaddr_storage from{};
            socklen_t size = sizeof from;
            net::Fd fd(accept(listener.fd.get(), reinterpret_cast<sockaddr*>(&from), &size));
            if (!fd.isOpen()) {
                context_.acceptFailed(listener.fd.get(), listener.key, errno);  // out of descriptors: a pause
                return;
            }
            if (!net::makeNonBlocking(fd.get())) continue;
            net::keepAlive(fd.get());
            const int on = 1;
            setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto s = std::make_unique<Stream>();
            s->fd = std::move(fd);
            s->key = context_.newKey(*this);
            s->peer = net::endpointText(from);
            s->source = sourceOf(from);
            s->since = now;
            context_.loop().watch(s->fd.get(), s->key, true, false);
            streams_.push_back(std::move(s));
            accepted(*streams_.back(), now);
        }
    }

    void readFrom(Stream& s, Time now) {
        char buffer[readChunk];
        const long got = read(s.fd.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (got <= 0) {
            broken(s, now);
            return;
        }
        const std::string_view bytes(buffer, static_cast<std::size_t>(got));
        context_.metrics().received(kind(), bytes.size());
        if (s.role == Role::piped && s.partner != nullptr) {
            traffic(now);
            queue(*s.partner, bytes, now);
            if (s.partner != nullptr && s.partner->waiting() > bufferBound) pause(s, true);
            return;
        }
        if (s.role == Role::draining) return;
        received(s, bytes, now);
    }

    void flush(Stream& s, Time now) {
        while (s.waiting() > 0) {
            const long wrote = net::sendBytes(s.fd.get(), s.out.data() + s.outAt, s.waiting());
            if (wrote < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                broken(s, now);
                return;
            }
            s.outAt += static_cast<std::size_t>(wrote);
            context_.metrics().sent(kind(), static_cast<std::size_t>(wrote));
        }
        if (s.waiting() == 0) {
            s.out.clear();
            s.outAt = 0;
            if (s.role == Role::draining) {
                drop(s, now);
                return;
            }
        }
        if (s.role == Role::piped && s.partner != nullptr && s.partner->paused && s.waiting() < bufferBound / 2)
            pause(*s.partner, false);
        rewatch(s);
    }

    // `s` has closed or failed.
    void broken(Stream& s, Time now) {
        if (s.dead) return;
        if (s.role == Role::piped) {
            Stream* partner = s.partner;
            drop(s, now);
            if (partner != nullptr) drain(*partner, now);
            callEnded(s, now);
            return;
        }
        if (s.role == Role::draining) {
            drop(s, now);
            return;
        }
        ended(s, now);
        drop(s, now);
    }

    void forgetStream(Stream& s) {
        if (!s.fd.isOpen()) return;
        context_.loop().forget(s.fd.get());
        context_.dropKey(s.key);
        s.fd.reset();
    }

    void sweep() {
        std::erase_if(streams_, [](const auto& s) { return s->dead; });
    }

    std::vector<Listener> listeners_;
    std::vector<std::unique_ptr<Stream>> streams_;
};

class NullModemRoom final : public StreamRoom {
public:
    using StreamRoom::StreamRoom;

    bool hasPlayers() const override {
        return std::any_of(streams().begin(), streams().end(),
                           [](const auto& s) { return !s->dead && s->spoke && s->role != Role::draining; });
    }
    int occupants() const override {
        return static_cast<int>(std::count_if(streams().begin(), streams().end(), [](const auto& s) {
            return !s->dead && s->spoke && s->role != Role::draining;
        }));
    }
    int places() const override { return 2; }
    std::string describe() const override { return "nullmodem"; }
    net::RoomKind kind() const override { return net::RoomKind::nullModem; }
    int playerCount() const override {
        return static_cast<int>(std::count_if(streams().begin(), streams().end(), [](const auto& s) {
            return !s->dead && s->spoke && s->role != Role::draining;
        }));
    }

protected:
    void accepted(Stream& s, Time now) override {
        s.role = Role::live;
        if (count(Role::piped) > 0 || count(Role::live) > 2) {
            Stream* silent = nullptr;
            for (auto& other : streams())
                if (other.get() != &s && mayGiveWay(*other, s, now)) silent = other.get();
            if (silent == nullptr) {
                context_.metrics().dropped(Drop::nullModemBusy);
                drop(s, now);
                return;
            }
            context_.metrics().dropped(Drop::nullModemSilent);
            drop(*silent, now);
        }
        Stream* other = partnerFor(s);
        if (other != nullptr) {
            s.partner = other;
            other->partner = &s;
            queue(s, kept_, now);
        }
    }

    void received(Stream& s, std::string_view bytes, Time now) override {
        traffic(now);
        if (!s.spoke) {
            s.spoke = true;
            say("player " + s.peer + " joined");
        }
        Stream* other = s.partner;
        if (other != nullptr && other->spoke) {
            // Both have spoken: from now on a plain pipe.
            kept_.clear();
            pipe(s, *other);
            queue(*other, bytes, now);
            pause(*other, false);
            return;
        }
        kept_.append(bytes);
        if (other != nullptr) queue(*other, bytes, now);
        if (kept_.size() >= bufferBound) pause(s, true);
    }

    void ended(Stream& s, Time now) override {
        if (s.spoke) {
            say("player " + s.peer + " left");
            kept_.clear();
        }
        Stream* other = s.partner;
        s.partner = nullptr;
        if (other != nullptr) {
            other->partner = nullptr;
            // A silent partner has gone: what the other sent waits for the next.
            other->out.clear();
            other->outAt = 0;
            rewatch(*other);
        }
        (void)now;
    }

    void callEnded(Stream& s, Time now) override {
        (void)now;
        kept_.clear();
        say("player " + s.peer + " left; the link is closed");
    }

private:
    // Whether `other`, one of the two, gives its place to the newcomer `s`.
    bool mayGiveWay(const Stream& other, const Stream& s, Time now) const {
        if (other.dead || other.role != Role::live || other.spoke ||
            other.since + std::chrono::seconds(context_.options().lineSeconds) > now)
            return false;
        if (other.source == s.source || other.source != sourceOf(host())) return true;
        // The host's side gives way to another source only when the
        // host's source holds both places.
        return std::count_if(streams().begin(), streams().end(), [&](const auto& t) {
                   return !t->dead && t.get() != &s && t->role == Role::live && t->source == other.source;
               }) >= 2;
    }

    Stream* partnerFor(Stream& s) {
        for (auto& other : streams())
            if (!other->dead && other.get() != &s && other->role == Role::live) return other.get();
        return nullptr;
    }

    std::string kept_;  // what the one side that has spoken has sent, until the other speaks
};

class ModemRoom final : public StreamRoom {
public:
    ModemRoom(RoomContext& context, std::uint64_t id, std::string host, std::string token, Time now)
        : StreamRoom(context, id, std::move(host), now), token_(std::move(token)) {}

    bool hasPlayers() const override {
        for (const auto& s : streams())
            if (!s->dead && s->role == Role::piped) return true;
        return false;
    }
    int occupants() const override {
        return static_cast<int>(std::count_if(streams().begin(), streams().end(),
                                              [](const auto& s) { return !s->dead && s->role == Role::piped; }));
    }
    int places() const override { return 2; }
    std::string describe() const override { return "modem"; }
    net::RoomKind kind() const override { return net::RoomKind::modem; }
    int playerCount() const override { return static_cast<int>(count(Role::piped)); }

protected:
    void accepted(Stream& s, Time now) override {
        s.role = Role::unknown;
        s.deadline = now + std::chrono::seconds(context_.options().lineSeconds);
        std::size_t fromSource = 0;
        Stream* oldest = nullptr;
        for (auto& other : streams()) {
            if (other.get() == &s || !waitingCaller(*other)) continue;
            if (other->source != s.source) continue;
            ++fromSource;
            if (oldest == nullptr || other->since < oldest->since) oldest = other.get();
        }
        if (oldest != nullptr && fromSource >= static_cast<std::size_t>(context_.options().callersPerAddress)) {
            context_.metrics().dropped(Drop::modemSilent);
            drop(*oldest, now);  // the source's own oldest makes room
        } else if (callers() > static_cast<std::size_t>(context_.options().callersPerRoom)) {
            context_.metrics().dropped(Drop::modemBusy);
            drop(s, now);  // every place is taken: no one else's is given away
        }
    }

    void received(Stream& s, std::string_view bytes, Time now) override {
        if (s.role == Role::caller) {
            s.head.append(bytes);
            if (s.head.size() >= heldBytes) pause(s, true);
            return;
        }
        if (s.role == Role::answerer) {
            context_.metrics().dropped(Drop::badAnswer);
            drop(s, now);  // an answerer sends nothing before its call
            return;
        }
        s.head.append(bytes);
        const std::string_view head = s.head;
        const std::string_view prefix = net::answerPrefix;
        if (head.substr(0, std::min(head.size(), prefix.size())) != prefix.substr(0, std::min(head.size(), prefix.size()))) {
            caller(s, now);
            return;
        }
        const std::size_t end = head.find('\n');
        if (end == std::string_view::npos) {
            if (head.size() >= net::maxLineBytes) {
                context_.metrics().dropped(Drop::badAnswer);
                drop(s, now);
                return;
            }
            return;  // the rest of the line within the deadline set as it connected
        }
        std::string_view line = head.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::optional<std::string> token = net::parseAnswerLine(line);
        if (!token || *token != token_ || end + 1 != head.size()) {
            context_.metrics().dropped(Drop::badAnswer);
            drop(s, now);
            return;
        }
        s.head.clear();
        s.deadline = never;
        if (Stream* old = first(Role::answerer); old != nullptr) drop(*old, now);
        s.role = Role::answerer;
        if (count(Role::piped) == 0) {
            if (Stream* waiting = first(Role::caller); waiting != nullptr) call(*waiting, s, now);
        }
    }

    void ended(Stream& s, Time now) override { (void)s, (void)now; }

    void callEnded(Stream& s, Time now) override {
        (void)s;
        (void)now;
        say("call ended");
        if (Stream* waiting = first(Role::caller); waiting != nullptr) {
            if (Stream* answerer = first(Role::answerer); answerer != nullptr) call(*waiting, *answerer, now);
        }
    }

private:
    // Neither the answering side nor in the call.
    static bool waitingCaller(const Stream& s) {
        return !s.dead && (s.role == Role::unknown || s.role == Role::caller);
    }
    std::size_t callers() const {
        return static_cast<std::size_t>(
            std::count_if(streams().begin(), streams().end(), [](const auto& s) { return waitingCaller(*s); }));
    }

    void caller(Stream& s, Time now) {
        s.role = Role::caller;
        s.spoke = true;
        if (count(Role::piped) > 0) {
            context_.metrics().dropped(Drop::modemBusy);
            drop(s, now);  // busy
            return;
        }
        Stream* answerer = first(Role::answerer);
        if (answerer == nullptr) {
            s.deadline = now + std::chrono::seconds(context_.options().lineSeconds);
            if (s.head.size() >= heldBytes) pause(s, true);
            return;
        }
        call(s, *answerer, now);
    }

    void call(Stream& from, Stream& answerer, Time now) {
        say("call from " + from.peer);
        traffic(now);
        pipe(from, answerer);
        queue(answerer, net::callLine, now);
        std::string head = std::move(from.head);
        from.head.clear();
        queue(answerer, head, now);
        pause(from, false);
    }

    std::string token_;
};

}  // namespace

std::unique_ptr<Room> makeNullModemRoom(RoomContext& context, std::uint64_t id, std::string host, Time now) {
    return std::make_unique<NullModemRoom>(context, id, std::move(host), now);
}

std::unique_ptr<Room> makeModemRoom(RoomContext& context, std::uint64_t id, std::string host, std::string token,
                                    Time now) {
    return std::make_unique<ModemRoom>(context, id, std::move(host), std::move(token), now);
}

}  // namespace kalt::relay
