#pragma once
// Helpers for tests of the game-directory files: a fresh temporary directory
// per test, and ways to make a present file fail to open or to read.

#include <gtest/gtest.h>
#ifndef _WIN32  // the child processes, modes and links below are POSIX's
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/failure.h"
#include "support/game_dir.h"
#ifndef _WIN32
#include "support/platform.h"
#endif

namespace kalt::test {

// How an action ended: with a FatalError (number and place), without one
// (number 0), or, when run in a child process, by a signal.
struct Outcome {
    int number = 0;
    int place = 0;
    int signal = 0;
    bool skipped = false;  // the child could not give up root's rights
    bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{error " << o.number << " at " << o.place << ", signal " << o.signal
               << (o.skipped ? ", skipped" : "") << "}";
}

inline Outcome failure(int number, Place place) { return {number, static_cast<int>(place), 0, false}; }

inline Outcome outcomeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FatalError& e) {
        return failure(e.number(), e.place());
    }
    return {};
}

#ifndef _WIN32
enum class As { self, ordinaryUser };

// Runs the action in a child process, so that limits and lost rights stay
// there. `As::ordinaryUser` drops root's rights first (to the user nobody),
// so that file modes bind even when the tests run as root. An action that
// hangs is ended by the alarm and shows up as signal SIGALRM.
inline Outcome inChild(As as, const std::function<void()>& action) {
    constexpr uid_t nobody = 65534;
    int fds[2];
    if (pipe(fds) != 0) return {-1, -1, 0, false};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(20);
        Outcome o;
        if (as == As::ordinaryUser && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
            o.skipped = true;
        } else {
            o = outcomeOf(action);
        }
        int words[3] = {o.number, o.place, o.skipped ? 1 : 0};
        if (write(fds[1], words, sizeof words) != sizeof words) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    int words[3] = {0, 0, 0};
    ssize_t got = read(fds[0], words, sizeof words);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return {0, 0, WTERMSIG(status), false};
    if (got != sizeof words) return {-1, -1, 0, false};
    return {words[0], words[1], 0, words[2] != 0};
}
#endif  // _WIN32

// A fresh game directory for each test, removed with all it holds when the
// test ends.
class TempDirTest : public ::testing::Test {
public:
    const std::string& dir() const { return dir_.path(); }
    std::string path(const std::string& name) const { return dir_.pathOf(name); }

    void writeFile(const std::string& name, const std::string& bytes) const {
        ASSERT_NO_THROW(dir_.write(name, bytes)) << name;
    }

#ifdef _WIN32
    void makeDirectory(const std::string& name) const { ASSERT_TRUE(std::filesystem::create_directory(path(name))); }
#else
    void makeDirectory(const std::string& name) const { ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0); }
    void makeFifo(const std::string& name) const { ASSERT_EQ(mkfifo(path(name).c_str(), 0644), 0); }
    void makeLink(const std::string& name, const std::string& target) const {
        ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0);
    }

    // A link to a file that is regular by its kind but whose reads fail
    // (readFailingFile()); false, and nothing made, where the system has no
    // such file: the caller skips (noReadFailingFile).
    [[nodiscard]] bool makeReadFailing(const std::string& name) const {
        const char* failing = readFailingFile();
        if (failing == nullptr) return false;
        makeLink(name, failing);
        return true;
    }
    static constexpr const char* noReadFailingFile = "no file whose reads fail on this system";

    // Runs `action` where a file of mode 000 cannot be opened: in this process
    // when not root, else in a child that drops to the user nobody (root
    // would read the file regardless). The directory is opened up for that
    // user. Skips the test when the child cannot drop its privileges.
    Outcome outcomeUnprivileged(const std::function<void()>& action) {
        if (geteuid() != 0) return outcomeOf(action);
        chmod(dir().c_str(), 0755);
        Outcome o = inChild(As::ordinaryUser, action);
        skipped_ = o.skipped;
        return {o.number, o.place, o.signal, false};
    }
    bool couldNotDropPrivileges() const { return skipped_; }
#endif  // _WIN32

private:
    GameDir dir_;
    bool skipped_ = false;
};

}  // namespace kalt::test
