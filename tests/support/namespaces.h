#pragma once
// The network namespaces of the tests that make machines of their own
// (the two machines of the --play tests, the router bed, the relay bed),
// made with iproute2's `ip` in one way for all of them.
//
// A set is named after this process: PREFIX, the pid, then a suffix each
// (kalt-e2e-1234-a). Every namespace is removed, with every program still
// in it, when the set goes, and so when making a bed fails half-way. A
// guard process removes them when this process dies without doing so (a
// crash, a kill), and every new set first removes the namespaces of its
// PREFIX whose process is gone, should the guard have died with it. A
// namespace made only to see whether one can be is named PREFIX "probe-"
// PID. Network namespaces are Linux's own: elsewhere `unavailable` says so
// and a set cannot be made.

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/processes.h"

namespace kalt::test {

class NetworkNamespaces {
public:
    // Why namespaces of `prefix` cannot be made here (not root, no `ip`,
    // one of `tools` not on PATH, or `ip netns add` refused); empty when
    // they can be tried.
    static std::string unavailable(const std::string& prefix, const std::vector<std::string>& tools = {});

    // Removes the leftovers of `prefix`, starts the guard and makes one
    // namespace for each of `suffixes`, its loopback up; throws
    // std::runtime_error with what `ip` said when that fails (having
    // removed what it made).
    NetworkNamespaces(const std::string& prefix, const std::vector<std::string>& suffixes);
    ~NetworkNamespaces();
    NetworkNamespaces(const NetworkNamespaces&) = delete;
    NetworkNamespaces& operator=(const NetworkNamespaces&) = delete;

    // The namespace's name for `suffix` (PREFIX PID-SUFFIX).
    std::string name(const std::string& suffix) const { return base_ + suffix; }
    const std::vector<std::string>& names() const { return names_; }

    // The `ip` program: from PATH or the system's own directories; empty
    // when there is none.
    static std::string ipProgram();
    // Runs `ip ARGUMENTS`; throws std::runtime_error with the command and
    // what it said when it fails.
    static void ip(const std::vector<std::string>& arguments);
    // The command line that runs a program in namespace `name`:
    // ip netns exec NAME, followed by the program and its arguments.
    static std::vector<std::string> under(const std::string& name);
    // Runs `command` in namespace `name`; its standard output and error,
    // and its exit status in `status`.
    static std::string run(const std::string& name, const std::vector<std::string>& command, int& status);

    // Runs `work` on a thread of this process that has entered namespace
    // `name` (the sockets it makes are that namespace's, whichever thread
    // uses them later), and gives its result.
    template <class Work>
    static std::invoke_result_t<Work&> inside(const std::string& name, Work work) {
        std::optional<std::invoke_result_t<Work&>> result;
        std::string failure;
        std::thread([&] {
            failure = enter(name);
            if (failure.empty()) result = work();
        }).join();
        if (!result) throw std::runtime_error(failure);
        return std::move(*result);
    }

private:
    // Moves the calling thread into namespace `name`; why not, or empty.
    static std::string enter(const std::string& name);
    void removeAll();

    std::string base_;
    std::vector<std::string> names_;  // those made so far
    int guardPid_ = -1;
    int guardFd_ = -1;  // the write end of the guard's pipe
};

}  // namespace kalt::test
