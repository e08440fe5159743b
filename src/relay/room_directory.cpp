/*
 * Records who holds each room port: an open room, or a closed one whose port is kept for the host
 * that has its key. An entry is made by opened(), is updated by occupied() while the room is open,
 * and is either dropped or marked as kept by closed(). A kept entry goes when a lookup finds its
 * time over, or when release() drops it. live() and answer() take no lock and rely on their
 * callers to hold the mutex, which the other methods take themselves.
 */
#include "relay/room_directory.h"

#include <algorithm>

namespace kalt::relay {
namespace {

// The same key, compared in time that does not depend on where they differ.
bool sameKey(const std::string& a, const std::string& b) {
    // An empty key matches nothing, not even another empty one, so rooms without a key are never
    // taken for the same host's.
    if (a.empty() || a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

RoomDirectory::Entry* RoomDirectory::live(int port, Time now) {
    const auto found = ports_.find(port);
    if (found == ports_.end()) return nullptr;
    // An entry kept until exactly `now` has run out.
    if (!found->second.open && found->second.keptUntil <= now) {
        ports_.erase(found);
        return nullptr;
    }
    return &found->second;
}

void RoomDirectory::opened(int port, const std::string& key, const std::optional<net::HostGame>& game) {
    const std::lock_guard lock(mutex_);
    ports_[port] = Entry{key, game, true, {}, {}};
}

void RoomDirectory::occupied(int port, const RoomOccupancy& room) {
    const std::lock_guard lock(mutex_);
    const auto found = ports_.find(port);
    // A report that comes after the room has closed is dropped.
    if (found != ports_.end() && found->second.open) found->second.occupancy = room;
}

void RoomDirectory::closed(int port, Time now) {
    const std::lock_guard lock(mutex_);
    const auto found = ports_.find(port);
    if (found == ports_.end()) return;
    // Without a key no host could claim the port, and with a keep time of 0 it would run out at
    // once.
    if (found->second.key.empty() || keep_.count() == 0) {
        ports_.erase(found);
        return;
    }
    found->second.open = false;
    found->second.keptUntil = now + keep_;
}

// Gives the port to try, or 0 for no preference it can grant. Nothing is reserved here; the entry
// is made by opened().
int RoomDirectory::claim(const std::string& key, int want, Time now) {
    const std::lock_guard lock(mutex_);
    if (key.empty()) return 0;
    std::erase_if(ports_, [now](const auto& p) { return !p.second.open && p.second.keptUntil <= now; });
    int kept = 0;
    // A port under this key wins over a free `want`, and `want` wins among several: with 19301 and
    // 19305 under the key and 19305 wanted, the result is 19305 in any map order.
    for (const auto& [port, entry] : ports_)
        if (sameKey(entry.key, key) && (kept == 0 || port == want)) kept = port;
    if (kept != 0) return kept;
    if (want <= 0) return 0;
    const Entry* other = live(want, now);
    return other == nullptr ? want : 0;
}

bool RoomDirectory::keptForOther(int port, const std::string& key, Time now) {
    const std::lock_guard lock(mutex_);
    const Entry* entry = live(port, now);
    // An open room gives false here, whatever its key.
    return entry != nullptr && !entry->open && !sameKey(entry->key, key);
}

bool RoomDirectory::heldBy(int port, const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = ports_.find(port);
    return found != ports_.end() && found->second.open && sameKey(found->second.key, key);
}

void RoomDirectory::release(int port) {
    const std::lock_guard lock(mutex_);
    const auto found = ports_.find(port);
    if (found != ports_.end() && !found->second.open) ports_.erase(found);
}

net::RoomStatus RoomDirectory::status(int port, const std::optional<RoomOccupancy>& room, Time now) {
    const std::lock_guard lock(mutex_);
    return answer(live(port, now), room);
}

net::RoomStatus RoomDirectory::status(int port, Time now) {
    const std::lock_guard lock(mutex_);
    const Entry* entry = live(port, now);
    std::optional<RoomOccupancy> room;
    if (entry != nullptr && entry->open) room = entry->occupancy;
    return answer(entry, room);
}

net::RoomStatus RoomDirectory::answer(const Entry* entry, const std::optional<RoomOccupancy>& room) const {
    net::RoomStatus answer;
    if (room) {
        // Once the host has gone, a room with a key is told as kept even while players are still
        // in it, and even when it is full.
        const bool kept = room->hostGone && entry != nullptr && !entry->key.empty();
        if (entry != nullptr) answer.game = entry->game;
        if (kept) {
            answer.state = net::RoomState::kept;
        } else if (room->places > 0 && room->players >= room->places) {
            // Replaces the whole answer, so the game set above is left out and the counts are told
            // instead. Places of 0 never count as full.
            answer = net::RoomStatus{net::RoomState::full, std::nullopt, room->players, room->places};
        } else {
            answer.state = net::RoomState::open;
        }
        return answer;
    }
    // Without an occupancy, an entry still marked open gets the same default answer as an unknown
    // port.
    if (entry != nullptr && !entry->open) {
        answer.state = net::RoomState::kept;
        answer.game = entry->game;
    }
    return answer;
}

}  // namespace kalt::relay
