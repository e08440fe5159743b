#pragma once
// Players behind NAT and a relay on the internet, on one machine: network
// namespaces made with iproute2's `ip`, joined by veth pairs and bridges,
// with NAT in nftables. Only addresses kept for documentation and the
// carrier-grade NAT range are used:
//
//   inet     the internet: a bridge on 203.0.113.0/24; the relay at
//            203.0.113.10 (kaltstartbord-relay runs here)
//            and 2001:db8::10, the internet's one IPv6 network
//            (2001:db8::/64, for documentation too)
//   hostile  a peer on the internet, 203.0.113.66 and 2001:db8::66 (and
//            any other addresses of that /64 a test gives it)
//   victim   another, 203.0.113.77, whose address the hostile one forges
//   cgn      the provider's carrier-grade NAT: outside 203.0.113.20,
//            inside 100.64.0.1/10
//   rtra     home router A behind it: outside 100.64.1.2/10, LAN
//            198.51.100.1/24
//   host     the host, 198.51.100.2
//   rtrb     router B: outside 203.0.113.30, LAN 192.0.2.1/25
//   join1    joiner 1, 192.0.2.2
//   rtrc     router C: outside 203.0.113.40, LAN 192.0.2.129/25 (a bridge)
//   join2    joiner 2, 192.0.2.130, and join3, joiner 3, 192.0.2.131, on
//            C's LAN
//
// Each router masquerades what leaves by its outside and lets in nothing
// but the answers (ct state established); there is no forwarding rule and
// no UPnP or NAT-PMP anywhere. The routers even know the way to the LANs
// behind the others' NAT, so that a direct try is stopped by the NAT and
// not by a missing route.
//
// The namespaces (support/namespaces.h) are named krelay-PID-NAME after
// this process and removed, with every program in them, when the bed goes,
// even when this process dies.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/game_dir.h"
#include "support/namespaces.h"

namespace kalt::test {

// A file descriptor closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

namespace bed {
inline constexpr const char* relay = "203.0.113.10";
inline constexpr const char* relay6 = "2001:db8::10";
inline constexpr const char* hostile6 = "2001:db8::66";
inline constexpr const char* hostile = "203.0.113.66";
inline constexpr const char* victim = "203.0.113.77";
inline constexpr const char* cgnOutside = "203.0.113.20";
inline constexpr const char* routerAOutside = "100.64.1.2";
inline constexpr const char* host = "198.51.100.2";
inline constexpr const char* routerBOutside = "203.0.113.30";
inline constexpr const char* joiner1 = "192.0.2.2";
inline constexpr const char* routerCOutside = "203.0.113.40";
inline constexpr const char* joiner2 = "192.0.2.130";
inline constexpr const char* joiner3 = "192.0.2.131";
inline constexpr int controlPort = 19214;
inline constexpr int firstRoomPort = 19300;
inline constexpr int lastRoomPort = 19339;
}  // namespace bed

// The relay's times for the bed, shorter than its defaults.
struct RelayTimes {
    int lineSeconds = 3;
    int probeSeconds = 5;
};

class RelayBed {
public:
    // The short names of the namespaces (the bed's own names carry its prefix).
    enum class Ns { inet, hostile, victim, cgn, rtra, host, rtrb, join1, rtrc, join2, join3 };

    // Why the bed cannot be made here (not root, `ip` or `nft` missing, no
    // relay built); empty when it can be tried.
    static std::string unavailable(const std::string& relayProgram);

    // Makes the namespaces; throws std::runtime_error with what went wrong.
    RelayBed();
    ~RelayBed();
    RelayBed(const RelayBed&) = delete;
    RelayBed& operator=(const RelayBed&) = delete;

    std::string name(Ns ns) const;
    static const char* shortName(Ns ns);
    // ip netns exec NAME: a program run after it is in that namespace.
    std::vector<std::string> under(Ns ns) const { return NetworkNamespaces::under(name(ns)); }

    // Starts kaltstartbord-relay (`program`) in the internet namespace on
    // the relay's address and waits until it serves its control port;
    // throws with its log when it does not.
    void startRelay(const std::string& program, const RelayTimes& times = {});
    // Ends the relay with SIGTERM; its exit status (-1 when it had to be
    // killed or never ran).
    int stopRelay();
    bool relayRunning() const;
    // What the relay has written to standard error so far.
    std::string relayLog() const;

    // A socket of `type` (SOCK_STREAM, SOCK_DGRAM, SOCK_RAW with `protocol`)
    // made in the namespace: it stays there whichever thread uses it.
    Fd socketIn(Ns ns, int type, int protocol = 0) const;

    // Runs `work` on a thread that has entered the namespace, and gives
    // its result.
    template <class Work>
    auto inside(Ns ns, Work work) const {
        return NetworkNamespaces::inside(name(ns), work);
    }

    // Runs a command in the namespace; its standard output and error, and
    // its exit status in `status`.
    std::string run(Ns ns, const std::vector<std::string>& command, int& status) const;

    // The bed's scratch directory (configurations, logs).
    const GameDir& files() const { return files_; }

private:
    static std::vector<std::string> shortNames();
    void build();

    GameDir files_;
    NetworkNamespaces namespaces_;
    pid_t relay_ = -1;
};

}  // namespace kalt::test
