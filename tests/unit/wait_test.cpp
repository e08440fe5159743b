// The terminal's one wait, in both of its forms (poll() and select()) on
// the same cases: every system builds both, and each build uses one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <span>
#include <string>

#include "screen/wait.h"

using namespace kalt;

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        read = fds[0];
        write = fds[1];
        fcntl(write, F_SETFL, fcntl(write, F_GETFL) | O_NONBLOCK);
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void put(const std::string& bytes) const {
        if (::write(write, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    }
    void fill() const {
        const std::string block(4096, 'x');
        while (::write(write, block.data(), block.size()) > 0) {
        }
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

std::string name(const testing::TestParamInfo<WaitForm>& info) {
    return info.param == WaitForm::select ? "Select" : "Poll";
}

class Wait : public testing::TestWithParam<WaitForm> {};

INSTANTIATE_TEST_SUITE_P(BothForms, Wait, testing::Values(WaitForm::poll, WaitForm::select), name);

}  // namespace

TEST(WaitForm, TheBuildOptionPicksTheForm) {
#ifdef KALT_EXPECT_SELECT_WAIT
    EXPECT_EQ(builtWaitForm(), WaitForm::select);
#else
    EXPECT_EQ(builtWaitForm(), WaitForm::poll);
#endif
}

TEST_P(Wait, MarksExactlyTheReadyDescriptors) {
    // Rows: which of three pipes hold a byte, which of three write ends are
    // watched on a full pipe; the marks must match one for one.
    struct Case {
        std::array<bool, 3> filled;
    } cases[] = {{{true, false, false}}, {{false, true, false}}, {{false, false, true}}, {{true, false, true}}};
    for (const Case& c : cases) {
        std::array<Pipe, 3> pipes;
        std::array<Watch, 3> watches;
        int expected = 0;
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            if (c.filled[i]) pipes[i].put("k");
            watches[i] = Watch{pipes[i].read};
            expected += c.filled[i] ? 1 : 0;
        }
        EXPECT_EQ(waitReady(watches, -1, GetParam()), expected);
        for (std::size_t i = 0; i < pipes.size(); ++i) EXPECT_EQ(watches[i].ready, c.filled[i]) << i;
    }
}

TEST_P(Wait, WritingWaitsForRoom) {
    Pipe roomy;
    Pipe full;
    full.fill();
    std::array<Watch, 2> watches{Watch{roomy.write, true}, Watch{full.write, true}};
    EXPECT_EQ(waitReady(watches, -1, GetParam()), 1);
    EXPECT_TRUE(watches[0].ready);
    EXPECT_FALSE(watches[1].ready);

    std::array<Watch, 1> onlyFull{Watch{full.write, true}};
    EXPECT_EQ(waitReady(onlyFull, 0, GetParam()), 0);
    EXPECT_FALSE(onlyFull[0].ready);
}

TEST_P(Wait, AHungUpOrBrokenEndIsReady) {
    // The read or write that follows finds the end; the wait must not hide it.
    Pipe hungUp;
    hungUp.closeWrite();
    Pipe broken;
    broken.closeRead();
    std::array<Watch, 2> watches{Watch{hungUp.read}, Watch{broken.write, true}};
    EXPECT_EQ(waitReady(watches, -1, GetParam()), 2);
    EXPECT_TRUE(watches[0].ready);
    EXPECT_TRUE(watches[1].ready);
}

TEST_P(Wait, ATimeoutEndsTheWaitWithNothingReady) {
    Pipe quiet;
    std::array<Watch, 2> watches{Watch{quiet.read, false, true}, Watch{-1}};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitReady(watches, 30, GetParam()), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(watches[0].ready);  // an old mark is cleared
    EXPECT_FALSE(watches[1].ready);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 29);
}

TEST_P(Wait, ADescriptorThatIsNotOpenFailsWithEbadf) {
    int closed = dup(0);
    ASSERT_GE(closed, 0);
    close(closed);
    std::array<Watch, 1> watches{Watch{closed}};
    errno = 0;
    EXPECT_EQ(waitReady(watches, 0, GetParam()), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_P(Wait, MoreWatchesThanItHoldsFailWithEinval) {
    Pipe p;
    p.put("k");
    std::array<Watch, maxWatches + 1> watches;
    watches.fill(Watch{p.read});
    errno = 0;
    EXPECT_EQ(waitReady(watches, 0, GetParam()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(waitReady(std::span(watches).first(maxWatches), 0, GetParam()), static_cast<int>(maxWatches));
}

namespace {
int alarmPipe = -1;
void onAlarm(int) {
    const int saved = errno;
    const char byte = 'a';
    if (write(alarmPipe, &byte, 1) < 0) {
    }
    errno = saved;
}
}  // namespace

TEST_P(Wait, ASignalEndsAWaitWithoutTimeout) {
    // The handler also writes to a pipe that is watched, so the wait ends
    // whether the signal comes before it or during it; an interrupted wait
    // is no failure (the signal pipe is read next).
    Pipe signalled;
    alarmPipe = signalled.write;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // as the terminal installs its handlers
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval once{};
    once.it_value.tv_usec = 20000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &once, nullptr), 0);
    Pipe quiet;
    std::array<Watch, 2> watches{Watch{quiet.read}, Watch{signalled.read}};
    EXPECT_GE(waitReady(watches, -1, GetParam()), 0);  // not -1 with EINTR
    EXPECT_FALSE(watches[0].ready);
    sigaction(SIGALRM, &previous, nullptr);
    alarmPipe = -1;
}

TEST_P(Wait, SelectCannotHoldEveryDescriptor) {
    // Only select() has the limit; poll() waits on such a descriptor.
    Pipe p;
    p.put("k");
    const int high = fcntl(p.read, F_DUPFD, FD_SETSIZE);
    if (high < 0) GTEST_SKIP() << "no descriptor at FD_SETSIZE here";
    std::array<Watch, 1> watches{Watch{high}};
    errno = 0;
    if (GetParam() == WaitForm::select) {
        EXPECT_EQ(waitReady(watches, 0, GetParam()), -1);
        EXPECT_EQ(errno, EINVAL);
    } else {
        EXPECT_EQ(waitReady(watches, 0, GetParam()), 1);
    }
    close(high);
}
