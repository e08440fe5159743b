#pragma once
// Code page 437 glyphs: what each cell byte looks like on a Unicode
// terminal, plain-ASCII stand-ins for terminals that are not UTF-8, and the
// way back from a typed character to its code page 437 byte.
//
// No byte of a cell is ever sent to the terminal as it is: every one goes
// through these tables, so an ESC in a save description shows as its glyph
// (U+2190) and cannot drive the terminal.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kalt {

// The code point shown for a cell byte. 0x00 and 0xFF are blanks (U+0020);
// 0x01-0x1F are the code page's graphic glyphs; 0x7F is U+2302. No byte maps
// to a control code point.
char32_t cp437ToUnicode(std::uint8_t byte) noexcept;

// The UTF-8 bytes of that code point (1 to 3 bytes).
std::string_view utf8Glyph(std::uint8_t byte) noexcept;

// A printable ASCII stand-in for a cell byte: printable ASCII as it is, box
// drawing as '+', '-' or '|', shades and blocks as '#', control bytes (and
// 0xFF) as a blank, everything else as '?'.
char asciiGlyph(std::uint8_t byte) noexcept;

// The code page 437 byte that shows a code point, if there is one. Blanks
// give 0x20, U+00A0 gives 0xFF; a few look-alike letters (Greek beta and mu)
// give the byte of their glyph.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint) noexcept;

}  // namespace kalt
