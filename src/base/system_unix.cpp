#include "base/system.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kalt {

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string currentDirectory() {
    // Not cleared first: getcwd writes no more than the name.
    for (std::size_t size = 4096;; size *= 2) {
        const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(size);
        if (getcwd(buffer.get(), size) != nullptr) return buffer.get();
        if (errno != ERANGE || size > (1u << 20)) return {};
    }
}

std::string enterDirectoryOrWhy(const std::string& directory) {
    if (chdir(directory.c_str()) == 0) return {};
    return std::strerror(errno);
}

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int terminalColumns(std::FILE* stream) {
    winsize size{};
    const int fd = fileno(stream);
    if (fd < 0 || isatty(fd) != 1 || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace kalt
