// The drawing helpers, pixel by pixel, drawn into images without a display.
#include "BitmapFont.h"
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr juce::uint32 marker = 0xffff00ff;   // what lies under a drawing

    juce::Image canvas (int width = guiWidth, int height = guiHeight, juce::uint32 fill = marker)
    {
        juce::Image image (juce::Image::ARGB, width, height, false);
        image.clear (image.getBounds(), juce::Colour (fill));
        return image;
    }

    juce::uint32 at (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getARGB();
    }

    // Channel-wise closeness, for colours blended at an alpha of 0xfe.
    bool near (juce::uint32 a, juce::uint32 b, int tolerance = 3)
    {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs ((int) ((a >> shift) & 0xff) - (int) ((b >> shift) & 0xff)) > tolerance)
                return false;

        return true;
    }

    // Compares a region of the canvas with a picture: each character names the
    // colour expected there.
    void expectPicture (const juce::Image& image, int x0, int y0, const std::vector<std::string>& rows,
                        const std::function<juce::uint32 (char)>& colourOf)
    {
        for (size_t row = 0; row < rows.size(); ++row)
            for (size_t column = 0; column < rows[row].size(); ++column)
                EXPECT_EQ (at (image, x0 + (int) column, y0 + (int) row), colourOf (rows[row][column]))
                    << "at " << x0 + (int) column << ", " << y0 + (int) row;
    }

    // True when no pixel of the canvas outside `box` differs from the marker.
    bool untouchedOutside (const juce::Image& image, juce::Rectangle<int> box)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (! box.contains (x, y) && at (image, x, y) != marker)
                    return false;

        return true;
    }

    bool sameRegion (const juce::Image& a, int ax, int ay, const juce::Image& b, int bx, int by, int width, int height)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at (a, ax + x, ay + y) != at (b, bx + x, by + y))
                    return false;

        return true;
    }

    // The font picture's own colour at a glyph pixel (the picture is opaque).
    juce::uint32 fontPixel (const Kestrin& k, int code, int column, int row)
    {
        return at (k.guiImages[Kestrin::slotFont], BitmapFont::cellX (code) + column, row);
    }

    bool showsGlyph (const juce::Image& image, const Kestrin& k, int x, int y, int code)
    {
        for (int row = 0; row < BitmapFont::cellHeight; ++row)
            for (int column = 0; column < BitmapFont::glyphWidth; ++column)
                if (at (image, x + column, y + row) != fontPixel (k, code, column, row))
                    return false;

        return true;
    }

    bool cellUntouched (const juce::Image& image, int x, int y)
    {
        for (int row = 0; row < BitmapFont::cellHeight; ++row)
            for (int column = 0; column < BitmapFont::cellWidth; ++column)
                if (at (image, x + column, y + row) != marker)
                    return false;

        return true;
    }
}

//==============================================================================
TEST (DrawingHelpers, PointInRectangleIncludesBothFarEdges)
{
    struct Case { int px, py, rx, ry, w, h; bool inside; };
    const Case cases[] = {
        { 32, 40, 32, 40, 24, 14, true },
        { 56, 54, 32, 40, 24, 14, true },
        { 57, 54, 32, 40, 24, 14, false },
        { 56, 55, 32, 40, 24, 14, false },
        { 31, 47, 32, 40, 24, 14, false },
        { 44, 39, 32, 40, 24, 14, false },
        { 5, 5, 5, 5, 0, 0, true },          // a zero-size rectangle is its corner
        { 6, 5, 5, 5, 0, 0, false },
        { 2147483647, 0, 2147483640, 0, 100, 0, true },   // no overflow at the far edge
    };

    for (const auto& c : cases)
        EXPECT_EQ (Kestrin::isPointInRect (c.px, c.py, c.rx, c.ry, c.w, c.h), c.inside)
            << c.px << ", " << c.py << " in " << c.rx << ", " << c.ry << ", " << c.w << ", " << c.h;
}

TEST (DrawingHelpers, ShadeColourShiftsEveryChannelAndWraps)
{
    struct Case { juce::uint32 colour; int a, b; juce::uint32 expected; };
    const Case cases[] = {
        { 0xfe94accb, 1, 16, 0xff849cbb },     // darker, alpha forced to 255
        { 0xfe94accb, -1, 16, 0xffa4bcdb },    // lighter
        { 0xffd0d4d8, 1, 64, 0xff909498 },     // the marker tab's dark edge
        { 0x00102030, 1, 32, 0xfff00010 },     // red and green wrap below 0
        { 0xfff8f8f8, -1, 16, 0xff080808 },    // wrap past 255
        { 0xff000000, 3, 100, 0xffd4d4d4 },    // t = 300 mod 256 = 44
        { 0x80123456, 0, 99, 0xff123456 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Kestrin::shadeColour (c.colour, c.a, c.b), c.expected) << std::hex << c.colour << " " << c.a << " " << c.b;
}

TEST (DrawingHelpers, ArrowsAreThreeByFiveTriangles)
{
    constexpr juce::uint32 red = 0xffff0000;
    auto colourOf = [] (char ch) { return ch == '#' ? red : marker; };

    auto right = canvas (40, 30);
    {
        juce::Graphics g (right);
        Kestrin::drawRightArrow (g, 10, 10, red);
    }
    expectPicture (right, 9, 9, { ".....",
                                  ".#...",
                                  ".##..",
                                  ".###.",
                                  ".##..",
                                  ".#...",
                                  "....." }, colourOf);
    EXPECT_TRUE (untouchedOutside (right, { 10, 10, 3, 5 }));

    auto left = canvas (40, 30);
    {
        juce::Graphics g (left);
        Kestrin::drawLeftArrow (g, 10, 10, red);
    }
    expectPicture (left, 9, 9, { ".....",
                                 "...#.",
                                 "..##.",
                                 ".###.",
                                 "..##.",
                                 "...#.",
                                 "....." }, colourOf);
    EXPECT_TRUE (untouchedOutside (left, { 10, 10, 3, 5 }));
}

TEST (DrawingHelpers, ScrollThumbIsBevelledInTheScrollBarRow)
{
    constexpr juce::uint32 face = 0xff94accb;
    const juce::uint32 dark = Kestrin::shadeColour (face, 1, 16), light = Kestrin::shadeColour (face, -1, 16);

    auto image = canvas (260, 270);
    {
        juce::Graphics g (image);
        Kestrin::drawScrollThumb (g, 200, 12, face);
    }

    auto colourOf = [&] (char ch) { return ch == 'L' ? light : ch == 'D' ? dark : ch == 'c' ? face : marker; };
    expectPicture (image, 199, 253, { "..............",
                                      ".LLLLLLLLLLLD.",
                                      ".LccccccccccD.",
                                      ".LccccccccccD.",
                                      ".LccccccccccD.",
                                      ".LccccccccccD.",
                                      ".LccccccccccD.",
                                      ".LccccccccccD.",
                                      ".DDDDDDDDDDDD.",
                                      ".............." }, colourOf);
    EXPECT_TRUE (untouchedOutside (image, { 200, 254, 12, 8 }));
}

TEST (DrawingHelpers, MarkerTabIsBevelledAndPressingMovesItsArrow)
{
    constexpr juce::uint32 face = 0xffd0d4d8;
    const juce::uint32 dark = Kestrin::shadeColour (face, 1, 64);
    auto colourOf = [&] (char ch)
    {
        switch (ch)
        {
            case 'K': return 0xff000000u;
            case 'W': return 0xffffffffu;
            case 'd': return dark;
            case 'c': return face;
            default:  return marker;
        }
    };

    auto released = canvas (340, 440);
    {
        juce::Graphics g (released);
        Kestrin::drawMarkerTab (g, 300, false, face, ">");
    }
    expectPicture (released, 300, 410, { "WWWWWWWWWWWK",
                                         "WcccccccccdK",
                                         "WcccccccccdK",
                                         "WcccccccccdK",
                                         "WcccKcccccdK",
                                         "WcccKKccccdK",
                                         "WcccKKKcccdK",
                                         "WcccKKccccdK",
                                         "WcccKcccccdK",
                                         "WcccccccccdK",
                                         "WcccccccccdK",
                                         "WcccccccccdK",
                                         "WddddddddddK",
                                         "KKKKKKKKKKKK" }, colourOf);
    EXPECT_TRUE (untouchedOutside (released, { 300, 410, 12, 14 }));

    auto pressed = canvas (340, 440);
    {
        juce::Graphics g (pressed);
        Kestrin::drawMarkerTab (g, 300, true, face, "<");
    }
    expectPicture (pressed, 300, 410, { "KKKKKKKKKKKK",
                                        "KddddddddddK",
                                        "KdccccccccdK",
                                        "KdccccccccdK",
                                        "KdccccccccdK",
                                        "KdcccccKccdK",
                                        "KdccccKKccdK",
                                        "KdcccKKKccdK",
                                        "KdccccKKccdK",
                                        "KdcccccKccdK",
                                        "KdccccccccdK",
                                        "KdccccccccdK",
                                        "KddddddddddK",
                                        "KKKKKKKKKKKK" }, colourOf);
    EXPECT_TRUE (untouchedOutside (pressed, { 300, 410, 12, 14 }));
}

TEST (DrawingHelpers, FillsAndLinesRestoreTheCallersColour)
{
    auto image = canvas (40, 40);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff00ff00));
    Kestrin::fillRectangle (g, 1, 1, 3, 3, 0xff0000ff);
    Kestrin::drawLineSegment (g, 5, 5, 20, 5, 0xff0000ff);
    Kestrin::fillRectangle (g, 30, 30, 0, 5, 0xff0000ff);    // nothing: zero width
    Kestrin::fillRectangle (g, 30, 30, 5, -1, 0xff0000ff);   // nothing: negative height
    g.fillRect (10, 20, 2, 2);

    EXPECT_EQ (at (image, 2, 2), 0xff0000ffu);
    EXPECT_EQ (at (image, 10, 20), 0xff00ff00u);
    EXPECT_EQ (at (image, 31, 31), marker);
}

//==============================================================================
TEST (DrawingHelpers, FixedTextPadsWithBlanksAndCutsAtItsField)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    ASSERT_TRUE (k.guiImages[Kestrin::slotFont].isValid());

    {
        // "%d" of 7 in 3 cells: the 7 and two blank cells; the gap columns stay.
        auto image = canvas (100, 40);
        juce::Graphics g (image);
        k.drawFixedTextFormatted (g, 10, 20, 3, "%d", 7);
        EXPECT_TRUE (showsGlyph (image, k, 10, 20, '7'));
        EXPECT_TRUE (showsGlyph (image, k, 16, 20, ' '));
        EXPECT_TRUE (showsGlyph (image, k, 22, 20, ' '));
        EXPECT_TRUE (untouchedOutside (image, { 10, 20, 17, 10 }));
        EXPECT_EQ (at (image, 15, 25), marker);    // the gap column of the first cell
    }

    {
        // A 12-character text in 8 cells shows its first 8; the text is only read.
        char text[] = "ABCDEFGHIJKL";
        auto image = canvas (120, 40);
        juce::Graphics g (image);
        k.drawFixedText (g, 10, 20, text, 8);

        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE (showsGlyph (image, k, 10 + 6 * i, 20, 'A' + i)) << i;

        EXPECT_TRUE (untouchedOutside (image, { 10, 20, 47, 10 }));
        EXPECT_STREQ (text, "ABCDEFGHIJKL");
    }

    {
        // A literal, a field of no cells and a missing text.
        auto image = canvas (60, 40);
        juce::Graphics g (image);
        k.drawFixedText (g, 0, 0, "Q", 0);
        k.drawFixedText (g, 0, 0, nullptr, -3);
        EXPECT_TRUE (untouchedOutside (image, {}));
        k.drawFixedText (g, 0, 0, nullptr, 2);
        EXPECT_TRUE (showsGlyph (image, k, 0, 0, ' '));
        EXPECT_TRUE (showsGlyph (image, k, 6, 0, ' '));
    }
}

TEST (DrawingHelpers, BytesWithoutAGlyphLeaveTheirCellAlone)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    auto image = canvas (100, 40);
    juce::Graphics g (image);
    k.drawFixedText (g, 0, 0, "a\x01z\x7f" "b\xc3", 6);

    EXPECT_TRUE (showsGlyph (image, k, 0, 0, 'a'));
    EXPECT_TRUE (cellUntouched (image, 6, 0));
    EXPECT_TRUE (showsGlyph (image, k, 12, 0, 'z'));
    EXPECT_TRUE (cellUntouched (image, 18, 0));
    EXPECT_TRUE (showsGlyph (image, k, 24, 0, 'b'));
    EXPECT_TRUE (cellUntouched (image, 30, 0));
}

TEST (DrawingHelpers, FormattedTextIsBoundedAndCut)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    const std::string longText (1000, 'W');
    auto image = canvas (100, 40);
    juce::Graphics g (image);
    k.drawFixedTextFormatted (g, 0, 0, 4, "%s%d", longText.c_str(), 5);

    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (showsGlyph (image, k, 6 * i, 0, 'W'));

    EXPECT_TRUE (untouchedOutside (image, { 0, 0, 23, 10 }));

    auto amp = canvas (100, 40);
    juce::Graphics g2 (amp);
    k.drawFixedTextFormatted (g2, 0, 0, 8, "%.1f dB", -6.0);
    const char* expected = "-6.0 dB ";
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE (showsGlyph (amp, k, 6 * i, 0, expected[i])) << i;
}

TEST (DrawingHelpers, KnobValuesAreHeldToTheirFrames)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    const auto& small = k.guiImages[Kestrin::slotSmallKnob];
    const auto& large = k.guiImages[Kestrin::slotLargeKnob];

    struct Case { int value, frame; };
    for (const auto& c : { Case { -5, 0 }, Case { 0, 0 }, Case { 77, 77 }, Case { 128, 128 }, Case { 200, 128 } })
    {
        auto image = canvas (300, 400);
        juce::Graphics g (image);
        k.drawSmallKnob (g, 20, 30, c.value);
        k.drawLargeKnob (g, 100, c.value);

        // Drawn the same as the strip's frame drawn by hand over the same ground.
        auto reference = canvas (300, 400);
        juce::Graphics r (reference);
        r.drawImage (small, 20, 30, 12, 12, 12 * c.frame, 0, 12, 12);
        r.drawImage (large, 100, 325, 24, 24, 24 * c.frame, 0, 24, 24);

        EXPECT_TRUE (sameRegion (image, 20, 30, reference, 20, 30, 12, 12)) << c.value;
        EXPECT_TRUE (sameRegion (image, 100, 325, reference, 100, 325, 24, 24)) << c.value;
        EXPECT_TRUE (untouchedOutside (image, juce::Rectangle<int> (20, 30, 12, 12).getUnion ({ 100, 325, 24, 24 })));
    }
}

TEST (DrawingHelpers, ImageCellsDrawOpaqueWhateverTheCurrentColour)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    const auto& on = k.guiImages[Kestrin::slotButtonOn];
    auto image = canvas (60, 40);
    juce::Graphics g (image);
    g.setColour (juce::Colours::transparentBlack);
    k.drawToggleButton (g, 5, 6, true);
    EXPECT_TRUE (sameRegion (image, 5, 6, on, 0, 0, 13, 10));

    // A source cell partly outside its image draws the part inside, in place.
    auto part = canvas (60, 40);
    juce::Graphics p (part);
    Kestrin::drawImageCell (p, 20, 20, 13, 10, -3, -2, on);
    EXPECT_TRUE (sameRegion (part, 23, 22, on, 0, 0, 10, 8));
    EXPECT_TRUE (untouchedOutside (part, { 23, 22, 10, 8 }));

    // An invalid image and a cell wholly outside draw nothing.
    Kestrin::drawImageCell (p, 0, 0, 10, 10, 0, 0, juce::Image());
    Kestrin::drawImageCell (p, 0, 0, 10, 10, 500, 0, on);
    EXPECT_TRUE (untouchedOutside (part, { 23, 22, 10, 8 }));
}

TEST (DrawingHelpers, ButtonsLampsLedsAndWheelsDrawTheirCells)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    auto image = canvas (200, 100);
    juce::Graphics g (image);
    k.drawPushButton (g, 0, 0, true);
    k.drawPushButton (g, 20, 0, false);
    k.drawToggleButton (g, 40, 0, false);
    k.drawLed (g, 60, 0, true);
    k.drawLed (g, 70, 0, false);
    k.drawLamp (g, 80, 0, true);
    k.drawLamp (g, 110, 0, false);
    k.drawWheel (g, 140, 0, 127);
    k.drawWheel (g, 160, 0, 500);   // held to the last frame

    EXPECT_TRUE (sameRegion (image, 0, 0, k.guiImages[Kestrin::slotButtonPushed], 0, 0, 13, 10));
    EXPECT_TRUE (sameRegion (image, 20, 0, k.guiImages[Kestrin::slotButtonOff], 0, 0, 13, 10));
    EXPECT_TRUE (sameRegion (image, 40, 0, k.guiImages[Kestrin::slotButtonOff], 0, 0, 13, 10));
    EXPECT_TRUE (sameRegion (image, 60, 0, k.guiImages[Kestrin::slotLeds], 0, 6, 6, 6));
    EXPECT_TRUE (sameRegion (image, 70, 0, k.guiImages[Kestrin::slotLeds], 0, 0, 6, 6));
    EXPECT_TRUE (sameRegion (image, 80, 0, k.guiImages[Kestrin::slotGroupButtons], 0, 14, 24, 14));
    EXPECT_TRUE (sameRegion (image, 110, 0, k.guiImages[Kestrin::slotGroupButtons], 0, 0, 24, 14));
    EXPECT_TRUE (sameRegion (image, 140, 0, image, 160, 0, 12, 50));
}

TEST (DrawingHelpers, EnvelopeSegmentsAreStraightAtHalfCurveOrNoWidth)
{
    constexpr juce::uint32 colour = 0xffffffff;

    auto draw = [] (int x0, int y0, int x1, int y1, float curve, bool line)
    {
        auto image = canvas (200, 200, 0xff000000);
        juce::Graphics g (image);
        if (line)
            Kestrin::drawLineSegment (g, x0, y0, x1, y1, colour);
        else
            Kestrin::drawEnvelopeSegment (g, x0, y0, x1, y1, curve, colour);
        return image;
    };

    auto same = [] (const juce::Image& a, const juce::Image& b) { return sameRegion (a, 0, 0, b, 0, 0, 200, 200); };

    EXPECT_TRUE (same (draw (10, 150, 150, 20, 0.5f, false), draw (10, 150, 150, 20, 0.0f, true)));
    EXPECT_TRUE (same (draw (100, 150, 100, 20, 0.2f, false), draw (100, 150, 100, 20, 0.0f, true)));
    EXPECT_TRUE (same (draw (100, 150, 90, 20, 0.9f, false), draw (100, 150, 90, 20, 0.0f, true)));

    // A curve below 0.5 bends toward its start level: above the line from a
    // high start, on the y axis pointing down.
    const auto bent = draw (10, 20, 150, 150, 0.1f, false);
    const auto straight = draw (10, 20, 150, 150, 0.5f, false);
    EXPECT_FALSE (same (bent, straight));
    int bentRow = -1, straightRow = -1;
    for (int y = 0; y < 200; ++y)
    {
        if (bentRow < 0 && at (bent, 80, y) != 0xff000000u)
            bentRow = y;
        if (straightRow < 0 && at (straight, 80, y) != 0xff000000u)
            straightRow = y;
    }
    EXPECT_LT (bentRow, straightRow);
}

//==============================================================================
namespace
{
    constexpr juce::uint32 envelopeBase = 0xff141926;

    void setEnvelope (Kestrin& k, int slot)
    {
        k.selectedEnvelope = (uint8_t) slot;
        EnvelopeData& e = k.program.envelopes[slot];
        const float times[] = { 0.0f, 0.5f, 1.0f, 0.25f };
        const float levels[] = { 0.0f, 1.0f, 0.5f, 0.25f };

        for (int i = 0; i < numEnvelopePoints; ++i)
        {
            e.time[i] = i < 4 ? times[i] : 0.0f;
            e.level[i] = i < 4 ? levels[i] : 0.0f;
            e.curve[i] = 0.5f;
        }

        e.lastPoint = 3;
        e.loopStart = 1;
        e.loopEnd = 2;
        k.selectedPoint = 2;
    }

    juce::Image paintEnvelopeGraph (const Kestrin& k)
    {
        auto image = canvas (guiWidth, 300);
        juce::Graphics g (image);
        Kestrin::fillRectangle (g, 188, 80, 512, 173, envelopeBase);
        k.paintEnvelope (g, envelopeBase);
        return image;
    }

    // A white 5 x 5 dot with its corners cut, centred on (x, y).
    void expectPoint (const juce::Image& image, int x, int y)
    {
        EXPECT_EQ (at (image, x, y), 0xffffffffu) << x << ", " << y;
        EXPECT_EQ (at (image, x - 2, y + 1), 0xffffffffu) << x << ", " << y;
        EXPECT_EQ (at (image, x + 1, y - 2), 0xffffffffu) << x << ", " << y;
        EXPECT_NE (at (image, x + 2, y + 2), 0xffffffffu) << x << ", " << y;
    }
}

TEST (PaintEnvelope, PointsSitOnTheTimeAndLevelAxes)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    setEnvelope (k, envCutoff1);
    k.zoom = 0;
    k.envelopeScroll = 0.0f;
    const auto image = paintEnvelopeGraph (k);

    // 128 pixels a second from x 188; level 1 at y 80, level 0 at y 252.
    // Point 1 at x 252, y 80: the dot's top rows are clipped away.
    EXPECT_EQ (at (image, 252, 80), 0xffffffffu);
    EXPECT_EQ (at (image, 252, 82), 0xffffffffu);
    EXPECT_EQ (at (image, 250, 81), 0xffffffffu);
    EXPECT_NE (at (image, 254, 82), 0xffffffffu);
    expectPoint (image, 188 + 192, 252 - 86);       // x 380, y 166: the selected point
    expectPoint (image, 188 + 224, 252 - 43);       // x 412, y 209
    EXPECT_EQ (at (image, 188, 252), 0xffffffffu);  // point 0 at the corner

    // The selected point's light frame and dark box.
    EXPECT_EQ (at (image, 380 - 4, 166 - 4), 0xfff0f0f0u);
    EXPECT_TRUE (near (at (image, 380 - 3, 166 + 3), 0xff181d2a));

    // Curve handles at half time and the level the segment passes there: the
    // selected point's in white, the others in the bright colour.
    EXPECT_EQ (at (image, 380 + 16 + 1, 188), 0xffffffffu);
    EXPECT_TRUE (near (at (image, 188 + 32 + 1, 166), 0xff747986));
    EXPECT_TRUE (near (at (image, 252 + 64 + 1, 123), 0xff747986));

    // The loop: start and end columns, the area between them, and the centre
    // line of a bipolar envelope.
    EXPECT_TRUE (near (at (image, 252, 240), 0xff242936));
    EXPECT_TRUE (near (at (image, 380, 240), 0xff242936));
    EXPECT_TRUE (near (at (image, 300, 240), 0xff1a1f2c));
    EXPECT_TRUE (near (at (image, 600, 166), 0xff545966));
    EXPECT_EQ (at (image, 600, 200), envelopeBase);

    // Nothing outside the graph and its scroll bar.
    EXPECT_TRUE (untouchedOutside (image, { 188, 80, 512, 182 }));
}

TEST (PaintEnvelope, ZoomAndScrollMoveThePointsAndTheThumb)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    setEnvelope (k, envAmplitude);

    // 2x: 256 pixels a second, scrolled by a quarter second (64 pixels).
    k.zoom = 1;
    k.envelopeScroll = 0.25f;
    auto image = paintEnvelopeGraph (k);
    expectPoint (image, 124 + 384, 166);
    expectPoint (image, 124 + 448, 209);

    // The amplitude envelope has no centre line.
    EXPECT_EQ (at (image, 650, 166), envelopeBase);

    // The whole envelope (448 pixels) fits: a full-width thumb at offset 0.
    const juce::uint32 thumb = 0xfe94accb;
    EXPECT_TRUE (near (at (image, 188, 254), Kestrin::shadeColour (thumb, -1, 16)));
    EXPECT_TRUE (near (at (image, 699, 258), Kestrin::shadeColour (thumb, 1, 16)));
    EXPECT_TRUE (near (at (image, 400, 258), 0xff94accb));

    // 8x: 1,792 pixels, so the thumb is 512 x 512 / 1792 = 146 wide at 73.
    k.zoom = 3;
    image = paintEnvelopeGraph (k);
    EXPECT_TRUE (near (at (image, 260, 258), 0xff244c6b));
    EXPECT_TRUE (near (at (image, 261, 258), Kestrin::shadeColour (thumb, -1, 16)));
    EXPECT_TRUE (near (at (image, 300, 258), 0xff94accb));
    EXPECT_TRUE (near (at (image, 406, 258), Kestrin::shadeColour (thumb, 1, 16)));
    EXPECT_TRUE (near (at (image, 407, 258), 0xff244c6b));

    // While the scroll bar is pressed it lightens.
    k.guiCommand = commandScrollBar;
    image = paintEnvelopeGraph (k);
    EXPECT_TRUE (near (at (image, 260, 258), 0xff285080));
    EXPECT_TRUE (near (at (image, 300, 258), 0xffb4cceb));
}

TEST (PaintEnvelope, DamagedPointIndicesStayInsideTheEnvelope)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    setEnvelope (k, envPitch);
    EnvelopeData& e = k.program.envelopes[envPitch];
    e.lastPoint = 200;
    e.loopStart = 15;
    e.loopEnd = 250;
    k.selectedPoint = 40;

    // Every point is drawn (the last at 188 + 224 as before, the others at
    // time 0 after it), and nothing is read past the arrays.
    const auto image = paintEnvelopeGraph (k);
    expectPoint (image, 412, 209);
    EXPECT_TRUE (untouchedOutside (image, { 188, 80, 512, 182 }));
}
