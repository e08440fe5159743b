#pragma once
// The name service of the wait for a host: the system's getaddrinfo (of
// POSIX, which Winsock has too) unless a caller hands in another, as the
// tests do to give the answers of a name service without asking one.

#include <functional>
#include <string>

struct addrinfo;

namespace kalt {

// A name service with getaddrinfo's contract: 0 and the list in `found`,
// which freeaddrinfo frees, or an EAI_ error number.
using Resolver = std::function<int(const char* host, const char* service, const addrinfo* hints, addrinfo** found)>;

// The system's getaddrinfo.
Resolver systemResolver();

// What a look-up of a host came to.
enum class Lookup {
    found,
    notFound,  // no such name, or the name service cannot say (every error but EAI_AGAIN)
    tryLater,  // EAI_AGAIN: the name service could not be asked or did not answer in time
};

// The IPv4 addresses (the emulator speaks IPv4) of `host` with `port`, for
// UDP or TCP, as `resolve` gives them, while the object lives (and, on
// Windows, within a NetworkInUse).
class HostAddresses {
public:
    HostAddresses(const Resolver& resolve, const std::string& host, int port, bool udp);
    ~HostAddresses();
    HostAddresses(const HostAddresses&) = delete;
    HostAddresses& operator=(const HostAddresses&) = delete;

    Lookup lookup() const { return lookup_; }
    // The first address of the list; nullptr unless found.
    const addrinfo* first() const { return found_; }
    // notFound: "cannot find the host 'HOST': " and the system's reason;
    // tryLater: the system's reason alone.
    const std::string& why() const { return why_; }

private:
    addrinfo* found_ = nullptr;
    Lookup lookup_ = Lookup::notFound;
    std::string why_;
};

}  // namespace kalt
