#pragma once
// A name service that does not answer until the test lets it: each
// look-up through resolver() waits until release(), then finds nothing
// (EAI_NONAME). For the stop of what looks a name up, on POSIX and Winsock.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "play/net/resolver.h"

namespace kalt::test {

class HeldNameService : public std::enable_shared_from_this<HeldNameService> {
public:
    // Made as a shared_ptr: the look-up's thread may outlive the test's
    // wait for it.
    static std::shared_ptr<HeldNameService> make() { return std::shared_ptr<HeldNameService>(new HeldNameService()); }

    Resolver resolver() {
        return [self = shared_from_this()](const char*, const char*, const addrinfo*, addrinfo**) {
            std::unique_lock<std::mutex> lock(self->mutex_);
            self->asked_ = true;
            self->changed_.notify_all();
            self->changed_.wait(lock, [&] { return self->released_; });
            self->answered_ = true;
            self->changed_.notify_all();
            return EAI_NONAME;
        };
    }
    // Whether a look-up began within timeoutMs.
    bool askedWithin(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return asked_; });
    }
    // Whether a look-up has ended.
    bool answered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answered_;
    }
    // Lets the look-up end; whether it did within timeoutMs.
    bool releaseAndAwaitAnswer(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answered_; });
    }

private:
    HeldNameService() = default;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool released_ = false;
    bool answered_ = false;
};

}  // namespace kalt::test
