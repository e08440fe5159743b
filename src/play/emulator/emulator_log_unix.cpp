// The emulator's log on Unix: under $XDG_STATE_HOME/kaltstartbord (or
// ~/.local/state/kaltstartbord), made with open(2) so that neither a file
// that is there nor a link is ever written through.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/failure.h"
#include "base/system.h"
#include "play/emulator/emulator_log.h"

#include <utility>

namespace kalt {

namespace {

// Makes each missing directory of the absolute `path` with mode 0700; 0 or
// the error number of the first that cannot be made.
int makeDirectories(const std::string& path) {
    // The search starts at 1, so the leading '/' gives no empty part. For "/home/ana/logs" the
    // parts are "/home", "/home/ana" and, once find() gives npos and substr() takes the whole
    // path, "/home/ana/logs".
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // EEXIST only says that the name is taken, not that it is a directory. A plain file in the
        // middle makes the next mkdir fail with ENOTDIR; the last part is left to the
        // constructor's lstat.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) return 0;
    }
}

}  // namespace

EmulatorLog::EmulatorLog() {
    const std::optional<std::string> home = environment("HOME");
    const std::optional<std::string> directory = unixLogDirectory(environment("XDG_STATE_HOME"), home);
    if (!directory) {
        why_ = "HOME is not set";
        return;
    }
    const std::string shownDirectory = shownPath(*directory, home);
    if (const int err = makeDirectories(*directory); err != 0) {
        why_ = "cannot make " + shownDirectory + ": " + std::strerror(err);
        return;
    }
    struct stat info {};
    // lstat, not stat: a link in the directory's place must show up as a link, so that the S_ISDIR
    // test below turns it down even when it leads to a directory.
    if (lstat(directory->c_str(), &info) != 0) {
        why_ = "cannot make " + shownDirectory + ": " + std::strerror(errno);
        return;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        why_ = shownDirectory + " is no directory of yours";
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string file = *directory + "/" + logFileName(local, static_cast<unsigned long>(getpid()), attempt);
        // O_EXCL fails with EEXIST for any entry of that name, a dangling link included, and only
        // that error leads to the next attempt. O_APPEND puts each write at the file's end, also
        // when several processes write through copies; reading is asked for because tail() uses
        // the same descriptor.
        const int fd = open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            made_ = true;
            handle_ = fd;
            path_ = file;
            shown_ = shownPath(file, home);
            return;
        }
        if (errno != EEXIST) {
            why_ = "cannot make " + shownPath(file, home) + ": " + std::strerror(errno);
            return;
        }
    }
    why_ = "cannot make a log in " + shownDirectory + ": every name is taken";
}

EmulatorLog::~EmulatorLog() { close(); }

void EmulatorLog::close() {
    // Resetting the handle below makes a second call harmless: after remove() the destructor comes
    // here again.
    if (handle_ != noLogHandle) ::close(static_cast<int>(handle_));
    handle_ = noLogHandle;
}

std::string EmulatorLog::tail(std::size_t limit) const {
    struct stat info {};
    if (handle_ == noLogHandle || fstat(static_cast<int>(handle_), &info) != 0 || info.st_size <= 0) return "";
    const auto size = static_cast<std::size_t>(info.st_size);
    // With 10000 bytes and a limit of 4096, start is 5904; a file within the limit is read from 0.
    const std::size_t start = size > limit ? size - limit : 0;
    std::string text(size - start, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // pread leaves the file offset alone, which the emulator's copies of the descriptor share.
        // A short read goes on from `done`; an error or an early end keeps what has come so far.
        const ssize_t got = pread(static_cast<int>(handle_), text.data() + done, text.size() - done, static_cast<off_t>(start + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return wholeLinesFrom(std::move(text), static_cast<std::size_t>(start));
}

void EmulatorLog::remove() {
    close();
    // Only a file this object made is unlinked, and only once, since made_ is cleared after it.
    if (made_) unlink(path_.c_str());
    made_ = false;
}

}  // namespace kalt
