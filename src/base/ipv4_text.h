#pragma once
// IPv4 addresses as text: the dotted quad of four numbers 0 to 255 in
// decimal, without leading zeros (which some systems would read as octal)
// and without blanks.

#include <array>
#include <optional>
#include <string_view>

namespace kalt {

// The four numbers of `text` when it is such a dotted quad.
std::optional<std::array<int, 4>> dottedQuad(std::string_view text);

inline bool isDottedQuad(std::string_view text) { return dottedQuad(text).has_value(); }

}  // namespace kalt
