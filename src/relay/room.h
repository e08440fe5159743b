#pragma once
// A room of the relay: the sockets on its port, and what passes between
// them. Each kind speaks one emulator protocol (ipx_room.cpp,
// stream_rooms.cpp). A room asks the relay for keys and watches through a
// RoomContext, and never deletes itself: it calls close(), and the relay
// takes it down once the event at hand is handled.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "wire/socket.h"
#include "wire/relay_protocol.h"
#include "relay/clock.h"
#include "relay/datagram_batch.h"
#include "relay/event_loop.h"
#include "relay/ipx_datagram.h"
#include "relay/metrics.h"
#include "relay/relay_options.h"

namespace kalt::relay {

class Room;

// What the relay's worker lends the rooms it carries (each worker has its own).
class RoomContext {
public:
    RoomContext(EventLoop& loop, const RelayOptions& options, Metrics& metrics,
                std::function<void(const std::string&)> log)
        : loop_(loop), options_(options), log_(std::move(log)), metrics_(metrics), datagrams_(ipxMaxBytes) {}
    // A key never handed out before.
    std::uint64_t freshKey() { return nextKey_++; }
    // A fresh key whose events go to `room`.
    std::uint64_t newKey(Room& room) {
        const std::uint64_t key = freshKey();
        owners_[key] = &room;
        return key;
    }
    void dropKey(std::uint64_t key) { owners_.erase(key); }
    Room* ownerOf(std::uint64_t key) const {
        const auto found = owners_.find(key);
        return found == owners_.end() ? nullptr : found->second;
    }
    EventLoop& loop() { return loop_; }
    const RelayOptions& options() const { return options_; }
    // The relay's figures: one set for all its workers, of relaxed atomics,
    // so that a room bumps them without a lock (metrics.h).
    Metrics& metrics() { return metrics_; }
    const Metrics& metrics() const { return metrics_; }
    void log(const std::string& line) const { log_(line); }
    // Rooms that asked to close, for the relay to take down.
    std::vector<std::uint64_t>& closing() { return closing_; }
    // The worker's batches of datagrams in and out (datagram_batch.h).
    DatagramBatch& datagrams() { return datagrams_; }

    // After accept() on the listener `fd` (watched under `key`) failed with
    // `error`: out of descriptors (EMFILE, ENFILE, ENOBUFS, ENOMEM), the
    // listener is not watched for a moment, so that the relay serves the
    // rooms it has instead of spinning on it; true then.
    bool acceptFailed(int fd, std::uint64_t key, int error) {
        if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return false;
        metrics_.reached(Bound::descriptors);
        loop_.watch(fd, key, false, false);
        paused_.push_back(Paused{fd, key});
        return true;
    }
    struct Paused {
        int fd;
        std::uint64_t key;
    };
    // The listeners acceptFailed() paused, for the worker to watch again.
    std::vector<Paused>& paused() { return paused_; }

private:
    EventLoop& loop_;
    const RelayOptions& options_;
    std::function<void(const std::string&)> log_;
    std::unordered_map<std::uint64_t, Room*> owners_;
    std::uint64_t nextKey_ = 1;
    std::vector<std::uint64_t> closing_;
    Metrics& metrics_;
    DatagramBatch datagrams_;
    std::vector<Paused> paused_;
};

class Room {
public:
    Room(RoomContext& context, std::uint64_t id, std::string host, Time now)
        : context_(context), id_(id), host_(std::move(host)), lastTraffic_(now) {}
    virtual ~Room() = default;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    // Binds the room's sockets on `port` of each address; false (nothing
    // left open) when one of them cannot be bound.
    virtual bool open(int port, const std::vector<std::string>& addresses) = 0;
    virtual void ready(std::uint64_t key, const LoopEvent& event, Time now) = 0;
    // The room's own timed work (silent nodes, stalled connections) up to `now`.
    virtual void expire(Time now) = 0;
    // The time of its next timed work (never when none).
    virtual Time nextExpiry() const = 0;
    virtual bool hasPlayers() const = 0;
    // The players in it now, and its places (a joiner asking is told).
    virtual int occupants() const = 0;
    virtual int places() const = 0;
    // "ipx for 4 players", "nullmodem", "modem".
    virtual std::string describe() const = 0;
    virtual net::RoomKind kind() const = 0;
    // Its players now: IPX nodes that have sent a packet, null-modem
    // connections that have sent a byte, the two sides of a modem call.
    virtual int playerCount() const = 0;
    // Closes every socket (the room's end).
    virtual void shutDown() = 0;

    std::uint64_t id() const { return id_; }
    int port() const { return port_; }
    const std::string& host() const { return host_; }
    Time lastTraffic() const { return lastTraffic_; }
    bool hostGone() const { return hostGone_; }
    Time hostGoneAt() const { return hostGoneAt_; }
    void setHostGone(Time now) {
        hostGone_ = true;
        hostGoneAt_ = now;
    }
    bool isClosing() const { return closing_; }
    const std::string& closeReason() const { return closeReason_; }
    void close(const std::string& reason) {
        if (closing_) return;
        closing_ = true;
        closeReason_ = reason;
        context_.closing().push_back(id_);
    }
    // The time the relay last scheduled a look at the room (timers).
    Time scheduled = never;

    // Brings the players in the relay's figures up to date.
    void countPlayers() {
        const int current = playerCount();
        context_.metrics().players(kind(), current - countedPlayers_);
        countedPlayers_ = current;
    }
    // Takes the room and its players out of the figures, at its take-down.
    void uncount() {
        context_.metrics().players(kind(), -countedPlayers_);
        countedPlayers_ = 0;
        context_.metrics().closed(kind());
    }

protected:
    void traffic(Time now) { lastTraffic_ = now; }
    void say(const std::string& what) const { context_.log("room " + std::to_string(port_) + ": " + what); }

    RoomContext& context_;
    int port_ = 0;

private:
    std::uint64_t id_;
    std::string host_;
    Time lastTraffic_;
    bool hostGone_ = false;
    Time hostGoneAt_{};
    bool closing_ = false;
    std::string closeReason_;
    int countedPlayers_ = 0;
};

std::unique_ptr<Room> makeIpxRoom(RoomContext& context, std::uint64_t id, std::string host, int players, Time now);
std::unique_ptr<Room> makeNullModemRoom(RoomContext& context, std::uint64_t id, std::string host, Time now);
std::unique_ptr<Room> makeModemRoom(RoomContext& context, std::uint64_t id, std::string host, std::string token,
                                    Time now);

}  // namespace kalt::relay
