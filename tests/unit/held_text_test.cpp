// Texts held in part: the rest's bookkeeping, and the imprint of a text on
// the screen checked against the screen model writing the whole text.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "menus/menus.h"
#include "screen/screen.h"
#include "screen_support.h"
#include "base/held_text.h"

using namespace kalt;
using namespace kalt::test;

namespace {

// A screen full of different cells, the cursor and colours at `place`.
Screen busyScreen(std::mt19937& random, TextPlace place) {
    Screen screen;
    for (int row = 1; row <= screenRows; ++row) {
        screen.setColors(static_cast<int>(random() % 32), static_cast<int>(random() % 8));
        screen.moveCursor(row, 1);
        std::string text;
        for (int column = 1; column <= screenColumns; ++column) text += static_cast<char>('!' + random() % 90);
        screen.writeText(text);
    }
    screen.setColors((place.attr & 0x0F) + ((place.attr & 0x80) != 0 ? 16 : 0), (place.attr >> 4) & 0x07);
    screen.moveCursor(place.row, place.column);
    screen.takeBells();
    return screen;
}

// The imprint of `text` at `place` written on a screen leaves the same cells,
// cursor, colours and bells as writing the text itself, fed in one piece or
// in pieces of the given size.
void expectSameAsWriting(const std::string& text, TextPlace place, std::size_t pieceSize, std::uint32_t seed) {
    std::mt19937 random(seed);
    Screen written = busyScreen(random, place);
    random.seed(seed);
    Screen imprinted = busyScreen(random, place);
    written.writeText(text);
    TextImprint imprint(place);
    for (std::size_t at = 0; at < text.size(); at += pieceSize)
        imprint.write(std::string_view(text).substr(at, pieceSize));
    writeImprint(imprinted, imprint);
    EXPECT_EQ(snapshot(imprinted), snapshot(written));
    EXPECT_EQ(imprinted.cursorRow(), written.cursorRow());
    EXPECT_EQ(imprinted.cursorColumn(), written.cursorColumn());
    EXPECT_EQ(imprinted.wrapPending(), written.wrapPending());
    EXPECT_EQ(imprinted.currentAttr(), written.currentAttr());
    EXPECT_EQ(imprinted.takeBells(), written.takeBells());
    // What follows lands alike too.
    written.writeText("after");
    imprinted.writeText("after");
    EXPECT_EQ(snapshot(imprinted), snapshot(written));
}

constexpr TextPlace dialPlace{21, 30, 0x1F};

TEST(TextImprint, EachByteValueLandsAsTheScreenWritesIt) {
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        expectSameAsWriting(std::string(90, 'x') + static_cast<char>(byte) + std::string(90, 'y'), dialPlace, 1000, 1);
    }
}

TEST(TextImprint, TextsOfAnyMixLandAsTheScreenWritesThem) {
    const std::string controls = "\a\t\n\v\f\r\x1c\x1d\x1e\x1f";
    std::mt19937 random(20);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::string text(81, '1');
        const std::size_t length = 81 + random() % (round % 10 == 0 ? 40000 : 3000);
        while (text.size() < length) {
            const std::uint32_t kind = random() % 10;
            if (kind < 2) {
                text += controls[random() % controls.size()];
            } else if (kind == 2) {
                // a run long enough for whole rows of it to be passed over
                text += std::string(random() % 9000, static_cast<char>('A' + random() % 26));
            } else {
                text += static_cast<char>(random() % 256);
            }
        }
        const TextPlace places[] = {dialPlace, {1, 1, 0x07}, {24, 80, 0x9E}, {25, 5, 0x1F}};
        expectSameAsWriting(text, places[round % 4], 1 + random() % 70000, static_cast<std::uint32_t>(round));
    }
}

// Long runs of glyphs, each length on both sides of a whole number of rows,
// from columns that are and are not the place's, in pieces that split them.
TEST(TextImprint, LongGlyphRunsLandAsTheScreenWritesThem) {
    for (std::size_t length : {4000u, 4079u, 4080u, 4081u, 4160u, 5000u, 9999u, 65536u}) {
        for (const char* start : {"", "\x1e", "\v", "\r123"}) {
            SCOPED_TRACE(std::to_string(length) + " after " + ::testing::PrintToString(std::string(start)));
            std::string text = std::string(81, '-') + start;
            for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26 + (i / 80) % 3);
            expectSameAsWriting(text + "\x1e\x1e\x1e\x1d\x1d" + "end", dialPlace, 4096, 7);
            expectSameAsWriting(text, dialPlace, text.size(), 8);
        }
    }
}

TEST(TextImprint, BellsAreRungUpToALimit) {
    std::mt19937 random(3);
    Screen screen = busyScreen(random, dialPlace);
    TextImprint imprint(dialPlace);
    imprint.write(std::string(100, '1') + std::string(5000, '\a'));
    EXPECT_EQ(imprint.bells(), 5000u);
    writeImprint(screen, imprint);
    EXPECT_EQ(static_cast<std::uint64_t>(screen.takeBells()), imprintBells);
}

TEST(TextRest, CountsTheBytesAndTheirValues) {
    TextRest rest;
    rest.add("12 3");
    rest.add("");
    rest.add(std::string(3, '\0'));
    EXPECT_EQ(rest.length, 7u);
    EXPECT_EQ(rest.bytes.count(), 5u);
    EXPECT_TRUE(rest.holdsAny([](char c) { return c == '\0'; }));
    EXPECT_TRUE(rest.holdsAny([](char c) { return c == ' '; }));
    EXPECT_FALSE(rest.holdsAny([](char c) { return c == '4'; }));
    EXPECT_FALSE(TextRest{}.holdsAny([](char) { return true; }));
}

}  // namespace
