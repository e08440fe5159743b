#pragma once
// A home router on one machine, in three network namespaces made with
// iproute2's `ip`: a LAN namespace (the host, 192.0.2.2/24), a router
// namespace with NAT (nftables rules of its own) and Debian's miniupnpd on
// its LAN side (192.0.2.1), and a WAN namespace (the friend) on the
// router's outside. The router learns its outside address from a STUN
// server of the bed's own on the WAN side (Debian's stund), as miniupnpd
// needs for the ranges kept for documentation and carrier-grade NAT;
// nothing outside the namespaces is contacted.
//
// The namespaces (support/namespaces.h) are named after this process
// (kupnp-PID-lan, -rtr, -wan) and removed, with the programs in them, when
// the bed goes, even when this process dies.

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/game_dir.h"
#include "support/namespaces.h"

namespace kalt::test {

class RouterBed {
public:
    // The router's outside address and the friend's, in one /24 or /10.
    struct Outside {
        std::string router;  // the router's WAN address
        std::string friendly;  // the friend's, the STUN server's first
        std::string second;  // the STUN server's second address
        int prefix = 24;
    };
    static Outside documentationRange() { return {"203.0.113.1", "203.0.113.2", "203.0.113.3", 24}; }
    static Outside carrierGradeNat() { return {"100.64.0.1", "100.64.0.2", "100.64.0.3", 10}; }

    static constexpr const char* hostAddress = "192.0.2.2";

    // Why the bed cannot be made here (not root, a tool missing); empty
    // when it can be tried.
    static std::string unavailable();

    // Makes the namespaces and starts the STUN server and miniupnpd, and
    // waits until miniupnpd serves; throws std::runtime_error with what
    // went wrong.
    explicit RouterBed(const Outside& outside);
    ~RouterBed();
    RouterBed(const RouterBed&) = delete;
    RouterBed& operator=(const RouterBed&) = delete;

    const Outside& outside() const { return outside_; }
    std::string lan() const { return namespaces_.name("lan"); }
    std::string router() const { return namespaces_.name("rtr"); }
    std::string wan() const { return namespaces_.name("wan"); }
    // ip netns exec NAME: a program run after it is in that namespace.
    static std::vector<std::string> under(const std::string& name) { return NetworkNamespaces::under(name); }

    // The router's mappings as its IGD lists them to the LAN (upnpc -l),
    // one "PROTOCOL EXTERNAL->ADDRESS:PORT 'DESCRIPTION'" each.
    std::vector<std::string> mappings() const;
    // The router's forwarding rules (its nftables chain of redirections).
    std::string redirections() const;
    // Stops miniupnpd: the router no longer answers UPnP.
    void stopMiniupnpd();
    // What miniupnpd logged.
    std::string miniupnpdLog() const;

private:
    void stopAll();

    Outside outside_;
    GameDir files_;
    NetworkNamespaces namespaces_;
    pid_t stun_ = -1;
    pid_t miniupnpd_ = -1;
};

}  // namespace kalt::test
