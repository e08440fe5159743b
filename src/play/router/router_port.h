#pragma once
// The host's port forwarded by the router for the length of the game:
// an Internet Gateway Device on the local network is looked for (UPnP-IGD,
// for about routerSearchMs), asked for its outside address and to forward the game's port
// and protocol to this machine, and the mapping is removed again when the
// object goes. Built with miniupnpc on Unix, which is loaded only when the
// router is asked; on Windows (and in a build without the library, or
// where it cannot be loaded) the router is not asked and one line says so.

#include <memory>
#include <string>
#include <vector>

namespace kalt {

// How long the search for a router on the local network takes, about:
// half of it for the answers, as long again past the last one
// (router_port_miniupnpc.cpp).
inline constexpr int routerSearchMs = 2000;

// The lease asked for, in seconds: a mapping left by a program that was
// killed expires by itself.
inline constexpr int routerLeaseSeconds = 3 * 60 * 60;

// The description the router shows beside the mapping.
inline constexpr const char* routerMappingDescription = "kaltstartbord (DOOM game)";

// What the router step came to, for the host's panel.
struct RouterOutcome {
    enum class State {
        notAsked,  // --upnp not given
        mapped,  // the router forwards the port; outsideAddress may be empty when it did not say
        unreachableOutside,  // the router's own outside address is carrier-grade NAT or private: no mapping asked
        failed,  // no router answered, or it refused; `line` says which
    };
    State state = State::notAsked;
    std::string outsideAddress;  // dotted quad, as the router gave it (checked)
    std::string line;  // failed: the one line about it
};

// How a router's outside address can be reached from the internet.
enum class OutsideReach {
    internet,  // a public address (the documentation ranges count as such)
    carrierGrade,  // 100.64.0.0/10: the provider's NAT stands between
    privateRange,  // 10/8, 172.16/12, 192.168/16, 169.254/16, 127/8, 0/8: another router stands between
    unknown,  // not a dotted quad
};
OutsideReach outsideReach(const std::string& address);

// The lines for a router whose outside address is `address` (in
// 100.64.0.0/10 when `carrierGrade`, else private): friends outside
// cannot reach this machine through it, and another player may host.
std::vector<std::string> unreachableOutsideLines(const std::string& address, bool carrierGrade);

// The line when no router answered the search in time.
std::string noRouterText();

// The line when the UPnP library `library` (a file name, as given to the
// system's loader) cannot be loaded: the router is not asked, and `port`
// (UDP when `udp`) is to be forwarded by hand.
std::string libraryMissingText(const std::string& library, int port, bool udp);

// The line when the router refused the mapping of `port` (UDP when `udp`)
// with UPnP error `code` (`name`, e.g. "ConflictInMappingEntry", may be
// empty).
std::string refusedText(int port, bool udp, int code, const std::string& name);

// The forwarding of one port while the object lives (with
// `bothProtocols` the same port with the other protocol as well, where the
// router takes it; the outcome is that of `udp`'s). The constructor does
// the whole exchange with the router (the search of about
// routerSearchMs); the destructor removes the mapping it made. On Unix
// SIGINT, SIGQUIT, SIGTERM and SIGHUP are held back during the exchange
// and, when a mapping was made, until the object goes (the emulator run
// takes them as usual meanwhile), so that none of them ends the program
// with the mapping still in place: stopSignal() names one that came, and
// after the mapping is gone it takes its course. Without a mapping they
// are let through when the constructor returns.
class RouterPortMapping {
public:
    RouterPortMapping(int port, bool udp, bool bothProtocols = false);
    ~RouterPortMapping();
    RouterPortMapping(const RouterPortMapping&) = delete;
    RouterPortMapping& operator=(const RouterPortMapping&) = delete;

    const RouterOutcome& outcome() const { return outcome_; }
    // A signal held back since the object was made (SIGINT, SIGTERM,
    // SIGHUP or SIGQUIT, looked for in that order; one already blocked
    // before does not count), 0 when none came; always 0 on Windows.
    int stopSignal() const;

    struct Router;  // the system's part

private:
    RouterOutcome outcome_;
    std::unique_ptr<Router> router_;
};

}  // namespace kalt
