#pragma once
// Programs the tests run beside themselves, no shell between: run to their
// end with their output collected, or started in the background with their
// output in a log file, and ended within a bound.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kalt::test {

// Runs `argv` (looked up on PATH) with standard input /dev/null and gives
// its standard output; its standard error goes to `errorFile` (appended),
// or to /dev/null when that is empty. `status` is its exit status, 128 + N
// when a signal N ended it, -1 when it could not be run.
std::string runCapture(const std::vector<std::string>& argv, int& status, const std::string& errorFile = "");
// The same with standard output and error together.
std::string runCaptureAll(const std::vector<std::string>& argv, int& status);

// How startLogged starts a program.
struct StartLogged {
    bool truncate = false;  // the log is emptied first (else appended to)
    bool ownGroup = false;  // a process group of its own, ended whole by endWithin
    // The program's whole environment, "NAME=VALUE" each; nullopt: this
    // process's own.
    std::optional<std::vector<std::string>> environment;
};

// Starts `argv` (looked up on PATH) with standard input /dev/null and
// standard output and error to `logFile`; its pid, or -1 with the reason
// in `error` (an errno value).
pid_t startLogged(const std::vector<std::string>& argv, const std::string& logFile, const StartLogged& how, int& error);

// Waits at most `timeoutMs` for `pid` to end, looking every 50 ms; when it
// does not, kills it (its group with `group`) with SIGKILL, reaps it and
// gives nullopt. Else its wait status (WIFEXITED and the like).
std::optional<int> endWithin(pid_t pid, int timeoutMs, bool group = false);

// Sends `pid` SIGTERM and gives endWithin's answer.
std::optional<int> terminateWithin(pid_t pid, int timeoutMs);

}  // namespace kalt::test
