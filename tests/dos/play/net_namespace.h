#pragma once
// Two machines on one: two network namespaces joined by a veth pair, each
// with an address of its own from a range kept for documentation
// (198.51.100.1/24 and 198.51.100.2/24), made with iproute2's `ip`.
//
// They are named after this process (kalt-e2e-PID-a and -b) and removed
// when the pair goes. A guard process removes them when this process dies
// without doing so (a crash, a kill), and every new pair first removes the
// ones whose process is gone, should the guard have died with it.

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace kalt::test {

class NamespacePair {
public:
    // Why namespaces cannot be made here (not root, no `ip`); empty when
    // they can be tried.
    static std::string unavailable();

    // Makes the pair; throws std::runtime_error with what `ip` said when that fails.
    NamespacePair();
    ~NamespacePair();
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    // Side 0 or 1.
    const std::string& name(int side) const { return names_.at(side); }
    const std::string& address(int side) const { return addresses_.at(side); }
    // The command line that runs a program in a side's namespace:
    // ip netns exec NAME, followed by the program and its arguments.
    std::vector<std::string> under(int side) const;

    // Runs `work` on a thread of this process that has entered the side's
    // network namespace (its sockets are the side's), and gives its result.
    template <class Work>
    std::invoke_result_t<Work&> inside(int side, Work work) const {
        std::optional<std::invoke_result_t<Work&>> result;
        std::string failure;
        std::thread([&] {
            failure = enter(name(side));
            if (failure.empty()) result = work();
        }).join();
        if (!result) throw std::runtime_error(failure);
        return std::move(*result);
    }

private:
    static std::string enter(const std::string& name);
    void removeAll();

    std::vector<std::string> names_;
    std::vector<std::string> addresses_{"198.51.100.1", "198.51.100.2"};
    int guardPid_ = -1;
    int guardFd_ = -1;  // the write end of the guard's pipe
};

}  // namespace kalt::test
