#include "base/ipv4_text.h"

#include "base/ascii.h"

namespace kalt {

std::optional<std::array<int, 4>> dottedQuad(std::string_view text) {
    std::array<int, 4> parts{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t start = at;
        int value = 0;
        while (at < text.size() && isAsciiDigit(text[at]) && at - start < 3) {
            value = value * 10 + (text[at] - '0');
            ++at;
        }
        const std::size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        parts[i] = value;
        if (i + 1 < parts.size()) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
    }
    if (at != text.size()) return std::nullopt;
    return parts;
}

}  // namespace kalt
