#pragma once
// The tests' one place for what POSIX leaves out or only some systems
// have. Each call uses the system's own interface where it has one and a
// portable path beside it elsewhere; the portable paths are callable on
// every system, so their tests run here too.

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace kalt::test {

// A pseudo-terminal pair of the given size, both ends close-on-exec:
// openpty() (<pty.h> on Linux, <util.h> on macOS and NetBSD and OpenBSD,
// <libutil.h> on FreeBSD), else openPtyPortably(). Returns 0, or -1 with
// errno set.
int openPty(int& master, int& slave, const winsize& size);
// The same from posix_openpt(), grantpt(), unlockpt() and ptsname().
int openPtyPortably(int& master, int& slave, const winsize& size);

// A pipe whose ends close on exec: pipe2() where there is one, else
// pipeCloseOnExecPortably(). Returns 0, or -1 with errno set.
int pipeCloseOnExec(int fds[2]);
int pipeCloseOnExecPortably(int fds[2]);

// The bound below which markCloseOnExecFrom() looks for descriptors: the
// process's limit of open files, at most 65536. Call before fork().
int descriptorBound();

// Between fork and exec (async-signal-safe): every descriptor from `first`
// on is closed at exec. close_range() where there is one, else
// markCloseOnExecPortably() up to `bound` (from descriptorBound()).
void markCloseOnExecFrom(int first, int bound);
void markCloseOnExecPortably(int first, int bound);

// A descriptor that becomes readable when the child `pid` has ended (a
// pidfd, close-on-exec), or -1 where the system has none: callers then look
// at the child with short waits.
int processEndDescriptor(pid_t pid);

// A child's peak resident memory in KiB from wait4()'s rusage (ru_maxrss
// counts bytes on macOS, KiB elsewhere).
long peakKiB(const rusage& usage);

// A file that is regular by its kind but whose reads fail (EIO), or
// nullptr where the system has none (Linux: the process's own memory,
// read from address 0).
const char* readFailingFile();

}  // namespace kalt::test
