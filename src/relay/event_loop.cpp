/*
 * Turns the readiness of many sockets into a list of keyed events, through one of two builds of
 * the same methods: epoll or poll(). watch() and forget() keep watched_, the record by descriptor,
 * in step with what the system is asked to wait for, and wait() refills events_ from what it
 * reports. Both waits are level-triggered: a socket left partly read is reported again by the next
 * wait.
 */
#include "relay/event_loop.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "relay/relay_error.h"

#ifdef KALT_RELAY_EPOLL
#include <sys/epoll.h>
#endif

namespace kalt::relay {

#ifdef KALT_RELAY_EPOLL

namespace {
std::uint32_t epollEvents(bool read, bool write) {
    return (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
}
}  // namespace

EventLoop::EventLoop() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw RelayError(std::string("cannot wait for sockets (epoll): ") + std::strerror(errno));
}

EventLoop::~EventLoop() { close(epoll_); }

void EventLoop::watch(int fd, std::uint64_t key, bool read, bool write) {
    const auto found = watched_.find(fd);
    epoll_event event{};
    event.events = epollEvents(read, write);
    event.data.u64 = key;
    if (found == watched_.end()) {
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0)
            throw RelayError(std::string("cannot watch a socket (epoll): ") + std::strerror(errno));
        // Recorded only once epoll_ctl has succeeded, so a throw leaves watched_ as it was.
        watched_.emplace(fd, Interest{key, read, write, 0});
        return;
    }
    Interest& interest = found->second;
    // An unchanged interest costs no system call, so watch() may be repeated freely.
    if (interest.key == key && interest.read == read && interest.write == write) return;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0)
        throw RelayError(std::string("cannot watch a socket (epoll): ") + std::strerror(errno));
    interest = Interest{key, read, write, 0};
}

void EventLoop::forget(int fd) {
    if (watched_.erase(fd) == 0) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

const std::vector<LoopEvent>& EventLoop::wait(int timeoutMs) {
    events_.clear();
    // One wait takes at most 256 events: with 300 sockets ready, the other 44 stay ready for a
    // later wait.
    epoll_event ready[256];
    const int count = epoll_wait(epoll_, ready, 256, timeoutMs);
    if (count < 0) {
        // A signal cut the wait short: the caller gets an empty list, as after a timeout.
        if (errno == EINTR) return events_;
        throw RelayError(std::string("cannot wait for sockets (epoll): ") + std::strerror(errno));
    }
    for (int i = 0; i < count; ++i) {
        const std::uint32_t e = ready[i].events;
        // epoll reports errors and hang-ups even when not asked to, so a socket watched for
        // writing alone can still come back readable.
        events_.push_back(LoopEvent{ready[i].data.u64, (e & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0, (e & EPOLLOUT) != 0});
    }
    return events_;
}

#else

namespace {
short pollEvents(bool read, bool write) {
    return static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
}
}  // namespace

EventLoop::EventLoop() = default;
EventLoop::~EventLoop() = default;

void EventLoop::watch(int fd, std::uint64_t key, bool read, bool write) {
    const auto found = watched_.find(fd);
    if (found == watched_.end()) {
        polled_.push_back(pollfd{fd, pollEvents(read, write), 0});
        // The index is taken after the push, so it names the new entry.
        watched_.emplace(fd, Interest{key, read, write, polled_.size() - 1});
        return;
    }
    Interest& interest = found->second;
    interest.key = key;
    interest.read = read;
    interest.write = write;
    polled_[interest.index].events = pollEvents(read, write);
}

void EventLoop::forget(int fd) {
    const auto found = watched_.find(fd);
    if (found == watched_.end()) return;
    const std::size_t index = found->second.index;
    watched_.erase(found);
    // The last entry fills the gap, so removal moves one element: of three entries, forgetting
    // index 0 moves entry 2 there and sets its record's index to 0. When the forgotten entry is
    // itself the last, its record is already gone and at() would throw, hence the test.
    if (index + 1 != polled_.size()) {
        polled_[index] = polled_.back();
        watched_.at(polled_[index].fd).index = index;
    }
    polled_.pop_back();
}

const std::vector<LoopEvent>& EventLoop::wait(int timeoutMs) {
    events_.clear();
    const int count = poll(polled_.data(), static_cast<nfds_t>(polled_.size()), timeoutMs);
    if (count < 0) {
        if (errno == EINTR) return events_;
        throw RelayError(std::string("cannot wait for sockets (poll): ") + std::strerror(errno));
    }
    for (const pollfd& p : polled_) {
        if (p.revents == 0) continue;
        const Interest& interest = watched_.at(p.fd);
        events_.push_back(LoopEvent{interest.key, (p.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0,
                                    (p.revents & POLLOUT) != 0});
    }
    return events_;
}

#endif

}  // namespace kalt::relay
