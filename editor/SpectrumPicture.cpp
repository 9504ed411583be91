// The FFT page's picture of the selected group's partial tracks (one pixel per
// frame across and per partial up), its colour map, Frequency Pairing and the
// six edits of a selected rectangle.
#include "DisplayReads.h"
#include "Kestrin.h"

#include <cmath>

namespace
{
    // Turns the selected group's frames into pixels and changes those frames in place.
    // computeColourMap fills the table that the amplitude display reads, so it has to run before
    // such a picture is drawn. rebuildSpectrumImage picks amplitudeColour or deviationColour by
    // spectrumDisplay, and the same setting decides which values applySpectrumEdit changes. Both
    // pairFrequencies and applySpectrumEdit end by rebuilding the picture, while
    // requestSpectrumImageRebuild is the way in from other threads.
    const juce::Colour outOfMapColour (0xff141926);

    // Five stretches of 256 steps run from near black through blue, magenta, red and yellow to
    // white, without a jump where they meet.
    juce::Colour rampColour (int k)
    {
        int r, g, b;

        if (k < 256)       { r = 0;          g = 0;          b = k; }
        else if (k < 512)  { r = k - 256;    g = 0;          b = 255; }
        else if (k < 768)  { r = 255;        g = 0;          b = 767 - k; }
        else if (k < 1024) { r = 255;        g = k - 768;    b = 0; }
        else               { r = 255;        g = 255;        b = k - 1024; }

        // The offsets lift the darkest entry to (20, 25, 38). The limit comes before the cast,
        // because 255 + 20 would wrap to 19 in 8 bits.
        return juce::Colour ((juce::uint8) juce::jmin (255, r + 20),
                             (juce::uint8) juce::jmin (255, g + 25),
                             (juce::uint8) juce::jmin (255, b + 38));
    }

    // Amp display: 13 map entries per dB below 0 dB. Levels above 0 dB (a
    // product above 1) take the first entry; the map is never read outside
    // its 1,280 entries.
    juce::Colour amplitudeColour (const juce::Colour* colourMap, float frameAmplitude, float amplitude)
    {
        const float v = frameAmplitude * amplitude;
        // The floor keeps zero, negative and NaN products away from the logarithm. Its -120 dB
        // gives index 1560, past the map, so they draw in outOfMapColour; a product of 0.1 is -20
        // dB and takes entry 260.
        const float level = v >= 0.000001f ? 20.0f * std::log10 (v) : -120.0f;
        const float index = level * -13.0f;

        if (! (index < 1280.0f))
            return outOfMapColour;

        return colourMap[index < 0.0f ? 0 : (int) index];
    }

    // Freq display: the deviation on a 0..255 scale, reduced modulo 256 as an
    // integer. Values far outside -1..1 wrap like the nearby ones; a value
    // that is not finite draws as level 0.
    juce::Colour deviationColour (float deviation)
    {
        const float scaled = (deviation + 1.0f) * 0.5f * 255.0f;
        int level = 0;

        if (std::isfinite (scaled))
        {
            // fmod keeps the sign, hence the added 256: deviation -1.1 scales to -12.75, truncates
            // to -12 and becomes 244. Reducing before the cast keeps huge values inside the int
            // range.
            double wrapped = std::fmod (std::trunc ((double) scaled), 256.0);
            if (wrapped < 0.0)
                wrapped += 256.0;
            level = (int) wrapped;
        }

        return juce::Colour ((juce::uint8) level, (juce::uint8) (level / 2), (juce::uint8) (level / 3));
    }

    int clampGroup (int group) { return group != 0 ? 1 : 0; }
}

void Kestrin::computeColourMap()
{
    // The ramp is stored backwards, so entry 0, the loudest, is white.
    for (int k = 0; k < 1280; ++k)
        colourMap[1279 - k] = rampColour (k);
}

void Kestrin::rebuildSpectrumImage()
{
    const DisplayOnlyReads displayOnly;
    const int g = clampGroup (selectedGroup);

    {
        // The enclosing braces end the pixel access before the image is handed to guiImages.
        juce::Image::BitmapData pixels (spectrumImage, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < 256; ++y)
        {
            // Partial 0 is drawn on the bottom row.
            const Partial& partial = program.partials[255 - y];

            for (int f = 0; f < numFrames; ++f)
            {
                juce::Colour colour (0xff000000);

                if (spectrumDisplay == displayAmp)
                    colour = amplitudeColour (colourMap, partial.frameAmplitude[f][g], partial.amplitude[g]);
                else if (spectrumDisplay == displayFreq)
                    colour = deviationColour (partial.frameDeviation[f][g]);

                pixels.setPixelColour (f, y, colour);
            }
        }
    }

    // juce::Image shares its pixels between copies, so assigning is needed only when the slot
    // refers to another image.
    if (guiImages[7] != spectrumImage)
        guiImages[7] = spectrumImage;
}

void Kestrin::requestSpectrumImageRebuild()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // The direct rebuild already covers a queued request, so that one is dropped.
        spectrumRebuild.cancelPendingUpdate();
        rebuildSpectrumImage();
    }
    else
    {
        spectrumRebuild.triggerAsyncUpdate();
    }
}

void Kestrin::pairFrequencies()
{
    const int g = clampGroup (selectedGroup);
    const int other = 1 - g;

    // The selected group receives the ratios here, the opposite direction to applyGroupLink.
    for (auto& partial : program.partials)
        partial.ratio[g] = partial.ratio[other];

    rebuildSpectrumImage();
}

void Kestrin::applySpectrumEdit (int edit)
{
    const int g = clampGroup (selectedGroup);
    const bool amplitudes = spectrumDisplay == displayAmp;
    const bool deviations = spectrumDisplay == displayFreq;

    // The corners may come in either order. A selection wholly outside the picture ends with f0
    // above f1, or p0 above p1, and edits nothing.
    const int f0 = juce::jmax (juce::jmin (spectrumSelection[0], spectrumSelection[1]), 0);
    const int f1 = juce::jmin (juce::jmax (spectrumSelection[0], spectrumSelection[1]), numFrames - 1);
    const int p0 = juce::jmax (juce::jmin (spectrumSelection[2], spectrumSelection[3]), 0);
    const int p1 = juce::jmin (juce::jmax (spectrumSelection[2], spectrumSelection[3]), numPartials - 1);

    if ((amplitudes || deviations) && f0 <= f1 && p0 <= p1)
    {
        const float frameStep = 1.0f / (float) (f1 - f0 + 1);
        const float partialStep = 1.0f / (float) (p1 - p0 + 1);

        auto value = [&] (int p, int f) -> float&
        {
            Partial& partial = program.partials[p];
            return amplitudes ? partial.frameAmplitude[f][g] : partial.frameDeviation[f][g];
        };

        // Gains are squared: over 4 frames a fade up multiplies by 0, 0.0625, 0.25 and 0.5625, and
        // the untouched frame after the selection continues at 1. A fade down starts at 1 and
        // stops short of 0.
        auto scaleFrames = [&] (float u, float step)
        {
            for (int f = f0; f <= f1; ++f)
            {
                for (int p = p0; p <= p1; ++p)
                    value (p, f) *= u * u;
                u = juce::jlimit (0.0f, 1.0f, u + step);
            }
        };

        auto scalePartials = [&] (float v, float step)
        {
            for (int p = p0; p <= p1; ++p)
            {
                for (int f = f0; f <= f1; ++f)
                    value (p, f) *= v * v;
                v = juce::jlimit (0.0f, 1.0f, v + step);
            }
        };

        switch (edit)
        {
            case editHfadeUp:   scaleFrames (0.0f, frameStep); break;
            case editHfadeDown: scaleFrames (1.0f, -frameStep); break;
            // Partials run upward in the picture, so this fade weakens the values toward the top
            // of the rectangle.
            case editVfadeUp:   scalePartials (1.0f, -partialStep); break;
            case editVfadeDown: scalePartials (0.0f, partialStep); break;

            case editBoost:
                for (int p = p0; p <= p1; ++p)
                    for (int f = f0; f <= f1; ++f)
                    {
                        float& x = value (p, f);

                        // Doubling cannot raise a zero, so values near zero start at 0.0001 and
                        // later boosts build on that. Larger deviations keep their sign, within
                        // -1..1.
                        if (amplitudes)
                            x = x < 0.00001f ? 0.0001f : juce::jmin (2.0f * x, 1.0f);
                        else
                            x = std::abs (x) < 0.00001f ? 0.0001f : juce::jlimit (-1.0f, 1.0f, 2.0f * x);
                    }
                break;

            case editCut:
                for (int p = p0; p <= p1; ++p)
                    for (int f = f0; f <= f1; ++f)
                    {
                        float& x = value (p, f);
                        x *= 0.5f;

                        if (amplitudes && x < 0.0f)
                            x = 0.0f;
                    }
                break;

            default:
                break;
        }
    }

    // Runs even when nothing was edited.
    rebuildSpectrumImage();
}
