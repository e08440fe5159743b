// The router step on Unix, with miniupnpc: an SSDP search on the local
// network for an Internet Gateway Device, then SOAP calls to it for the
// outside address and the port mapping, and the mapping's removal.

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <signal.h>

#include <cstring>

#include "play/router/router_port.h"

namespace kalt {

namespace {

// The search is answered within its MX (a second), and the library waits
// a second past the last answer: about two seconds in all, one when nobody
// answers.
constexpr int searchDelayMs = routerSearchMs / 2;
constexpr const char* gatewayType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

// An error name of the library's table, empty for a code it does not know.
std::string errorName(int code) {
    const char* name = strupnperror(code);
    return name != nullptr ? name : "";
}

// The router's answer as the panel may show it: a dotted quad, else empty.
std::string checkedAddress(const char* text) {
    const std::string address(text);
    return outsideReach(address) == OutsideReach::unknown ? std::string() : address;
}

}  // namespace

struct RouterPortMapping::Router {
    sigset_t previousMask{};
    UPNPUrls urls{};
    IGDdatas data{};
    bool haveUrls = false;
    bool mapped = false;
    std::string port;
    std::string protocol;

    ~Router() {
        if (mapped)
            UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, port.c_str(), protocol.c_str(), nullptr);
        if (haveUrls) FreeUPNPUrls(&urls);
    }
};

namespace {

// The whole exchange with the router; r.mapped when the mapping was made.
RouterOutcome askRouter(RouterPortMapping::Router& r, int port, bool udp) {
    RouterOutcome outcome;
    r.port = std::to_string(port);
    r.protocol = udp ? "UDP" : "TCP";
    outcome.state = RouterOutcome::State::failed;

    // Only the local network: no minissdpd socket, a TTL of 2, IPv4.
    int error = 0;
    const char* const types[] = {gatewayType, nullptr};
    UPNPDev* devices = upnpDiscoverDevices(types, searchDelayMs, nullptr, "", 0, 0, 2, &error, 0);
    if (devices == nullptr) {
        outcome.line = noRouterText();
        return outcome;
    }
    char lanAddress[64] = {};
#if MINIUPNPC_API_VERSION >= 18
    char wanAddress[64] = {};
    const int found =
        UPNP_GetValidIGD(devices, &r.urls, &r.data, lanAddress, sizeof lanAddress, wanAddress, sizeof wanAddress);
    // 1 and 2: connected (with a public or a reserved address); 3: it does
    // not say it is connected, yet it may well work.
    const bool usable = found >= 1 && found <= 3;
#else
    const int found = UPNP_GetValidIGD(devices, &r.urls, &r.data, lanAddress, sizeof lanAddress);
    // 2, "not connected", is also what a working router says when it cannot
    // tell; the outside address decides.
    const bool usable = found == 1 || found == 2;
#endif
    freeUPNPDevlist(devices);
    r.haveUrls = found != 0;
    if (!usable || lanAddress[0] == '\0') {
        outcome.line = noRouterText();
        return outcome;
    }

    char outside[64] = {};
    if (UPNP_GetExternalIPAddress(r.urls.controlURL, r.data.first.servicetype, outside) == UPNPCOMMAND_SUCCESS)
        outcome.outsideAddress = checkedAddress(outside);
    const OutsideReach reach = outsideReach(outcome.outsideAddress);
    if (reach == OutsideReach::carrierGrade || reach == OutsideReach::privateRange) {
        // A mapping would open the port to nobody outside: none is asked.
        outcome.state = RouterOutcome::State::unreachableOutside;
        return outcome;
    }

    const std::string lease = std::to_string(routerLeaseSeconds);
    int answer = UPNP_AddPortMapping(r.urls.controlURL, r.data.first.servicetype, r.port.c_str(), r.port.c_str(),
                                     lanAddress, routerMappingDescription, r.protocol.c_str(), nullptr, lease.c_str());
    // 725 OnlyPermanentLeasesSupported: the mapping is removed at the end
    // all the same.
    if (answer == 725)
        answer = UPNP_AddPortMapping(r.urls.controlURL, r.data.first.servicetype, r.port.c_str(), r.port.c_str(),
                                     lanAddress, routerMappingDescription, r.protocol.c_str(), nullptr, "0");
    if (answer != UPNPCOMMAND_SUCCESS) {
        outcome.line = refusedText(port, udp, answer, errorName(answer));
        return outcome;
    }
    r.mapped = true;
    outcome.state = RouterOutcome::State::mapped;
    return outcome;
}

}  // namespace

RouterPortMapping::RouterPortMapping(int port, bool udp) : router_(std::make_unique<Router>()) {
    sigset_t held;
    sigemptyset(&held);
    for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&held, signo);
    sigprocmask(SIG_BLOCK, &held, &router_->previousMask);
    outcome_ = askRouter(*router_, port, udp);
    // With nothing to remove, a signal that came meanwhile takes its course now.
    if (!router_->mapped) sigprocmask(SIG_SETMASK, &router_->previousMask, nullptr);
}

RouterPortMapping::~RouterPortMapping() {
    const sigset_t previous = router_->previousMask;
    router_.reset();
    // A signal held back meanwhile takes its course now, with the mapping gone.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

int RouterPortMapping::stopSignal() const {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) return 0;
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (sigismember(&pending, signo) == 1 && sigismember(&router_->previousMask, signo) == 0) return signo;
    return 0;
}

}  // namespace kalt
