#pragma once
// The relay: its control port, where hosts ask for rooms, and the rooms
// themselves, served by one thread around one wait (EventLoop). Timed work
// (slow control lines, silent nodes, idle rooms, a gone host's grace) is
// kept in a heap of deadlines whose first one is the wait's timeout; there
// is no polling.
//
// A room lives while its host's control connection is open. When that
// closes, the room closes as soon as it has no players, and at the latest
// graceSeconds later; a room without payload for idleSeconds closes too.

#include <functional>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "wire/socket.h"
#include "wire/relay_protocol.h"
#include "relay/event_loop.h"
#include "relay/relay_options.h"
#include "relay/room.h"
#include "relay/room_directory.h"

namespace kalt::relay {

class Relay {
public:
    // Opens the control port on every address; throws RelayError when it
    // cannot be opened on any.
    Relay(const RelayOptions& options, std::function<void(const std::string&)> log);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Serves until `stopFd` turns readable, then closes every room and
    // connection.
    void run(int stopFd);

    // "0.0.0.0, ::", the addresses the relay listens on.
    std::string addressesText() const;

private:
    struct Control {
        enum class State { asking, holding, closing };
        std::uint64_t key = 0;
        net::Fd fd;
        std::string address;
        net::LineBuffer lines;
        State state = State::asking;
        std::uint64_t room = 0;
        Time deadline = never;
        Time scheduled = never;
    };
    struct Timer {
        Time at;
        std::uint64_t id;
        bool operator>(const Timer& other) const { return at > other.at; }
    };

    void acceptControls(int listener, Time now);
    void controlReady(Control& control, Time now);
    void request(Control& control, const std::string& line, Time now);
    void answerQuestion(Control& control, int port, Time now);
    int roomPortFor(const net::RoomRequest& asked, Room& room, const std::vector<std::string>& addresses, Time now);
    void refuse(Control& control, const std::string& reason, Time now);
    void endControl(std::uint64_t key, Time now);
    void scheduleControl(Control& control);
    void afterRoomEvent(Room& room, Time now);
    void scheduleRoom(Room& room);
    void roomTimer(Room& room, Time now);
    void takeDown(std::uint64_t roomId, const std::string& reason);
    void runTimers(Time now);
    void closeRequested();
    int timeoutMs(Time now) const;

    RelayOptions options_;
    std::function<void(const std::string&)> log_;
    EventLoop loop_;
    RoomContext context_;
    RoomDirectory directory_;
    std::vector<std::string> addresses_;  // what rooms bind to
    std::vector<net::Fd> listeners_;
    std::vector<std::uint64_t> listenerKeys_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Control>> controls_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Room>> rooms_;
    std::unordered_map<std::string, int> controlsFrom_;
    std::unordered_map<std::string, int> roomsFrom_;
    std::set<int> portsInUse_;
    int nextPort_ = 0;  // index into the room range where the next search starts
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    std::vector<char> scratch_;
};

}  // namespace kalt::relay
