// The host's claims on Unix: $XDG_STATE_HOME/kaltstartbord/relay-rooms (or
// ~/.local/state/kaltstartbord/relay-rooms), read and written with open(2)
// so that no link is ever followed: read only when it is a plain file of
// this user's, written as a new file (O_EXCL, mode 0600) renamed over it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system.h"
#include "play/emulator/emulator_log.h"
#include "play/relay_claim.h"

namespace kalt {

namespace {

constexpr const char* fileName = "relay-rooms";
// A claims file is a few hundred bytes; anything much longer is none.
constexpr off_t longestFile = 16384;

std::optional<std::string> stateDirectory() {
    return unixLogDirectory(environment("XDG_STATE_HOME"), environment("HOME"));
}

// Each missing directory of the absolute `path`, mode 0700; then whether
// the last is a directory of this user's (no link).
bool makeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

std::string readClaimsFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    std::string text;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_size <= longestFile) {
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        text.resize(done);
    }
    close(fd);
    return text;
}

}  // namespace

RelayClaims loadRelayClaims() {
    RelayClaims claims;
    if (const std::optional<std::string> directory = stateDirectory())
        claims = parseRelayClaims(readClaimsFile(*directory + "/" + fileName));
    if (claims.key.empty()) claims.key = newRelayKey();
    return claims;
}

bool saveRelayClaims(const RelayClaims& claims) {
    const std::optional<std::string> directory = stateDirectory();
    if (!directory || !makeDirectories(*directory)) return false;
    const std::string path = *directory + "/" + fileName;
    const std::string fresh = path + "." + std::to_string(getpid()) + ".new";
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text = formatRelayClaims(claims);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    const bool written = done == text.size() && close(fd) == 0;
    if (!written || rename(fresh.c_str(), path.c_str()) != 0) {
        if (done != text.size()) close(fd);
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

}  // namespace kalt
