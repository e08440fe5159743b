#pragma once

#include <cstdint>
#include <string>

namespace kalt::relay {

// 128 random bits from the system (getrandom() on Linux, /dev/urandom
// elsewhere) as net::tokenHexDigits lower-case hex digits. Throws
// RelayError when the system gives none.
std::string randomToken();
// 32 random bits from the same source.
std::uint32_t randomWord();

}  // namespace kalt::relay
