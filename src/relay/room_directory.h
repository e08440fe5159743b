#pragma once
// What the relay knows of its rooms beside their sockets: the game each
// room's host told, the host's claim (the KEY of its request), and the
// ports of closed rooms kept for their hosts' next games. A kept port goes
// back only to the host that names the same key, for keepSeconds after
// its room closed; another host gets it only when no other port is free.
// It answers a joiner's question about a room (room_question.h). Safe to
// use from several threads: one mutex inside guards it all.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "relay/clock.h"
#include "wire/host_game.h"
#include "wire/room_question.h"

namespace kalt::relay {

// Who is in an open room, as the room itself counts them.
struct RoomOccupancy {
    bool hostGone = false;
    int players = 0;
    int places = 0;  // 0: not counted yet (not full)
};

class RoomDirectory {
public:
    explicit RoomDirectory(int keepSeconds) : keep_(std::chrono::seconds(keepSeconds)) {}

    int keepSeconds() const { return static_cast<int>(keep_.count()); }

    // A room opened on `port` for the host with `key` (empty: a request of
    // the first form, whose port is not kept), running `game`.
    void opened(int port, const std::string& key, const std::optional<net::HostGame>& game);
    // The room on `port` has closed at `now`; its port is kept for its
    // host when it had a key.
    void closed(int port, Time now);

    // The port a host with `key` has a claim on at `now`: the one kept for
    // it, else `want` when it is not kept for another; 0 for none.
    int claim(const std::string& key, int want, Time now);
    // Whether `port` is kept at `now` for a host other than `key`'s.
    bool keptForOther(int port, const std::string& key, Time now);
    // Whether the open room on `port` belongs to the host with `key` (set).
    bool heldBy(int port, const std::string& key);
    // Gives up the claim on a kept `port` (taken by another host when no
    // other port was free).
    void release(int port);

    // Who is in the open room on `port` now, as its worker last counted.
    void occupied(int port, const RoomOccupancy& room);

    // The answer to a joiner asking about `port`: `room` what is open there
    // (std::nullopt when nothing is).
    net::RoomStatus status(int port, const std::optional<RoomOccupancy>& room, Time now);
    // The same from what the workers told (opened, occupied, closed): a
    // joiner's question may come to any worker.
    net::RoomStatus status(int port, Time now);

private:
    struct Entry {
        std::string key;
        std::optional<net::HostGame> game;
        bool open = false;
        Time keptUntil{};  // closed: the end of its claim
        RoomOccupancy occupancy;  // open: who is in it
    };
    net::RoomStatus answer(const Entry* entry, const std::optional<RoomOccupancy>& room) const;
    // The entry of `port` when its room is open or its claim still holds;
    // an ended claim is dropped.
    Entry* live(int port, Time now);

    std::chrono::seconds keep_;
    std::mutex mutex_;
    std::map<int, Entry> ports_;
};

}  // namespace kalt::relay
