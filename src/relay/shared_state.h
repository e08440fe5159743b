#pragma once
// What the relay's worker threads share, in one place behind one mutex:
// the room ports in use, the control connections and rooms counted per
// source (relay/source.h) and in all, and when the relay last ran out of
// descriptors. Everything else (sockets, rooms, timers) belongs to one
// worker and is touched by its thread alone.
//
// The kept ports (a closed room's port kept for its host's next game) are
// the RoomDirectory's, one for all workers, owned by the Relay: the port
// is chosen here, asking it.
//
// A table the workers must share is added here: a member under `mutex_`
// and methods that take the lock for one short step each. No reference
// into the state ever leaves a method, and no method calls out while it
// holds the lock except takeRoomPort's `open` (a bind, which never comes
// back into the state).

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "relay/clock.h"
#include "relay/relay_options.h"
#include "relay/room_directory.h"

namespace kalt::relay {

class SharedState {
public:
    // Without `directory`, no port is kept for anyone.
    explicit SharedState(const RelayOptions& options, RoomDirectory* directory = nullptr)
        : options_(options), directory_(directory) {}
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    enum class Admission { admitted, overSource, overTotal };

    // Counts a new control connection of `source`: overTotal (not counted)
    // when the relay holds as many as it may; otherwise counted, and
    // overSource when that takes the source over its bound. `count` is the
    // source's connections with this one.
    Admission admitControl(const std::string& source, int& count);
    void releaseControl(const std::string& source);

    // The host's claim on a port (the second form of its request).
    struct RoomClaim {
        std::string key;  // empty: none
        int want = 0;     // the port it had last time
        int worker = 0;   // the worker asking
        // Its last room still holds the claimed port: a grant says so
        // instead of giving another port (the worker may end that room).
        bool waitForOwn = true;
    };
    struct RoomGrant {
        Admission admission = Admission::overTotal;
        int port = 0;  // 0: no port could be opened (the relay is full)
        // With port 0 and overTotal: true when ports were free but none of
        // them could be bound, false when every room port is taken.
        bool unbound = false;
        // Not 0: nothing was taken, because the port the host has a claim
        // on is held by its own last room, on the worker `holder`.
        int held = 0;
        int holder = 0;
    };
    // A room for `source`, within its bound and the relay's: on the port
    // its host has a claim on, else on the first free room port (after the
    // last one given) kept for no other host, else on one kept for another,
    // where `open(port)` binds. Counted against the source when a port was
    // found.
    RoomGrant takeRoomPort(const std::string& source, const RoomClaim& claim, Time now,
                           const std::function<bool(int)>& open);
    RoomGrant takeRoomPort(const std::string& source, const std::function<bool(int)>& open) {
        return takeRoomPort(source, RoomClaim{}, Time{}, open);
    }
    void releaseRoom(const std::string& source, int port);

    // Whether running out of descriptors at `now` starts a new spell that
    // the log should tell of (the first time, or after a quiet minute).
    bool outOfDescriptors(Time now);

    int controls() const;
    int rooms() const;

private:
    const RelayOptions& options_;
    RoomDirectory* directory_;  // its own lock, taken inside this one, never the other way
    mutable std::mutex mutex_;
    std::unordered_map<std::string, int> controlsFrom_;
    std::unordered_map<std::string, int> roomsFrom_;
    int controls_ = 0;
    std::map<int, int> portsInUse_;  // a port: the worker of its room
    int nextPort_ = 0;  // index into the room range where the next search starts
    Time lastOutOfDescriptors_ = never;
};

}  // namespace kalt::relay
