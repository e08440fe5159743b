// The router step on Unix, with miniupnpc: an SSDP search on the local
// network for an Internet Gateway Device, then SOAP calls to it for the
// outside address and the port mapping, and the mapping's removal.
//
// The library is loaded (dlopen, by the name of the library the program
// was built against, KALT_MINIUPNPC_SONAME) only when the router is asked:
// a start without --upnp neither maps nor binds it. When it cannot be
// loaded, one line says so and the game goes on.
//
// miniupnpc writes some of its failures itself to standard error (perror,
// fprintf: "sendto: Network is unreachable" where there is no route).
// Those lines are not the program's: standard error goes to /dev/null
// while the library works, and is put back before anything else is said.

#include <dlfcn.h>
#include <fcntl.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "play/router/router_port.h"

#ifndef KALT_MINIUPNPC_SONAME
#error "KALT_MINIUPNPC_SONAME names the library to load (src/CMakeLists.txt sets it)"
#endif

namespace kalt {

namespace {

// The search is answered within its MX (a second), and the library waits
// a second past the last answer: about two seconds in all, one when nobody
// answers.
constexpr int searchDelayMs = routerSearchMs / 2;
constexpr const char* gatewayType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

// The library's functions the router step calls, with the types of its
// headers.
struct Miniupnpc {
    decltype(&::upnpDiscoverDevices) discoverDevices = nullptr;
    decltype(&::freeUPNPDevlist) freeDeviceList = nullptr;
    decltype(&::UPNP_GetValidIGD) getValidIgd = nullptr;
    decltype(&::FreeUPNPUrls) freeUrls = nullptr;
    decltype(&::UPNP_GetExternalIPAddress) getExternalAddress = nullptr;
    decltype(&::UPNP_AddPortMapping) addPortMapping = nullptr;
    decltype(&::UPNP_DeletePortMapping) deletePortMapping = nullptr;
    decltype(&::strupnperror) errorText = nullptr;
};

// One function of the library by its name; false when it has none.
template <class Function>
bool bind(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

bool bindAll(void* handle, Miniupnpc& f) {
    return bind(handle, "upnpDiscoverDevices", f.discoverDevices) &&
           bind(handle, "freeUPNPDevlist", f.freeDeviceList) && bind(handle, "UPNP_GetValidIGD", f.getValidIgd) &&
           bind(handle, "FreeUPNPUrls", f.freeUrls) &&
           bind(handle, "UPNP_GetExternalIPAddress", f.getExternalAddress) &&
           bind(handle, "UPNP_AddPortMapping", f.addPortMapping) &&
           bind(handle, "UPNP_DeletePortMapping", f.deletePortMapping) && bind(handle, "strupnperror", f.errorText);
}

// Standard error sent to /dev/null while the object lives (to a pipe that
// is never read and takes what fits, should /dev/null not open), put back
// as it was when it goes, on every path out. Made and dropped only while
// SIGINT, SIGQUIT, SIGTERM and SIGHUP are held back, so that no line the
// program writes on their account can go astray.
class QuietStandardError {
public:
    QuietStandardError() {
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_ < 0 && errno != EBADF) return;  // could not be put back: left alone
        int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (sink < 0) {
            int ends[2];
            if (pipe(ends) != 0) return;
            for (int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
            fcntl(ends[1], F_SETFL, O_NONBLOCK);  // full: the rest is dropped
            unread_ = ends[0];
            sink = ends[1];
        }
        if (sink == STDERR_FILENO) {  // standard error was closed: /dev/null took its place
            quiet_ = true;
            return;
        }
        quiet_ = dup2(sink, STDERR_FILENO) == STDERR_FILENO;
        close(sink);
    }
    ~QuietStandardError() {
        if (quiet_) {
            if (saved_ >= 0)
                dup2(saved_, STDERR_FILENO);
            else
                close(STDERR_FILENO);  // it was closed before
        }
        if (saved_ >= 0) close(saved_);
        if (unread_ >= 0) close(unread_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
    int unread_ = -1;  // the pipe's read end, when it is a pipe
    bool quiet_ = false;
};

// The router's answer as the panel may show it: a dotted quad, else empty.
std::string checkedAddress(const char* text) {
    const std::string address(text);
    return outsideReach(address) == OutsideReach::unknown ? std::string() : address;
}

}  // namespace

struct RouterPortMapping::Router {
    sigset_t previousMask{};
    void* library = nullptr;  // dlopen's handle
    Miniupnpc f;
    UPNPUrls urls{};
    IGDdatas data{};
    bool haveUrls = false;
    bool mapped = false;
    bool otherMapped = false;  // the same port with the other protocol
    std::string port;
    std::string protocol;
    std::string otherProtocol;

    ~Router() {
        if (library == nullptr) return;
        {
            const QuietStandardError quiet;
            if (mapped)
                f.deletePortMapping(urls.controlURL, data.first.servicetype, port.c_str(), protocol.c_str(), nullptr);
            if (otherMapped)
                f.deletePortMapping(urls.controlURL, data.first.servicetype, port.c_str(), otherProtocol.c_str(),
                                    nullptr);
            if (haveUrls) f.freeUrls(&urls);
        }
        dlclose(library);
    }

    Router() = default;
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;
};

namespace {

// The whole exchange with the router, the library loaded and standard
// error quiet; r.mapped when the mapping was made.
RouterOutcome askRouter(RouterPortMapping::Router& r, int port, bool udp, bool bothProtocols) {
    RouterOutcome outcome;
    r.port = std::to_string(port);
    r.protocol = udp ? "UDP" : "TCP";
    r.otherProtocol = udp ? "TCP" : "UDP";
    outcome.state = RouterOutcome::State::failed;

    r.library = dlopen(KALT_MINIUPNPC_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (r.library != nullptr && !bindAll(r.library, r.f)) {
        dlclose(r.library);
        r.library = nullptr;
    }
    if (r.library == nullptr) {
        outcome.line = libraryMissingText(KALT_MINIUPNPC_SONAME, port, udp);
        return outcome;
    }
    const Miniupnpc& f = r.f;
    const QuietStandardError quiet;

    // Only the local network: no minissdpd socket, a TTL of 2, IPv4.
    int error = 0;
    const char* const types[] = {gatewayType, nullptr};
    UPNPDev* devices = f.discoverDevices(types, searchDelayMs, nullptr, "", 0, 0, 2, &error, 0);
    if (devices == nullptr) {
        outcome.line = noRouterText();
        return outcome;
    }
    char lanAddress[64] = {};
#if MINIUPNPC_API_VERSION >= 18
    char wanAddress[64] = {};
    const int found =
        f.getValidIgd(devices, &r.urls, &r.data, lanAddress, sizeof lanAddress, wanAddress, sizeof wanAddress);
    // 1 and 2: connected (with a public or a reserved address); 3: it does
    // not say it is connected, yet it may well work.
    const bool usable = found >= 1 && found <= 3;
#else
    const int found = f.getValidIgd(devices, &r.urls, &r.data, lanAddress, sizeof lanAddress);
    // 2, "not connected", is also what a working router says when it cannot
    // tell; the outside address decides.
    const bool usable = found == 1 || found == 2;
#endif
    f.freeDeviceList(devices);
    r.haveUrls = found != 0;
    if (!usable || lanAddress[0] == '\0') {
        outcome.line = noRouterText();
        return outcome;
    }

    char outside[64] = {};
    if (f.getExternalAddress(r.urls.controlURL, r.data.first.servicetype, outside) == UPNPCOMMAND_SUCCESS)
        outcome.outsideAddress = checkedAddress(outside);
    const OutsideReach reach = outsideReach(outcome.outsideAddress);
    if (reach == OutsideReach::carrierGrade || reach == OutsideReach::privateRange) {
        // A mapping would open the port to nobody outside: none is asked.
        outcome.state = RouterOutcome::State::unreachableOutside;
        return outcome;
    }

    const std::string lease = std::to_string(routerLeaseSeconds);
    int answer = f.addPortMapping(r.urls.controlURL, r.data.first.servicetype, r.port.c_str(), r.port.c_str(),
                                     lanAddress, routerMappingDescription, r.protocol.c_str(), nullptr, lease.c_str());
    // 725 OnlyPermanentLeasesSupported: the mapping is removed at the end
    // all the same.
    if (answer == 725)
        answer = f.addPortMapping(r.urls.controlURL, r.data.first.servicetype, r.port.c_str(), r.port.c_str(),
                                     lanAddress, routerMappingDescription, r.protocol.c_str(), nullptr, "0");
    if (answer != UPNPCOMMAND_SUCCESS) {
        const char* name = f.errorText(answer);
        outcome.line = refusedText(port, udp, answer, name != nullptr ? name : "");
        return outcome;
    }
    r.mapped = true;
    outcome.state = RouterOutcome::State::mapped;
    // The other protocol only carries the host's answer of which game it
    // runs: without it the game runs all the same, and nothing is said.
    if (bothProtocols) {
        const auto mapOther = [&](const char* duration) {
            return f.addPortMapping(r.urls.controlURL, r.data.first.servicetype, r.port.c_str(), r.port.c_str(),
                                    lanAddress, routerMappingDescription, r.otherProtocol.c_str(), nullptr, duration);
        };
        int other = mapOther(lease.c_str());
        if (other == 725) other = mapOther("0");
        r.otherMapped = other == UPNPCOMMAND_SUCCESS;
    }
    return outcome;
}

}  // namespace

RouterPortMapping::RouterPortMapping(int port, bool udp, bool bothProtocols) : router_(std::make_unique<Router>()) {
    sigset_t held;
    sigemptyset(&held);
    for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&held, signo);
    sigprocmask(SIG_BLOCK, &held, &router_->previousMask);
    outcome_ = askRouter(*router_, port, udp, bothProtocols);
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
