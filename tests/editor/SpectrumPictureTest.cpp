/*
 * Checks the spectrum picture and the edits made on it. A test fills the program's partials with
 * known levels, has the picture rebuilt and compares single pixels with colours worked out by
 * hand. The edit tests set a selection rectangle, apply an edit and read the program's values
 * directly, without the picture. The display mode and the selected group decide which values are
 * drawn and which are edited, so they have to be set before the rebuild or the edit. Calls made
 * off the message thread need the message queue dispatched before the picture changes.
 */
#include "Kestrin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace
{
    juce::uint32 pixel (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getARGB();
    }

    // Overwrites one group completely, so a processor can be reused from case to case. The other
    // group keeps its construction values, which the edit tests use to detect writes to the wrong
    // group.
    void fillGroup (Kestrin& k, int group, float frameAmplitude, float amplitude, float deviation)
    {
        for (auto& partial : k.program.partials)
        {
            partial.amplitude[group] = amplitude;
            for (int f = 0; f < numFrames; ++f)
            {
                partial.frameAmplitude[f][group] = frameAmplitude;
                partial.frameDeviation[f][group] = deviation;
            }
        }
    }

    // Columns are frames and rows are partials, both ends included. Values are stored as given,
    // reversed or out of range, since putting them right is the edit's task.
    void select (Kestrin& k, int x0, int x1, int y0, int y1)
    {
        k.spectrumSelection[0] = x0;
        k.spectrumSelection[1] = x1;
        k.spectrumSelection[2] = y0;
        k.spectrumSelection[3] = y1;
    }
}

TEST (ColourMap, RampsFromWhiteDownToTheLiftedBlack)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    EXPECT_EQ (k.colourMap[0].getARGB(), 0xffffffffu);
    // The expected colours fit a ramp from black to white with (20, 25, 38) added and each channel
    // held at 255. Entry 78 is ramp step 1279 - 78 = 1201, whose blue is 1201 - 1024 = 177; with
    // 38 added that is 215, or d7.
    EXPECT_EQ (k.colourMap[78].getARGB(), 0xffffffd7u);
    EXPECT_EQ (k.colourMap[260].getARGB(), 0xffffff26u);
    // Black with the lift added. Silence is drawn in this colour, which keeps it distinct from a
    // picture that was never drawn.
    EXPECT_EQ (k.colourMap[1279].getARGB(), 0xff141926u);
    EXPECT_EQ (k.colourMap[1279 - 300].getARGB(), 0xff4019ffu);   // ramp 300: (44, 0, 255) lifted
    for (const auto& c : k.colourMap)
        EXPECT_EQ (c.getAlpha(), 255);
}

TEST (SpectrumPicture, AmpDisplayLevels)
{
    struct Case { float frameAmplitude, amplitude; juce::uint32 colour; };
    // The colour follows the product of both amplitudes, at 13 map entries per dB. 0.5 is -6.02
    // dB, so 78.3 is cut to entry 78; 0.1 is -20 dB, entry 260. At -100 dB the index would be
    // 1300, which is held at the last entry, 1279. Zero and negative products have no level in dB
    // and take that entry too.
    const Case cases[] = {
        { 1.0f, 1.0f, 0xffffffff },
        { 0.5f, 1.0f, 0xffffffd7 },
        { 1.0f, 0.1f, 0xffffff26 },
        { 0.00001f, 1.0f, 0xff141926 },
        { 0.0f, 1.0f, 0xff141926 },
        { -0.5f, 1.0f, 0xff141926 },
        { 1.0f, 0.0f, 0xff141926 },
        { 4.0f, 1.0f, 0xffffffff },          // above 0 dB: the first entry
        { 1.0e30f, 1.0e30f, 0xffffffff },    // infinite product: never outside the map
    };

    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    for (const auto& c : cases)
    {
        fillGroup (k, 0, c.frameAmplitude, c.amplitude, 0.0f);
        k.rebuildSpectrumImage();
        EXPECT_EQ (pixel (k.spectrumImage, 0, 0), c.colour) << c.frameAmplitude << " x " << c.amplitude;
        // The opposite corner shows that the fill reaches the last column and the last row.
        EXPECT_EQ (pixel (k.spectrumImage, 511, 255), c.colour);
    }
}

TEST (SpectrumPicture, FreqDisplayColours)
{
    struct Case { float deviation; juce::uint32 colour; };
    // The red value is (deviation + 1) x 127.5 cut to a whole number and taken modulo 256; green
    // is half of it and blue a third. Deviation 0 gives 127, 63 and 42. A float as large as 1e20
    // is a multiple of 256 and so gives black.
    const Case cases[] = {
        { -1.0f, 0xff000000 },
        { 0.0f, 0xff7f3f2a },
        { 1.0f, 0xffff7f55 },
        { 1.02f, 0xff010000 },                 // 257 wraps to 1 (1.02 -> 257.55)
        { 1.0e20f, 0xff000000 },               // far outside: still wraps, never undefined
        { std::numeric_limits<float>::quiet_NaN(), 0xff000000 },
    };

    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    k.spectrumDisplay = Kestrin::displayFreq;
    for (const auto& c : cases)
    {
        // Full amplitude would be white in the amplitude display, so the colours below also show
        // that the mode was switched.
        fillGroup (k, 0, 1.0f, 1.0f, c.deviation);
        k.rebuildSpectrumImage();
        EXPECT_EQ (pixel (k.spectrumImage, 100, 100), c.colour) << c.deviation;
    }
}

TEST (SpectrumPicture, FramesAcrossPartialsUpAndTheSelectedGroup)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    // Group 0 is silent and group 1 is at full level, so a white pixel before the switch can come
    // only from the two frames set below.
    fillGroup (k, 0, 0.0f, 1.0f, 0.0f);
    fillGroup (k, 1, 1.0f, 1.0f, 0.0f);
    k.program.partials[0].frameAmplitude[7][0] = 1.0f;      // bottom row, column 7
    k.program.partials[255].frameAmplitude[511][0] = 1.0f;  // top row, last column

    k.rebuildSpectrumImage();
    EXPECT_EQ (pixel (k.spectrumImage, 7, 255), 0xffffffffu);
    EXPECT_EQ (pixel (k.spectrumImage, 511, 0), 0xffffffffu);
    // The neighbours above and to the right stay dark, so a shift by one row or one column would
    // be noticed.
    EXPECT_EQ (pixel (k.spectrumImage, 7, 254), 0xff141926u);
    EXPECT_EQ (pixel (k.spectrumImage, 8, 255), 0xff141926u);

    // Slot 7 shows the same pixels, so later rebuilds need no new assignment.
    EXPECT_TRUE (k.guiImages[7] == k.spectrumImage);

    // The same pixel was dark for group 0. It is read through slot 7 this time, since a JUCE image
    // is a shared handle and a rebuild that made a new image would leave the slot with the old
    // one.
    k.selectedGroup = 1;
    k.rebuildSpectrumImage();
    EXPECT_EQ (pixel (k.guiImages[7], 8, 255), 0xffffffffu);
}

TEST (SpectrumPicture, RebuildRequestedOffTheMessageThreadHappensOnIt)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    fillGroup (k, 0, 1.0f, 1.0f, 0.0f);
    // A new picture is plain black, which differs from the lifted black of silence, so "not drawn
    // yet" can be told from "drawn as silent".
    ASSERT_EQ (pixel (k.spectrumImage, 3, 3), 0xff000000u);

    std::thread audio ([&k] { k.requestSpectrumImageRebuild(); });
    // Joined before the pixel is read, so the picture is not examined while the other thread still
    // runs.
    audio.join();
    EXPECT_EQ (pixel (k.spectrumImage, 3, 3), 0xff000000u) << "not drawn on the calling thread";

    testsupport::dispatchPendingMessages();
    EXPECT_EQ (pixel (k.spectrumImage, 3, 3), 0xffffffffu);

    fillGroup (k, 0, 0.0f, 1.0f, 0.0f);
    // No dispatch follows, so this passes only if the rebuild is finished when the call returns.
    k.requestSpectrumImageRebuild();   // on the message thread: at once
    EXPECT_EQ (pixel (k.spectrumImage, 3, 3), 0xff141926u);
}

TEST (SpectrumEdits, FadesBoostAndCut)
{
    // `after` lists the values at consecutive frames of partial y0, or with perPartial at
    // consecutive partials of frame x0. `before` fills the field that the display mode edits.
    struct Case
    {
        const char* what;
        int edit;
        int display;
        int x0, x1, y0, y1;
        float before;
        std::vector<float> after;   // per frame (fades across) or per partial (fades up)
        bool perPartial;
    };

    // A fade multiplies step i of n by (i / n)² or ((n - i) / n)². Four steps up give 0, 1/16,
    // 4/16 and 9/16; a single step gives 0 or 1. Vfade + keeps the lowest partial and weakens
    // those above it. Boost doubles within -1 to 1 and lifts 0 to 0.0001, since doubling alone
    // could not raise silence. Cut halves, but turns a negative amplitude into 0.
    const std::vector<Case> cases = {
        { "Hfade + over 4 frames", Kestrin::editHfadeUp, Kestrin::displayAmp, 10, 13, 5, 5, 1.0f, { 0.0f, 1.0f / 16, 0.25f, 9.0f / 16 }, false },
        { "Hfade - over 4 frames", Kestrin::editHfadeDown, Kestrin::displayAmp, 10, 13, 5, 5, 1.0f, { 1.0f, 9.0f / 16, 0.25f, 1.0f / 16 }, false },
        { "Hfade + one frame", Kestrin::editHfadeUp, Kestrin::displayAmp, 10, 10, 5, 5, 0.8f, { 0.0f }, false },
        { "Hfade - one frame", Kestrin::editHfadeDown, Kestrin::displayAmp, 10, 10, 5, 5, 0.8f, { 0.8f }, false },
        { "Vfade + over 2 partials", Kestrin::editVfadeUp, Kestrin::displayAmp, 0, 0, 5, 6, 1.0f, { 1.0f, 0.25f }, true },
        { "Vfade - one partial", Kestrin::editVfadeDown, Kestrin::displayAmp, 0, 0, 5, 5, 0.8f, { 0.0f }, true },
        { "Vfade + one partial", Kestrin::editVfadeUp, Kestrin::displayAmp, 0, 0, 5, 5, 0.8f, { 0.8f }, true },
        { "Boost 0", Kestrin::editBoost, Kestrin::displayAmp, 3, 3, 5, 5, 0.0f, { 0.0001f }, false },
        { "Boost 0.6", Kestrin::editBoost, Kestrin::displayAmp, 3, 3, 5, 5, 0.6f, { 1.0f }, false },
        { "Boost 0.2", Kestrin::editBoost, Kestrin::displayAmp, 3, 3, 5, 5, 0.2f, { 0.4f }, false },
        { "Boost deviation 0", Kestrin::editBoost, Kestrin::displayFreq, 3, 3, 5, 5, 0.0f, { 0.0001f }, false },
        { "Boost deviation -0.7", Kestrin::editBoost, Kestrin::displayFreq, 3, 3, 5, 5, -0.7f, { -1.0f }, false },
        { "Cut amplitude", Kestrin::editCut, Kestrin::displayAmp, 3, 3, 5, 5, 0.5f, { 0.25f }, false },
        { "Cut negative amplitude", Kestrin::editCut, Kestrin::displayAmp, 3, 3, 5, 5, -0.5f, { 0.0f }, false },
        { "Cut deviation", Kestrin::editCut, Kestrin::displayFreq, 3, 3, 5, 5, -0.5f, { -0.25f }, false },
        { "unknown edit", 6, Kestrin::displayAmp, 3, 3, 5, 5, 0.5f, { 0.5f }, false },
    };

    for (const auto& c : cases)
    {
        auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
        Kestrin& k = *processor;
        k.spectrumDisplay = c.display;
        fillGroup (k, 0, c.display == Kestrin::displayAmp ? c.before : 0.3f, 1.0f, c.display == Kestrin::displayFreq ? c.before : 0.0f);
        select (k, c.x0, c.x1, c.y0, c.y1);

        k.applySpectrumEdit (c.edit);

        for (size_t i = 0; i < c.after.size(); ++i)
        {
            const int f = c.perPartial ? c.x0 : c.x0 + (int) i;
            const int p = c.perPartial ? c.y0 + (int) i : c.y0;
            const Partial& partial = k.program.partials[p];
            const float value = c.display == Kestrin::displayAmp ? partial.frameAmplitude[f][0] : partial.frameDeviation[f][0];
            EXPECT_FLOAT_EQ (value, c.after[i]) << c.what << ", step " << i;
        }

        // Outside the rectangle, and in the other group, nothing changed.
        const Partial& outside = k.program.partials[c.y1 + 1];
        EXPECT_EQ (c.display == Kestrin::displayAmp ? outside.frameAmplitude[c.x0][0] : outside.frameDeviation[c.x0][0], c.before) << c.what;
        // Group 1 was not filled and holds its construction level 0.3 / (partial + 1), which is
        // 0.05 for partial 5.
        EXPECT_EQ (k.program.partials[c.y0].frameAmplitude[c.x0][1], 0.3f / (float) (c.y0 + 1)) << c.what;
    }
}

TEST (SpectrumEdits, RectangleIsNormalisedAndCut)
{
    auto first = std::make_unique<Kestrin>(), second = std::make_unique<Kestrin>();  // never on the stack
    Kestrin& a = *first;
    Kestrin& b = *second;
    // Both programs start alike, so identical bytes afterwards mean that the direction of the drag
    // made no difference. A horizontal fade is used because its result depends on which edge
    // counts as the start.
    fillGroup (a, 0, 1.0f, 1.0f, 0.0f);
    fillGroup (b, 0, 1.0f, 1.0f, 0.0f);

    select (a, 20, 10, 40, 30);   // dragged from top right to bottom left
    select (b, 10, 20, 30, 40);
    a.applySpectrumEdit (Kestrin::editHfadeUp);
    b.applySpectrumEdit (Kestrin::editHfadeUp);
    EXPECT_EQ (std::memcmp (&a.program, &b.program, sizeof (ProgramData)), 0);

    // Partly outside: cut to the picture; wholly outside: nothing changes.
    select (a, 500, 700, -5, 0);
    // Cut to the picture, the rectangle is frames 500 to 511 of partial 0. Frame 499 is its left
    // neighbour, and the fade above did not touch partial 0.
    a.applySpectrumEdit (Kestrin::editCut);
    EXPECT_EQ (a.program.partials[0].frameAmplitude[511][0], 0.5f);
    EXPECT_EQ (a.program.partials[0].frameAmplitude[499][0], 1.0f);

    auto before = std::make_unique<ProgramData> (b.program);
    select (b, 600, 700, 300, 400);
    // Limiting these corners to the picture's range, instead of dropping the rectangle, would
    // halve the frame in the last column and top row.
    b.applySpectrumEdit (Kestrin::editCut);
    EXPECT_EQ (std::memcmp (&b.program, before.get(), sizeof (ProgramData)), 0);
}

TEST (SpectrumEdits, CutTwiceQuartersAndTheLinkDoesNotSpread)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    // With the groups linked, the edit still stays in the selected one: group 0 goes 0.8, 0.4, 0.2
    // while partial 100 of group 1 keeps 0.3 / 101.
    k.groupLink = 1;
    fillGroup (k, 0, 0.8f, 1.0f, 0.0f);
    select (k, 0, 511, 0, 255);
    k.applySpectrumEdit (Kestrin::editCut);
    k.applySpectrumEdit (Kestrin::editCut);
    EXPECT_FLOAT_EQ (k.program.partials[100].frameAmplitude[200][0], 0.2f);
    EXPECT_EQ (k.program.partials[100].frameAmplitude[200][1], 0.3f / 101.0f);
}

TEST (FrequencyPairing, CopiesTheOtherGroupsRatiosIntoTheSelectedOne)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    for (int p = 0; p < numPartials; ++p)
        k.program.partials[p].ratio[1] = 0.5f * (float) p;

    k.selectedGroup = 0;
    k.pairFrequencies();

    for (int p = 0; p < numPartials; ++p)
    {
        EXPECT_EQ (k.program.partials[p].ratio[0], 0.5f * (float) p);
        // The source is checked as well, to tell a copy from a swap.
        EXPECT_EQ (k.program.partials[p].ratio[1], 0.5f * (float) p);
    }
}
