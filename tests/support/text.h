#pragma once
// Texts and colours as the tests write them down.

#include <cstdint>
#include <string>
#include <string_view>

namespace kalt::test {

// Decodes well-formed UTF-8 (test literals); a stray byte counts as itself.
std::u32string decodeUtf8(std::string_view utf8);

// `text` with every run of blanks and line ends as one blank, so that a
// message reads the same however the terminal's width wrapped it.
std::string flat(const std::string& text);

// The VGA text-mode palette, 0xRRGGBB by DOS colour number.
inline constexpr std::uint32_t vgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The DOS colour number of an ANSI palette index 0..15 (ANSI has red in
// bit 0 and blue in bit 2, DOS the other way round), else -1.
constexpr int dosColorOfAnsiIndex(int index) {
    if (index < 0 || index > 15) return -1;
    return (index & 0b1010) | ((index & 1) << 2) | ((index >> 2) & 1);
}

// The DOS colour number of an exact VGA value, else -1.
constexpr int dosColorOfRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const std::uint32_t value = (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
    for (int color = 0; color < 16; ++color)
        if (vgaPalette[color] == value) return color;
    return -1;
}

// The DOS colour numbers the screens use.
namespace dos {
inline constexpr int black = 0;
inline constexpr int blue = 1;
inline constexpr int red = 4;
inline constexpr int brown = 6;
inline constexpr int grey = 7;
inline constexpr int yellow = 14;
inline constexpr int white = 15;
}  // namespace dos

}  // namespace kalt::test
