/*
 * Draws bytes from the system's random source and hands them out as a number or as hex text. Both
 * public functions go through fill() and throw when it falls short, so no caller gets a partly
 * random value.
 */
#include "relay/random_token.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "relay/relay_error.h"

#ifdef __linux__
#include <sys/random.h>
#endif

namespace kalt::relay {
namespace {

// True only when the whole array was filled; short reads are continued and interrupted ones
// repeated.
template <std::size_t N>
bool fill(std::array<std::uint8_t, N>& bytes) {
#ifdef __linux__
    std::size_t have = 0;
    while (have < bytes.size()) {
        const long got = getrandom(bytes.data() + have, bytes.size() - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (have == bytes.size()) return true;
#endif
    // Also reached on Linux when getrandom fails; it then starts over and overwrites whatever was
    // there.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t have2 = 0;
    while (have2 < bytes.size()) {
        const long got = read(fd, bytes.data() + have2, bytes.size() - have2);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have2 += static_cast<std::size_t>(got);
    }
    close(fd);
    return have2 == bytes.size();
}

}  // namespace

std::uint32_t randomWord() {
    std::array<std::uint8_t, 4> bytes{};
    if (!fill(bytes)) throw RelayError(std::string("cannot read random bytes: ") + std::strerror(errno));
    // First byte highest: 12 34 56 78 gives 0x12345678. The casts keep a high byte from being
    // shifted into an int's sign.
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::string randomToken() {
    std::array<std::uint8_t, 16> bytes{};
    if (!fill(bytes)) throw RelayError(std::string("cannot read random bytes: ") + std::strerror(errno));
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (std::uint8_t b : bytes) {
        // High half first, so 0xa7 becomes "a7".
        token += digits[b >> 4];
        token += digits[b & 0xf];
    }
    return token;
}

}  // namespace kalt::relay
