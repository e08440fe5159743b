#pragma once
// Two machines on one: two network namespaces (support/namespaces.h: named
// kalt-e2e-PID-a and -b, removed when the pair goes, even when this process
// dies) joined by a veth pair, each with an address of its own from a
// range kept for documentation (198.51.100.1/24 and 198.51.100.2/24).

#include <string>
#include <vector>

#include "support/namespaces.h"

namespace kalt::test {

class NamespacePair {
public:
    // Why namespaces cannot be made here (not root, no `ip`); empty when
    // they can be tried.
    static std::string unavailable();

    // Makes the pair; throws std::runtime_error with what `ip` said when that fails.
    NamespacePair();

    // Side 0 or 1.
    const std::string& name(int side) const { return namespaces_.names().at(static_cast<std::size_t>(side)); }
    const std::string& address(int side) const { return addresses_.at(static_cast<std::size_t>(side)); }
    // The command line that runs a program in a side's namespace:
    // ip netns exec NAME, followed by the program and its arguments.
    std::vector<std::string> under(int side) const { return NetworkNamespaces::under(name(side)); }

    // Runs `work` on a thread of this process that has entered the side's
    // network namespace (its sockets are the side's), and gives its result.
    template <class Work>
    auto inside(int side, Work work) const {
        return NetworkNamespaces::inside(name(side), work);
    }

private:
    NetworkNamespaces namespaces_;
    std::vector<std::string> addresses_{"198.51.100.1", "198.51.100.2"};
};

}  // namespace kalt::test
