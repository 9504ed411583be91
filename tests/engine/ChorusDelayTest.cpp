/*
 * Checks the stereo chorus and the stereo delay sample by sample against positions and levels
 * worked out by hand. Both effects work in place on a left and a right buffer, take control bytes
 * and keep their lines from one call to the next. The chorus has no lines until prepare is given a
 * sample rate, while the delay takes rate and tempo with each process call. Impulses show when an
 * echo arrives and how loud it is; noise fills the lines and shows exact pass-through.
 */
#include "EffectTestSupport.h"
#include "StereoChorus.h"
#include "StereoDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace effecttest;

//==============================================================================
TEST (StereoChorus, LinesAreSizedForTheSampleRate)
{
    // The requested size is 100 ms of delay, about 11.6 ms more that also grows with the rate, and
    // 3 samples; the length is the next power of two. At 48,000 Hz 4800 + 558 + 3 = 5361, which
    // becomes 8192.
    struct Case { float fs; int requested; int length; };
    const Case cases[] = {
        { 44100.0f, 4410 + 512 + 3, 8192 },
        { 48000.0f, 4800 + 558 + 3, 8192 },
        { 96000.0f, 9600 + 1116 + 3, 16384 },
        { 0.0f, 4410 + 512 + 3, 8192 },  // the host's 0: 44,100 Hz
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fs);
        StereoChorus chorus;
        chorus.prepare (c.fs);
        EXPECT_EQ (chorus.lineLeft.size, c.requested);
        EXPECT_EQ (chorus.lineLeft.length(), c.length);
        EXPECT_EQ (chorus.lineRight.length(), c.length);
        // A mask of length - 1 can wrap an index with a bitwise and only while the length is a
        // power of two.
        EXPECT_EQ (chorus.lineLeft.mask, c.length - 1);
        EXPECT_GT (chorus.sampleRate, 0.0f);
    }
}

TEST (StereoChorus, BeforePrepareTheInputPassesUnchanged)
{
    StereoChorus chorus;
    EXPECT_EQ (chorus.lineLeft.length(), 0);

    Noise noise;
    auto l = noise.block (512), r = noise.block (512);
    auto inL = l, inR = r;
    // Mix 128 would normally drop the dry signal, so unchanged output means the effect steps aside
    // while its lines have length 0.
    chorus.process (l.data(), r.data(), 512, 48, 24, 56, 128, 34, 128);
    EXPECT_EQ (l, inL);
    EXPECT_EQ (r, inR);
}

TEST (StereoChorus, PreparingAgainKeepsOrClearsTheLines)
{
    StereoChorus chorus;
    chorus.prepare (44100.0f);

    Noise noise;
    auto l = noise.block (2048), r = noise.block (2048);
    chorus.process (l.data(), r.data(), 2048, 48, 24, 56, 64, 34, 64);

    // Scans the whole buffer, not just the part near the write index, so one leftover sample
    // anywhere counts.
    auto anyNonZero = [] (const ChorusDelayLine& line)
    {
        for (float s : line.buffer)
            if (s != 0.0f)
                return true;
        return false;
    };

    // Without this, the checks for a cleared line further down could pass on a line that was never
    // filled.
    ASSERT_TRUE (anyNonZero (chorus.lineLeft));

    // The same rate: contents stay, the LFOs restart at phase 0.
    chorus.prepare (44100.0f);
    EXPECT_TRUE (anyNonZero (chorus.lineLeft));
    EXPECT_EQ (chorus.lfoPhase, 0.0);

    // Another rate: resized and cleared.
    chorus.prepare (96000.0f);
    EXPECT_EQ (chorus.lineLeft.length(), 16384);
    EXPECT_FALSE (anyNonZero (chorus.lineLeft));

    // Fills the resized lines so that reset has something to clear; the input is whatever the
    // first call left in l and r.
    chorus.process (l.data(), r.data(), 2048, 48, 24, 56, 64, 34, 64);
    chorus.reset();
    // Unlike prepare at an unchanged rate, reset wipes the samples, and it rewinds the write index
    // as well.
    EXPECT_FALSE (anyNonZero (chorus.lineLeft));
    EXPECT_FALSE (anyNonZero (chorus.lineRight));
    EXPECT_EQ (chorus.lineLeft.writeIndex, 0);
    EXPECT_EQ (chorus.lfoPhase, 0.0);
}

TEST (StereoChorus, LfosRunAsSinesAndDephaseOffsetsTheRight)
{
    StereoChorus chorus;
    chorus.prepare (44100.0f);
    // A count of 0 processes no sample but still derives the rate, the dephase and both LFOs from
    // the bytes, so the loop below meets them at n = 0.
    float l[1] = { 0.0f }, r[1] = { 0.0f };

    // Rate 128 = 10 Hz, dephase 128 = π: the right LFO in antiphase.
    chorus.process (l, r, 0, 48, 128, 56, 0, 128, 64);
    EXPECT_FLOAT_EQ (chorus.rate, 10.0f);
    EXPECT_FLOAT_EQ (chorus.dephase, 3.1415927f);

    // Phase step per sample in radians. The loop covers ten full turns, so an error that builds up
    // from step to step would show.
    const double omega = 10.0 / 44100.0 * 6.283185307179586;
    for (int n = 0; n < 44100; ++n)
    {
        const double sL = chorus.left.step();
        const double sR = chorus.right.step();
        ASSERT_NEAR (sL, std::sin (n * omega), 1.0e-6) << n;
        // sin(x + π) = -sin(x); the single-precision π is off by about 9e-8, well inside the
        // tolerance.
        ASSERT_NEAR (sR, -sL, 1.0e-6) << n;
    }
}

TEST (StereoChorus, ImpulseComesOutAtTheBaseDelay)
{
    // Depth 0 holds the delay at b = delay ms × fs/1000 + 2; feedback 0;
    // mix 128 is the wet path alone.
    struct Case { int delayByte; int at; };
    // Byte 128 is 100 ms, so 4410 + 2 = 4412, which still falls inside the 5000-sample block.
    const Case cases[] = { { 0, 2 }, { 128, 4412 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delayByte);
        StereoChorus chorus;
        chorus.prepare (44100.0f);
        auto l = impulse (5000), r = impulse (5000);
        chorus.process (l.data(), r.data(), 5000, c.delayByte, 24, 0, 0, 34, 128);

        for (int i = 0; i < 5000; ++i)
        {
            // The delay is a whole number of samples, so the impulse must come back in one sample,
            // with nothing smeared into its neighbours.
            ASSERT_NEAR (l[(size_t) i], i == c.at ? 1.0f : 0.0f, 1.0e-6f) << i;
            ASSERT_NEAR (r[(size_t) i], i == c.at ? 1.0f : 0.0f, 1.0e-6f) << i;
        }
    }
}

TEST (StereoChorus, FeedbackAndMixLimits)
{
    StereoChorus chorus;
    chorus.prepare (44100.0f);
    Noise noise;
    auto l = noise.block (1024), r = noise.block (1024);
    auto inL = l, inR = r;

    // Feedback 128 stops at 0.999 instead of 1, so the loop still loses level on each pass.
    chorus.process (l.data(), r.data(), 1024, 48, 24, 56, 128, 34, 0);
    EXPECT_FLOAT_EQ (chorus.feedback, 0.999f);
    EXPECT_EQ (l, inL);  // mix 0 passes the input while the lines run
    EXPECT_EQ (r, inR);

    // Bytes of 255 must act as 128: a longer delay would outgrow the 100 ms for which the lines
    // are sized.
    chorus.process (l.data(), r.data(), 1024, 255, 255, 255, 255, 255, 255);
    EXPECT_FLOAT_EQ (chorus.feedback, 0.999f);
    EXPECT_FLOAT_EQ (chorus.mix, 1.0f);
    EXPECT_FLOAT_EQ (chorus.delayMs, 100.0f);
    EXPECT_FLOAT_EQ (chorus.depth, 1.0f);
}

//==============================================================================
TEST (StereoDelay, DelayTimesInSamples)
{
    // NaN compares false with every number, so a test such as bpm <= 0 alone would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { int byte; bool sync; float fs; float bpm; int samples; };
    // With sync the delay is byte/16 quarter notes: 12 at 120 BPM is 0.75 × 0.5 s × 44,100 =
    // 16,537.5, cut to 16,537. Without sync it is (byte/128)² seconds: 64 gives 0.25 s, or 11,025.
    // Both are held within 256 to 65,536.
    const Case cases[] = {
        { 8, true, 44100.0f, 120.0f, 11025 },    // an eighth note at 120 BPM
        { 12, true, 44100.0f, 120.0f, 16537 },   // a dotted eighth
        { 16, true, 48000.0f, 60.0f, 48000 },    // a quarter note at 60 BPM
        { 128, true, 44100.0f, 120.0f, 65536 },  // two whole notes, cut to the ring
        { 8, true, 44100.0f, 0.0f, 11025 },      // no tempo: 120
        { 8, true, 44100.0f, nan, 11025 },
        { 8, true, 44100.0f, inf, 11025 },
        { 8, true, 44100.0f, -90.0f, 11025 },
        { 8, true, 44100.0f, 1.0e-30f, 65536 },  // a tiny tempo: the longest delay
        { 9, false, 44100.0f, 120.0f, 256 },     // 218 samples, raised to 256
        { 64, false, 44100.0f, 120.0f, 11025 },  // a quarter second
        { 128, false, 44100.0f, 120.0f, 44100 },
        { 128, false, 192000.0f, 0.0f, 65536 },
        { 255, false, 44100.0f, 120.0f, 44100 },  // bytes past 128 act as 128
        { 64, false, 0.0f, 120.0f, 11025 },       // the host's 0: 44,100 Hz
        { 0, false, 44100.0f, 120.0f, 256 },
    };

    // The tempo of 1e-30 is positive and finite, so it is not replaced by 120; its delay of about
    // 1e36 samples has to be limited before it can become an int.
    for (const auto& c : cases)
        EXPECT_EQ (StereoDelay::delaySamples (c.byte, c.sync, c.fs, c.bpm), c.samples)
            << c.byte << " " << c.sync << " " << c.fs << " " << c.bpm;
}

namespace
{
    struct DelayRun
    {
        std::vector<float> left, right;
    };

    // Runs an impulse on one side through a fresh delay; mix 128 leaves only
    // the echoes.
    DelayRun runDelay (bool impulseLeft, bool impulseRight, int delayLeft, int delayRight, int feedbackLeft,
                       int feedbackRight, int cross, int sync, float bpm, int count)
    {
        auto delay = std::make_unique<StereoDelay>();
        DelayRun run { std::vector<float> ((size_t) count, 0.0f), std::vector<float> ((size_t) count, 0.0f) };
        run.left[0] = impulseLeft ? 1.0f : 0.0f;
        run.right[0] = impulseRight ? 1.0f : 0.0f;
        delay->process (run.left.data(), run.right.data(), count, delayLeft, delayRight, feedbackLeft,
                        feedbackRight, 128, cross, sync, 44100.0f, bpm);
        return run;
    }

    // Lists index and value of the non-zero samples in time order. The comparison with 0 is exact,
    // so the size checks in the tests also require true silence between the echoes.
    std::vector<std::pair<int, float>> echoes (const std::vector<float>& v)
    {
        std::vector<std::pair<int, float>> e;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] != 0.0f)
                e.emplace_back ((int) i, v[i]);
        return e;
    }
}

TEST (StereoDelay, StraightEchoesDecayWithTheirOwnFeedback)
{
    // Left 8 = 11,025 samples, right 12 = 16,537 at 120 BPM; feedback 128 is
    // 128/129.
    const auto run = runDelay (true, true, 8, 12, 128, 64, 0, 1, 120.0f, 40000);
    // Dividing by 129 keeps even byte 128 below 1, at about 0.992. The gain applies only when an
    // echo re-enters the ring, so the first echo has level 1, the second g and the third g².
    const float gL = 128.0f / 129.0f, gR = 64.0f / 129.0f;

    const auto l = echoes (run.left);
    // A fourth left echo would fall at 44,100, past the 40,000 samples of the run.
    ASSERT_EQ (l.size(), 3u);
    EXPECT_EQ (l[0].first, 11025);
    EXPECT_EQ (l[1].first, 22050);
    EXPECT_EQ (l[2].first, 33075);
    EXPECT_FLOAT_EQ (l[0].second, 1.0f);
    EXPECT_FLOAT_EQ (l[1].second, gL);
    EXPECT_FLOAT_EQ (l[2].second, gL * gL);

    const auto r = echoes (run.right);
    ASSERT_EQ (r.size(), 2u);
    EXPECT_EQ (r[0].first, 16537);
    EXPECT_EQ (r[1].first, 33074);
    EXPECT_FLOAT_EQ (r[1].second, gR);
}

TEST (StereoDelay, CrossedFeedbackPingPongsTheRightInput)
{
    const float gL = 96.0f / 129.0f, gR = 32.0f / 129.0f;
    // The right input enters the right ring, whose output feeds the left ring with gL, whose
    // output feeds the right ring with gR. Echoes fall at 16,537, 27,562 and 44,099; the last is
    // the final sample of the run.
    const int dL = 11025, dR = 16537;

    // The right input echoes first on the right, then alternately.
    const auto run = runDelay (false, true, 8, 12, 96, 32, 1, 1, 120.0f, 2 * dR + dL + 1);
    const auto l = echoes (run.left);
    const auto r = echoes (run.right);

    ASSERT_EQ (r.size(), 2u);
    EXPECT_EQ (r[0].first, dR);
    EXPECT_FLOAT_EQ (r[0].second, 1.0f);
    ASSERT_EQ (l.size(), 1u);
    EXPECT_EQ (l[0].first, dR + dL);
    EXPECT_FLOAT_EQ (l[0].second, gL);
    EXPECT_EQ (r[1].first, 2 * dR + dL);
    EXPECT_FLOAT_EQ (r[1].second, gL * gR);

    // The left input never enters the crossed delay.
    const auto leftOnly = runDelay (true, false, 8, 12, 96, 32, 1, 1, 120.0f, 3 * dR);
    EXPECT_TRUE (echoes (leftOnly.left).empty());
    EXPECT_TRUE (echoes (leftOnly.right).empty());
}

TEST (StereoDelay, LongestDelayReadsTheSlotAboutToBeWritten)
{
    // Byte 128 asks for 176,400 samples and is cut to the full ring of 65,536. The read slot is
    // then the write slot, so the read has to come first; writing first would return the input
    // with no delay.
    const auto run = runDelay (true, false, 128, 128, 0, 0, 0, 1, 120.0f, 65537);
    const auto l = echoes (run.left);
    ASSERT_EQ (l.size(), 1u);
    EXPECT_EQ (l[0].first, 65536);
}

TEST (StereoDelay, DryPathAndClear)
{
    auto delay = std::make_unique<StereoDelay>();
    Noise noise;
    auto l = noise.block (1000), r = noise.block (1000);
    auto inL = l, inR = r;
    delay->process (l.data(), r.data(), 1000, 8, 12, 64, 64, 0, 0, 1, 44100.0f, 120.0f);
    EXPECT_EQ (l, inL);  // mix 0: dry 1, wet 0
    EXPECT_EQ (r, inR);
    // The write index moves on for each sample even at mix 0.
    EXPECT_EQ (delay->writeIndex, 1000);

    delay->clear();
    EXPECT_EQ (delay->writeIndex, 0);
    for (int i = 0; i < StereoDelay::ringSize; ++i)
        ASSERT_EQ (delay->ringLeft[i], 0.0f);
}
