#pragma once
// One of the relay's worker threads: its own wait (EventLoop), the control
// connections handed to it and the rooms they opened. Timed work (slow
// control lines, silent nodes, idle rooms, a gone host's grace) is kept in
// an ordered set of deadlines, one entry at most for each connection and
// room, taken out when that closes; the first is the wait's timeout, so
// there is no polling.
//
// The first worker also accepts on the control listeners and hands each
// new connection to the worker that carries least (adopt(), from any
// thread). What the workers share lives in SharedState; what they know of
// every room (its game, who is in it, the kept ports) in the RoomDirectory,
// so that a joiner's question is answered by whichever worker it comes to.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wire/relay_protocol.h"
#include "wire/socket.h"
#include "relay/event_loop.h"
#include "relay/metrics.h"
#include "relay/relay_options.h"
#include "relay/room.h"
#include "relay/room_directory.h"
#include "relay/shared_state.h"

struct sockaddr_storage;

namespace kalt::relay {

class Worker {
public:
    // Rooms bind to `addresses`; the worker's rooms and connections bump
    // `metrics` (the relay's, shared by every worker), and tell `directory`
    // (the relay's too) what they hold.
    Worker(const RelayOptions& options, SharedState& shared, Metrics& metrics, RoomDirectory& directory,
           std::vector<std::string> addresses, std::function<void(const std::string&)> log);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Makes this the worker that accepts on `listeners` (not owned), handing
    // each connection to `choose()`.
    void acceptOn(const std::vector<int>& listeners, std::function<Worker&()> choose);
    // This worker's number among all, and how it reaches the others by
    // theirs (a host whose last room is on another worker is handed there).
    void joinPeers(int index, std::function<Worker&(int)> peer);
    // A control connection accepted (and counted in SharedState, in the
    // order of accepting) to be served by this worker; safe from any thread.
    struct Arrival {
        net::Fd fd;
        std::string address;
        std::string source;
        SharedState::Admission admission = SharedState::Admission::admitted;
        int fromSource = 0;  // the source's connections with this one
        // A request read by another worker, handed over to the worker that
        // holds its host's last room (empty: none).
        std::string line{};
    };
    void adopt(Arrival arrival);
    // Its control connections and rooms (also those handed over and not yet
    // taken in); safe from any thread.
    int load() const { return load_.load(std::memory_order_relaxed); }

    // Serves until `stopFd` or `abortFd` turns readable, then closes every
    // room and connection.
    void run(int stopFd, int abortFd);

private:
    struct Control {
        enum class State { asking, holding, closing };
        std::uint64_t key = 0;
        net::Fd fd;
        std::string address;
        std::string source;  // what it counts against (relay/source.h)
        net::LineBuffer lines;
        State state = State::asking;
        std::uint64_t room = 0;
        Time deadline = never;
        Time scheduled = never;
        bool handedOver = false;  // came with its request from another worker
    };
    void acceptControls(int listener, std::uint64_t key);
    void takeArrivals(Time now);
    void startControl(Arrival arrival, Time now);
    void controlReady(Control& control, Time now);
    void request(Control& control, const std::string& line, Time now);
    void answerQuestion(Control& control, int port, Time now);
    void handOver(Control& control, const std::string& line, Worker& to);
    // Tells the directory who is in `room` when that has changed.
    void publish(Room& room, bool force = false);
    void refuse(Control& control, const std::string& reason, Time now);
    // Sends `line`, the last on `control`, and reads until the other side
    // closes (within lingerTime), so that the close does not reset it first.
    void sayLast(Control& control, const std::string& line, Time now);
    void endControl(std::uint64_t key, Time now);
    void scheduleControl(Control& control);
    void afterRoomEvent(Room& room, Time now);
    void scheduleRoom(Room& room);
    void roomTimer(Room& room, Time now);
    void takeDown(std::uint64_t roomId, const std::string& reason);
    void runTimers(Time now);
    void closeRequested();
    void pauseOrResumeAccepting(Time now);
    int timeoutMs(Time now) const;
    void unschedule(Time& scheduled, std::uint64_t id);
    void reschedule(Time& scheduled, Time at, std::uint64_t id);

    const RelayOptions& options_;
    SharedState& shared_;
    Metrics& metrics_;
    RoomDirectory& directory_;
    std::vector<std::string> addresses_;
    std::function<void(const std::string&)> log_;
    EventLoop loop_;
    RoomContext context_;
    std::vector<std::pair<int, std::uint64_t>> listeners_;  // (fd, key) when it accepts
    std::function<Worker&()> choose_;
    int index_ = 0;
    std::function<Worker&(int)> peer_;
    Time resumeAccepting_ = never;
    std::unordered_map<std::uint64_t, std::unique_ptr<Control>> controls_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Room>> rooms_;
    std::unordered_map<std::uint64_t, std::uint64_t> hostOf_;  // a room's id: its host's control key
    std::unordered_map<std::uint64_t, RoomOccupancy> told_;    // a room's id: what the directory was told
    std::set<std::pair<Time, std::uint64_t>> timers_;
    std::vector<char> scratch_;
    std::atomic<int> load_{0};

    // Connections handed over by the accepting worker, and the pipe that wakes this one.
    std::mutex arrivalsMutex_;
    std::vector<Arrival> arrivals_;
    net::Fd wakeRead_;
    net::Fd wakeWrite_;
};

}  // namespace kalt::relay
