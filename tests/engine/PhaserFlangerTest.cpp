/*
 * Runs the phaser and flanger on impulses, noise and silence and compares the output, and the
 * state left behind, with values worked out by hand. Both process a block in place and carry their
 * state from one call to the next, so the tests start each case with a new object and keep a copy
 * of the input where they need it afterwards.
 */
#include "EffectTestSupport.h"
#include "Flanger.h"
#include "Phaser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace effecttest;

//==============================================================================
TEST (Phaser, StagesByteGivesItsShiftedCount)
{
    struct Case { int byte; int stages; };
    // The count is the byte shifted right by three and capped at 16: 7 gives 0, 127 gives 15, and
    // 200 would give 25 but stays at 16.
    const Case cases[] = { { 0, 0 }, { 7, 0 }, { 8, 1 }, { 96, 12 }, { 127, 15 }, { 128, 16 },
                           { 129, 16 }, { 200, 16 }, { 255, 16 } };

    for (const auto& c : cases)
        EXPECT_EQ (Phaser::stageCountFor (c.byte), c.stages) << c.byte;
}

TEST (Phaser, OnlyTheCountedStagesRun)
{
    Phaser phaser;
    Noise noise;
    for (int i = 0; i < 256; ++i)
        phaser.processStages (noise.next(), 0.3f, 12, 0.5f);

    // Noise moves every stage that runs away from its zero state, so an exact zero in the later
    // stages shows that they were never touched.
    for (int s = 0; s < 12; ++s)
        EXPECT_NE (phaser.stages[s].state, 0.0f) << s;
    for (int s = 12; s < Phaser::maxStages; ++s)
    {
        EXPECT_EQ (phaser.stages[s].state, 0.0f) << s;
        EXPECT_EQ (phaser.stages[s].coefficient, 0.0f) << s;
    }

    // A count past the stage array runs the 16 stages and no more.
    Phaser wide, sixteen;
    // Both get the same sample on each pass, and the same arithmetic must give exactly equal
    // output, so no tolerance is needed.
    for (int i = 0; i < 256; ++i)
    {
        const float x = noise.next();
        ASSERT_EQ (wide.processStages (x, 0.4f, 31, 0.9f), sixteen.processStages (x, 0.4f, 16, 0.9f));
    }
}

TEST (Phaser, NoStagesReturnsTheInputPlusTheFedBackSample)
{
    Phaser phaser;
    // Each call feeds back the d of the call before, so the order of the three calls matters. All
    // values are exact in binary, which allows the comparison without a tolerance.
    const float g = 0.5f;
    EXPECT_EQ (phaser.processStages (1.0f, 0.2f, 0, g), 2.0f);   // d = 1
    EXPECT_EQ (phaser.processStages (0.0f, 0.2f, 0, g), 0.5f);   // d = g × 1
    EXPECT_EQ (phaser.processStages (0.25f, 0.2f, 0, g), 0.5f + 0.25f);  // d = g × 0.5 + 0.25
}

TEST (Phaser, DegreeZeroMakesEachStageAnInverter)
{
    // Degree 0 with Tracking 64: the breakpoint is 0, the coefficient 1, and
    // each stage, from a zero state, negates its input. Feedback 0, mix 128.
    Noise noise;
    for (int stages : { 1, 2, 3, 4 })
    {
        SCOPED_TRACE (stages);
        Phaser phaser;
        auto x = noise.block (512);
        auto y = x;
        phaser.process (y.data(), (int) y.size(), 0, 64, 64, 0, stages, 64, 128, 128, 44100.0f);

        // The output is the input plus the stage chain. An odd number of inversions cancels it and
        // an even number doubles it: 0.25 gives 0 with three stages and 0.5 with two.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (y[i], (stages % 2 == 1) ? 0.0f : 2.0f * x[i], 3.0e-7f) << i;
    }
}

TEST (Phaser, MixZeroPassesTheInputWhileTheStateRuns)
{
    Phaser phaser;
    Noise noise;
    auto x = noise.block (4096);
    auto y = x;
    phaser.process (y.data(), (int) y.size(), 42, 15, 98, 112, 12, 0, 128, 0, 44100.0f);

    // Exact equality: at mix 0 the input must not even be rescaled. The checks after it make sure
    // that the effect kept running, so raising the mix later doesn't start from a frozen state.
    EXPECT_EQ (y, x);
    EXPECT_GT (phaser.lfoPhase, 0.0f);
    EXPECT_NE (phaser.feedbackSample, 0.0f);
    EXPECT_GT (phaser.follower, 0.0f);  // Tracking 0: the full follower amount
}

TEST (Phaser, LfoAdvancesAtItsRate)
{
    // Rate 128 at 44.1 kHz: 128/44100 radians per sample.
    Phaser phaser;
    std::vector<float> x (1000, 0.0f);
    phaser.process (x.data(), (int) x.size(), 42, 128, 98, 112, 12, 64, 128, 64, 44100.0f);
    // The expected phase is about 2.90 radians, still within the first turn. The tolerance allows
    // for rounding over 1000 small steps.
    EXPECT_NEAR (phaser.lfoPhase, std::fmod (1000.0 * 128.0 / 44100.0, 6.283185307179586), 1.0e-3);
}

//==============================================================================
TEST (Flanger, ImpulseComesOutAtTheBaseDelay)
{
    // LFO rate 0 keeps the delay at the base delay B; feedback 0 except where
    // given; mix 128 is the wet path alone.
    struct Case
    {
        int delay;
        int feedback;
        std::vector<std::pair<int, float>> echoes;  // sample, height
    };

    // The delays fit 4 + 2046 (byte / 128)^2: byte 64 gives 4 + 511.5 = 515.5, halfway between two
    // samples, so each gets half the height.
    const Case cases[] = {
        { 0, 0, { { 4, 1.0f } } },                             // B = 4
        { 64, 0, { { 515, 0.5f }, { 516, 0.5f } } },          // B = 515.5, split by interpolation
        { 128, 0, { { 2050, 1.0f } } },                        // B = 2050
        { 128, 128, { { 2050, 1.0f }, { 4100, 0.9f } } },      // g = 0.9
        { 255, 128, { { 2050, 1.0f }, { 4100, 0.9f } } },      // bytes past 128 act as 128
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delay);
        auto flanger = std::make_unique<Flanger>();
        // Long enough for the second echo at 4100 but not for a third, which would come at 6150.
        auto x = impulse (4200);
        flanger->process (x.data(), (int) x.size(), c.delay, 0, 128, c.feedback, 128, 44100.0f);

        float total = 0.0f;
        for (const auto& [at, height] : c.echoes)
        {
            EXPECT_NEAR (x[(size_t) at], height, 1.0e-6f) << at;
            total += std::fabs (x[(size_t) at]);
        }

        // Summing absolute values keeps stray samples of opposite sign from cancelling, and would
        // also catch dry signal leaking through at sample 0.
        float all = 0.0f;
        for (float s : x)
            all += std::fabs (s);
        EXPECT_NEAR (all, total, 1.0e-5f);  // nothing anywhere else
    }
}

TEST (Flanger, DelayStaysInsideTheRing)
{
    EXPECT_EQ (Flanger::baseDelay (0), 4.0f);
    EXPECT_EQ (Flanger::baseDelay (128), 2050.0f);
    EXPECT_EQ (Flanger::baseDelay (255), 2050.0f);
    // This is 0.99 of the base delay, so the two together reach 4079.5 samples. A reach of the
    // whole ring or more would read slots that have already been overwritten.
    EXPECT_FLOAT_EQ (Flanger::depthSamples (128, 2050.0f), 2029.5f);
    EXPECT_LT (Flanger::baseDelay (255) + Flanger::depthSamples (255, Flanger::baseDelay (255)),
               (float) Flanger::ringSize);

    // A write index that stays in 0..4,095 over a long run.
    auto flanger = std::make_unique<Flanger>();
    Noise noise;
    auto x = noise.block (44100);
    // 44100 samples take the write index round the ring more than ten times, with every setting at
    // its highest byte.
    flanger->process (x.data(), (int) x.size(), 255, 255, 255, 255, 255, 44100.0f);
    EXPECT_GE (flanger->writeIndex, 0);
    EXPECT_LT (flanger->writeIndex, Flanger::ringSize);
    // Feedback that reached a gain above 1 could grow without limit, and this would show it as
    // infinity or NaN.
    for (float s : x)
        ASSERT_TRUE (std::isfinite (s));
}

TEST (Flanger, MixZeroPassesTheInputAndClearZeroesTheState)
{
    auto flanger = std::make_unique<Flanger>();
    Noise noise;
    auto x = noise.block (4096);
    auto y = x;
    flanger->process (y.data(), (int) y.size(), 32, 16, 12, 16, 0, 44100.0f);
    EXPECT_EQ (y, x);
    EXPECT_GT (flanger->lfoPhase, 0.0f);

    // The run above left noise in the ring and moved the LFO, so the zeros below come from clear
    // and not from a new object.
    flanger->clear();
    EXPECT_EQ (flanger->lfoPhase, 0.0f);
    EXPECT_EQ (flanger->writeIndex, 0);
    for (float s : flanger->ring)
        ASSERT_EQ (s, 0.0f);
}
