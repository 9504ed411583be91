/*
 * Pins down what resetProgramData writes and how ProgramData is laid out, both by field name and
 * by byte offset, and checks the small helpers around it. The reset tests start from a block full
 * of junk, so a field that the reset leaves out cannot pass as a zero. The copy tests use a byte
 * pattern for the source and a constant fill for the target, which shows both missing and surplus
 * writes.
 */
#include "ProgramData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace
{
    std::unique_ptr<ProgramData> freshProgram()
    {
        auto program = std::make_unique<ProgramData>();
        // make_unique alone would hand over zeroed memory and hide a field that resetProgramData
        // forgets. After this fill such a field reads as 0xa5 bytes.
        std::memset (program.get(), 0xa5, sizeof (ProgramData));
        resetProgramData (*program);
        return program;
    }
}

TEST (ProgramDataReset, PartialsAreTheHarmonicDefaults)
{
    const auto p = freshProgram();

    // Takes the first partials, the two on either side of the default partialCount of 64, and
    // number 255. Partials beyond the count must have their defaults too.
    for (int k : { 0, 1, 2, 63, 64, 255 })
    {
        const Partial& partial = p->partials[k];
        const float x = (float) (k + 1);

        for (int g = 0; g < 2; ++g)
        {
            EXPECT_EQ (partial.phase[g], 0.0f);
            EXPECT_EQ (partial.amplitude[g], 1.0f);
            EXPECT_EQ (partial.ratio[g], x);
            EXPECT_EQ (partial.pan[g], 0.5f);

            for (int f : { 0, 255, 511 })
            {
                // The test divides exactly as written here, so the floats can be compared for
                // equality. For partial 255, x is 256.
                EXPECT_EQ (partial.frameAmplitude[f][g], 0.3f / x);
                EXPECT_EQ (partial.frameDeviation[f][g], 0.0f);
            }
        }
    }

    // Written out as decimals, 0.3f / 2 and 0.3f / 3 may round differently from 0.15f and 0.1f,
    // hence the comparison with a small tolerance.
    EXPECT_FLOAT_EQ (p->partials[1].frameAmplitude[0][0], 0.15f);
    EXPECT_FLOAT_EQ (p->partials[2].frameAmplitude[511][1], 0.1f);
}

TEST (ProgramDataReset, GroupAndParameterDefaults)
{
    const auto p = freshProgram();

    for (int g = 0; g < 2; ++g)
    {
        EXPECT_EQ (p->frameLength[g], 128);
        EXPECT_EQ (p->frameLoopStart[g], 128);
        EXPECT_EQ (p->frameLoopEnd[g], 448);
        EXPECT_EQ (p->partialCount[g], 64);
        EXPECT_EQ (p->harmonize[g], 0);
        EXPECT_EQ (p->filterEnable[g], 0);
    }

    EXPECT_EQ (p->phaseSmear, 0);
    EXPECT_EQ (p->finetune, 64);
    EXPECT_EQ (p->polyphony, 8);
    EXPECT_EQ (p->filterRouting, 0);
    EXPECT_EQ (p->pitchBendRange, 8);
    EXPECT_EQ (p->pitchEnvRange, 12);
    EXPECT_EQ (p->ampToVelSense, 64);
    EXPECT_EQ (p->ensemble, 0);
    EXPECT_EQ (p->velToMorph, 0);
    EXPECT_EQ (p->whlToMorph, 128);
    EXPECT_EQ (p->gain, 104);
    EXPECT_EQ (p->playMode, 0);
    EXPECT_EQ (p->autoGlide, 0);
    EXPECT_EQ (p->glide, 0);

    for (const FilterSettings* f : { &p->filterA, &p->filterB })
    {
        EXPECT_EQ (f->type, 0);
        for (uint8_t byte : { f->cutoff, f->resonance, f->kbdToCut, f->velToCut, f->whlToCut, f->velToRes, f->whlToRes })
            EXPECT_EQ (byte, 64);
    }

    for (const auto& point : p->spectralCurve.point)
        EXPECT_TRUE (point[0] == 0 && point[1] == 0);
    EXPECT_FALSE (spectralCurveInUse (*p));
}

TEST (ProgramDataReset, EffectDefaultsPlayDry)
{
    const auto p = freshProgram();
    // Reading the raw bytes tests values and layout together: a field added or moved ahead of the
    // effects would shift the whole run.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*> (p.get());

    // Offsets 2,106,840 .. 2,106,893, in table order.
    static constexpr uint8_t expected[54] = {
        0, 0, 128, 64,                          // distortion
        0, 42, 15, 98, 112, 96, 64, 128, 64,    // phaser
        0, 32, 16, 12, 16, 64,                  // flanger
        0, 64, 64, 64, 64, 64, 64, 64, 64,      // equaliser
        0, 64, 64, 16, 24, 0,                   // compressor
        0, 48, 24, 56, 0, 34, 64,               // chorus
        0, 8, 12, 64, 64, 64, 0, 1,             // stereo delay
        0, 64, 64, 64, 32                       // reverb
    };

    // The offset in the message leads to the row of the table: distortion takes 4 bytes and the
    // phaser 9, so 2106853 is the first flanger byte.
    for (int i = 0; i < 54; ++i)
        EXPECT_EQ (bytes[2106840 + i], expected[i]) << "effect byte at offset " << (2106840 + i);
}

TEST (ProgramDataReset, ReservedBytesAreZero)
{
    const auto p = freshProgram();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*> (p.get());

    EXPECT_EQ (bytes[2105640], 0);
    EXPECT_EQ (bytes[2105663], 0);
    for (int e = 0; e < numEnvelopes; ++e)
        EXPECT_EQ (p->envelopes[e].reserved, 0);
    // Starts after the effect bytes and runs to the end of the block. ASSERT stops at the first
    // wrong byte, so a missed tail gives one message, not one for each byte.
    for (int i = 2106898; i < (int) programDataSize; ++i)
        ASSERT_EQ (bytes[i], 0) << "reserved byte " << i;
}

TEST (ProgramDataReset, EnvelopeDefaults)
{
    const auto p = freshProgram();

    for (int e : { envCutoff1, envCutoff2, envPitch, envMorphing, envStretch })
    {
        const EnvelopeData& env = p->envelopes[e];
        EXPECT_EQ (env.time[0], 0.0f);
        // Points 1 to 5 are the ones in use by default, as lastPoint is 5. The points behind them
        // get the shorter time of 0.1.
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ (env.time[i], 0.5f);
        for (int i = 6; i < 16; ++i)
            EXPECT_EQ (env.time[i], 0.1f);
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ (env.level[i], 0.5f);
            EXPECT_EQ (env.curve[i], 0.5f);
        }
        EXPECT_EQ (env.loopStart, 2);
        EXPECT_EQ (env.loopEnd, 4);
        EXPECT_EQ (env.lastPoint, 5);
    }

    const EnvelopeData& amp = p->envelopes[envAmplitude];
    // Point 1 reaches full level in no time, points 2 to 4 hold 0.8 across the loop, and point 5
    // drops to 0 within 0.001.
    const float times[6] = { 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.001f };
    const float levels[6] = { 0.0f, 1.0f, 0.8f, 0.8f, 0.8f, 0.0f };

    for (int i = 0; i < 16; ++i)
    {
        // The check on i also keeps the index inside the six-element arrays; the points from 6 on
        // are compared with constants.
        EXPECT_EQ (amp.time[i], i < 6 ? times[i] : 0.1f) << "point " << i;
        EXPECT_EQ (amp.level[i], i < 6 ? levels[i] : 0.0f) << "point " << i;
        EXPECT_EQ (amp.curve[i], 0.5f);
    }
    EXPECT_EQ (amp.time[1], 0.0f);
    EXPECT_EQ (amp.loopStart, 2);
    EXPECT_EQ (amp.loopEnd, 4);
    EXPECT_EQ (amp.lastPoint, 5);
}

TEST (EnvelopeDataHelpers, ResetAmplitudeScalesWithPeakAndFillKeepsPoints)
{
    EnvelopeData env {};
    // The peak scales the whole shape: with 0.5, point 1 gets 0.5 and point 2 gets 0.8 * 0.5 =
    // 0.4.
    EnvelopeData::resetAmplitude (env, 0.5f);
    EXPECT_EQ (env.level[1], 0.5f);
    EXPECT_EQ (env.level[2], 0.8f * 0.5f);

    // These values differ from the defaults 2, 4 and 5, so a fill that reset the markers would be
    // noticed.
    env.loopStart = 1;
    env.loopEnd = 7;
    env.lastPoint = 9;
    EnvelopeData::fill (env, 0.25f);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (env.time[i], 0.1f);
        EXPECT_EQ (env.level[i], 0.25f);
        EXPECT_EQ (env.curve[i], 0.5f);
    }
    EXPECT_EQ (env.loopStart, 1);
    EXPECT_EQ (env.loopEnd, 7);
    EXPECT_EQ (env.lastPoint, 9);
}

TEST (PartialHelpers, FillFramesWritesOneGroupOnly)
{
    auto p = freshProgram();
    // Only the second group is written. Partial 3 has x = 4, so the first group must still hold
    // its default of 0.3 / 4 = 0.075 in every frame.
    Partial::fillFrames (p->partials[3], 0.7f, -0.2f, groupB);

    for (int f = 0; f < numFrames; ++f)
    {
        EXPECT_EQ (p->partials[3].frameAmplitude[f][1], 0.7f);
        EXPECT_EQ (p->partials[3].frameDeviation[f][1], -0.2f);
        EXPECT_EQ (p->partials[3].frameAmplitude[f][0], 0.3f / 4.0f);
        EXPECT_EQ (p->partials[3].frameDeviation[f][0], 0.0f);
    }
}

TEST (CurveGainTable, HalfDecibelSteps)
{
    float table[256];
    fillCurveGainTable (table);

    // Each step multiplies by 10^(-1/40), about 0.944. Entries 0 and 40 must be exact, while the
    // others may differ by rounding: entry 255 is 10^-6.375, about 4.217e-7.
    EXPECT_EQ (table[0], 1.0f);
    EXPECT_EQ (table[40], 0.1f);
    EXPECT_FLOAT_EQ (table[80], 0.01f);
    EXPECT_FLOAT_EQ (table[255], 4.216965e-7f);
    for (int i = 1; i < 256; ++i)
        EXPECT_LT (table[i], table[i - 1]);
}

TEST (SpectralCurve, OneNonZeroByteSwitchesTheCurveOn)
{
    auto p = freshProgram();
    EXPECT_FALSE (spectralCurveInUse (*p));
    // The byte sits far along the curve and in the second column, so a check that stops early or
    // looks at one column would miss it.
    p->spectralCurve.point[127][1] = 1;
    EXPECT_TRUE (spectralCurveInUse (*p));
}

TEST (ProgramDataCopy, CopiesEveryByteOfTheBlockAsAnAssignmentDoes)
{
    // Every byte different, so that a run copied to the wrong place, or not
    // at all, shows: the partials, the counts, the curve, the voice bytes,
    // the envelopes, the effect bytes and the reserved tail.
    auto from = std::make_unique<ProgramData>();
    auto* bytes = reinterpret_cast<unsigned char*> (from.get());
    // 131 and 251 share no factor, so the pattern (7, 138, 18, ...) repeats only after 251 bytes.
    // A run that lands a few bytes off cannot match.
    for (std::size_t i = 0; i < sizeof (ProgramData); ++i)
        bytes[i] = (unsigned char) ((i * 131 + 7) % 251);

    auto to = std::make_unique<ProgramData>();
    std::memset (to.get(), 0xee, sizeof (ProgramData));
    copyProgramData (*to, *from);
    EXPECT_EQ (std::memcmp (to.get(), from.get(), sizeof (ProgramData)), 0);

    // A copy onto itself leaves the block as it is.
    copyProgramData (*to, *to);
    EXPECT_EQ (std::memcmp (to.get(), from.get(), sizeof (ProgramData)), 0);
}

TEST (ProgramDataCopy, APrefixChangesOnlyTheBytesItHoldsAndStopsInsideAField)
{
    auto from = std::make_unique<ProgramData>();
    auto* bytes = reinterpret_cast<unsigned char*> (from.get());
    for (std::size_t i = 0; i < sizeof (ProgramData); ++i)
        bytes[i] = (unsigned char) ((i * 131 + 7) % 251);

    // Ends at the start, inside a partial, inside a shared count, inside the
    // effect bytes, and one past the block.
    const std::size_t sizes[] = { 0, 1000, offsetof (ProgramData, partialCount) + 3,
                                  offsetof (ProgramData, distActive) + 5, sizeof (ProgramData) + 1 };

    for (const auto size : sizes)
    {
        auto to = std::make_unique<ProgramData>();
        std::memset (to.get(), 0xee, sizeof (ProgramData));
        copyProgramBytes (*to, from.get(), size);

        // The size past the block counts as the whole block: from holds no further byte to read
        // and to has no room for one. With size 0 nothing is compared here, and the loop below
        // expects the entire target untouched.
        const auto copied = std::min (size, sizeof (ProgramData));
        const auto* result = reinterpret_cast<const unsigned char*> (to.get());
        EXPECT_EQ (std::memcmp (result, bytes, copied), 0) << size;

        // Bytes behind the prefix must keep the 0xee fill. The loop stops at the first changed
        // one, as the block has over two million bytes and each could report a failure.
        for (std::size_t i = copied; i < sizeof (ProgramData); ++i)
            if (result[i] != 0xee)
            {
                ADD_FAILURE() << "byte " << i << " past a prefix of " << size << " changed";
                break;
            }
    }
}
