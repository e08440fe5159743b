// The parts of the router step that are the same on every system: how an
// outside address is judged and what is said about it.

#include "play/router/router_port.h"

#include "base/ipv4_text.h"

#include <array>
#include <optional>

namespace kalt {

namespace {

std::string protocolOf(bool udp) { return udp ? "UDP" : "TCP"; }

}  // namespace

// Judges by the first two numbers; the last two play no part. askRouter goes on to ask for a
// mapping only on internet or unknown, and checkedAddress takes unknown as its sign that the text
// is no dotted quad.
OutsideReach outsideReach(const std::string& address) {
    const std::optional<std::array<int, 4>> quad = dottedQuad(address);
    if (!quad) return OutsideReach::unknown;
    const int a = (*quad)[0];
    const int b = (*quad)[1];
    // A /10 fixes the top two bits of the second number, which leaves 64 to 127; 63 and 128 after
    // 100 count as internet.
    if (a == 100 && b >= 64 && b <= 127) return OutsideReach::carrierGrade;
    if (a == 10 || a == 127 || a == 0 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
        (a == 169 && b == 254))
        return OutsideReach::privateRange;
    return OutsideReach::internet;
}

std::vector<std::string> unreachableOutsideLines(const std::string& address, bool carrierGrade) {
    // The flag alone picks the wording and the address is not judged again, so the caller has to
    // pass a flag that matches it.
    const std::string what = carrierGrade ? "is in your provider's carrier-grade NAT (100.64.0.0/10):"
                                          : "is itself private (another router stands before it):";
    return {"The router's outside address " + address + " " + what,
            "friends outside cannot reach this machine through it; another player may host."};
}

std::string noRouterText() {
    // Whole-number division: 2000 ms reads as 2 seconds, and 2500 would as well.
    return "No UPnP router answered within " + std::to_string(routerSearchMs / 1000) +
           " seconds: nothing forwarded; the game goes on for this network.";
}

std::string libraryMissingText(const std::string& library, int port, bool udp) {
    return "The router is not asked (" + library + " cannot be loaded): forward " + protocolOf(udp) + " port " +
           std::to_string(port) + " by hand for friends outside.";
}

std::string refusedText(int port, bool udp, int code, const std::string& name) {
    // Code 718 named ConflictInMappingEntry reads "718 ConflictInMappingEntry"; without a name the
    // bare number stands, with no trailing space.
    std::string why = std::to_string(code);
    if (!name.empty()) why += " " + name;
    return "The router refused to forward " + protocolOf(udp) + " port " + std::to_string(port) + " (" + why +
           "); the game goes on for this network.";
}

}  // namespace kalt
