#pragma once
// What the relay's worker threads share, in one place behind one mutex:
// the room ports in use, the control connections and rooms counted per
// source (relay/source.h) and in all, and when the relay last ran out of
// descriptors. Everything else (sockets, rooms, timers) belongs to one
// worker and is touched by its thread alone.
//
// A table the workers must share is added here: a member under `mutex_`
// and methods that take the lock for one short step each. No reference
// into the state ever leaves a method, and no method calls out while it
// holds the lock except takeRoomPort's `open` (a bind, which never comes
// back into the state).

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "relay/clock.h"
#include "relay/relay_options.h"

namespace kalt::relay {

class SharedState {
public:
    explicit SharedState(const RelayOptions& options) : options_(options) {}
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    enum class Admission { admitted, overSource, overTotal };

    // Counts a new control connection of `source`: overTotal (not counted)
    // when the relay holds as many as it may; otherwise counted, and
    // overSource when that takes the source over its bound. `count` is the
    // source's connections with this one.
    Admission admitControl(const std::string& source, int& count);
    void releaseControl(const std::string& source);

    struct RoomGrant {
        Admission admission = Admission::overTotal;
        int port = 0;  // 0: no port could be opened (the relay is full)
        // With port 0 and overTotal: true when ports were free but none of
        // them could be bound, false when every room port is taken.
        bool unbound = false;
    };
    // A room for `source`, within its bound and the relay's, on the first
    // free room port (after the last one given) where `open(port)` binds.
    // Counted against the source when a port was found.
    RoomGrant takeRoomPort(const std::string& source, const std::function<bool(int)>& open);
    void releaseRoom(const std::string& source, int port);

    // Whether running out of descriptors at `now` starts a new spell that
    // the log should tell of (the first time, or after a quiet minute).
    bool outOfDescriptors(Time now);

    int controls() const;
    int rooms() const;

private:
    const RelayOptions& options_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, int> controlsFrom_;
    std::unordered_map<std::string, int> roomsFrom_;
    int controls_ = 0;
    std::set<int> portsInUse_;
    int nextPort_ = 0;  // index into the room range where the next search starts
    Time lastOutOfDescriptors_ = never;
};

}  // namespace kalt::relay
