// libFuzzer target for printable(), the form in which every message shows a
// text from outside: whatever the bytes, what comes out is well-formed UTF-8
// without a control character (no C0, DEL or C1 code point), no longer than
// the text and shown unchanged by printable() again; a text that is
// well-formed UTF-8 without a control character comes out as it went in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// The code point of the well-formed UTF-8 sequence at `at`, which is moved
// past it; nullopt when there is none.
std::optional<char32_t> decode(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size()) return std::nullopt;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto more = static_cast<std::uint8_t>(text[at + static_cast<std::size_t>(k)]);
        if ((more & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (more & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    at += static_cast<std::size_t>(length);
    return cp;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Whether text is well-formed UTF-8 without a control character.
bool isPrintable(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<char32_t> cp = decode(text, at);
        if (!cp || isControl(*cp)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = kalt::printable(text);
    check(isPrintable(shown));
    check(shown.size() <= text.size());
    check(kalt::printable(shown) == shown);
    if (isPrintable(text)) check(shown == text);
    return 0;
}
