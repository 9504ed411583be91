// The GUI image slots as the processor loads them from the compiled-in
// pictures: sizes, frame layouts, opacity and what the frames show.
#include "BitmapFont.h"
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
    // Packs a pixel into one integer, alpha in the top byte, so two pixels can be compared in one
    // step.
    juce::uint32 at (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getARGB();
    }

    // The mean brightness of an area, from 0 for black to 1 for full. The area must not be empty,
    // since the sum is divided by its pixel count.
    float brightness (const juce::Image& image, juce::Rectangle<int> area)
    {
        float sum = 0.0f;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                sum += image.getPixelAt (x, y).getBrightness();
        return sum / (float) (area.getWidth() * area.getHeight());
    }

    // Compares pixel by pixel and stops at the first difference. The size comes from the first
    // rectangle; of the second only the position is used, so both must be equally large.
    bool sameCells (const juce::Image& image, juce::Rectangle<int> a, juce::Rectangle<int> b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (at (image, a.getX() + x, a.getY() + y) != at (image, b.getX() + x, b.getY() + y))
                    return false;
        return true;
    }

    // The centre of the frame's near-white pointer pixels, relative to the
    // centre of the frame, in pixels (y downwards).
    juce::Point<float> pointerDirection (const juce::Image& strip, int frame, int size)
    {
        float sx = 0.0f, sy = 0.0f, n = 0.0f;

        for (int y = 0; y < size; ++y)
        {
            for (int x = 0; x < size; ++x)
            {
                // The frames lie side by side, so frame 2 of a 24-pixel strip starts at x = 48.
                const auto colour = strip.getPixelAt (frame * size + x, y);
                // All three colours must be high, which leaves out coloured and grey pixels, and
                // the alpha limit leaves out faint edges.
                if (colour.getAlpha() > 200 && colour.getRed() > 200 && colour.getGreen() > 200 && colour.getBlue() > 200)
                {
                    // The half pixel measures from pixel centres: in a 24-pixel frame, columns 0
                    // and 23 give -11.5 and +11.5, so a symmetrical pointer averages to 0.
                    sx += (float) x + 0.5f - (float) size * 0.5f;
                    sy += (float) y + 0.5f - (float) size * 0.5f;
                    n += 1.0f;
                }
            }
        }

        // Without any pointer pixel the result is (0, 0), which fails the one-pixel limits of the
        // knob test instead of dividing by zero.
        return n > 0.0f ? juce::Point<float> (sx / n, sy / n) : juce::Point<float>();
    }

    // The row of the wheel's marker: the mean row of its blue pixels.
    float markerRow (const juce::Image& strip, int frame)
    {
        float sum = 0.0f, n = 0.0f;

        // A wheel frame is 12 pixels wide and 50 high.
        for (int y = 0; y < 50; ++y)
        {
            for (int x = 0; x < 12; ++x)
            {
                const auto colour = strip.getPixelAt (frame * 12 + x, y);
                // Blue has to exceed red by more than 60, so bright grey or white pixels do not
                // count as the marker.
                if (colour.getBlue() > 150 && colour.getBlue() > colour.getRed() + 60)
                {
                    sum += (float) y;
                    n += 1.0f;
                }
            }
        }

        // No real row is negative, so -1 tells the caller that the frame shows no marker.
        return n > 0.0f ? sum / n : -1.0f;
    }
}

TEST (GuiImages, EverySlotHasItsSizeAndOpacity)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;

    struct Slot { int slot, width, height; bool alpha; };
    // The sizes follow from the frames: 128 wheels of 12 pixels make 1536, 129 knobs of 24 or 12
    // make 3096 or 1548, and 95 characters of 6 make 570. Lamps and LEDs stack two frames, so
    // their heights are 2 x 14 and 2 x 6.
    const Slot slots[] = {
        { Kestrin::slotGroupButtons, 24, 28, false },
        { Kestrin::slotWheels, 1536, 50, true },
        { Kestrin::slotLeds, 6, 12, false },
        { Kestrin::slotPartialsPage, 880, 500, true },
        { Kestrin::slotEnvelopesPage, 880, 500, true },
        { Kestrin::slotFftPage, 880, 500, true },
        { Kestrin::slotFormantPage, 880, 500, true },
        { Kestrin::slotSpectrum, 512, 256, false },
        { Kestrin::slotFont, 570, 10, false },
        { Kestrin::slotLargeKnob, 3096, 24, true },
        { Kestrin::slotSmallKnob, 1548, 12, true },
        { Kestrin::slotButtonOn, 13, 10, false },
        { Kestrin::slotButtonOff, 13, 10, false },
        { Kestrin::slotButtonPushed, 13, 10, false },
    };

    for (const auto& s : slots)
    {
        const auto& image = k.guiImages[s.slot];
        // Stops here because the size of an invalid image would tell nothing more.
        ASSERT_TRUE (image.isValid()) << s.slot;
        EXPECT_EQ (image.getWidth(), s.width) << s.slot;
        EXPECT_EQ (image.getHeight(), s.height) << s.slot;
        EXPECT_EQ (image.hasAlphaChannel(), s.alpha) << s.slot;
    }

    // Slot 7 is the spectrum picture itself, not a copy.
    EXPECT_TRUE (k.guiImages[Kestrin::slotSpectrum] == k.spectrumImage);

    // The page backgrounds cover the whole window.
    for (int page = 0; page < numEditorPages; ++page)
    {
        // The page slots must follow each other in page order, since the page number is added to
        // the first one.
        const auto& background = k.guiImages[Kestrin::slotPartialsPage + page];
        // Every third pixel in both directions is enough to find a hole and keeps it to about
        // 49,000 reads a page. The images have an alpha channel, so their being opaque has to be
        // checked on the pixels.
        for (int y = 0; y < 500; y += 3)
            for (int x = 0; x < 880; x += 3)
                ASSERT_EQ (background.getPixelAt (x, y).getAlpha(), 255) << page << " at " << x << ", " << y;
    }
}

// Finds the pointer in the first, middle and last frame and checks which way it points. A sweep of
// 270 degrees over 128 steps is about 2.1 degrees a frame.
TEST (GuiImages, KnobStripsSweepTwoHundredSeventyDegrees)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;

    for (const int slot : { (int) Kestrin::slotSmallKnob, (int) Kestrin::slotLargeKnob })
    {
        const auto& strip = k.guiImages[slot];
        // Frames are square, so the height of the strip is also the width of a frame.
        const int size = strip.getHeight();
        // Frames 0 to 128 make 129, which gives the sweep an exact middle at 64.
        ASSERT_EQ (strip.getWidth(), 129 * size);

        // Frame 0 points to the lower left, 64 straight up, 128 to the lower right.
        const auto lowest = pointerDirection (strip, 0, size);
        const auto middle = pointerDirection (strip, 64, size);
        const auto highest = pointerDirection (strip, 128, size);
        // Offsets are in pixels with y growing downwards, so the lower left has a negative x and a
        // positive y. The same one-pixel limit serves both knob sizes.
        EXPECT_LT (lowest.x, -1.0f) << size;
        EXPECT_GT (lowest.y, 1.0f) << size;
        EXPECT_LT (std::abs (middle.x), 0.5f) << size;
        EXPECT_LT (middle.y, -1.0f) << size;
        EXPECT_GT (highest.x, 1.0f) << size;
        EXPECT_GT (highest.y, 1.0f) << size;
        // The two ends must mirror each other about the vertical, to within half a pixel.
        EXPECT_NEAR (lowest.x, -highest.x, 0.5f) << size;

        // Round knobs on a transparent ground; every frame differs from the next.
        for (int frame = 0; frame < 129; ++frame)
        {
            // Opposite corners must be clear and the centre solid, which a round knob that fills
            // its frame gives.
            EXPECT_EQ (strip.getPixelAt (frame * size, 0).getAlpha(), 0) << frame;
            EXPECT_EQ (strip.getPixelAt (frame * size + size - 1, size - 1).getAlpha(), 0) << frame;
            EXPECT_EQ (strip.getPixelAt (frame * size + size / 2, size / 2).getAlpha(), 255) << frame;

            // The last frame has no neighbour to compare with.
            if (frame < 128)
            {
                EXPECT_FALSE (sameCells (strip, { frame * size, 0, size, size }, { (frame + 1) * size, 0, size, size })) << frame;
            }
        }
    }
}

TEST (GuiImages, WheelMarkerRisesFromTheBottomToTheTop)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    const auto& strip = k.guiImages[Kestrin::slotWheels];
    // Higher than any row of the 50-pixel strip, so frame 0 passes the comparison whatever its
    // row.
    float previous = 100.0f;

    for (int frame = 0; frame < 128; ++frame)
    {
        const float row = markerRow (strip, frame);
        ASSERT_GE (row, 0.0f) << frame;
        // Equal rows are allowed: 128 frames share 50 rows, so neighbours can leave the marker
        // where it was.
        EXPECT_LE (row, previous) << frame;
        previous = row;
    }

    // Rules out a marker that never moves, which the comparison in the loop would let through.
    EXPECT_GT (markerRow (strip, 0), 40.0f);
    EXPECT_LT (markerRow (strip, 127), 10.0f);
    EXPECT_EQ (strip.getPixelAt (0, 25).getAlpha(), 0);   // transparent beside the wheel
}

TEST (GuiImages, LitFramesAreBrighterThanUnlitOnes)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    const auto& lamps = k.guiImages[Kestrin::slotGroupButtons];
    const auto& leds = k.guiImages[Kestrin::slotLeds];
    // The lit frame is the lower one: y = 14 for the lamps and y = 6 for the LEDs.
    EXPECT_GT (brightness (lamps, { 0, 14, 24, 14 }), brightness (lamps, { 0, 0, 24, 14 }) + 0.2f);
    EXPECT_GT (brightness (leds, { 0, 6, 6, 6 }), brightness (leds, { 0, 0, 6, 6 }) + 0.2f);

    const juce::Rectangle<int> button { 0, 0, 13, 10 };
    const float on = brightness (k.guiImages[Kestrin::slotButtonOn], button);
    const float off = brightness (k.guiImages[Kestrin::slotButtonOff], button);
    const float pushed = brightness (k.guiImages[Kestrin::slotButtonPushed], button);
    EXPECT_GT (on, off + 0.2f);
    // A pushed button is darker than one that is off, so the three states differ in brightness.
    EXPECT_LT (pushed, off);
}

TEST (GuiImages, FontCellsMatchTheGlyphTable)
{
    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    const auto& font = k.guiImages[Kestrin::slotFont];
    // Codes 32 to 126 are 95 characters in cells of 6 pixels.
    ASSERT_EQ (font.getWidth(), 6 * 95);

    // Two colours: the ground of the blank and the ink of a full bar.
    const juce::uint32 ground = at (font, 0, 0);
    // The ink colour is read from the bar of the hyphen, so the test does not fix the colours
    // themselves.
    const juce::uint32 ink = at (font, BitmapFont::cellX ('-') + 1, 4);
    // If the two were equal, the comparison below could not tell ink from ground.
    ASSERT_NE (ground, ink);

    // Compares all 95 x 10 x 6 = 5,700 pixels with the table. The sixth column is the gap between
    // characters and must be ground; testing the column first means the table is asked about
    // columns 0 to 4 only.
    for (int code = 32; code <= 126; ++code)
        for (int row = 0; row < 10; ++row)
            for (int column = 0; column < 6; ++column)
                ASSERT_EQ (at (font, BitmapFont::cellX (code) + column, row),
                           column < 5 && BitmapFont::isInk (code, column, row) ? ink : ground)
                    << "'" << (char) code << "' column " << column << " row " << row;
}

TEST (GuiImages, TheFontIsComplete)
{
    // Every printable character but the blank has ink; "<" and ">" are solid
    // triangles, widest in the middle row and pointing left and right.
    for (int code = 33; code <= 126; ++code)
        EXPECT_GE (BitmapFont::lastInkColumn (code), 0) << (char) code;

    // Having no ink, the blank reports -1, a value that no column has.
    EXPECT_EQ (BitmapFont::lastInkColumn (' '), -1);
    // 31 and 127 are the codes just outside the range at either end.
    EXPECT_FALSE (BitmapFont::hasGlyph (31));
    EXPECT_FALSE (BitmapFont::hasGlyph (127));
    // A code without a glyph gives an empty row.
    EXPECT_EQ (BitmapFont::rowBits (200, 3), 0);

    auto widthOfRow = [] (int code, int row) { int n = 0; for (int c = 0; c < 5; ++c) n += BitmapFont::isInk (code, c, row); return n; };
    // Checked from row 2 to row 6, so the widest part, 3 pixels, is in row 4.
    const int widths[] = { 1, 2, 3, 2, 1 };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (widthOfRow ('<', 2 + i), widths[i]);
        EXPECT_EQ (widthOfRow ('>', 2 + i), widths[i]);
    }
    EXPECT_TRUE (BitmapFont::isInk ('<', 1, 4) && BitmapFont::isInk ('<', 3, 2));   // tip left, base right
    EXPECT_TRUE (BitmapFont::isInk ('>', 3, 4) && BitmapFont::isInk ('>', 1, 2));   // tip right, base left

    // Labels set proportionally: each glyph's ink plus a one-pixel gap.
    EXPECT_EQ (BitmapFont::textWidth ("i"), 2);
    // Nine columns of ink in the two letters and two gaps make 11.
    EXPECT_EQ (BitmapFont::textWidth ("AB"), 11);
    // The blank has no ink but still takes 3 pixels: 11 + 3 = 14.
    EXPECT_EQ (BitmapFont::textWidth ("A B"), 14);
    EXPECT_EQ (BitmapFont::textWidth (""), 0);
}

// Goes from the decoder to the drawing: bad data must give an invalid image, and each draw call
// must then leave its target untouched.
TEST (GuiImages, AResourceThatDoesNotDecodeLeavesAnImageThatDrawsNothing)
{
    const char garbage[] = "not a picture at all";
    EXPECT_FALSE (Kestrin::decodeGuiImage (garbage, sizeof (garbage)).isValid());
    // The null pointer comes with a size and, on the next line, the good pointer with a size of
    // zero, so each condition is tested by itself.
    EXPECT_FALSE (Kestrin::decodeGuiImage (nullptr, 100).isValid());
    EXPECT_FALSE (Kestrin::decodeGuiImage (garbage, 0).isValid());

    auto processor = std::make_unique<Kestrin>();   // several megabytes: never on the stack
    Kestrin& k = *processor;
    // Only this processor's own slots are replaced; the other tests create their own.
    for (auto& slot : k.guiImages)
        slot = Kestrin::decodeGuiImage (garbage, sizeof (garbage));

    // The last argument leaves the new image uncleared, so the fill on the next line has to set
    // every pixel before anything is drawn.
    juce::Image image (juce::Image::ARGB, 100, 400, false);
    image.clear (image.getBounds(), juce::Colour (0xff123456));
    {
        // The block ends the graphics context before the pixels are read, so no drawing is still
        // outstanding.
        juce::Graphics g (image);
        k.drawFixedText (g, 0, 0, "Hello", 8);
        k.drawSmallKnob (g, 0, 20, 64);
        k.drawLargeKnob (g, 0, 64);
        k.drawToggleButton (g, 0, 40, true);
        k.drawLed (g, 0, 60, true);
        k.drawLamp (g, 0, 70, true);
        k.drawWheel (g, 40, 0, 10);
    }

    // One changed pixel anywhere fails the test, so even a faint outline would be found.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ (at (image, x, y), 0xff123456u) << x << ", " << y;
}
