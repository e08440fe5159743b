#pragma once
// The relay's one wait: for readiness of its sockets, with a timeout.
// Linux waits with epoll; other systems, and a build with KALT_RELAY_POLL
// (KALT_FORCE_SELECT, which tests the portable paths on Linux), with poll(). Each watched socket
// carries a key of the caller's; keys are never reused, so an event whose
// key no longer names anything (its socket was closed while the batch was
// handled) is simply skipped by the caller.

#include <cstdint>
#include <unordered_map>
#include <vector>

#if defined(__linux__) && !defined(KALT_RELAY_POLL)
#define KALT_RELAY_EPOLL 1
#else
#include <poll.h>
#endif

namespace kalt::relay {

struct LoopEvent {
    std::uint64_t key = 0;
    bool readable = false;  // also set on an error or hang-up, so the read finds out
    bool writable = false;
};

class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Starts or changes watching `fd`.
    void watch(int fd, std::uint64_t key, bool read, bool write);
    // Before `fd` is closed.
    void forget(int fd);
    // Waits up to timeoutMs (-1: no limit); the events, valid until the next wait.
    const std::vector<LoopEvent>& wait(int timeoutMs);

private:
    struct Interest {
        std::uint64_t key;
        bool read;
        bool write;
        std::size_t index;  // into polled_ (poll() only)
    };
    std::unordered_map<int, Interest> watched_;
    std::vector<LoopEvent> events_;
#ifdef KALT_RELAY_EPOLL
    int epoll_ = -1;
#else
    std::vector<pollfd> polled_;
#endif
};

}  // namespace kalt::relay
