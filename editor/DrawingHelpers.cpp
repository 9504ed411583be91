// The small drawing operations of the bitmap editor: whole-pixel fills and
// lines, image cells, the bitmap-font text fields, the knob, button, lamp and
// LED widgets, the arrows, scroll thumb and marker tab, and the envelope graph.
#include "Kestrin.h"

#include "BitmapFont.h"
#include "SaturatingCast.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace
{
    // Holds a picture index in 0..last, so a value out of range shows the first or last frame
    // rather than a cell outside the strip.
    int limitFrame (int value, int last) noexcept
    {
        return value < 0 ? 0 : (value > last ? last : value);
    }

    juce::Colour colourOf (juce::uint32 argb) noexcept
    {
        return juce::Colour (argb);
    }

    // The rows run from 80 to 252 inclusive, which makes 173 rows for 172 steps of level: level 1
    // lands on row 252 - 172 = 80.
    constexpr int graphX = 188, graphY = 80, graphWidth = 512, graphHeight = 173;
    constexpr int graphBottom = 252;          // level 0
    constexpr int graphSpan = 172;            // pixels from level 0 to level 1
    constexpr int scrollBarY = 254, scrollBarHeight = 8;
    constexpr int largeKnobY = 325;
}

//==============================================================================
void Kestrin::drawImageCell (juce::Graphics& g, int x, int y, int width, int height,
                             int sourceX, int sourceY, const juce::Image& image)
{
    // An image that failed to decode is invalid, so its widgets are left undrawn.
    if (! image.isValid() || width <= 0 || height <= 0)
        return;

    // Crops the requested cell to the picture, so a cell that hangs over an edge draws just its
    // existing pixels.
    const auto valid = juce::Rectangle<int> (sourceX, sourceY, width, height).getIntersection (image.getBounds());

    if (valid.isEmpty())
        return;

    // Moves the target by the amount cropped at the left and top, which keeps the remaining pixels
    // in place: sourceX -2 gives a valid x of 0 and a target of x + 2.
    const int destX = x + (valid.getX() - sourceX);
    const int destY = y + (valid.getY() - sourceY);

    // Skips the state save and the blit for cells outside the area being repainted.
    if (! g.clipRegionIntersects ({ destX, destY, valid.getWidth(), valid.getHeight() }))
        return;

    // Images draw at the opacity of the current colour: make it opaque.
    const juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    g.drawImage (image, destX, destY, valid.getWidth(), valid.getHeight(),
                 valid.getX(), valid.getY(), valid.getWidth(), valid.getHeight());
}

void Kestrin::fillRectangle (juce::Graphics& g, int x, int y, int width, int height, juce::uint32 colour)
{
    // Callers rely on this: paintEnvelope passes a negative width when the loop end does not lie
    // after the loop start, and then nothing is drawn.
    if (width <= 0 || height <= 0)
        return;

    // The caller's colour comes back on return, so fills can be mixed with text that uses the
    // current colour.
    const juce::Graphics::ScopedSaveState state (g);
    g.setColour (colourOf (colour));
    g.fillRect (x, y, width, height);
}

void Kestrin::drawLineSegment (juce::Graphics& g, int x0, int y0, int x1, int y1, juce::uint32 colour)
{
    const juce::Graphics::ScopedSaveState state (g);
    g.setColour (colourOf (colour));
    g.drawLine ((float) x0, (float) y0, (float) x1, (float) y1, 1.0f);
}

// Three columns of 5, 3 and 1 pixels shrink towards the tip at (x + 2, y + 2); x and y are the top
// left of the 3 by 5 glyph.
void Kestrin::drawRightArrow (juce::Graphics& g, int x, int y, juce::uint32 colour)
{
    fillRectangle (g, x, y, 1, 5, colour);
    fillRectangle (g, x + 1, y + 1, 1, 3, colour);
    fillRectangle (g, x + 2, y + 2, 1, 1, colour);
}

// The mirror image of drawRightArrow in the same 3 by 5 box, with the tip at (x, y + 2).
void Kestrin::drawLeftArrow (juce::Graphics& g, int x, int y, juce::uint32 colour)
{
    fillRectangle (g, x + 2, y, 1, 5, colour);
    fillRectangle (g, x + 1, y + 1, 1, 3, colour);
    fillRectangle (g, x, y + 2, 1, 1, colour);
}

// Subtracts a b from each colour channel. The result is opaque whatever the alpha of the input.
juce::uint32 Kestrin::shadeColour (juce::uint32 colour, int a, int b)
{
    // t = (a b) mod 256, taken as 0..255 also for a negative product.
    const int t = (int) (((long long) a * b % 256 + 256) % 256);
    // Channels wrap and do not saturate. With (1, 16) t is 16 and 0x94 becomes 0x84; with (-1, 16)
    // t is 240 and 0x94 - 240 wraps to 0xa4, which is 16 lighter.
    auto channel = [colour, t] (int shift) { return (juce::uint32) ((((int) (colour >> shift) & 0xff) - t) & 0xff) << shift; };
    return 0xff000000u | channel (16) | channel (8) | channel (0);
}

// A raised bar on rows 254..261: dark bottom and right edges, light top and left edges, and the
// plain colour inside. The rows are fixed and match the scroll bar that paintEnvelope clips to.
void Kestrin::drawScrollThumb (juce::Graphics& g, int x, int width, juce::uint32 colour)
{
    const juce::uint32 dark = shadeColour (colour, 1, 16);
    const juce::uint32 light = shadeColour (colour, -1, 16);

    fillRectangle (g, x, 261, width, 1, dark);
    fillRectangle (g, x + width - 1, 254, 1, 8, dark);
    fillRectangle (g, x, 254, width - 1, 1, light);
    fillRectangle (g, x, 254, 1, 7, light);
    fillRectangle (g, x + 1, 255, width - 2, 6, colour);
}

// Uses the font and colour already set in g, unlike the bitmap text of drawFixedText. Null and
// empty text draw nothing.
void Kestrin::drawTextAt (juce::Graphics& g, int x, int baselineY, const char* text)
{
    if (text != nullptr && *text != 0)
        g.drawSingleLineText (juce::String::fromUTF8 (text), x, baselineY, juce::Justification::left);
}

// Paints a 12 by 14 tab whose top left is (x, 410), the size that the layout table gives the loop
// tabs. The black bottom row and right column are common to both states; the rest is a raised or a
// sunken bevel.
void Kestrin::drawMarkerTab (juce::Graphics& g, int x, bool pressed, juce::uint32 colour, const char* label)
{
    constexpr juce::uint32 black = 0xff000000, white = 0xffffffff;
    const juce::uint32 dark = shadeColour (colour, 1, 64);

    fillRectangle (g, x, 423, 12, 1, black);
    fillRectangle (g, x + 11, 410, 1, 14, black);

    if (! pressed)
    {
        fillRectangle (g, x, 410, 11, 1, white);
        fillRectangle (g, x, 410, 1, 13, white);
        fillRectangle (g, x + 1, 422, 10, 1, dark);
        fillRectangle (g, x + 10, 411, 1, 12, dark);
        fillRectangle (g, x + 1, 411, 9, 11, colour);
    }
    else
    {
        fillRectangle (g, x, 410, 11, 1, black);
        fillRectangle (g, x, 410, 1, 13, black);
        fillRectangle (g, x + 1, 411, 10, 1, dark);
        fillRectangle (g, x + 1, 411, 1, 12, dark);
        fillRectangle (g, x + 1, 422, 10, 1, dark);
        fillRectangle (g, x + 10, 411, 1, 12, dark);
        // The sunken face is 8 by 10 instead of 9 by 11, because the dark inner line now runs
        // along its top and left sides too.
        fillRectangle (g, x + 2, 412, 8, 10, colour);
    }

    if (label == nullptr)
        return;

    // A pressed tab shifts its label one pixel right and down, along with the sunken face.
    const int p = pressed ? 1 : 0;

    if (label[0] == '<')
        drawLeftArrow (g, x + 4 + p, 414 + p, black);
    else if (label[0] == '>')
        drawRightArrow (g, x + 4 + p, 414 + p, black);
    else
        drawTextAt (g, x + p, 410 + p, label);
}

// Both far edges count as inside, as in the layout's hit rectangles: rx 90 with width 7 accepts
// 90..97, eight columns. The sums are made in 64 bits so that a large rx + width cannot overflow.
bool Kestrin::isPointInRect (int px, int py, int rx, int ry, int width, int height)
{
    return rx <= px && (long long) px <= (long long) rx + width
        && ry <= py && (long long) py <= (long long) ry + height;
}

//==============================================================================
void Kestrin::drawFixedText (juce::Graphics& g, int x, int y, const char* text, int cells) const
{
    // Draws exactly `cells` cells. Shorter text is padded with spaces, so a new value can cover a
    // longer old one; longer text is cut, and null text counts as empty.
    const juce::Image& font = guiImages[slotFont];
    int length = 0;

    // The cell limit is tested before the character is read, so reading stops at `cells` even
    // without a terminator.
    if (text != nullptr)
        while (length < cells && text[length] != 0)
            ++length;

    for (int i = 0; i < cells; ++i)
    {
        // The cast through unsigned char keeps bytes above 127 positive as glyph codes.
        const int code = i < length ? (int) (unsigned char) text[i] : ' ';

        // A byte without a glyph leaves its cell as it was.
        if (BitmapFont::hasGlyph (code))
            drawImageCell (g, x + BitmapFont::cellWidth * i, y, BitmapFont::glyphWidth, BitmapFont::cellHeight,
                           BitmapFont::cellX (code), 0, font);
    }
}

// Formats into a local buffer and hands it to drawFixedText, which pads or cuts it to `cells`.
void Kestrin::drawFixedTextFormatted (juce::Graphics& g, int x, int y, int cells, const char* format, ...) const
{
    char text[128];
    // With a null format this empty string is what gets drawn, so the field is padded with spaces.
    text[0] = 0;

    if (format != nullptr)
    {
        va_list args;
        va_start (args, format);
        // Stops at 127 characters plus the terminator, so long output is cut and cannot run past
        // the buffer.
        std::vsnprintf (text, sizeof (text), format, args);
        va_end (args);
    }

    drawFixedText (g, x, y, text, cells);
}

void Kestrin::drawLed (juce::Graphics& g, int x, int y, bool lit) const
{
    // The picture stacks two 6 by 6 frames, unlit above lit.
    drawImageCell (g, x, y, 6, 6, 0, lit ? 6 : 0, guiImages[slotLeds]);
}

// The picture is a strip of 24 pixel frames side by side, indexed 0..128: value 64 starts at
// source x 1536. The row is fixed, as in the layout table.
void Kestrin::drawLargeKnob (juce::Graphics& g, int x, int value) const
{
    drawImageCell (g, x, largeKnobY, 24, 24, 24 * limitFrame (value, 128), 0, guiImages[slotLargeKnob]);
}

void Kestrin::drawSmallKnob (juce::Graphics& g, int x, int y, int value) const
{
    drawImageCell (g, x, y, 12, 12, 12 * limitFrame (value, 128), 0, guiImages[slotSmallKnob]);
}

void Kestrin::drawPushButton (juce::Graphics& g, int x, int y, bool pushed) const
{
    // The off picture serves as the released state here and as the off state of drawToggleButton.
    drawImageCell (g, x, y, 13, 10, 0, 0, guiImages[pushed ? slotButtonPushed : slotButtonOff]);
}

void Kestrin::drawToggleButton (juce::Graphics& g, int x, int y, bool on) const
{
    drawImageCell (g, x, y, 13, 10, 0, 0, guiImages[on ? slotButtonOn : slotButtonOff]);
}

void Kestrin::drawLamp (juce::Graphics& g, int x, int y, bool lit) const
{
    // Two frames of 14 rows are stacked, with the lit one starting at row 14.
    drawImageCell (g, x, y, 24, 14, 0, lit ? 14 : 0, guiImages[slotGroupButtons]);
}

void Kestrin::drawWheel (juce::Graphics& g, int x, int y, int frame) const
{
    // The wheel strip ends at frame 127, one earlier than the knob strips.
    drawImageCell (g, x, y, 12, 50, 12 * limitFrame (frame, 127), 0, guiImages[slotWheels]);
}

//==============================================================================
void Kestrin::drawEnvelopeSegment (juce::Graphics& g, int x0, int y0, int x1, int y1, float curve, juce::uint32 colour)
{
    // At curve 0.5 the control point is the midpoint of the chord, so a plain line gives the same
    // shape. Segments without positive width also go this way and become vertical lines.
    if (x1 - x0 <= 0 || curve == 0.5f)
    {
        drawLineSegment (g, x0, y0, x1, y1, colour);
        return;
    }

    juce::Path path;
    path.startNewSubPath ((float) x0, (float) y0);
    // `curve` places the control point's height between both ends: from y 252 to 80 with curve
    // 0.25 it sits at 209. The stroke itself passes halfway between that and the chord's middle,
    // at 187.5.
    path.quadraticTo ((float) (x0 + (x1 - x0) / 2), (float) y0 + (float) (y1 - y0) * curve, (float) x1, (float) y1);

    // This colour stays set in g after the return; paintEnvelope calls from inside a saved state.
    g.setColour (colourOf (colour));
    g.strokePath (path, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// Paints back to front inside the graph's clip: loop area, centre line, then per point its
// segment, curve handle and marker. The scroll bar follows under a clip of its own.
void Kestrin::paintEnvelope (juce::Graphics& g, juce::uint32 baseColour) const
{
    const int envelopeIndex = selectedEnvelope < numEnvelopes ? (int) selectedEnvelope : 0;
    const EnvelopeData& envelope = program.envelopes[envelopeIndex];

    // Adds the packed values as one 32 bit number that wraps: 0xff203040 + 0xff101010 gives
    // 0xfe304050. A channel that overflows carries into the next one, so the base must leave
    // headroom.
    auto offsetColour = [baseColour] (juce::uint32 offset) { return (juce::uint32) (baseColour + offset); };
    const juce::uint32 loopColour = offsetColour (0xff101010);
    const juce::uint32 loopAreaColour = offsetColour (0xff060606);
    const juce::uint32 centreColour = offsetColour (0xff404040);
    const juce::uint32 segmentColour = offsetColour (0xff202020);
    const juce::uint32 brightColour = offsetColour (0xff606060);
    const juce::uint32 pointBoxColour = offsetColour (0xff040404);
    constexpr juce::uint32 white = 0xffffffff;

    // A damaged program may hold point indices past the 16 points: they are
    // held at the last point (and one beyond it for the segment after it).
    constexpr int lastIndex = numEnvelopePoints - 1;
    const int n = juce::jmin ((int) envelope.lastPoint, lastIndex);
    const int ls = envelope.loopStart;
    const int le = envelope.loopEnd;

    const int zoomShift = juce::jlimit (0, 3, zoom);
    const float k = (float) (1 << zoomShift) * 128.0f;
    // The x of time 0, left of the graph once scrolled: at 1x with a scroll of 1.5 seconds it is
    // 188 - 192 = -4.
    const int originX = graphX - truncToInt (k * envelopeScroll);

    // T_i = time[1] + .. + time[i], for i up to one past the last point.
    float totals[numEnvelopePoints + 1] {};
    // time[0] is never added, so point 0 lies at time 0. The extra last entry repeats the total,
    // giving the segment after the last point a width of 0.
    for (int i = 1; i <= numEnvelopePoints; ++i)
        totals[i] = totals[i - 1] + (i <= lastIndex ? envelope.time[i] : 0.0f);

    auto clampIndex = [] (int i) { return juce::jlimit (0, numEnvelopePoints, i); };
    auto levelAt = [&envelope] (int i) { return envelope.level[juce::jlimit (0, lastIndex, i)]; };
    auto pointX = [&] (int i) { return originX + truncToInt (k * totals[clampIndex (i)]); };
    // Level 0 maps to row 252, 0.5 to 166 and 1 to 80.
    auto pointY = [&] (int i) { return graphBottom - truncToInt ((float) graphSpan * levelAt (i)); };
    auto segmentX = [&] (int i) { return truncToInt ((float) originX + k * totals[clampIndex (i)]); };

    {
        const juce::Graphics::ScopedSaveState state (g);
        // Points scrolled out of view still get coordinates, and the clip keeps them off the
        // neighbouring panels.
        g.reduceClipRegion (graphX, graphY, graphWidth, graphHeight);

        // The loop: its start column and the area up to its end.
        for (int i = 0; i <= n; ++i)
        {
            if (i == ls)
                fillRectangle (g, pointX (ls), graphY, 1, graphSpan, loopColour);

            if (i == le)
                fillRectangle (g, pointX (ls) + 1, graphY, pointX (le) - pointX (ls) - 1, graphSpan, loopAreaColour);
        }

        // The centre line of the bipolar envelopes.
        if (envelopeIndex != envAmplitude)
            fillRectangle (g, graphX, 166, graphWidth, 1, centreColour);

        for (int j = 0; j <= n; ++j)
        {
            const int xj = pointX (j), yj = pointY (j);

            // Shows the path after a loop jump: from the loop end's level at the loop start to the
            // next point, with the start point's own curve.
            if (j == ls)
                drawEnvelopeSegment (g, xj + 1, graphBottom - truncToInt ((float) graphSpan * levelAt (le)),
                                     segmentX (j + 1), pointY (j + 1), envelope.curve[j], loopColour);

            if (j == le)
                fillRectangle (g, xj, graphY, 1, graphSpan, loopColour);

            if (j < n)
            {
                const bool selected = j == selectedPoint;
                drawEnvelopeSegment (g, segmentX (j), yj, segmentX (j + 1), pointY (j + 1), envelope.curve[j],
                                     selected ? brightColour : segmentColour);

                const float l0 = envelope.level[j], l1 = envelope.level[j + 1];
                // The handle marks the control point used by drawEnvelopeSegment, so it lies off
                // the stroke unless the curve is 0.5 or the levels are equal.
                const int m = graphBottom - truncToInt ((float) graphSpan * (l0 + (l1 - l0) * envelope.curve[j]));
                fillRectangle (g, xj + truncToInt (k * envelope.time[j + 1]) / 2, m - 1, 3, 3,
                               selected ? white : brightColour);
            }

            if (j == selectedPoint)
            {
                fillRectangle (g, xj - 4, yj - 4, 9, 9, 0xfff0f0f0);
                fillRectangle (g, xj - 3, yj - 3, 7, 7, pointBoxColour);
            }

            // Two crossed bars form a 5 by 5 dot without its corners, centred on the point.
            fillRectangle (g, xj - 1, yj - 2, 3, 5, white);
            fillRectangle (g, xj - 2, yj - 1, 5, 3, white);
        }
    }

    // The scroll bar: the thumb shows the visible part of the whole envelope.
    const float wholeWidth = (float) truncToInt (k * totals[n]);
    int thumbWidth = graphWidth, thumbOffset = 0;

    // Also keeps an envelope of zero length away from the divisions below; the thumb then fills
    // the bar.
    if (wholeWidth > (float) graphWidth)
    {
        // 262144 is 512 * 512, so the thumb is to the bar as the graph is to the whole envelope.
        // Four seconds at 2x are 1024 pixels, giving a thumb of 256, and a scroll of one second
        // moves it by 128.
        thumbWidth = truncToInt (262144.0f / wholeWidth);
        thumbOffset = truncToInt (k * envelopeScroll * 512.0f / wholeWidth);
    }

    const bool scrolling = guiCommand == commandScrollBar;
    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (graphX, scrollBarY, graphWidth, scrollBarHeight);
    fillRectangle (g, graphX, scrollBarY, graphWidth, scrollBarHeight, scrolling ? 0xff285080 : 0xff244c6b);
    drawScrollThumb (g, graphX + thumbOffset, thumbWidth, scrolling ? 0xfeb4cceb : 0xfe94accb);
}
