#pragma once
// What the tests that make network namespaces of their own share: the
// running of a program (such as iproute2's `ip`) with its output
// collected, and the removal of namespaces, of those an earlier run left
// behind among them. Such a namespace is named PREFIX, then the pid of the
// process that made it, then a suffix (kalt-e2e-1234-a); PREFIX may be
// followed by "probe-" for a namespace made only to see whether it can be.

#include <string>
#include <vector>

namespace kalt::test {

// Runs `argv` (looked up on PATH, no shell between) with standard input
// /dev/null and gives its standard output; its standard error goes to
// `errorFile` (appended), or to /dev/null when that is empty. `status` is
// its exit status, 128 + N when a signal N ended it, -1 when it could not
// be run.
std::string runCapture(const std::vector<std::string>& argv, int& status, const std::string& errorFile = "");
// The same with standard output and error together.
std::string runCaptureAll(const std::vector<std::string>& argv, int& status);

// Removes the namespace `name` with `ip` (the program's path or name),
// after killing every program still in it.
void removeNamespace(const std::string& ip, const std::string& name);

// Removes the namespaces named after `prefix` whose process is gone.
void removeStaleNamespaces(const std::string& ip, const std::string& prefix);

}  // namespace kalt::test
