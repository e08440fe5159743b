/*
 * Decides under one mutex which control connections and rooms the relay admits, counting them per
 * source and in all. Each admission needs its counterpart: releaseControl after admitControl
 * unless that answered overTotal, and releaseRoom with the same source and port after a grant with
 * a port. Choosing a port asks the directory while the mutex is held, so the check and the taking
 * are one step for all workers.
 */
#include "relay/shared_state.h"

namespace kalt::relay {
namespace {

// Out of descriptors again within this time: the same spell, not logged again.
constexpr auto quietSpell = std::chrono::seconds(60);

// Erases a source at zero, so the map holds only sources that have something open; an uncounted
// source changes nothing.
void release(std::unordered_map<std::string, int>& counts, const std::string& source) {
    const auto found = counts.find(source);
    if (found != counts.end() && --found->second <= 0) counts.erase(found);
}

}  // namespace

SharedState::Admission SharedState::admitControl(const std::string& source, int& count) {
    const std::lock_guard lock(mutex_);
    count = 0;
    if (controls_ >= options_.controlTotal()) return Admission::overTotal;
    ++controls_;
    count = ++controlsFrom_[source];
    // An overSource connection stays counted: with a bound of 4 the fifth gets count 5, and needs
    // releaseControl too.
    return count > options_.maxControlPerAddress ? Admission::overSource : Admission::admitted;
}

void SharedState::releaseControl(const std::string& source) {
    const std::lock_guard lock(mutex_);
    --controls_;
    release(controlsFrom_, source);
}

SharedState::RoomGrant SharedState::takeRoomPort(const std::string& source, const RoomClaim& claim, Time now,
                                                 const std::function<bool(int)>& open) {
    const std::lock_guard lock(mutex_);
    if (const auto held = roomsFrom_.find(source); held != roomsFrom_.end() && held->second >= options_.maxRoomsPerAddress)
        return {Admission::overSource, 0};
    const auto take = [&](int port) {
        portsInUse_.emplace(port, claim.worker);
        ++roomsFrom_[source];
        return RoomGrant{Admission::admitted, port};
    };
    const bool keeps = directory_ != nullptr && !claim.key.empty();
    if (keeps) {
        const int claimed = directory_->claim(claim.key, claim.want, now);
        // A claim of 0 or one outside the room range falls through to the search below.
        if (claimed >= options_.roomFirst && claimed <= options_.roomLast) {
            if (const auto inUse = portsInUse_.find(claimed); inUse != portsInUse_.end()) {
                if (claim.waitForOwn && directory_->heldBy(claimed, claim.key))
                    return {Admission::admitted, 0, false, claimed, inUse->second};
            } else if (open(claimed)) {
                return take(claimed);
            }
        }
    }
    const int count = options_.roomCount();
    if (static_cast<int>(portsInUse_.size()) >= count) return {Admission::overTotal, 0};
    // The first pass skips ports kept for other hosts; the second takes even those.
    for (const bool takeKept : {false, true}) {
        if (takeKept && directory_ == nullptr) break;
        for (int k = 0; k < count; ++k) {
            const int index = (nextPort_ + k) % count;
            const int candidate = options_.roomFirst + index;
            if (portsInUse_.count(candidate) != 0) continue;
            if (!takeKept && directory_ != nullptr && directory_->keptForOther(candidate, claim.key, now)) continue;
            if (!open(candidate)) continue;
            // Ends any claim still kept on the port, since it now gets a new room.
            if (directory_ != nullptr) directory_->release(candidate);
            // The next search starts after this port and wraps: with 10 ports and index 9 given,
            // it starts at 0.
            nextPort_ = (index + 1) % count;
            return take(candidate);
        }
    }
    return {Admission::overTotal, 0, true};
}

void SharedState::releaseRoom(const std::string& source, int port) {
    const std::lock_guard lock(mutex_);
    // A second release of the same port stops here, so the source's count falls once per room.
    if (portsInUse_.erase(port) == 0) return;
    release(roomsFrom_, source);
}

bool SharedState::outOfDescriptors(Time now) {
    const std::lock_guard lock(mutex_);
    const bool news = lastOutOfDescriptors_ == never || now - lastOutOfDescriptors_ >= quietSpell;
    // Set on every call, so the spell runs from the latest failure: at 0, 50 and 100 seconds only
    // the first is news.
    lastOutOfDescriptors_ = now;
    return news;
}

int SharedState::controls() const {
    const std::lock_guard lock(mutex_);
    return controls_;
}

int SharedState::rooms() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(portsInUse_.size());
}

}  // namespace kalt::relay
