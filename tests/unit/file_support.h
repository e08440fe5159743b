#pragma once
// Helpers for tests of the game-directory files: a fresh temporary directory
// per test, and ways to make a present file fail to open or to read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "settings/failure.h"

namespace kalt::test {

// What an action ended with: the number and place of its FatalError, or
// nothing when it returned normally.
struct Outcome {
    int number = 0;
    int place = 0;
    bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "Error " << o.number << " at place " << o.place;
}

inline Outcome outcomeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FatalError& e) {
        return {e.number(), static_cast<int>(e.place())};
    }
    return {};
}

inline Outcome failure(int number, Place place) { return {number, static_cast<int>(place)}; }

// A temporary directory made with mkdtemp, removed with all it holds when the
// test ends.
class TempDirTest : public ::testing::Test {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalt-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (dir_.empty()) return;
        std::error_code ignored;
        // Give every entry its permissions back first, so that removal works
        // whatever a test did to them.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored))
            if (!entry.is_symlink()) chmod(entry.path().c_str(), 0755);
        std::filesystem::remove_all(dir_, ignored);
    }

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void writeFile(const std::string& name, const std::string& bytes) const {
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << name;
    }

    void makeDirectory(const std::string& name) const { ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0); }
    void makeFifo(const std::string& name) const { ASSERT_EQ(mkfifo(path(name).c_str(), 0644), 0); }
    void makeLink(const std::string& name, const std::string& target) const {
        ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0);
    }

    // A link to a file that is regular by its kind but whose reads fail
    // (the process's own memory, read from address 0, fails with EIO).
    void makeReadFailing(const std::string& name) const {
        if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem";
        makeLink(name, "/proc/self/mem");
    }

    // Runs `action` where a file of mode 000 cannot be opened: in this process
    // when not root, else in a child that drops to the user nobody (root
    // would read the file regardless). The directory is opened up for that
    // user. Skips the test when the child cannot drop its privileges.
    Outcome outcomeUnprivileged(const std::function<void()>& action) {
        if (geteuid() != 0) return outcomeOf(action);
        chmod(dir_.c_str(), 0755);
        int channel[2];
        if (pipe(channel) != 0) ADD_FAILURE() << "pipe";
        pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            int answer[3] = {0, 0, 0};
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                answer[0] = 1;
            } else {
                Outcome o = outcomeOf(action);
                answer[1] = o.number;
                answer[2] = o.place;
            }
            ssize_t ignored = write(channel[1], answer, sizeof answer);
            (void)ignored;
            _exit(0);
        }
        close(channel[1]);
        int answer[3] = {0, 0, 0};
        ssize_t got = read(channel[0], answer, sizeof answer);
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(got, static_cast<ssize_t>(sizeof answer));
        skipped_ = answer[0] != 0;
        return {answer[1], answer[2]};
    }
    bool couldNotDropPrivileges() const { return skipped_; }

private:
    std::string dir_;
    bool skipped_ = false;
};

}  // namespace kalt::test
