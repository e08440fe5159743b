#include "screen/wait.h"

#include <poll.h>
#include <sys/select.h>

#include <array>
#include <cerrno>

namespace kalt {
namespace {

int fail(int err) noexcept {
    errno = err;
    return -1;
}

int waitWithPoll(std::span<Watch> watches, int timeoutMs) noexcept {
    std::array<pollfd, maxWatches> fds{};
    for (std::size_t i = 0; i < watches.size(); ++i) {
        // poll() skips negative descriptors itself.
        fds[i] = pollfd{watches[i].fd, static_cast<short>(watches[i].forWriting ? POLLOUT : POLLIN), 0};
    }
    const int result = poll(fds.data(), static_cast<nfds_t>(watches.size()), timeoutMs < 0 ? -1 : timeoutMs);
    if (result < 0 && errno != EINTR) return -1;
    int ready = 0;
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const short events = result > 0 ? fds[i].revents : 0;
        // select() fails on a descriptor that is not open; so does this form.
        if ((events & POLLNVAL) != 0) return fail(EBADF);
        watches[i].ready = (events & (fds[i].events | POLLHUP | POLLERR)) != 0;
        ready += watches[i].ready ? 1 : 0;
    }
    return ready;
}

int waitWithSelect(std::span<Watch> watches, int timeoutMs) noexcept {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int highest = -1;
    for (const Watch& w : watches) {
        if (w.fd < 0) continue;
        if (w.fd >= FD_SETSIZE) return fail(EINVAL);  // an fd_set cannot hold it
        FD_SET(w.fd, w.forWriting ? &writable : &readable);
        if (w.fd > highest) highest = w.fd;
    }
    timeval timeout{};
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(timeoutMs % 1000) * 1000;
    const int result = select(highest + 1, &readable, &writable, nullptr, timeoutMs < 0 ? nullptr : &timeout);
    if (result < 0 && errno != EINTR) return -1;
    int ready = 0;
    for (Watch& w : watches) {
        // A descriptor at end of file, hung up or in error counts as readable
        // (or writable) to select(): the read or write that follows tells.
        w.ready = result > 0 && w.fd >= 0 && FD_ISSET(w.fd, w.forWriting ? &writable : &readable);
        ready += w.ready ? 1 : 0;
    }
    return ready;
}

}  // namespace

WaitForm builtWaitForm() noexcept {
#if defined(KALT_FORCE_SELECT) || defined(__APPLE__)
    return WaitForm::select;
#else
    return WaitForm::poll;
#endif
}

int waitReady(std::span<Watch> watches, int timeoutMs) noexcept {
    return waitReady(watches, timeoutMs, builtWaitForm());
}

int waitReady(std::span<Watch> watches, int timeoutMs, WaitForm form) noexcept {
    if (watches.size() > maxWatches) return fail(EINVAL);
    return form == WaitForm::select ? waitWithSelect(watches, timeoutMs) : waitWithPoll(watches, timeoutMs);
}

}  // namespace kalt
