#include "support/namespaces.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

extern char** environ;

namespace kalt::test {

namespace {

// Runs `argv` and collects its standard output; standard error goes to
// `errorPath` (/dev/null when empty) or, with `errorsToo`, into the output.
std::string collect(const std::vector<std::string>& argv, int& status, const std::string& errorPath, bool errorsToo) {
    status = -1;
    if (argv.empty()) return {};
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (errorsToo)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errorPath.empty() ? "/dev/null" : errorPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int raw = 0;
    if (spawned != 0) return output;
    pid_t ended;
    while ((ended = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {}
    if (ended == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return output;
}

// The pid in a namespace's name after `prefix` (and "probe-"), followed
// by '-' or the end; 0 when the name is not one of these.
long ownerOf(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0) return 0;
    std::string rest = name.substr(prefix.size());
    if (rest.rfind("probe-", 0) == 0) rest.erase(0, 6);
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || (digits < rest.size() && rest[digits] != '-')) return 0;
    return std::stol(rest.substr(0, digits));
}

}  // namespace

std::string runCapture(const std::vector<std::string>& argv, int& status, const std::string& errorFile) {
    return collect(argv, status, errorFile, false);
}

std::string runCaptureAll(const std::vector<std::string>& argv, int& status) { return collect(argv, status, "", true); }

void removeNamespace(const std::string& ip, const std::string& name) {
    int status = 0;
    std::istringstream pids(runCapture({ip, "netns", "pids", name}, status));
    for (long pid; pids >> pid;)
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    runCapture({ip, "netns", "delete", name}, status);
}

void removeStaleNamespaces(const std::string& ip, const std::string& prefix) {
    int status = 0;
    std::istringstream list(runCapture({ip, "netns", "list"}, status));
    for (std::string line; std::getline(list, line);) {
        const std::string name = line.substr(0, line.find(' '));
        const long owner = ownerOf(name, prefix);
        if (owner > 0 && owner != ::getpid() && ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH)
            removeNamespace(ip, name);
    }
}

}  // namespace kalt::test
