/*
 * Checks how a picture becomes the partials of a program: columns turn into frames, rows into
 * partials with the bottom row lowest, brightness into frame amplitude and red against green into
 * frame deviation. Each import test starts from a reset program, hands imageToPartials a small
 * in-memory picture through a pixel callback together with a table of pans, then reads the chosen
 * group back. Pictures of exactly 512 by 256 allow exact comparison, while smaller ones exercise
 * the blending between neighbouring pixels and around the edges.
 */
#include "ImageImport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
    std::unique_ptr<ProgramData> freshProgram()
    {
        auto program = std::make_unique<ProgramData>();
        resetProgramData (*program);
        return program;
    }

    struct Picture
    {
        int width, height;
        std::vector<RgbPixel> pixels;

        Picture (int w, int h, RgbPixel fill = {}) : width (w), height (h), pixels ((std::size_t) (w * h), fill) {}
        RgbPixel& at (int x, int y) { return pixels[(std::size_t) (y * width + x)]; }

        // The callback holds a pointer to this Picture, not a copy of its pixels, so the Picture
        // must outlive it. It checks no bounds: coordinates have to be wrapped into the picture
        // before the call.
        PixelSource source() const
        {
            return [this] (int x, int y) { return pixels[(std::size_t) (y * width + x)]; };
        }
    };

    struct Pans
    {
        float value[numPartials];
        // A different pan for each partial, 0 up to 0.85, so a value written to the wrong partial
        // is noticed.
        Pans() { for (int m = 0; m < numPartials; ++m) value[m] = (float) m / 300.0f; }
    };

    constexpr RgbPixel red { 255, 0, 0 }, green { 0, 255, 0 }, blue { 0, 0, 255 }, white { 255, 255, 255 };
}

TEST (ImageImport, PixelBrightnessAndDeviation)
{
    struct Case { RgbPixel pixel; float brightness; float deviation; };

    // Brightness is (0.3 R + 0.59 G + 0.11 B) / 256 and deviation is (R - G) / 256, so blue has no
    // effect on deviation. Pure red gives 76.5 / 256 = 0.298828125 and 255 / 256 = 0.99609375; the
    // last pixel gives (100 - 40) / 256.
    for (const Case c : { Case { red, 0.298828125f, 0.99609375f }, Case { green, 0.5876953f, -0.99609375f },
                          Case { blue, 0.1095703f, 0.0f }, Case { white, 255.0f / 256.0f, 0.0f },
                          Case { {}, 0.0f, 0.0f }, Case { { 100, 40, 7 }, (0.3f * 100 + 0.59f * 40 + 0.11f * 7) / 256.0f, 60.0f / 256.0f } })
    {
        EXPECT_NEAR (pixelBrightness (c.pixel), c.brightness, 1e-6f);
        EXPECT_EQ (pixelDeviation (c.pixel), c.deviation);
    }

    EXPECT_EQ (pixelBrightness (red), 0.298828125f);
}

TEST (ImageImport, A512By256PictureMapsColumnsToFramesAndRowsToPartials)
{
    Picture picture (512, 256);
    // At this size each frame falls on one column and each partial on one row, so nothing is
    // blended and the results can be compared exactly. The channels vary differently with x and y,
    // which exposes swapped axes.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x)
            picture.at (x, y) = { (uint8_t) (x % 251), (uint8_t) y, (uint8_t) ((x * 7 + y * 3) % 256) };

    auto program = freshProgram();
    const Pans pans;
    imageToPartials (*program, groupA, false, 512, 256, picture.source(), pans.value);

    for (int m = 0; m < numPartials; ++m)
        for (int f = 0; f < numFrames; ++f)
        {
            // Row 255, the bottom one, belongs to partial 0 and the top row to partial 255.
            const RgbPixel p = picture.at (f, 255 - m);
            // Amplitude falls as 1 / (m + 1), as in a sawtooth: equal brightness gives partial 3 a
            // quarter of partial 0. Deviation is not scaled this way.
            ASSERT_EQ (program->partials[m].frameAmplitude[f][groupA], pixelBrightness (p) / (float) (m + 1)) << m << ", " << f;
            ASSERT_EQ (program->partials[m].frameDeviation[f][groupA], pixelDeviation (p)) << m << ", " << f;
        }
}

TEST (ImageImport, WritesTheHarmonicSeriesAndLeavesPhasesAndLayout)
{
    auto program = freshProgram();
    program->partials[9].phase[groupB] = 0.25f;
    program->frameLength[groupB] = 777;
    program->frameLoopStart[groupB] = 3;
    program->frameLoopEnd[groupB] = 40;
    // Taken after the edits above and before the import, so it holds the state that group A must
    // still have afterwards.
    const auto groupABefore = std::make_unique<ProgramData> (*program);

    Picture black (3, 2);
    const Pans pans;
    imageToPartials (*program, groupB, false, 3, 2, black.source(), pans.value);

    EXPECT_EQ (program->partialCount[groupB], 256);
    EXPECT_EQ (program->frameLength[groupB], 777);
    EXPECT_EQ (program->frameLoopStart[groupB], 3);
    EXPECT_EQ (program->frameLoopEnd[groupB], 40);
    EXPECT_EQ (program->partials[9].phase[groupB], 0.25f);

    for (int m = 0; m < numPartials; ++m)
    {
        EXPECT_EQ (program->partials[m].ratio[groupB], (float) (m + 1));
        // The static amplitude is 1 even for a black picture; brightness reaches only the frame
        // amplitudes, which are 0 here.
        EXPECT_EQ (program->partials[m].amplitude[groupB], 1.0f);
        EXPECT_EQ (program->partials[m].pan[groupB], pans.value[m]);
        EXPECT_EQ (program->partials[m].frameAmplitude[300][groupB], 0.0f);

        // Group A is as it was.
        EXPECT_EQ (program->partials[m].pan[groupA], groupABefore->partials[m].pan[groupA]);
        EXPECT_EQ (program->partials[m].frameAmplitude[300][groupA], groupABefore->partials[m].frameAmplitude[300][groupA]);
    }

    EXPECT_EQ (program->partialCount[groupA], groupABefore->partialCount[groupA]);
}

TEST (ImageImport, OnePixelFillsEveryFrame)
{
    struct Case { RgbPixel pixel; float brightness; float deviation; };

    for (const Case c : { Case { red, 0.298828125f, 0.99609375f }, Case { green, 0.5876953f, -0.99609375f },
                          Case { white, 255.0f / 256.0f, 0.0f } })
    {
        Picture one (1, 1, c.pixel);
        auto program = freshProgram();
        const Pans pans;
        imageToPartials (*program, groupA, false, 1, 1, one.source(), pans.value);

        // With a single pixel every blend is between that pixel and itself, so the first, inner
        // and last partials and frames must all agree.
        for (int m : { 0, 1, 99, 255 })
            for (int f : { 0, 17, 511 })
            {
                EXPECT_NEAR (program->partials[m].frameAmplitude[f][groupA], c.brightness / (float) (m + 1), 1e-7f);
                EXPECT_EQ (program->partials[m].frameDeviation[f][groupA], c.deviation);
            }
    }
}

TEST (ImageImport, SamplesBetweenTheLastColumnAndTheEdgeBlendWithTheFirst)
{
    // 100 columns: frame 511 samples x = 99.8046875, 0.1953125 of column 99
    // and 0.8046875 of column 0.
    Picture picture (100, 1);
    picture.at (0, 0) = white;
    auto program = freshProgram();
    const Pans pans;
    imageToPartials (*program, groupA, false, 100, 1, picture.source(), pans.value);

    // Column 99 is black, so only the white share of column 0 is left. The position is 511 x 100 /
    // 512 = 99.8046875.
    EXPECT_NEAR (program->partials[0].frameAmplitude[511][groupA], 0.8046875f * 255.0f / 256.0f, 1e-6f);
    EXPECT_EQ (program->partials[0].frameAmplitude[0][groupA], 255.0f / 256.0f);

    // Rows likewise: 3 rows, partial 0 (the 256th row sampled) sits at
    // y = 255/256 x 3 = 2.98828125, blending row 2 with the top row.
    Picture rows (1, 3);
    rows.at (0, 0) = white;
    auto second = freshProgram();
    imageToPartials (*second, groupA, false, 1, 3, rows.source(), pans.value);
    EXPECT_NEAR (second->partials[0].frameAmplitude[5][groupA], 0.98828125f * 255.0f / 256.0f, 1e-6f);
    // Partial 255 samples y = 0, the white top row unblended, and is then divided by its harmonic
    // number, 256.
    EXPECT_EQ (second->partials[255].frameAmplitude[5][groupA], (255.0f / 256.0f) / 256.0f);
}

TEST (ImageImport, LinkedGroupsGetIdenticalValues)
{
    Picture picture (5, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 5; ++x)
            picture.at (x, y) = { (uint8_t) (x * 50), (uint8_t) (y * 25), 9 };

    auto program = freshProgram();
    const Pans pans;
    // Group B is the target, but the link flag makes group A receive the same values. Neither 5
    // nor 9 divides the frame or partial count, so blended values are compared too.
    imageToPartials (*program, groupB, true, 5, 9, picture.source(), pans.value);

    EXPECT_EQ (program->partialCount[groupA], 256);
    EXPECT_EQ (program->partialCount[groupB], 256);

    for (int m = 0; m < numPartials; ++m)
    {
        const Partial& p = program->partials[m];
        EXPECT_EQ (p.pan[groupA], p.pan[groupB]);
        EXPECT_EQ (p.ratio[groupA], p.ratio[groupB]);
        EXPECT_EQ (p.amplitude[groupA], p.amplitude[groupB]);

        for (int f = 0; f < numFrames; ++f)
        {
            ASSERT_EQ (p.frameAmplitude[f][groupA], p.frameAmplitude[f][groupB]);
            ASSERT_EQ (p.frameDeviation[f][groupA], p.frameDeviation[f][groupB]);
        }
    }
}

TEST (ImageImport, SizeLimits)
{
    EXPECT_TRUE (isImportableImageSize (1, 1));
    EXPECT_TRUE (isImportableImageSize (8192, 4096));
    // This and 8192 x 4096 both hold 33,554,432 pixels, and one more row on the latter is refused
    // below. 65537 x 1 is refused despite its few pixels, so width is bounded separately from
    // area.
    EXPECT_TRUE (isImportableImageSize (65536, 512));
    EXPECT_FALSE (isImportableImageSize (0, 10));
    EXPECT_FALSE (isImportableImageSize (10, 0));
    EXPECT_FALSE (isImportableImageSize (-1, 10));
    EXPECT_FALSE (isImportableImageSize (65537, 1));
    EXPECT_FALSE (isImportableImageSize (8192, 4097));
}
