#include "play/net/reach.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <thread>

#include "base/failure.h"
#include "play/net/sockets.h"

namespace kalt {

using std::chrono::milliseconds;

Reach tryToReach(const std::string& host, int port, PlayClock::time_point deadline, std::string& error) {
    const NetworkInUse network;
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the emulator speaks IPv4
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved == EAI_AGAIN) return Reach::notYet;
    if (resolved != 0) {
        error = "cannot find the host '" + printable(host) + "': " + gai_strerror(resolved);
        return Reach::failed;
    }
    Reach reach = Reach::notYet;
    for (const addrinfo* a = found; a != nullptr && reach == Reach::notYet; a = a->ai_next) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - PlayClock::now());
        if (connects(*a, std::max(milliseconds(1), std::min(connectWait, left)))) reach = Reach::accepted;
    }
    freeaddrinfo(found);
    return reach;
}

bool waitForListener(const std::string& host, int port, int seconds, std::string& error) {
    const PlayClock::time_point deadline = PlayClock::now() + std::chrono::seconds(seconds);
    for (;;) {
        switch (tryToReach(host, port, deadline, error)) {
        case Reach::accepted:
            return true;
        case Reach::failed:
            return false;
        case Reach::notYet:
            break;
        }
        if (PlayClock::now() + retryPause >= deadline) {
            error = printable(host) + ":" + std::to_string(port) + " did not answer within " + std::to_string(seconds) +
                    " seconds; the host starts first (kaltstartbord --play --host)";
            return false;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

}  // namespace kalt
