/*
 * Paints the editor's pictures in memory with JUCE and hands them back as named images. Small
 * helpers for fills, gradients, bevels and bitmap text work in whole pixels, while knobs use
 * antialiased paths and the wheel and LEDs are computed pixel by pixel. Animated controls keep
 * their frames in one image, side by side for knobs and wheel, stacked for lamps and LEDs.
 * Backgrounds take most positions from the gui layout tables and are painted back to front:
 * window, panels, graph, widget surrounds with labels, captions, logo. The small knob strip has to
 * exist before the backgrounds, because they copy a frame from it.
 */
#include "KestrinArt.h"

#include "BitmapFont.h"
#include "GuiLayout.h"

#include <cmath>
#include <string_view>

namespace art
{
namespace
{
    using juce::Colour;
    using juce::Graphics;
    using juce::Image;

    //==========================================================================
    // The panel theme: dark slate faces, steel-blue accents, amber for the
    // selected page and the lit lamps.
    namespace palette
    {
        // The values are laid out as 0xAARRGGBB. All are opaque except knobShadow, whose alpha of
        // c0 lets what lies beneath it show through, so a colour added here without its leading ff
        // would blend instead of covering.
        constexpr juce::uint32 windowTop = 0xff171a1f, windowBottom = 0xff0e1013;
        constexpr juce::uint32 panelTop = 0xff222830, panelBottom = 0xff1b2026;
        constexpr juce::uint32 panelOutline = 0xff07080a;
        constexpr juce::uint32 panelLight = 0xff333b46, panelShade = 0xff14181d;
        constexpr juce::uint32 titleColour = 0xff86b0e0, titleRule = 0xff2d3642;
        constexpr juce::uint32 highlightBack = 0xff3a3122, highlightEdge = 0xff6b5428;
        constexpr juce::uint32 recess = 0xff0a0c0f;
        constexpr juce::uint32 knobWell = 0xff0d1014;
        constexpr juce::uint32 boxDark = 0xff030405, boxLight = 0xff3b434e;
        constexpr juce::uint32 spinArrow = 0xff9eabba;
        constexpr juce::uint32 graphBack = 0xff141926, graphOutline = 0xff06080c, graphRule = 0xff0b0f17;
        constexpr juce::uint32 scrollTrack = 0xff244c6b;
        constexpr juce::uint32 wheelSlot = 0xff06070a;
        constexpr juce::uint32 logoColour = 0xff86b0e0, logoShadow = 0xff05070a, logoSub = 0xff5d6f86;

        // Buttons (13 x 10) and their face colours.
        constexpr juce::uint32 buttonOffTop = 0xff4b5561, buttonOffBottom = 0xff2d343d;
        constexpr juce::uint32 buttonOffLight = 0xff66717e, buttonOffShade = 0xff1a1e24;
        constexpr juce::uint32 buttonOnTop = 0xff8fd0ff, buttonOnBottom = 0xff2f7fd0;
        constexpr juce::uint32 buttonOnLight = 0xffc8ecff, buttonOnShade = 0xff1d4f86;
        constexpr juce::uint32 buttonPushedFace = 0xff242a31;
        constexpr juce::uint32 buttonPushedShade = 0xff101317, buttonPushedLight = 0xff424b56;

        // Lamps (24 x 14).
        constexpr juce::uint32 lampBezel = 0xff0c0e11;
        constexpr juce::uint32 lampOffTop = 0xff2d343c, lampOffBottom = 0xff1e2329;
        constexpr juce::uint32 lampOnTop = 0xffffd77a, lampOnBottom = 0xffe3922c, lampOnGlow = 0xfffff3c8;

        // LEDs (6 x 6).
        constexpr juce::uint32 ledOff = 0xff1d3a25, ledOffEdge = 0xff11241a;
        constexpr juce::uint32 ledOn = 0xff5cf283, ledOnEdge = 0xff2c9e4d, ledOnCentre = 0xffd6ffe2;

        // Knobs.
        constexpr juce::uint32 knobShadow = 0xc0000000;
        constexpr juce::uint32 knobTrack = 0xff2a313a, knobArc = 0xff5aaaf2;
        constexpr juce::uint32 knobBodyLight = 0xff57616e, knobBodyDark = 0xff252a31, knobRim = 0xff101317;
        constexpr juce::uint32 knobPointer = 0xfff2f6fa;

        // The wheel.
        constexpr juce::uint32 wheelBody = 0xff5a6470, wheelGroove = 0xff20252b, wheelMarker = 0xff6cc0ff;
    }

    Colour c (juce::uint32 argb) { return Colour (argb); }

    // A pixel of a colour set without blending (for the opaque pictures).
    void setPixel (Image& image, int x, int y, juce::uint32 argb)
    {
        // Coordinates outside the picture are ignored rather than reported, so a misplaced pixel
        // just goes missing.
        if (x >= 0 && y >= 0 && x < image.getWidth() && y < image.getHeight())
            image.setPixelAt (x, y, c (argb));
    }

    // Empty or negative sizes draw nothing. Callers lean on this: the rule after a long panel
    // title can come out with a negative width, and so can the graph box of a page without graph
    // widgets.
    void fill (Graphics& g, int x, int y, int w, int h, juce::uint32 argb)
    {
        if (w > 0 && h > 0)
        {
            g.setColour (c (argb));
            g.fillRect (x, y, w, h);
        }
    }

    void fillVerticalGradient (Graphics& g, int x, int y, int w, int h, juce::uint32 top, juce::uint32 bottom)
    {
        if (w <= 0 || h <= 0)
            return;

        // One solid colour per row, so every row is exact and repeatable.
        for (int row = 0; row < h; ++row)
        {
            // Dividing by h - 1 makes the last row land exactly on the bottom colour: with h = 10,
            // row 0 gives 0, row 3 gives 0.33 and row 9 gives 1. A single row would divide by
            // zero, so it takes the top colour.
            const float t = h > 1 ? (float) row / (float) (h - 1) : 0.0f;
            g.setColour (c (top).interpolatedWith (c (bottom), t));
            g.fillRect (x, y + row, w, 1);
        }
    }

    // Raised (light top-left) or sunken (dark top-left) one-pixel bevel.
    void bevel (Graphics& g, const gui::Box& b, juce::uint32 topLeft, juce::uint32 bottomRight)
    {
        // The order decides the corners. The bottom and right edges come last, so the top-right
        // and bottom-left pixels take the bottomRight colour; only the top-left corner keeps
        // topLeft.
        fill (g, b.x, b.y, b.width, 1, topLeft);
        fill (g, b.x, b.y, 1, b.height, topLeft);
        fill (g, b.x, b.bottom() - 1, b.width, 1, bottomRight);
        fill (g, b.right() - 1, b.y, 1, b.height, bottomRight);
    }

    // The line lies on the box's own edge pixels, not around them; callers that want it outside
    // pass a grown box.
    void outline (Graphics& g, const gui::Box& b, juce::uint32 argb)
    {
        bevel (g, b, argb, argb);
    }

    // Moves all four sides outward while keeping the centre: { 10, 20, 30, 40 } grown by 2 is { 8,
    // 18, 34, 44 }. A negative amount shrinks the box, which drawPanel uses to put its bevel
    // inside the outline.
    gui::Box grow (const gui::Box& b, int by)
    {
        return { b.x - by, b.y - by, b.width + 2 * by, b.height + 2 * by };
    }

    //==========================================================================
    // Text in the bitmap font, proportionally spaced, `scale` pixels per font pixel.
    void drawText (Graphics& g, std::string_view text, int x, int y, juce::uint32 argb, int scale = 1)
    {
        // x is the left edge of the first character's ink and y the top of its cell, not a
        // baseline.
        g.setColour (c (argb));

        for (char ch : text)
        {
            // Going through unsigned char keeps bytes above 127 from turning into negative codes
            // where char is signed.
            const int code = (unsigned char) ch;

            // A character without a glyph is dropped and x stays put, so it leaves no gap in the
            // text.
            if (! BitmapFont::hasGlyph (code))
                continue;

            // Blank columns left of the ink are cut off, which is what makes the spacing
            // proportional although the font is stored in equal cells.
            const int first = BitmapFont::firstInkColumn (code);
            const int last = BitmapFont::lastInkColumn (code);

            // Each ink pixel becomes a square of scale x scale. At scale 2, the pixel three
            // columns after the first ink column in row 4 is drawn at x + 6, y + 8.
            for (int row = 0; row < BitmapFont::cellHeight; ++row)
                for (int column = first; column <= last; ++column)
                    if (BitmapFont::isInk (code, column, row))
                        g.fillRect (x + (column - first) * scale, y + row * scale, scale, scale);

            x += BitmapFont::advance (code) * scale;
        }
    }

    void drawLabel (Graphics& g, const gui::Label& label, juce::uint32 argb)
    {
        // An empty label is legal and draws nothing, so callers can pass every widget's label
        // without testing it.
        if (! label.isEmpty())
            drawText (g, label.text, gui::labelLeft (label), label.y, argb);
    }

    //==========================================================================
    // The font picture: 95 opaque cells of 6 x 10, ink on the value-box colour.
    Image drawFontPicture()
    {
        // The final false leaves the new pixels uninitialised, so the clear that follows must
        // cover the whole picture before any ink is set.
        Image image (Image::RGB, BitmapFont::pictureWidth, BitmapFont::cellHeight, false);
        image.clear (image.getBounds(), c (valueBoxColour));

        // Both ends of the character range are included. Glyphs stay at their stored column within
        // the cell, unlike in drawText, so a cell can be found from its code alone through cellX.
        for (int code = BitmapFont::firstCharacter; code <= BitmapFont::lastCharacter; ++code)
            for (int row = 0; row < BitmapFont::cellHeight; ++row)
                for (int column = 0; column < BitmapFont::glyphWidth; ++column)
                    if (BitmapFont::isInk (code, column, row))
                        setPixel (image, BitmapFont::cellX (code) + column, row, fontInkColour);

        return image;
    }

    //==========================================================================
    // Buttons: 13 x 10, opaque, the corner pixels in the panel colour so that
    // the button looks rounded on its panel.
    enum class ButtonLook { off, on, pushed };

    // All three looks share one size and one corner treatment, so one can replace another in place
    // without shifting or leaving pixels behind.
    Image drawButton (ButtonLook look)
    {
        constexpr int w = 13, h = 10;
        Image image (Image::RGB, w, h, false);
        Graphics g (image);
        image.clear (image.getBounds(), c (palette::panelTop));

        if (look == ButtonLook::pushed)
        {
            fill (g, 0, 0, w, h, palette::buttonPushedFace);
            // Dark on the top and left with light on the bottom and right reverses the other two
            // looks, so the face appears pressed in. The row drawn next sits just inside this
            // bevel as the shadow of the upper edge.
            bevel (g, { 0, 0, w, h }, palette::buttonPushedShade, palette::buttonPushedLight);
            fill (g, 1, 1, w - 2, 1, 0xff1a1e23);
        }
        else
        {
            const bool on = look == ButtonLook::on;
            fillVerticalGradient (g, 0, 0, w, h, on ? palette::buttonOnTop : palette::buttonOffTop,
                                  on ? palette::buttonOnBottom : palette::buttonOffBottom);
            bevel (g, { 0, 0, w, h }, on ? palette::buttonOnLight : palette::buttonOffLight,
                   on ? palette::buttonOnShade : palette::buttonOffShade);

            if (on)
            {
                // A soft glow in the middle of the lit face.
                fill (g, 3, 3, 7, 3, 0xffb4e2ff);
                // The bright core is one row inside the paler patch: the patch covers columns 3 to
                // 9 and rows 3 to 5, the core columns 4 to 8 of row 4. With 3 columns free on
                // either side, the glow is centred across the 13 pixels.
                fill (g, 4, 4, 5, 1, 0xffe6f6ff);
            }
            else
            {
                fill (g, 3, 4, 7, 1, 0xff3a424c);
            }
        }

        // The corners have to come after the face and bevel, which cover the full rectangle. The
        // picture has no alpha, so the rounding is faked with the panel gradient's end colours:
        // its top colour above and its bottom colour below.
        const juce::uint32 corner = palette::panelTop;
        setPixel (image, 0, 0, corner);
        setPixel (image, w - 1, 0, corner);
        setPixel (image, 0, h - 1, palette::panelBottom);
        setPixel (image, w - 1, h - 1, palette::panelBottom);
        return image;
    }

    //==========================================================================
    // Lamps: 24 x 28, the unlit frame at y 0 and the lit one at y 14.
    Image drawLamps()
    {
        constexpr int w = 24, h = 14;
        Image image (Image::RGB, w, 2 * h, false);
        Graphics g (image);

        for (int frame = 0; frame < 2; ++frame)
        {
            // Everything in the loop is offset by y0, so the lit frame repeats the unlit geometry
            // exactly 14 rows lower and switching frames moves no edge.
            const int y0 = frame * h;
            const bool lit = frame == 1;
            fill (g, 0, y0, w, h, palette::lampBezel);
            // Starting one pixel in leaves the bezel showing as a frame around a 22 x 12 face. The
            // highlight drawn next replaces the first row of this gradient.
            fillVerticalGradient (g, 1, y0 + 1, w - 2, h - 2, lit ? palette::lampOnTop : palette::lampOffTop,
                                  lit ? palette::lampOnBottom : palette::lampOffBottom);
            fill (g, 1, y0 + 1, w - 2, 1, lit ? 0xfffff0c0 : 0xff3c444e);

            if (lit)
            {
                // Two nested patches make the glow, both centred across the 24 pixels: 5 + 14 + 5
                // for the outer and 7 + 10 + 7 for the inner, which covers rows 5 to 7 inside rows
                // 4 to 8.
                fill (g, 5, y0 + 4, 14, 5, 0xffffe49a);
                fill (g, 7, y0 + 5, 10, 3, palette::lampOnGlow);
            }

            // Each frame needs its own four corners since it is meant to be shown alone; for the
            // lit frame they fall on rows 14 and 27.
            setPixel (image, 0, y0, palette::panelTop);
            setPixel (image, w - 1, y0, palette::panelTop);
            setPixel (image, 0, y0 + h - 1, palette::panelBottom);
            setPixel (image, w - 1, y0 + h - 1, palette::panelBottom);
        }

        return image;
    }

    //==========================================================================
    // LEDs: 6 x 12, off at y 0 and on at y 6; a round lamp on the panel colour.
    Image drawLeds()
    {
        // The image starts uninitialised, and the loops below set each of its 72 pixels, including
        // those that only get the panel colour.
        Image image (Image::RGB, 6, 12, false);

        for (int frame = 0; frame < 2; ++frame)
        {
            const bool on = frame == 1;

            for (int y = 0; y < 6; ++y)
            {
                for (int x = 0; x < 6; ++x)
                {
                    // The centre of a 6-pixel row lies between pixels 2 and 3, at 2.5, which keeps
                    // the lamp symmetric.
                    const float dx = (float) x - 2.5f, dy = (float) y - 2.5f;
                    // The distance sorts the pixels into rings. Pixel (2, 2) is 0.71 away and
                    // belongs to the bright centre, (1, 1) at 2.12 is body, (0, 1) at 2.92 is
                    // edge, and (0, 0) at 3.54 stays panel colour. So just the four corners are
                    // cut off.
                    const float d = std::sqrt (dx * dx + dy * dy);
                    juce::uint32 colour = palette::panelTop;

                    if (d < 2.2f)
                        colour = on ? (d < 1.0f ? palette::ledOnCentre : palette::ledOn) : palette::ledOff;
                    else if (d < 3.2f)
                        colour = on ? palette::ledOnEdge : palette::ledOffEdge;

                    setPixel (image, x, frame * 6 + y, colour);
                }
            }
        }

        return image;
    }

    //==========================================================================
    // Knob strips: 129 frames, the pointer sweeping 270 degrees clockwise from
    // the lower left (frame 0) through straight up (64) to the lower right (128).
    constexpr int numKnobFrames = 129;

    float knobAngle (int frame)
    {
        // The result is in radians, measured clockwise from straight up as JUCE's arcs expect.
        // Frame 0 gives -135 degrees, frame 32 gives -67.5, frame 64 gives 0 and frame 128 gives
        // 135. The divisor is the last frame's index, one less than numKnobFrames; the two must
        // change together.
        return juce::degreesToRadians (-135.0f + 270.0f * (float) frame / 128.0f);
    }

    // x0 is the left edge of the frame within the strip, and the frame's top is always at y 0.
    // Layers go on from back to front: track, lit arc, shadow, body, rim, pointer.
    void drawKnob (Graphics& g, float x0, float size, int frame)
    {
        const float cx = x0 + size * 0.5f, cy = size * 0.5f;
        const float angle = knobAngle (frame);
        const float start = knobAngle (0), end = knobAngle (128);
        const bool large = size > 16.0f;

        // The two sets of proportions are fitted to the strip sizes of 24 and 12. With half the
        // stroke width added, the arc reaches 11.3 of the 12 pixels available, or 5.65 of 6, so
        // its outer edge is not cut by the frame. Another size would need its own numbers.
        const float arcRadius = large ? 10.3f : 5.0f;
        const float arcWidth = large ? 2.0f : 1.3f;
        const float bodyRadius = large ? 7.6f : 3.7f;

        // The scale: a dark track and the lit part up to the pointer.
        juce::Path track;
        track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, start, end, true);
        g.setColour (c (palette::knobTrack));
        g.strokePath (track, juce::PathStrokeType (arcWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

        // At frame 0 the lit arc has no length, so just the track is drawn.
        if (frame > 0)
        {
            juce::Path lit;
            lit.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, start, angle, true);
            g.setColour (c (palette::knobArc));
            g.strokePath (lit, juce::PathStrokeType (arcWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        }

        // The body, lit from the upper left, with a dark rim.
        g.setColour (c (palette::knobShadow));
        // The shadow is larger than the body and shifted: it sticks out 0.6 to the left and 1.0 to
        // the right, 0.2 above and 1.4 below. It therefore shows mainly underneath the knob.
        g.fillEllipse (cx - bodyRadius - 0.6f, cy - bodyRadius - 0.2f, 2.0f * bodyRadius + 1.6f, 2.0f * bodyRadius + 1.6f);
        g.setGradientFill (juce::ColourGradient (c (palette::knobBodyLight), cx - bodyRadius, cy - bodyRadius,
                                                 c (palette::knobBodyDark), cx + bodyRadius, cy + bodyRadius, false));
        g.fillEllipse (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);
        g.setColour (c (palette::knobRim));
        g.drawEllipse (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius, large ? 1.0f : 0.6f);

        // The pointer, reaching over the rim.
        const float inner = large ? 2.0f : 0.0f, outer = large ? 8.4f : 4.3f;
        // This is the unit vector for a clockwise angle from the top; cosine is negated because y
        // grows downward. Angle 0 gives (0, -1), straight up, and -135 degrees gives (-0.71,
        // 0.71), the lower left.
        const float sx = std::sin (angle), sy = -std::cos (angle);
        g.setColour (c (palette::knobPointer));
        // On the large knob the pointer runs from 2.0 to 8.4 pixels from the centre: past the
        // body's edge at 7.6, but short of the arc, whose inner edge is at 9.3.
        g.drawLine (cx + sx * inner, cy + sy * inner, cx + sx * outer, cy + sy * outer, 2.0f);
    }

    Image drawKnobStrip (int size)
    {
        // The strip starts fully transparent, so whatever lies behind the knob shows around it.
        // Size 24 gives 3096 x 24 pixels and size 12 gives 1548 x 12.
        Image image (Image::ARGB, size * numKnobFrames, size, true);
        Graphics g (image);

        for (int frame = 0; frame < numKnobFrames; ++frame)
        {
            // Reducing the clip region can only shrink it, so the state is restored on every pass;
            // otherwise the second frame would be clipped to nothing. The clip itself keeps
            // antialiased edges from bleeding into the neighbouring frames.
            Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (frame * size, 0, size, size);
            drawKnob (g, (float) (frame * size), (float) size, frame);
        }

        return image;
    }

    //==========================================================================
    // The wheel strip: 128 frames of 12 x 50, a ribbed wheel seen edge on whose
    // marker rides from the bottom (frame 0) to the top (frame 127).
    Image drawWheelStrip()
    {
        constexpr int w = 12, h = 50, frames = 128;
        Image image (Image::ARGB, w * frames, h, true);
        // 24.5 is the middle of rows 0 to 49. The radius is larger than half the height, so the
        // picture shows the front of the wheel and not its full outline.
        const float radius = 26.0f, centreY = 24.5f;
        const float grooveSpacing = juce::degreesToRadians (14.0f);

        for (int frame = 0; frame < frames; ++frame)
        {
            // The marker travels from -62 to +62 degrees. With this radius that is from about y
            // 47.5 up to y 1.5, so it stays within the drawn rows 1 to 48 at both ends.
            const float markerAngle = juce::degreesToRadians (-62.0f + 124.0f * (float) frame / 127.0f);

            for (int y = 1; y < h - 1; ++y)
            {
                // Turns a row into the angle of the wheel surface seen there, positive toward the
                // top. Row 1 gives 23.5 / 26 = 0.90, about 65 degrees. The clamp in the next step
                // keeps asin within its domain if the height or radius changes.
                const float s = (centreY - (float) y) / radius;
                const float angle = std::asin (juce::jlimit (-1.0f, 1.0f, s));
                const float facing = std::cos (angle);

                // Grooves every 14 degrees, turning with the marker.
                float groove = std::fmod (std::abs (angle - markerAngle) + 0.5f * grooveSpacing, grooveSpacing)
                               - 0.5f * grooveSpacing;
                // groove is the signed angle to the nearest groove, between -7 and +7 degrees. A
                // point 15 degrees from the marker gives (15 + 7) mod 14 - 7 = 1 degree, or 0.017
                // radians, and so a depth of about 0.61 before facing scales it. Beyond 0.045
                // radians the depth is 0, and facing softens grooves near the top and bottom.
                const float grooveDepth = juce::jlimit (0.0f, 1.0f, 1.0f - std::abs (groove) / 0.045f) * facing;
                // A groove always falls on the marker's own angle. The marker band is slightly
                // wider than a groove, 0.055 against 0.045 radians to each side, so it covers that
                // groove completely.
                const bool onMarker = std::abs (angle - markerAngle) < 0.055f;

                // Columns 0 and 11, like rows 0 and 49, are never written and stay transparent,
                // leaving a one-pixel margin in each frame.
                for (int x = 1; x < w - 1; ++x)
                {
                    // Shading follows the surface's tilt: the factor is 1.1 where the wheel faces
                    // the viewer and falls to about 0.67 at row 1.
                    Colour colour = c (palette::wheelBody).withMultipliedBrightness (0.35f + 0.75f * facing);
                    colour = colour.interpolatedWith (c (palette::wheelGroove), grooveDepth);

                    if (onMarker)
                        colour = c (palette::wheelMarker).withMultipliedBrightness (0.6f + 0.4f * facing);

                    // The wheel's flat face darkens toward its two sides.
                    if (x == 1 || x == w - 2)
                        colour = colour.withMultipliedBrightness (0.6f);

                    // The top and bottom rows fade into the slot.
                    const float alpha = y == 1 || y == h - 2 ? 0.6f : 1.0f;
                    image.setPixelAt (frame * w + x, y, colour.withAlpha (alpha));
                }
            }
        }

        return image;
    }

    //==========================================================================
    // The page backgrounds.

    void drawWindow (Graphics& g)
    {
        // This covers the whole picture with opaque colour, so a background ends up solid although
        // its image has an alpha channel.
        fillVerticalGradient (g, 0, 0, guiWidth, guiHeight, palette::windowTop, palette::windowBottom);
    }

    void drawPanel (Graphics& g, const gui::Panel& panel)
    {
        const auto& b = panel.bounds;
        // The drop shadow is two lines just outside the panel, each shifted by one pixel so that
        // it seems to fall to the lower right. It extends beyond the panel's bounds and can touch
        // a neighbour lying directly against it.
        fill (g, b.x + 1, b.bottom(), b.width, 1, 0xff050607);
        fill (g, b.right(), b.y + 1, 1, b.height, 0xff050607);
        fillVerticalGradient (g, b.x, b.y, b.width, b.height, palette::panelTop, palette::panelBottom);
        outline (g, b, palette::panelOutline);
        bevel (g, grow (b, -1), palette::panelLight, palette::panelShade);

        if (panel.title != nullptr)
        {
            const int tx = b.x + 7, ty = b.y + 3;
            drawText (g, panel.title, tx, ty, palette::titleColour);
            // The rule starts 5 pixels after the text and stops 7 before the right edge. For a
            // panel from x 100 to 300 with a title 40 wide, the text starts at 107, the rule at
            // 152, and it is 141 long.
            const int end = tx + BitmapFont::textWidth (panel.title) + 5;
            fill (g, end, ty + 4, b.right() - 7 - end, 1, palette::titleRule);
        }
    }

    void drawSpinArrow (Graphics& g, const gui::Box& box, bool up)
    {
        // A solid triangle of 7, 5, 3, 1 pixels, centred in the arrow's box.
        const int cx = box.x + 3;
        // Centres the four rows of the triangle in the box's height. Across, it always takes the
        // first 7 pixels from box.x, so the layout's arrow boxes should be 7 wide for it to sit in
        // the middle.
        const int top = box.y + (box.height - 4) / 2;

        for (int k = 0; k < 4; ++k)
        {
            // half is the number of pixels on each side of the middle column: 0, 1, 2, 3 going
            // down for an up arrow, giving widths 1, 3, 5, 7, and the reverse for a down arrow.
            const int half = up ? k : 3 - k;
            fill (g, cx - half, top + k, 2 * half + 1, 1, palette::spinArrow);
        }
    }

    void drawValueBox (Graphics& g, const gui::Box& field)
    {
        const auto box = gui::valueBox (field);
        fill (g, box.x, box.y, box.width, box.height, valueBoxColour);
        bevel (g, box, palette::boxDark, palette::boxLight);
    }

    void drawKnobWell (Graphics& g, const gui::Box& knob)
    {
        // The well reaches 1.6 pixels beyond the knob's box, so a knob 24 wide gets a radius of
        // 13.6 and shows a dark ring around its frame.
        const float r = (float) knob.width * 0.5f + 1.6f;
        const float cx = (float) knob.x + (float) knob.width * 0.5f, cy = (float) knob.y + (float) knob.height * 0.5f;
        g.setColour (c (palette::knobWell));
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    }

    // The bounding box of the page graph: its areas, its scroll bar and the
    // band of its readouts.
    gui::Box graphBounds (int page)
    {
        // The limits start inside out so that the first matching widget sets all four. If none
        // matches, the width and height come out negative and the fills in drawGraphArea draw
        // nothing.
        int x0 = guiWidth, y0 = guiHeight, x1 = 0, y1 = 0;

        for (const auto* w : gui::widgetsOnPage (page))
        {
            gui::Box b = w->drawn;

            // Readouts count with 2 extra pixels above and below, which gives their text some air
            // inside the graph's background.
            if (w->part == gui::Part::readout)
                b = { b.x, b.y - 2, b.width, b.height + 4 };
            else if (w->part != gui::Part::area && w->part != gui::Part::scrollBar)
                continue;

            x0 = std::min (x0, b.x);
            y0 = std::min (y0, b.y);
            x1 = std::max (x1, b.right());
            y1 = std::max (y1, b.bottom());
        }

        return { x0, y0, x1 - x0, y1 - y0 };
    }

    void drawGraphArea (Graphics& g, int page)
    {
        const auto area = graphBounds (page);
        fill (g, area.x, area.y, area.width, area.height, palette::graphBack);
        outline (g, grow (area, 1), palette::graphOutline);
        bevel (g, grow (area, 2), 0xff12161b, palette::panelLight);

        // The scroll track and its rule need a second pass, because the background fill above
        // would otherwise cover them. The rule runs the full width of the graph, one pixel above
        // the bar.
        for (const auto* w : gui::widgetsOnPage (page))
        {
            if (w->part == gui::Part::scrollBar)
            {
                fill (g, area.x, w->drawn.y - 1, area.width, 1, palette::graphRule);
                fill (g, w->drawn.x, w->drawn.y, w->drawn.width, w->drawn.height, palette::scrollTrack);
            }
        }

        // The FFT page: a rule between the frame strip and the frame bar.
        if (page == pageFft)
            if (const auto* strip = gui::find (gui::Control::frameStrip, gui::Part::area))
                fill (g, area.x, strip->drawn.bottom(), area.width, 1, palette::graphRule);
    }

    void drawWheelSlot (Graphics& g, const gui::Box& wheel)
    {
        const auto slot = grow (wheel, 2);
        fill (g, slot.x, slot.y, slot.width, slot.height, palette::wheelSlot);
        bevel (g, slot, 0xff000000, palette::panelLight);
    }

    // The down-arrow glyph over the ROUTING box: a short shaft and its head.
    void drawRoutingArrow (Graphics& g, const gui::Box& field)
    {
        // The arrow takes 10 rows starting 16 above the field: a shaft of 6, then a head of widths
        // 9, 7, 5 and 3. That leaves 6 free rows before the box.
        const int cx = field.x + field.width / 2 - 1;
        const int y = field.y - 16;
        fill (g, cx - 1, y, 3, 6, palette::spinArrow);

        for (int k = 0; k < 4; ++k)
            fill (g, cx - 4 + k, y + 6 + k, 9 - 2 * k, 1, palette::spinArrow);
    }

    bool isOwnPageButton (const gui::Widget& w, int page)
    {
        // The action has to be tested as well as the value, since value alone could equal the page
        // number on a widget that does something else.
        return w.action == gui::Action::selectPage && w.value == page;
    }

    void drawHighlightedLabel (Graphics& g, const gui::Label& label)
    {
        const auto box = gui::labelBox (label);
        // The plate is 2 pixels wider than the label's box on each side and starts one row higher,
        // but ends two rows before the box's bottom.
        const gui::Box back { box.x - 2, box.y - 1, box.width + 4, box.height - 1 };
        fill (g, back.x, back.y, back.width, back.height, palette::highlightBack);
        outline (g, back, palette::highlightEdge);
        drawLabel (g, label, highlightLabelColour);
    }

    void drawLogo (Graphics& g)
    {
        const char* name = "KESTRIN";
        // textWidth counts font pixels, so it is doubled to match the scale of 2. Both lines are
        // right-aligned at x 864 by subtracting their widths, and the shadow is drawn first so
        // that the name lies over it.
        const int width = 2 * BitmapFont::textWidth (name);
        const int x = 864 - width, y = 462;
        drawText (g, name, x + 1, y + 1, palette::logoShadow, 2);
        drawText (g, name, x, y, palette::logoColour, 2);
        const char* line = "RESYNTHESIS SYNTHESIZER";
        drawText (g, line, 864 - BitmapFont::textWidth (line), y + 21, palette::logoSub);
    }

    // smallKnobs must be the 12-pixel strip, as its first 12 x 12 pixels are copied directly. The
    // order of the steps matters, since each one paints over those before it.
    Image drawBackground (int page, const Image& smallKnobs)
    {
        Image image (Image::ARGB, guiWidth, guiHeight, true);
        Graphics g (image);
        drawWindow (g);

        // Panels, like captions, carry a bit mask of the pages they belong to, so one entry can
        // appear on several backgrounds.
        for (const auto& panel : gui::panels())
            if ((panel.pages & gui::pageBit (page)) != 0)
                drawPanel (g, panel);

        drawGraphArea (g, page);

        for (const auto* w : gui::widgetsOnPage (page))
        {
            const auto& box = w->drawn;

            switch (w->part)
            {
                case gui::Part::lamp:
                case gui::Part::toggle:
                case gui::Part::push:
                case gui::Part::led:
                    // The ring lies one pixel outside the widget's box, so a picture of the box's
                    // size laid over it leaves the ring visible.
                    outline (g, grow (box, 1), palette::recess);
                    break;

                case gui::Part::smallKnob:
                case gui::Part::largeKnob:
                    drawKnobWell (g, box);
                    break;

                case gui::Part::wheel:
                    drawWheelSlot (g, box);
                    break;

                case gui::Part::field:
                    drawValueBox (g, box);
                    if (w->control == gui::Control::routing)
                        drawRoutingArrow (g, box);
                    break;

                case gui::Part::upArrow:
                case gui::Part::downArrow:
                    drawSpinArrow (g, box, w->part == gui::Part::upArrow);
                    break;

                // Areas and scroll bars were already painted by drawGraphArea; tabs and readouts
                // get no surround here. All four still go on to the label step below.
                case gui::Part::area:
                case gui::Part::scrollBar:
                case gui::Part::tab:
                case gui::Part::readout:
                    break;
            }

            if (isOwnPageButton (*w, page))
                drawHighlightedLabel (g, w->label);
            else
                drawLabel (g, w->label, labelColour);
        }

        // The effect rows show a knob of their own where the painter draws none.
        for (const auto* w : gui::widgetsOnPage (page))
        {
            // The range test relies on effectRow1 to effectRow8 standing together and in order in
            // gui::Control. A control inserted between them would be given a knob too.
            if (w->part == gui::Part::smallKnob && w->control >= gui::Control::effectRow1
                && w->control <= gui::Control::effectRow8)
            {
                g.setOpacity (0.55f);
                // The source rectangle is frame 0, so the knob shows its pointer at the lower left
                // and no lit arc. At 0.55 opacity it looks dimmed, and opacity is then reset so
                // that it does not carry over into later drawing.
                g.drawImage (smallKnobs, w->drawn.x, w->drawn.y, 12, 12, 0, 0, 12, 12);
                g.setOpacity (1.0f);
            }
        }

        for (const auto& caption : gui::captions())
            if ((caption.pages & gui::pageBit (page)) != 0)
                drawLabel (g, caption.label, palette::titleColour);

        drawLogo (g);
        return image;
    }
}

std::vector<Resource> drawAllResources()
{
    // Built once, used by the four backgrounds and returned as a resource itself. Copies of a
    // juce::Image share their pixels, so drawing into this strip later would also change the
    // returned picture.
    const Image smallKnobs = drawKnobStrip (12);

    // main writes each entry under its file name and replaces what is there, so the names must be
    // unique or a later picture would overwrite an earlier one.
    return {
        { "ab.png", drawLamps() },
        { "pb.png", drawWheelStrip() },
        { "led.png", drawLeds() },
        { "kestrin15operators.png", drawBackground (pagePartials, smallKnobs) },
        { "kestrin15envelopes.png", drawBackground (pageEnvelopes, smallKnobs) },
        { "kestrin15spectral.png", drawBackground (pageFft, smallKnobs) },
        { "kestrin15formant.png", drawBackground (pageFormant, smallKnobs) },
        { "fixed_font.png", drawFontPicture() },
        { "knob.png", drawKnobStrip (24) },
        { "knob_12.png", smallKnobs },
        { "button_on.png", drawButton (ButtonLook::on) },
        { "button_off.png", drawButton (ButtonLook::off) },
        { "button_pushed.png", drawButton (ButtonLook::pushed) }
    };
}
}
