// The router step where it is not built (on Windows, or without
// miniupnpc): the router is not asked, and one line says so.

#include "play/router/router_port.h"

namespace kalt {

struct RouterPortMapping::Router {};

RouterPortMapping::RouterPortMapping(int port, bool udp, bool) {
    outcome_.state = RouterOutcome::State::failed;
#ifdef _WIN32
    const char* why = "The router is not asked on Windows";
#else
    const char* why = "This build does not ask the router (it was built without miniupnpc)";
#endif
    outcome_.line = std::string(why) + ": forward " + (udp ? "UDP" : "TCP") + " port " + std::to_string(port) +
                    " by hand for friends outside.";
}

RouterPortMapping::~RouterPortMapping() = default;

int RouterPortMapping::stopSignal() const { return 0; }

}  // namespace kalt
