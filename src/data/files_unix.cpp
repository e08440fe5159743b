#include "data/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace kalt {

namespace {

// An open that failed on a name which is there but is no regular file (a
// symbolic link under O_NOFOLLOW, a FIFO without a reader, a socket, a
// directory) is refused as such; every other failure keeps its own number.
// (The link's own errno differs between systems; the error table maps each
// system's to the same number.)
[[noreturn]] void failOpen(const std::string& path, int err, Place place) {
    struct stat info{};
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw FatalError(errors::accessRefused, place, 0, path);
    failWithErrno(place, err, path);
}

// The descriptor of a file opened for appending, and whether this call
// created the file. O_EXCL first tells a new file from an existing one; a
// name that vanishes between the two opens is created on the second round.
struct OpenedFile {
    int fd;
    bool created;
};

OpenedFile openForAppending(const std::string& path, Place place) {
    // O_NONBLOCK: a FIFO or device of that name must not hold the caller
    // up; it is refused below. It means nothing for a regular file.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    for (int round = 0;; ++round) {
        int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) return {fd, true};
        if (errno != EEXIST) failOpen(path, errno, place);
        fd = open(path.c_str(), flags);
        if (fd >= 0) return {fd, false};
        if (errno != ENOENT || round > 0) failOpen(path, errno, place);
    }
}

// Removes the file at `path` only if it still is the one that was opened.
void removeIfSame(const std::string& path, const struct stat& opened) {
    struct stat now{};
    if (lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
        unlink(path.c_str());
}

// Cuts the file at `path` back to the length it had when `opened` was
// taken, when the name still leads to that file (its descriptor is closed
// already).
void truncateIfSame(const std::string& path, const struct stat& opened) {
    const FileDescriptor again(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now{};
    if (again.get() >= 0 && fstat(again.get(), &now) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino && ftruncate(again.get(), opened.st_size) != 0) {
        // nothing more can be done
    }
}

}  // namespace

std::vector<std::string> findAllSpellings(std::string_view upperName, Place place,
                                          const std::string& directory) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir) failWithErrno(place, errno, directory);
    std::vector<std::string> found;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) failWithErrno(place, errno, directory);
            break;
        }
        std::string name = entry->d_name;
        if (!sameNameIgnoringCase(name, upperName)) continue;
        struct stat info{};
        // stat follows a symbolic link, so a link to a regular file counts and
        // a dangling one, a link loop or a link through a non-directory does
        // not. Any other failure means the name could not be checked at all.
        const std::string path = joinPath(directory, name);
        if (stat(path.c_str(), &info) != 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
            failWithErrno(place, errno, path);
        }
        if (S_ISREG(info.st_mode)) found.push_back(std::move(name));
    }
    // Byte order, so that the choice among several spellings does not depend
    // on the order the file system happens to list them in.
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::string> findDirectorySpelling(std::string_view upperName, const std::string& directory) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir) return std::nullopt;
    std::optional<std::string> first;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!sameNameIgnoringCase(name, upperName) || (first && name >= *first)) continue;
        struct stat info{};
        if (stat(joinPath(directory, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) first = name;
    }
    if (!first) return std::nullopt;
    return joinPath(directory, *first);
}

int openOrdinaryForReading(const std::string& path, Place place) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) failWithErrno(place, errno, path);
    struct stat info{};
    if (fstat(fd, &info) != 0) {
        int err = errno;
        ::close(fd);
        failWithErrno(place, err, path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK only guarded the open; reads of the file itself block as usual.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        int err = errno;
        ::close(fd);
        failWithErrno(place, err, path);
    }
    return fd;
}

std::size_t readSome(int fd, char* buffer, std::size_t want, Place place, const std::string& path) {
    for (;;) {
        const ssize_t got = read(fd, buffer, want);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) failWithErrno(place, errno, path);
    }
}

void removeOrdinaryFile(const std::string& path, Place place) {
    // unlink ignores the file's own mode, so a read-only file goes too.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) failWithErrno(place, errno, path);
}

void appendToOrdinaryFile(const std::string& path, std::string_view bytes, const AppendPlaces& places) {
    const OpenedFile opened = openForAppending(path, places.open);
    FileDescriptor fd(opened.fd);

    struct stat info{};
    if (fstat(fd.get(), &info) != 0) {
        int err = errno;
        if (opened.created) unlink(path.c_str());
        failWithErrno(places.open, err, path);
    }
    if (!S_ISREG(info.st_mode)) throw FatalError(errors::accessRefused, places.open, 0, path);

    // Leaves no half-written bytes behind a failure.
    auto undo = [&] {
        if (opened.created) removeIfSame(path, info);
        else if (ftruncate(fd.get(), info.st_size) != 0) { /* nothing more can be done */ }
    };

    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            int err = written < 0 ? errno : ENOSPC;  // no progress at all: the disk took nothing
            undo();
            failWithErrno(places.write, err, path);
        }
        done += static_cast<std::size_t>(written);
    }

    if (int err = fd.close(); err != 0) {
        if (opened.created) removeIfSame(path, info);
        else truncateIfSame(path, info);
        failWithErrno(places.close, err, path);
    }
}

}  // namespace kalt
