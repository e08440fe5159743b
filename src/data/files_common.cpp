// The parts of the file module that are the same on every system.

#include "data/files.h"

#include "base/ascii.h"

namespace kalt {

bool sameNameIgnoringCase(std::string_view a, std::string_view b) noexcept { return sameInAsciiCase(a, b); }

std::string joinPath(const std::string& directory, const std::string& name) {
#ifdef _WIN32
    constexpr char separator = '\\';
#else
    constexpr char separator = '/';
#endif
    if (directory == ".") return name;
    if (!directory.empty() && (directory.back() == separator || directory.back() == '/')) return directory + name;
    return directory + separator + name;
}

std::optional<std::string> findOrdinaryFile(std::string_view upperName, Place place,
                                            const std::string& directory) {
    // Byte order puts upper-case letters before lower-case ones, so the exact
    // upper-case spelling, when it is there, comes first.
    std::vector<std::string> names = findAllSpellings(upperName, place, directory);
    if (names.empty()) return std::nullopt;
    return joinPath(directory, names.front());
}

std::string readBytes(int fd, std::size_t limit, Place place, const std::string& path) {
    std::string data;
    char buffer[65536];
    while (limit == 0 || data.size() < limit) {
        std::size_t want = sizeof buffer;
        if (limit != 0 && limit - data.size() < want) want = limit - data.size();
        const std::size_t got = readSome(fd, buffer, want, place, path);
        if (got == 0) break;
        data.append(buffer, got);
    }
    return data;
}

}  // namespace kalt
