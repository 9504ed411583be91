/*
 * Pins down the small shared functions that turn control bytes, sample rates and LFO steps into
 * values the effects can use. They are called directly and keep no state, so each test compares
 * results with exact or nearly exact numbers, mostly at the corners and just beyond the valid
 * range.
 */
#include "EffectMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (EffectMath, MixLawAtItsCornerBytes)
{
    // The values follow wet = min(1, mix/96) and dry = min(1, (128 - mix)/96). At 64 both are
    // 64/96 = 2/3.
    struct Case { int mix; float wet; float dry; };
    const Case cases[] = {
        { 0, 0.0f, 1.0f },
        { 32, 1.0f / 3.0f, 1.0f },
        { 64, 2.0f / 3.0f, 2.0f / 3.0f },
        { 96, 1.0f, 1.0f / 3.0f },
        { 128, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mix);
        EXPECT_FLOAT_EQ (wetGain (c.mix), c.wet);
        EXPECT_FLOAT_EQ (dryGain (c.mix), c.dry);
    }

    // The gains sum to 1 at the ends and to 4/3 from 32 to 96.
    for (int mix = 32; mix <= 96; ++mix)
        EXPECT_FLOAT_EQ (wetGain (mix) + dryGain (mix), 4.0f / 3.0f) << mix;
}

TEST (EffectMath, SquaredAmountsAndByteLimits)
{
    EXPECT_EQ (squaredAmount (0), 0.0f);
    EXPECT_EQ (squaredAmount (64), 0.25f);
    EXPECT_EQ (squaredAmount (128), 1.0f);
    EXPECT_EQ (bipolarSquaredAmount (0), -1.0f);
    // The byte is centred on 64 and squared with its sign kept: (32 - 64)/64 = -0.5 gives -0.25.
    EXPECT_EQ (bipolarSquaredAmount (32), -0.25f);
    EXPECT_EQ (bipolarSquaredAmount (64), 0.0f);
    EXPECT_EQ (bipolarSquaredAmount (128), 1.0f);

    EXPECT_EQ (effectByte (0), 0);
    EXPECT_EQ (effectByte (77), 77);
    EXPECT_EQ (effectByte (128), 128);
    EXPECT_EQ (effectByte (129), 128);
    EXPECT_EQ (effectByte (255), 128);
}

TEST (EffectMath, SoftClipIsContinuousBoundedAndKeepsTheSign)
{
    const float knee = 0.75f;

    // Identity below the knee.
    for (float x : { 0.0f, 0.1f, -0.5f, 0.7499f, -0.7499f })
        EXPECT_EQ (softClip (x, knee), x);

    // Continuous with slope 1 at the knee, from both sides.
    const float below = softClip (std::nextafter (knee, 0.0f), knee);
    const float at = softClip (knee, knee);
    EXPECT_NEAR (at, knee, 1.0e-6f);
    EXPECT_NEAR (at - below, 0.0f, 1.0e-6f);
    const float h = 1.0e-3f;
    // The slope is measured over a step of 0.001, short enough for the curve to bend by less than
    // the tolerance.
    EXPECT_NEAR ((softClip (knee + h, knee) - at) / h, 1.0f, 1.0e-2f);

    // Monotonic, below 1 in magnitude for any finite input, odd.
    float previous = 0.0f;
    // Far above the knee the single-precision result levels off at 1, so equal neighbours and a
    // value of exactly 1 are allowed.
    for (float x = 0.0f; x < 40.0f; x += 0.01f)
    {
        const float y = softClip (x, knee);
        ASSERT_GE (y, previous) << x;
        ASSERT_LE (y, 1.0f) << x;
        ASSERT_EQ (softClip (-x, knee), -y) << x;
        previous = y;
    }

    // A NaN from an overflow inside the function would fail these comparisons too.
    EXPECT_LE (softClip (std::numeric_limits<float>::max(), knee), 1.0f);
    EXPECT_GE (softClip (-std::numeric_limits<float>::max(), knee), -1.0f);
    EXPECT_LT (softClip (1.5f, knee), 1.0f);
}

TEST (EffectMath, SampleRatesOutsideTheUsableRangeFallBack)
{
    EXPECT_EQ (effectSampleRate (44100.0f), 44100.0f);
    EXPECT_EQ (effectSampleRate (22050.0f), 22050.0f);
    EXPECT_EQ (effectSampleRate (192000.0f), 192000.0f);
    EXPECT_EQ (effectSampleRate (0.0f), 44100.0f);
    EXPECT_EQ (effectSampleRate (-48000.0f), 44100.0f);
    EXPECT_EQ (effectSampleRate (1.0e-30f), 44100.0f);
    EXPECT_EQ (effectSampleRate (std::numeric_limits<float>::quiet_NaN()), 44100.0f);
    // Infinity takes the fallback, while a finite rate that is too high is cut to the maximum.
    EXPECT_EQ (effectSampleRate (std::numeric_limits<float>::infinity()), 44100.0f);
    EXPECT_EQ (effectSampleRate (1.0e12f), maxEffectSampleRate);
}

TEST (EffectMath, LfoPhaseWrapsOnceAndNeverRunsAway)
{
    EXPECT_EQ (advanceLfoPhase (1.0f, 0.5f), 1.5f);
    // One subtraction is enough for a step below a full turn: 6.5 - 2π is about 0.217.
    EXPECT_EQ (advanceLfoPhase (6.0f, 0.5f), (6.0f + 0.5f) - effectTwoPi);

    // A whole turn or more per sample still lands in 0..2π.
    float phase = 0.0f;
    for (int i = 0; i < 1000; ++i)
    {
        // A step of 1000 radians is about 159 turns; taking off a single turn would let the phase
        // grow by about 994 per sample.
        phase = advanceLfoPhase (phase, 1000.0f);
        ASSERT_GE (phase, 0.0f);
        ASSERT_LT (phase, effectTwoPi);
    }
}
