// The tests' platform support: where the system has its own interface and
// there is a portable path beside it, both are run here and must agree.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "screen/wait.h"
#include "support/platform.h"

using namespace kalt::test;

namespace {

bool closesOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Reads what is there within a short wait, at most `size` bytes.
std::string readSome(int fd, std::size_t size) {
    std::array<kalt::Watch, 1> watch{kalt::Watch{fd}};
    if (kalt::waitReady(watch, 5000) != 1) return "";
    std::string text(size, '\0');
    const ssize_t n = read(fd, text.data(), size);
    return text.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

TEST(Platform, BothPtyOpenersGiveAWorkingPairOfTheSize) {
    struct Case {
        const char* name;
        int (*open)(int&, int&, const winsize&);
    } cases[] = {{"openPty", openPty}, {"openPtyPortably", openPtyPortably}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        int master = -1;
        int slave = -1;
        ASSERT_EQ(c.open(master, slave, size), 0) << std::strerror(errno);
        EXPECT_EQ(isatty(slave), 1);
        winsize got{};
        ASSERT_EQ(ioctl(slave, TIOCGWINSZ, &got), 0);
        EXPECT_EQ(got.ws_row, 25);
        EXPECT_EQ(got.ws_col, 80);
        EXPECT_TRUE(closesOnExec(master));
        EXPECT_TRUE(closesOnExec(slave));
        ASSERT_EQ(write(master, "k\n", 2), 2);  // a line, so canonical mode hands it on
        EXPECT_EQ(readSome(slave, 2), "k\n");
        close(master);
        close(slave);
    }
}

TEST(Platform, BothPipeMakersCloseOnExec) {
    for (auto make : {pipeCloseOnExec, pipeCloseOnExecPortably}) {
        int fds[2] = {-1, -1};
        ASSERT_EQ(make(fds), 0);
        EXPECT_TRUE(closesOnExec(fds[0]));
        EXPECT_TRUE(closesOnExec(fds[1]));
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        EXPECT_EQ(readSome(fds[0], 1), "x");
        close(fds[0]);
        close(fds[1]);
    }
}

TEST(Platform, BothWaysMarkFromTheFirstDescriptorOnAndNoLower) {
    const int bound = descriptorBound();
    ASSERT_GT(bound, 3);
    for (auto mark : {markCloseOnExecFrom, markCloseOnExecPortably}) {
        // Three descriptors high up, none closing on exec; the middle one is
        // the first to be marked.
        const int low = fcntl(0, F_DUPFD, bound / 2);
        ASSERT_GE(low, 0);
        const int first = fcntl(0, F_DUPFD, low + 1);
        const int above = fcntl(0, F_DUPFD, first + 1);
        ASSERT_GE(above, 0);
        ASSERT_LT(above, bound);
        mark(first, bound);
        EXPECT_FALSE(closesOnExec(low));
        EXPECT_TRUE(closesOnExec(first));
        EXPECT_TRUE(closesOnExec(above));
        close(low);
        close(first);
        close(above);
    }
}

TEST(Platform, AProcessEndDescriptorBecomesReadableWhenTheChildEnds) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte;
        _exit(read(go[0], &byte, 1) == 1 ? 0 : 1);  // ends once told to
    }
    close(go[0]);
    const int fd = processEndDescriptor(child);
    if (fd >= 0) {
        EXPECT_TRUE(closesOnExec(fd));
        std::array<kalt::Watch, 1> watch{kalt::Watch{fd}};
        EXPECT_EQ(kalt::waitReady(watch, 0), 0);  // still running
        ASSERT_EQ(write(go[1], "g", 1), 1);
        EXPECT_EQ(kalt::waitReady(watch, 5000), 1);
        close(fd);
    } else {
        ASSERT_EQ(write(go[1], "g", 1), 1);
    }
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (fd < 0) GTEST_SKIP() << "no process end descriptor on this system: callers wait in short steps";
}

TEST(Platform, TheReadFailingFileFailsToRead) {
    const char* name = readFailingFile();
    if (name == nullptr) GTEST_SKIP() << "none on this system";
    const int fd = open(name, O_RDONLY);
    ASSERT_GE(fd, 0);
    char byte;
    errno = 0;
    EXPECT_LT(read(fd, &byte, 1), 0);
    EXPECT_EQ(errno, EIO);
    close(fd);
}
