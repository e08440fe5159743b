#pragma once

#include <string>

namespace kalt::relay {

// 128 random bits from the system (getrandom() on Linux, /dev/urandom
// elsewhere) as net::tokenHexDigits lower-case hex digits. Throws
// RelayError when the system gives none.
std::string randomToken();

}  // namespace kalt::relay
