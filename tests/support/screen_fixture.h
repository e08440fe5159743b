#pragma once
// The screens as the player must see them, in the one format every kind of
// test reads: a file in tests/support/fixtures/ with a legend of colour keys
// ("legend <key> <foreground> <background> ..."), then "glyphs" and 25 rows
// of 80 glyphs between bars (U+2588 is the full block, byte 219), then
// "colours" and 25 rows of colour keys, one per cell. Lines starting with
// '#' are comments.

#include <array>
#include <string>
#include <string_view>

namespace kalt::test {

// Row 1 of every screen.
inline constexpr std::string_view titleBanner =
    "             DOOM V1.2 Kaltstartbord V1.1    von Wendelbruchus              ";

// One cell: its glyph as a code point and its DOS colours.
struct FixtureCell {
    char32_t glyph = U' ';
    int foreground = 7;
    int background = 0;
};

class ScreenFixture {
public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;

    // Reads tests/support/fixtures/<name>; throws std::runtime_error when it
    // is missing or malformed.
    explicit ScreenFixture(const std::string& name);

    const std::string& name() const { return name_; }
    const FixtureCell& at(int row, int column) const;  // 1-based

private:
    std::string name_;
    std::array<FixtureCell, rows * columns> cells_{};
};

}  // namespace kalt::test
