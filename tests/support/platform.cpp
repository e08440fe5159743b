#include "support/platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#if defined(__linux__)
#include <pty.h>
#include <sys/syscall.h>
#define KALT_HAVE_OPENPTY 1
#elif defined(__APPLE__) || defined(__NetBSD__) || defined(__OpenBSD__)
#include <util.h>
#define KALT_HAVE_OPENPTY 1
#elif defined(__FreeBSD__) || defined(__DragonFly__)
#include <libutil.h>
#define KALT_HAVE_OPENPTY 1
#endif

namespace kalt::test {
namespace {

int closeBoth(int a, int b) {
    const int saved = errno;
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    errno = saved;
    return -1;
}

bool setCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace

int openPtyPortably(int& master, int& slave, const winsize& size) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) return -1;
    const char* name = nullptr;
    if (grantpt(m) != 0 || unlockpt(m) != 0 || (name = ptsname(m)) == nullptr) return closeBoth(m, -1);
    const int s = open(name, O_RDWR | O_NOCTTY);
    if (s < 0) return closeBoth(m, -1);
    winsize copy = size;
    if (ioctl(s, TIOCSWINSZ, &copy) != 0 || !setCloseOnExec(m) || !setCloseOnExec(s)) return closeBoth(m, s);
    master = m;
    slave = s;
    return 0;
}

int openPty(int& master, int& slave, const winsize& size) {
#ifdef KALT_HAVE_OPENPTY
    winsize copy = size;
    int m = -1;
    int s = -1;
    if (openpty(&m, &s, nullptr, nullptr, &copy) != 0) return -1;
    if (!setCloseOnExec(m) || !setCloseOnExec(s)) return closeBoth(m, s);
    master = m;
    slave = s;
    return 0;
#else
    return openPtyPortably(master, slave, size);
#endif
}

int pipeCloseOnExecPortably(int fds[2]) {
    int made[2];
    if (pipe(made) != 0) return -1;
    if (!setCloseOnExec(made[0]) || !setCloseOnExec(made[1])) return closeBoth(made[0], made[1]);
    fds[0] = made[0];
    fds[1] = made[1];
    return 0;
}

int pipeCloseOnExec(int fds[2]) {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    return pipe2(fds, O_CLOEXEC);
#else
    return pipeCloseOnExecPortably(fds);
#endif
}

int descriptorBound() {
    constexpr rlim_t most = 65536;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most)
        return static_cast<int>(most);
    return static_cast<int>(limit.rlim_cur);
}

void markCloseOnExecPortably(int first, int bound) {
    for (int fd = first; fd < bound; ++fd) {
        const int flags = fcntl(fd, F_GETFD);  // EBADF: not open
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

void markCloseOnExecFrom(int first, int bound) {
#ifdef CLOSE_RANGE_CLOEXEC
    if (close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // A kernel without it: the portable way.
#endif
    markCloseOnExecPortably(first, bound);
}

int processEndDescriptor(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    // glibc's pidfd_open wrapper is not declared for C++ here.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) setCloseOnExec(fd);
    return fd;
#else
    (void)pid;
    return -1;
#endif
}

long peakKiB(const rusage& usage) {
#ifdef __APPLE__
    return usage.ru_maxrss / 1024;
#else
    return usage.ru_maxrss;
#endif
}

const char* readFailingFile() {
#ifdef __linux__
    return access("/proc/self/mem", R_OK) == 0 ? "/proc/self/mem" : nullptr;
#else
    return nullptr;
#endif
}

}  // namespace kalt::test
