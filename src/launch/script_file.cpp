#include "launch/script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "data/files.h"
#include "launch/game_line.h"

namespace kalt {

namespace {

constexpr const char* scriptName = "DSTART.BAT";

// An open that failed on a name which is there but is no regular file (a
// symbolic link under O_NOFOLLOW, a FIFO without a reader, a socket, a
// directory) is refused as such; every other failure keeps its own number.
// (The link's own errno differs between systems; the error table maps each
// system's to the same number.)
[[noreturn]] void failOpen(const std::string& path, int err) {
    struct stat info{};
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw FatalError(errors::accessRefused, Place::scriptOpen, 0, path);
    failWithErrno(Place::scriptOpen, err, path);
}

// The descriptor of DSTART.BAT for appending, and whether this call created
// the file. O_EXCL first tells a new file from an existing one; a name that
// vanishes between the two opens is created on the second round.
struct OpenedScript {
    int fd;
    bool created;
};

OpenedScript openScript(const std::string& path) {
    // O_NONBLOCK: a FIFO or device of that name must not hold the launch up;
    // it is refused below. It means nothing for a regular file.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    for (int round = 0;; ++round) {
        int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) return {fd, true};
        if (errno != EEXIST) failOpen(path, errno);
        fd = open(path.c_str(), flags);
        if (fd >= 0) return {fd, false};
        if (errno != ENOENT || round > 0) failOpen(path, errno);
    }
}

// Removes the file at `path` only if it still is the one that was opened.
void removeIfSame(const std::string& path, const struct stat& opened) {
    struct stat now{};
    if (lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
        unlink(path.c_str());
}

}  // namespace

void removeStaleScript(const std::string& directory) {
    for (const std::string& name : findAllSpellings(scriptName, Place::staleScriptSearch, directory)) {
        // unlink ignores the file's own mode, so a read-only file goes too.
        // One that vanished since the search is as good as deleted.
        const std::string path = joinPath(directory, name);
        if (unlink(path.c_str()) != 0 && errno != ENOENT) failWithErrno(Place::staleScriptDelete, errno, path);
    }
}

void writeScript(const std::string& line, const std::string& directory) {
    // Always the upper-case name. At start-up every spelling was removed,
    // so another one can only have appeared while the menu ran; it is not
    // ours and is left alone.
    const std::string path = joinPath(directory, scriptName);
    const OpenedScript opened = openScript(path);
    FileDescriptor fd(opened.fd);

    struct stat info{};
    if (fstat(fd.get(), &info) != 0) {
        int err = errno;
        if (opened.created) unlink(path.c_str());
        failWithErrno(Place::scriptOpen, err, path);
    }
    if (!S_ISREG(info.st_mode)) throw FatalError(errors::accessRefused, Place::scriptOpen, 0, path);

    // Leaves no half-written command behind a failure.
    auto undo = [&] {
        if (opened.created) removeIfSame(path, info);
        else if (ftruncate(fd.get(), info.st_size) != 0) { /* nothing more can be done */ }
    };

    const std::string bytes = line + "\r\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            int err = written < 0 ? errno : ENOSPC;  // no progress at all: the disk took nothing
            undo();
            failWithErrno(Place::scriptWrite, err, path);
        }
        done += static_cast<std::size_t>(written);
    }

    if (int err = fd.close(); err != 0) {
        if (opened.created) removeIfSame(path, info);
        failWithErrno(Place::scriptClose, err, path);
    }
}

LaunchResult launchGame(const LaunchSettings& settings, const Tables& tables, const std::string& directory) {
    if (dialsNumber(settings) && !dialNumberIsSafe(settings.dialNumber))
        return {LaunchResult::Refusal::unsafeDialNumber};
    if (const std::size_t over = tailOverDosLimit(settings, tables); over > 0)
        return {LaunchResult::Refusal::tailTooLong,
                static_cast<int>(std::min<std::size_t>(over, std::numeric_limits<int>::max()))};
    writeScript(batchLine(settings, tables), directory);
    return {};
}

}  // namespace kalt
