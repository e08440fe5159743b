#include "support/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace kalt::test {

namespace {

// The words of `words` as the NULL-ended array exec wants; they point into
// `words`, which must outlive the array.
std::vector<char*> argumentArray(std::vector<std::string>& words) {
    std::vector<char*> array;
    for (std::string& w : words) array.push_back(w.data());
    array.push_back(nullptr);
    return array;
}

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
    std::vector<char*> args = argumentArray(words);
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

}  // namespace

std::string runCapture(const std::vector<std::string>& argv, int& status, const std::string& errorFile) {
    return collect(argv, status, errorFile, false);
}

std::string runCaptureAll(const std::vector<std::string>& argv, int& status) { return collect(argv, status, "", true); }

pid_t startLogged(const std::vector<std::string>& argv, const std::string& logFile, const StartLogged& how,
                  int& error) {
    error = EINVAL;
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string logPath = logFile.empty() ? "/dev/null" : logFile;
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(),
                                     O_WRONLY | O_CREAT | (how.truncate ? O_TRUNC : O_APPEND), 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (how.ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<std::string> words = argv;
    std::vector<char*> args = argumentArray(words);
    std::vector<std::string> variables = how.environment.value_or(std::vector<std::string>{});
    std::vector<char*> environment = argumentArray(variables);
    pid_t pid = -1;
    error = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(),
                           how.environment ? environment.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

std::optional<int> endWithin(pid_t pid, int timeoutMs, bool group) {
    if (pid <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(group ? -pid : pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended != pid) return std::nullopt;
    return status;
}

std::optional<int> terminateWithin(pid_t pid, int timeoutMs) {
    if (pid <= 0) return std::nullopt;
    ::kill(pid, SIGTERM);
    return endWithin(pid, timeoutMs);
}

}  // namespace kalt::test
