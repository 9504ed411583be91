#include "Compressor.h"
#include "Distortion.h"
#include "EffectMath.h"
#include "EffectTestSupport.h"
#include "Equaliser.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace effecttest;

//==============================================================================
TEST (Distortion, PreGainRunsFromASlightCutToSixteenThousand)
{
    EXPECT_FLOAT_EQ (distortionPreGain (0), (128.0f / 129.0f) * (128.0f / 129.0f));
    EXPECT_NEAR (distortionPreGain (0), 0.98456f, 1.0e-5f);
    EXPECT_FLOAT_EQ (distortionPreGain (64), 1.0f / ((65.0f / 128.0f) * (65.0f / 128.0f)));
    EXPECT_EQ (distortionPreGain (128), 16384.0f);

    // A drive of 129 would make the gain divide by zero, and larger bytes
    // would wrap round to a cut: they all act as 128.
    for (int drive : { 129, 130, 200, 255 })
        EXPECT_EQ (distortionPreGain (drive), 16384.0f) << drive;
}

TEST (Distortion, WetPathAndDryPathFollowTheMixLaw)
{
    const float in[] = { 0.001f, -0.002f, 0.5f, -0.9f };

    // Drive 0, gain 128, mix 128: the wet path alone, the small samples
    // scaled by the pre-gain, the loud ones through the clipper.
    float wet[4];
    std::copy (std::begin (in), std::end (in), wet);
    applyDistortion (wet, 4, 0, 128, 128);
    const float p = distortionPreGain (0);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (wet[i], softClip (in[i] * p, 0.75f)) << i;

    // Gain 0 leaves only the dry part.
    for (int mix : { 0, 32, 64, 96, 128 })
    {
        float y[4];
        std::copy (std::begin (in), std::end (in), y);
        applyDistortion (y, 4, 128, 0, mix);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (y[i], in[i] * dryGain (mix)) << mix << " " << i;
    }

    // Drive 128 turns anything but silence into a near square wave (in single
    // precision tanh reaches 1, so the clipper may touch 1).
    float loud[4];
    std::copy (std::begin (in), std::end (in), loud);
    applyDistortion (loud, 4, 128, 128, 128);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_GT (std::fabs (loud[i]), 0.95f) << i;
        EXPECT_LE (std::fabs (loud[i]), 1.0f) << i;
        EXPECT_EQ (loud[i] < 0.0f, in[i] < 0.0f) << i;
    }
}

//==============================================================================
TEST (Compressor, DerivedValuesSpanTheirRanges)
{
    EXPECT_FLOAT_EQ (Compressor::thresholdLevel (0), 0.01f);
    EXPECT_FLOAT_EQ (Compressor::thresholdLevel (128), 1.01f);
    EXPECT_FLOAT_EQ (Compressor::ratioFactor (0), 1.0f);
    EXPECT_FLOAT_EQ (Compressor::ratioFactor (128), 1.0f / 20.0f);
    EXPECT_FLOAT_EQ (Compressor::attackMilliseconds (0), 0.1f);
    EXPECT_FLOAT_EQ (Compressor::attackMilliseconds (128), 200.0f);
    EXPECT_FLOAT_EQ (Compressor::releaseMilliseconds (0), 50.0f);
    EXPECT_FLOAT_EQ (Compressor::releaseMilliseconds (128), 3000.0f);
    EXPECT_FLOAT_EQ (Compressor::makeUpGain (0), 1.0f);
    EXPECT_FLOAT_EQ (Compressor::makeUpGain (128), 5.0f);
}

TEST (Compressor, ConstantLevelConvergesToTheCompressedLevel)
{
    const float fs = 44100.0f;
    const int n = 2 * 44100;

    struct Case { float level; int threshold; int ratio; int makeUp; };
    const Case cases[] = {
        { 0.8f, 64, 64, 0 },    // T = 0.26, r = 1/5.75
        { 0.6f, 32, 128, 0 },   // T = 0.0725, r = 1/20
        { 0.9f, 64, 0, 0 },     // ratio 0: no compression at all
        { 0.1f, 64, 64, 64 },   // below the threshold: only the make-up gain
        { 0.5f, 16, 96, 32 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        Compressor comp;
        std::vector<float> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = (i & 1) ? -c.level : c.level;

        comp.process (x.data(), n, c.threshold, c.ratio, 16, 24, c.makeUp, fs);

        const float t = Compressor::thresholdLevel (c.threshold);
        const float r = Compressor::ratioFactor (c.ratio);
        const float m = Compressor::makeUpGain (c.makeUp);
        const float level = c.level > t ? ((c.level - t) * r + t) * m : c.level * m;

        // The single-precision gain recursion settles within about
        // ulp/(1 - c) of its target (4e-4 with this release at 44.1 kHz).
        EXPECT_NEAR (std::fabs (x[(size_t) n - 1]), softClip (level, 0.75f), 5.0e-4f);
        EXPECT_NEAR (x[(size_t) n - 2], softClip (level, 0.75f), 5.0e-4f);
    }
}

TEST (Compressor, FreshGainRisesFromSilenceAndChannelsStayApart)
{
    const int n = 44100;
    Compressor left, right;
    std::vector<float> a ((size_t) n, 0.9f), b ((size_t) n, 0.05f);

    left.process (a.data(), n, 64, 128, 0, 0, 0, 44100.0f);
    right.process (b.data(), n, 64, 128, 0, 0, 0, 44100.0f);

    // A fresh gain of 0 rises towards its target with the release coefficient.
    const float cr = std::exp (-1.0f / (50.0f * 44.1f));
    EXPECT_FLOAT_EQ (b[0], 0.05f * (1.0f - cr));
    EXPECT_FLOAT_EQ (a[0], 0.9f * ((1.0f - cr) * (((0.9f - 0.26f) / 20.0f + 0.26f) / 0.9f)));

    // The loud left channel is held down; the quiet right one settles at 1.
    EXPECT_NEAR (left.gain, ((0.9f - 0.26f) / 20.0f + 0.26f) / 0.9f, 1.0e-4f);
    EXPECT_NEAR (right.gain, 1.0f, 1.0e-4f);
    EXPECT_NEAR (b[(size_t) n - 1], 0.05f, 1.0e-5f);
}

//==============================================================================
TEST (Equaliser, AllBandsAtSixtyFourLeaveTheSignalAlone)
{
    for (float fs : { 22050.0f, 44100.0f, 96000.0f })
    {
        SCOPED_TRACE (fs);
        Equaliser eq;
        Noise noise;
        auto x = noise.block (8192);
        auto y = x;
        eq.process (y.data(), (int) y.size(), 64, 64, 64, 64, 64, 64, 64, 64, fs);

        // Up to rounding and the guard: the single-precision direct form lets
        // rounding errors ring in the low bands' poles near z = 1.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (y[i], x[i], 1.0e-3f) << i;
    }
}

TEST (Equaliser, OneBandAtFullGainLiftsItsCentreBySixteenDecibels)
{
    const float fs = 44100.0f;

    struct Case { int band; int byte; float decibels; };
    const Case cases[] = {
        { 0, 128, 16.0f }, { 3, 128, 16.0f }, { 6, 128, 16.0f },
        { 3, 0, -16.0f }, { 5, 96, 8.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.band);
        int bytes[8] = { 64, 64, 64, 64, 64, 64, 64, 64 };
        bytes[c.band] = c.byte;

        const double f = Equaliser::bandFrequency (c.band);
        auto x = sine (44100, f, fs, 0.05);
        Equaliser eq;
        eq.process (x.data(), (int) x.size(), bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5],
                    bytes[6], bytes[7], fs);

        const float gainDb = 20.0f * std::log10 (peak (x, 22050) / 0.05f);
        EXPECT_NEAR (gainDb, c.decibels, 0.05f);
    }
}

TEST (Equaliser, BandsAtOrAboveHalfTheSampleRateStayStable)
{
    // At 16 kHz the 10,240 Hz band lies above half the sample rate, at
    // 20,480 Hz exactly on it; its peaking response has no stable form there.
    for (float fs : { 8000.0f, 16000.0f, 20480.0f })
    {
        SCOPED_TRACE (fs);
        Equaliser eq;
        Noise noise;
        auto x = noise.block ((int) fs * 10);
        eq.process (x.data(), (int) x.size(), 128, 128, 128, 128, 128, 128, 128, 128, fs);

        for (float s : x)
            ASSERT_TRUE (std::isfinite (s));
        EXPECT_LT (peak (x), 1000.0f);

        const auto& top = eq.bands[7];
        EXPECT_EQ (top.b0, 1.0f);
        EXPECT_EQ (top.a1, 0.0f);
        EXPECT_EQ (top.a2, 0.0f);
    }

    // Just below half the sample rate the band is a real peaking filter.
    PeakingFilter below;
    below.setCoefficients (10240.0f, 20500.0f, 0.7f, 16.0f);
    EXPECT_NE (below.b0, 1.0f);
    EXPECT_LT (std::fabs (below.a2), 1.0f);
}
