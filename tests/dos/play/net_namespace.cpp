#include "dos/play/net_namespace.h"

namespace kalt::test {

namespace {
constexpr const char* namePrefix = "kalt-e2e-";
}

std::string NamespacePair::unavailable() { return NetworkNamespaces::unavailable(namePrefix); }

NamespacePair::NamespacePair() : namespaces_(namePrefix, {"a", "b"}) {
    // Removing one end of the veth pair with its namespace removes both.
    NetworkNamespaces::ip(
        {"-n", name(0), "link", "add", "kalt0", "type", "veth", "peer", "name", "kalt1", "netns", name(1)});
    for (int side = 0; side < 2; ++side) {
        const std::string link = "kalt" + std::to_string(side);
        NetworkNamespaces::ip({"-n", name(side), "addr", "add", address(side) + "/24", "dev", link});
        NetworkNamespaces::ip({"-n", name(side), "link", "set", link, "up"});
    }
}

}  // namespace kalt::test
