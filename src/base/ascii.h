#pragma once
// ASCII letters and digits, whatever the C library's locale says: names of
// files, programs, settings and encodings compare in ASCII case only.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalt {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isAsciiLetterOrDigit(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// `c` in lower case when it is an ASCII capital letter, as it is otherwise.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with every ASCII capital letter in lower case.
inline std::string asciiLowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = asciiLower(c);
    return lowered;
}

// Whether `a` and `b` are the same ignoring ASCII case.
constexpr bool sameInAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

}  // namespace kalt
