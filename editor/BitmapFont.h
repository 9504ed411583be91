// The editor's 6 x 10 bitmap font: the 95 printable characters 32 to 126.
// Each glyph is drawn 5 pixels wide in a 6 x 10 cell (the sixth column is the
// gap). Rows 1 to 7 hold capitals and digits, rows 3 to 7 the lower case,
// rows 8 and 9 the descenders. The picture `fixed_font_png` is written from
// this table by the art generator, with the glyph of character c at x 6 (c - 32).
//
// The same glyphs set the labels of the page backgrounds, there in
// proportional spacing: each glyph takes only the columns it uses plus a
// one-pixel gap.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct BitmapFont
{
    static constexpr int cellWidth = 6;
    static constexpr int cellHeight = 10;
    static constexpr int glyphWidth = 5;
    static constexpr int firstCharacter = 32;
    static constexpr int lastCharacter = 126;
    static constexpr int numGlyphs = lastCharacter - firstCharacter + 1;
    static constexpr int pictureWidth = numGlyphs * cellWidth;   // 570
    static constexpr int spaceWidth = 3;                         // proportional blank, gap included

    // True for the codes 32 to 126; any other byte has no glyph.
    static constexpr bool hasGlyph (int c) noexcept { return c >= firstCharacter && c <= lastCharacter; }

    // The x of the glyph cell of c in the font picture.
    static constexpr int cellX (int c) noexcept { return cellWidth * (c - firstCharacter); }

    // Row `row` (0..9) of the glyph of c: bit k set when column k (0 = left) is ink.
    static uint8_t rowBits (int c, int row) noexcept;

    // True when pixel (column 0..4, row 0..9) of the glyph of c is ink.
    static bool isInk (int c, int column, int row) noexcept;

    // The leftmost and rightmost ink columns of the glyph of c (0 and -1 when
    // it has no ink, as the blank).
    static int firstInkColumn (int c) noexcept;
    static int lastInkColumn (int c) noexcept;

    // Proportional setting: the advance of c (its ink columns plus the gap,
    // spaceWidth for a glyph without ink) and the width of a whole text
    // without its trailing gap. Characters without a glyph take no room.
    static int advance (int c) noexcept;
    static int textWidth (std::string_view text) noexcept;
};
