// The parts of the file module that are the same on every system.

#include "data/files.h"

#include <memory>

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
    // A buffer no larger than the limit, uncleared: reading a few bytes
    // touches no more memory than they need.
    constexpr std::size_t piece = 64 * 1024;
    const std::size_t size = limit != 0 && limit < piece ? limit : piece;
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(size);
    std::string data;
    while (limit == 0 || data.size() < limit) {
        std::size_t want = size;
        if (limit != 0 && limit - data.size() < want) want = limit - data.size();
        const std::size_t got = readSome(fd, buffer.get(), want, place, path);
        if (got == 0) break;
        data.append(buffer.get(), got);
    }
    return data;
}

}  // namespace kalt
