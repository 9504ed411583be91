/*
 * Checks a plate reverb by running blocks through it and then reading its smoothed values, filter
 * cutoffs and delay lines directly. Each test builds its own reverb, calls process with room,
 * width, damp and mix numbers in which 128 is full scale, and compares the state left behind with
 * calculated values. Smoothed values glide across a block, so a target is checked after the block
 * has ended, and a sample rate is set before the blocks that depend on it. process works in place,
 * so a test that compares output with input keeps copies.
 */
#include "EffectTestSupport.h"
#include "PlateReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace effecttest;

namespace
{
    // The record is several megabytes: always on the heap.
    std::unique_ptr<PlateReverb> makeReverb()
    {
        return std::make_unique<PlateReverb>();
    }

    // Zero input adds no sound, so this serves to move the smoothed parameters to their targets.
    // count also sets how long that glide lasts, and the output is dropped with the local buffers.
    void runSilence (PlateReverb& reverb, int count, int room, int width, int damp, int mix)
    {
        std::vector<float> l ((size_t) count, 0.0f), r ((size_t) count, 0.0f);
        reverb.process (l.data(), r.data(), count, room, width, damp, mix);
    }

    // Looks at the tank's allpasses and delays alone, up to each line's current length; sound in
    // the diffusers or early lines doesn't count. The comparison is exact, so a tail that has
    // merely decayed still reads as not silent.
    bool tankIsSilent (const PlateReverb& reverb)
    {
        for (const auto& a : reverb.tankAllpasses)
            for (int i = 0; i < a.length; ++i)
                if (a.buffer[i] != 0.0f)
                    return false;

        for (const auto& d : reverb.tankDelays)
            for (int i = 0; i < d.length; ++i)
                if (d.buffer[i] != 0.0f)
                    return false;

        return true;
    }

    template <typename Line>
    void expectTapsInside (const Line& line)
    {
        EXPECT_GE (line.length, 0);
        EXPECT_LE (line.length, reverbLineCapacity);
        EXPECT_GE (line.writeIndex, 0);
        // An empty line must keep its index at 0: max (length, 1) turns the bound into index < 1
        // instead of the impossible index < 0.
        EXPECT_LT (line.writeIndex, std::max (line.length, 1));
        for (int t : line.taps)
        {
            EXPECT_GE (t, 0);
            EXPECT_LT (t, std::max (line.length, 1));
        }
    }
}

TEST (PlateReverb, ConstructionValues)
{
    auto reverb = makeReverb();
    EXPECT_EQ (reverb->sampleRate, 44100.0f);
    EXPECT_EQ (reverb->refreshInterval, 44);
    EXPECT_EQ (reverb->refreshCounter, 0);
    EXPECT_EQ (reverb->roomSize, 1.0f);
    EXPECT_EQ (reverb->damping, 1.0f);
    EXPECT_EQ (reverb->decay, 0.5f);
    EXPECT_FLOAT_EQ (reverb->mix, 0.3f);
    EXPECT_EQ (reverb->balance, 0.5f);
    // The smoothed mix starts at 0 although its target is 0.3, so a new reverb begins dry.
    EXPECT_EQ (reverb->smoothedMix, 0.0f);
    EXPECT_EQ (reverb->tankDelays[0].length, 6615);  // 0.15 s at room size 1
    EXPECT_EQ (reverb->diffusers[0].length, 212);    // 4.8 ms
    EXPECT_EQ (reverb->earlyLeft.length, 3925);
    EXPECT_EQ (reverb->earlyLeft.taps[0], 878);
    EXPECT_EQ (reverb->filters[0].oversampledRate, 176400.0f);
    EXPECT_EQ (reverb->filters[0].cutoff, 1000.0f);
}

TEST (PlateReverb, DefaultBytesAtFortyFourPointOneKilohertz)
{
    auto reverb = makeReverb();

    // The first block glides the smoothed values in; at the second the
    // filter refreshes see them at their targets.
    runSilence (*reverb, 512, 64, 64, 64, 32);
    runSilence (*reverb, 512, 64, 64, 64, 32);

    // Room 64 is 0.5 of full scale, giving 0.5 * 0.95 + 0.05 = 0.525, and the 6615-sample delay
    // becomes 3472.875, rounded to 3473. Width 64 gives 0.005 + 0.7995 * 0.5 = 0.40475, damp 64
    // lies halfway between 18,500 and 100 Hz, and mix 32 is 0.25.
    EXPECT_FLOAT_EQ (reverb->roomSize, 0.525f);
    EXPECT_EQ (reverb->tankDelays[0].length, 3473);
    EXPECT_NEAR (reverb->smoothedDecay, 0.40475f, 1.0e-5f);
    EXPECT_EQ (reverb->decayDiffusion2, 0.5f);
    EXPECT_NEAR (reverb->smoothedDampingHz, 9300.0f, 0.05f);
    EXPECT_NEAR (reverb->smoothedBandwidthHz, 18500.0f, 0.1f);
    EXPECT_NEAR (reverb->smoothedMix, 0.25f, 1.0e-6f);
    EXPECT_EQ (reverb->refreshInterval, 44);

    // The damping filters follow at the refresh every 44 samples.
    EXPECT_NEAR (reverb->filters[2].cutoff, 9300.0f, 0.05f);
    EXPECT_NEAR (reverb->filters[3].cutoff, 9300.0f, 0.05f);
    EXPECT_NEAR (reverb->filters[0].cutoff, 18500.0f, 0.1f);
}

TEST (PlateReverb, WidthDampAndRoomCorners)
{
    struct Case { int room, width, damp; float size, decay, diffusion2, dampingHz; };
    // Width 15 gives a decay of about 0.099 and width 56 about 0.355: at the first decayDiffusion2
    // still has its low value 0.25, at the second it has already reached 0.5.
    const Case cases[] = {
        { 64, 0, 64, 0.525f, 0.005f, 0.25f, 9300.0f },
        { 64, 15, 64, 0.525f, 0.005f + 0.7995f * 15.0f / 128.0f, 0.25f, 9300.0f },
        { 64, 56, 64, 0.525f, 0.005f + 0.7995f * 56.0f / 128.0f, 0.5f, 9300.0f },
        { 64, 128, 0, 0.525f, 0.8045f, 0.5f, 18500.0f },
        { 0, 64, 128, 0.05f, 0.40475f, 0.5f, 100.0f },
        { 128, 64, 64, 1.0f, 0.40475f, 0.5f, 9300.0f },
        { 255, 255, 255, 1.0f, 0.8045f, 0.5f, 100.0f },  // bytes past 128 act as 128
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.room << " " << c.width << " " << c.damp);
        auto reverb = makeReverb();
        runSilence (*reverb, 1000, c.room, c.width, c.damp, 32);

        EXPECT_FLOAT_EQ (reverb->roomSize, c.size);
        EXPECT_NEAR (reverb->smoothedDecay, c.decay, 1.0e-5f);
        EXPECT_FLOAT_EQ (reverb->decayDiffusion2, c.diffusion2);
        EXPECT_NEAR (reverb->smoothedDampingHz, c.dampingHz, 0.2f);
    }

    auto small = makeReverb();
    runSilence (*small, 16, 0, 64, 64, 32);
    // Room 0 still means a size of 0.05, so the lines don't collapse: 44 samples here, about 1 ms.
    EXPECT_EQ (small->tankAllpasses[0].length, 44);
}

TEST (PlateReverb, RefreshIntervalFollowsTheSampleRate)
{
    auto reverb = makeReverb();
    reverb->setSampleRate (48000.0f);
    EXPECT_EQ (reverb->refreshInterval, 48);
    EXPECT_EQ (reverb->filters[0].oversampledRate, 192000.0f);

    // The host's 0 means 44,100 Hz.
    reverb->setSampleRate (0.0f);
    EXPECT_EQ (reverb->sampleRate, 44100.0f);
    EXPECT_EQ (reverb->refreshInterval, 44);
}

TEST (PlateReverb, MixZeroPassesTheInputButTheReverbRuns)
{
    auto reverb = makeReverb();
    Noise noise;
    auto l = noise.block (4096), r = noise.block (4096);
    auto inL = l, inR = r;
    reverb->process (l.data(), r.data(), 4096, 64, 64, 64, 0);

    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_NEAR (l[i], inL[i], 1.5e-7f) << i;
        ASSERT_NEAR (r[i], inR[i], 1.5e-7f) << i;
    }

    EXPECT_FALSE (tankIsSilent (*reverb));
}

TEST (PlateReverb, MixReachesItsValueAtTheEndOfTheNextBlock)
{
    auto reverb = makeReverb();
    runSilence (*reverb, 256, 64, 64, 64, 32);
    EXPECT_NEAR (reverb->smoothedMix, 0.25f, 1.0e-6f);
    // The glide is fitted to the block's length, not to a fixed time, so 100 samples are enough to
    // go from 0.25 to 1.
    runSilence (*reverb, 100, 64, 64, 64, 128);
    EXPECT_NEAR (reverb->smoothedMix, 1.0f, 1.0e-6f);
}

TEST (PlateReverb, RoomChangeSilencesTheTankAndTheSameRoomChangesNothing)
{
    auto reverb = makeReverb();
    Noise noise;
    auto l = noise.block (8192), r = noise.block (8192);
    reverb->process (l.data(), r.data(), 8192, 64, 64, 64, 32);
    ASSERT_FALSE (tankIsSilent (*reverb));

    // The byte 64 has already set this very value. An equal size must leave the tank alone, or
    // repeating the same room with each block would keep cutting off the tail.
    reverb->setParameter (reverbRoomSize, 64.0f / 128.0f);
    EXPECT_FALSE (tankIsSilent (*reverb));

    reverb->setParameter (reverbRoomSize, 65.0f / 128.0f);
    EXPECT_TRUE (tankIsSilent (*reverb));
    EXPECT_EQ (reverb->tankDelays[0].writeIndex, 0);
    EXPECT_EQ (reverb->tankDelays[0].length, (int) std::lround (44100.0f * (0.15f * (65.0f / 128.0f * 0.95f + 0.05f))));
}

TEST (PlateReverb, PrepareSilencesEverything)
{
    auto reverb = makeReverb();
    Noise noise;
    auto l = noise.block (8192), r = noise.block (8192);
    reverb->process (l.data(), r.data(), 8192, 64, 128, 0, 128);
    // Makes sure that prepare has something to clear; without sound in the feedback path the
    // silence checked below would prove nothing.
    ASSERT_NE (reverb->crossLeft, 0.0f);

    reverb->prepare();

    // Silence in gives silence out: no line and no cross-feedback sample
    // still holds anything.
    std::vector<float> zl (8192, 0.0f), zr (8192, 0.0f);
    reverb->process (zl.data(), zr.data(), 8192, 64, 128, 0, 128);
    EXPECT_EQ (peak (zl), 0.0f);
    EXPECT_EQ (peak (zr), 0.0f);
}

TEST (PlateReverb, LinesAndTapsStayInsideTheirBuffersAtAnyRate)
{
    // At the lowest rates lines shrink to a few samples or none; at the highest they have to be
    // cut to reverbLineCapacity. At 1.0e9 Hz the 0.15 s delay alone would ask for 150 million
    // samples.
    for (float fs : { 1.0f, 100.0f, 22050.0f, 44100.0f, 480000.0f, 768000.0f, 1536000.0f, 1.0e9f })
    {
        SCOPED_TRACE (fs);
        auto reverb = makeReverb();
        reverb->setSampleRate (fs);

        Noise noise;
        auto l = noise.block (20000), r = noise.block (20000);
        for (int block = 0; block < 20; ++block)
            reverb->process (l.data() + block * 1000, r.data() + block * 1000, 1000, 128, 128, 0, 64);

        for (const auto& d : reverb->diffusers)
            EXPECT_LE (d.length, reverbLineCapacity);
        for (const auto& a : reverb->tankAllpasses)
            expectTapsInside (a);
        for (const auto& d : reverb->tankDelays)
            expectTapsInside (d);
        expectTapsInside (reverb->earlyLeft);
        expectTapsInside (reverb->earlyRight);

        for (size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << i;
    }

    // Up to 480 kHz every line keeps its full length, pre-delay included.
    auto reverb = makeReverb();
    reverb->setSampleRate (480000.0f);
    runSilence (*reverb, 16, 128, 64, 64, 32);
    EXPECT_EQ (reverb->tankDelays[0].length, 72000);
    EXPECT_EQ (reverb->lengthFor (0.2f), 96000);
}

TEST (PlateReverb, FiltersStayStableBelowThirtySevenKilohertz)
{
    // At 22.05 kHz the 18,500 Hz input cutoff lies above half the sample
    // rate; the filters are tuned no higher than that, and stay stable.
    auto reverb = makeReverb();
    reverb->setSampleRate (22050.0f);
    Noise noise;
    auto l = noise.block (22050 * 5), r = noise.block (22050 * 5);
    for (size_t at = 0; at < l.size(); at += 512)
    {
        const int n = (int) std::min<size_t> (512, l.size() - at);
        reverb->process (l.data() + at, r.data() + at, n, 64, 64, 0, 128);
    }

    // The bound is about 0.828. Tuned to 18,500 Hz at four times 22,050 Hz, a coefficient would be
    // 2 sin (pi * 18500 / 88200), about 1.22; held at 11,025 Hz it is 2 sin (pi / 8), about 0.765.
    for (const auto& f : reverb->filters)
        EXPECT_LT (f.coefficient, 2.0f * (std::sqrt (2.0f) - 1.0f));
    EXPECT_LT (peak (l), 10.0f);
    EXPECT_LT (peak (r), 10.0f);

    // At 44.1 kHz and above the limit is never reached.
    ReverbFilter f {};
    f.oversampledRate = 4.0f * 44100.0f;
    f.cutoff = 18500.0f;
    f.updateCoefficient();
    EXPECT_FLOAT_EQ (f.coefficient, (float) (2.0 * std::sin (3.141592653589793 * 18500.0 / 176400.0)));
}
