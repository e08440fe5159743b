#include "data/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace kalt {

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string joinPath(const std::string& directory, const std::string& name) {
    return directory == "." ? name : directory + "/" + name;
}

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
        if (!sameIgnoringCase(name, upperName)) continue;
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

std::optional<std::string> findOrdinaryFile(std::string_view upperName, Place place,
                                            const std::string& directory) {
    // Byte order puts upper-case letters before lower-case ones, so the exact
    // upper-case spelling, when it is there, comes first.
    std::vector<std::string> names = findAllSpellings(upperName, place, directory);
    if (names.empty()) return std::nullopt;
    return joinPath(directory, names.front());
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

std::string readBytes(int fd, std::size_t limit, Place place, const std::string& path) {
    std::string data;
    char buffer[65536];
    while (limit == 0 || data.size() < limit) {
        std::size_t want = sizeof buffer;
        if (limit != 0 && limit - data.size() < want) want = limit - data.size();
        ssize_t got = read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            failWithErrno(place, errno, path);
        }
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::close() noexcept {
    if (fd_ < 0) return 0;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

}  // namespace kalt
