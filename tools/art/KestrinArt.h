// Kestrin's editor artwork, drawn from the layout table and the bitmap font:
// the four page backgrounds, the knob and wheel strips, the buttons, lamps,
// LEDs and the font picture. Every pixel comes from our own shapes and glyphs
// (no system font is used), so the pictures are the same on every machine.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace art
{
    struct Resource
    {
        const char* fileName;   // the name in resources/, e.g. "knob_12.png"
        juce::Image image;      // RGB for the opaque pictures, ARGB for those with alpha
    };

    // Every resource, in the order of the editor's image slots (slot 7, the
    // spectrum picture, has no resource).
    std::vector<Resource> drawAllResources();

    // The colours of the value fields: the font picture's own background is
    // the colour of every value box.
    inline constexpr juce::uint32 valueBoxColour = 0xff080b10;
    inline constexpr juce::uint32 fontInkColour = 0xffa0e4ff;

    // The colour in which a background sets the label of its own page.
    inline constexpr juce::uint32 highlightLabelColour = 0xffffc65a;
    inline constexpr juce::uint32 labelColour = 0xffb8c3d0;
}
