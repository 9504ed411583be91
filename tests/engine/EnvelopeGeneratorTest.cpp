#include "EnvelopeGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <vector>

namespace
{
    constexpr float rate = 44100.0f;

    EnvelopeData amplitudeDefault()
    {
        EnvelopeData e {};
        EnvelopeData::resetAmplitude (e, 1.0f);
        return e;
    }

    // A two-point envelope: from `from` to `to` over `samples` samples with the given curve.
    EnvelopeData segment (float from, float to, int samples, float curve)
    {
        EnvelopeData e {};
        EnvelopeData::reset (e);
        e.level[0] = from;
        e.level[1] = to;
        e.time[1] = (float) samples / rate;
        e.curve[0] = curve;
        e.loopStart = 5;
        e.loopEnd = 6;
        e.lastPoint = 1;
        return e;
    }

    // Ticks until the point changes and returns how many ticks that took.
    int ticksUntilPointChanges (EnvelopeGenerator& g, int limit = 1 << 20)
    {
        const int start = g.point;

        for (int n = 1; n <= limit; ++n)
        {
            g.tick();

            if (g.point != start)
                return n;
        }

        return -1;
    }
}

TEST (EnvelopeGenerator, NewGeneratorIsEnded)
{
    EnvelopeGenerator g;
    EXPECT_EQ (g.point, 0);
    EXPECT_EQ (g.value, 0.0f);
    EXPECT_EQ (g.gate, 0);

    // Never started: release and ticks change nothing.
    g.release();
    EXPECT_EQ (g.gate, 0);
    EXPECT_EQ (g.tick(), 0.0f);
    EXPECT_EQ (g.point, 0);
}

TEST (EnvelopeGenerator, DefaultAmplitudeEnvelopeTimings)
{
    const EnvelopeData e = amplitudeDefault();
    EnvelopeGenerator g;
    g.start (&e, rate, true);

    // Attack: time 0 gives the shortest segment, 32 samples, up to 1.
    EXPECT_EQ (g.point, 1);
    EXPECT_EQ (g.segmentLength, 32);
    EXPECT_EQ (g.value, 0.0f);

    const float first = g.tick();
    EXPECT_NEAR (first, 1.0f / 32.0f, 1.0e-6f);  // one step away from the start level at once
    EXPECT_EQ (ticksUntilPointChanges (g), 31);
    EXPECT_NEAR (g.value, 1.0f, 1.0e-5f);
    EXPECT_EQ (g.point, 2);

    // Decay: 22,050 samples down to 0.8 (a float sum of 22,050 steps lands
    // within a few 1e-4 of it).
    EXPECT_EQ (g.segmentLength, 22050);
    EXPECT_EQ (ticksUntilPointChanges (g), 22050);
    EXPECT_NEAR (g.value, 0.8f, 1.0e-3f);

    // Sustain: points 3 and 4 in turn while the key is held.
    const int expected[] = { 4, 3, 4, 3, 4 };

    for (int next : expected)
    {
        EXPECT_EQ (g.segmentLength, 22050);
        EXPECT_EQ (ticksUntilPointChanges (g), 22050);
        EXPECT_EQ (g.point, next);
        EXPECT_NEAR (g.value, 0.8f, 1.0e-3f);
    }

    // Release: 0.001 s at 44.1 kHz is 44 samples (truncated) to 0, then the end.
    g.release();
    EXPECT_EQ (g.gate, 0);
    EXPECT_EQ (g.point, 5);
    EXPECT_EQ (g.segmentLength, 44);
    EXPECT_EQ (ticksUntilPointChanges (g), 44);
    EXPECT_EQ (g.point, 0);
    EXPECT_NEAR (g.value, 0.0f, 1.0e-5f);
    EXPECT_EQ (g.segmentLength, 4096);
    EXPECT_EQ (g.slope, 0.0f);

    // Ended with the gate closed: nothing more happens.
    for (int n = 0; n < 10000; ++n)
        g.tick();

    EXPECT_EQ (g.point, 0);
    EXPECT_NEAR (g.value, 0.0f, 1.0e-5f);
}

TEST (EnvelopeGenerator, ReleaseDuringAttackStartsFromTheValueReached)
{
    const EnvelopeData e = amplitudeDefault();
    EnvelopeGenerator g;
    g.start (&e, rate, true);

    for (int n = 0; n < 16; ++n)
        g.tick();

    const float reached = g.value;
    EXPECT_NEAR (reached, 0.5f, 1.0e-5f);

    g.release();
    EXPECT_EQ (g.point, 5);
    EXPECT_EQ (g.value, reached);
    EXPECT_EQ (ticksUntilPointChanges (g), 44);
    EXPECT_NEAR (g.value, 0.0f, 1.0e-5f);

    // A second release changes nothing.
    const EnvelopeGenerator before = g;
    g.release();
    EXPECT_EQ (g.point, before.point);
    EXPECT_EQ (g.value, before.value);
    EXPECT_EQ (g.sampleCount, before.sampleCount);
}

TEST (EnvelopeGenerator, CurveSetsTheShareCoveredAtHalfTime)
{
    const float curves[] = { 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f };

    for (float curve : curves)
    {
        const EnvelopeData e = segment (0.0f, 1.0f, 1000, curve);
        EnvelopeGenerator g;
        g.start (&e, rate, true);
        ASSERT_EQ (g.segmentLength, 1000);

        std::vector<float> v;

        for (int n = 0; n < 1000; ++n)
            v.push_back (g.tick());

        EXPECT_NEAR (v[499], curve, 1.0e-4f) << "curve " << curve;
        EXPECT_NEAR (v[999], 1.0f, 1.0e-4f) << "curve " << curve;
    }
}

TEST (EnvelopeGenerator, HalfCurveIsAStraightLine)
{
    const EnvelopeData e = segment (0.2f, 0.9f, 700, 0.5f);
    EnvelopeGenerator g;
    g.start (&e, rate, true);
    EXPECT_EQ (g.slopeChange, 0.0f);

    float previous = g.value;

    for (int n = 0; n < 700; ++n)
    {
        const float v = g.tick();
        ASSERT_NEAR (v - previous, 0.7f / 700.0f, 1.0e-6f) << "sample " << n;
        previous = v;
    }

    EXPECT_NEAR (previous, 0.9f, 1.0e-5f);
}

TEST (EnvelopeGenerator, FullCurveOvershootsAndReturns)
{
    const EnvelopeData e = segment (0.0f, 1.0f, 1000, 1.0f);
    EnvelopeGenerator g;
    g.start (&e, rate, true);

    float highest = 0.0f;
    int highestAt = 0;

    for (int n = 1; n <= 1000; ++n)
    {
        const float v = g.tick();

        if (v > highest)
        {
            highest = v;
            highestAt = n;
        }
    }

    // c + (b - c)(3t - 2t^2): peak 1.125 at three quarters of the segment.
    EXPECT_NEAR (highest, 1.125f, 1.0e-3f);
    EXPECT_NEAR (highestAt, 750, 2);
    EXPECT_NEAR (g.value, 1.0f, 1.0e-4f);
}

TEST (EnvelopeGenerator, LastPointZeroEndsAtOnceAndKeepsTheValue)
{
    EnvelopeData e = segment (0.7f, 1.0f, 100, 0.5f);
    e.lastPoint = 0;
    EnvelopeGenerator g;
    g.value = 0.3f;
    g.start (&e, rate, true);

    EXPECT_EQ (g.point, 0);
    EXPECT_EQ (g.value, 0.3f);  // the end test comes before the restart
    EXPECT_EQ (g.gate, 1);
    EXPECT_EQ (g.segmentLength, 4096);
}

TEST (EnvelopeGenerator, StartWithoutRestartContinuesFromTheValue)
{
    const EnvelopeData e = amplitudeDefault();
    EnvelopeGenerator g;
    g.start (&e, rate, true);

    for (int n = 0; n < 40; ++n)
        g.tick();

    const float reached = g.value;
    g.start (&e, rate, false);
    EXPECT_EQ (g.point, 1);
    EXPECT_EQ (g.value, reached);
    EXPECT_NEAR (g.tick(), reached + (1.0f - reached) / 32.0f, 1.0e-6f);
}

TEST (EnvelopeGenerator, EqualLoopPointsHoldTheNextPoint)
{
    EnvelopeData e {};
    EnvelopeData::reset (e);
    e.level[1] = 0.2f;
    e.level[2] = 0.6f;
    e.level[3] = 0.9f;
    e.loopStart = 2;
    e.loopEnd = 2;
    e.lastPoint = 5;

    EnvelopeGenerator g;
    g.start (&e, rate, true);
    ticksUntilPointChanges (g);
    ticksUntilPointChanges (g);
    EXPECT_EQ (g.point, 3);

    for (int n = 0; n < 4; ++n)
    {
        ticksUntilPointChanges (g);
        EXPECT_EQ (g.point, 3);
        EXPECT_NEAR (g.value, 0.9f, 1.0e-3f);
    }
}

TEST (EnvelopeGenerator, EndedWithGateOpenStartsAgainAfterItsEndSegment)
{
    // Point 1 lies past loopEnd 0, and loopStart + 1 past lastPoint: ended at once.
    EnvelopeData e = segment (0.4f, 1.0f, 100, 0.5f);
    e.loopStart = 3;
    e.loopEnd = 0;
    e.lastPoint = 1;
    EnvelopeGenerator g;
    g.start (&e, rate, true);
    EXPECT_EQ (g.point, 0);

    // Now let point 1 be reachable: the end segment elapses and it starts again from its value.
    e.loopEnd = 4;
    EXPECT_EQ (ticksUntilPointChanges (g), 4096);
    EXPECT_EQ (g.point, 1);

    // And a release of an ended generator with its gate open revives it toward loopEnd + 1.
    EnvelopeData f = segment (0.4f, 1.0f, 100, 0.5f);
    f.lastPoint = 0;
    f.loopEnd = 1;
    EnvelopeGenerator h;
    h.start (&f, rate, true);
    EXPECT_EQ (h.point, 0);
    f.lastPoint = 3;
    h.release();
    EXPECT_EQ (h.point, 2);
    EXPECT_EQ (h.gate, 0);
}

TEST (EnvelopeGenerator, DamagedEnvelopeStaysInsideItsPointsAndFinite)
{
    struct Case
    {
        uint8_t loopStart, loopEnd, lastPoint;
        float time, level, curve;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    const Case cases[] = {
        { 2, 4, 255, 0.001f, 0.5f, 0.5f },     // lastPoint far past the 16 points
        { 255, 255, 255, 0.001f, 0.5f, 0.5f },
        { 200, 14, 20, 0.001f, 0.5f, 0.5f },
        { 0, 15, 15, nan, nan, nan },
        { 0, 15, 15, inf, inf, -inf },
        { 1, 3, 40, -5.0f, 1.0e30f, 1.0e30f },
        { 0, 2, 15, 1.0e30f, -1.0e30f, 3.0f },
    };

    for (const auto& c : cases)
    {
        EnvelopeData e {};

        for (int i = 0; i < numEnvelopePoints; ++i)
        {
            e.time[i] = c.time;
            e.level[i] = i % 2 == 0 ? c.level : -c.level;
            e.curve[i] = c.curve;
        }

        e.loopStart = c.loopStart;
        e.loopEnd = c.loopEnd;
        e.lastPoint = c.lastPoint;

        EnvelopeGenerator g;

        for (int round = 0; round < 3; ++round)
        {
            g.start (&e, rate, round == 0);

            for (int n = 0; n < 5000; ++n)
            {
                const float v = g.tick();
                ASSERT_TRUE (std::isfinite (v)) << "case lastPoint " << (int) c.lastPoint;
                ASSERT_GE (g.point, 0);
                ASSERT_LE (g.point, 15);
                ASSERT_GE (g.segmentLength, 32);
            }

            g.release();

            for (int n = 0; n < 5000; ++n)
                ASSERT_TRUE (std::isfinite (g.tick()));
        }
    }
}

TEST (EnvelopeGenerator, LongSegmentsDoNotOverflowTheirLength)
{
    EnvelopeData e = segment (0.0f, 1.0f, 100, 0.5f);
    e.time[1] = 1.0e9f;  // seconds
    EnvelopeGenerator g;
    g.start (&e, 192000.0f, true);
    EXPECT_EQ (g.segmentLength, 1 << 30);
    EXPECT_GT (g.tick(), 0.0f);

    // The editor's longest time, 60 s, is taken as it is.
    e.time[1] = 60.0f;
    g.start (&e, rate, true);
    EXPECT_EQ (g.segmentLength, (int) (60.0f * rate));
}

TEST (EnvelopeGenerator, SixSideBySideTickAsEachOneAlone)
{
    // Six generators with short, uneven segments (segment ends fall inside
    // and at the edges of runs), loops, a release and an envelope that ends
    // with its gate closed: tickGenerators must leave the same values and
    // states, bit for bit, as six tick() calls per sample.
    std::mt19937 random (8);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    EnvelopeData data[numEnvelopes];

    for (int e = 0; e < numEnvelopes; ++e)
    {
        EnvelopeData& d = data[e];
        EnvelopeData::reset (d);
        for (int i = 0; i < numEnvelopePoints; ++i)
        {
            d.time[i] = (32.0f + 400.0f * unit (random)) / rate;
            d.level[i] = unit (random) * 1.2f - 0.1f;
            d.curve[i] = unit (random);
        }
        d.loopStart = (uint8_t) (e % 3);
        d.loopEnd = (uint8_t) (3 + e % 4);
        d.lastPoint = (uint8_t) (8 + e);
    }

    EnvelopeGenerator alone[numEnvelopes], together[numEnvelopes];
    for (int e = 0; e < numEnvelopes; ++e)
    {
        alone[e].start (&data[e], rate, true);
        together[e].start (&data[e], rate, true);
    }

    const auto sameBits = [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; };
    alignas (16) float value[128][8];
    int sample = 0;

    for (int call = 0; call < 400; ++call)
    {
        if (call == 150)
            for (int e = 0; e < numEnvelopes; ++e)
            {
                alone[e].release();
                together[e].release();
            }

        const int from = call % 3 == 0 ? 1 : 0;
        const int to = 1 + (int) (random() % 128);
        tickGenerators (together, value, from, std::max (from, to));

        for (int i = from; i < to; ++i, ++sample)
            for (int e = 0; e < numEnvelopes; ++e)
            {
                const float expected = alone[e].tick();
                ASSERT_TRUE (sameBits (value[i][e], expected)) << "sample " << sample << ", generator " << e;
            }

        for (int e = 0; e < numEnvelopes; ++e)
        {
            ASSERT_EQ (together[e].point, alone[e].point);
            ASSERT_EQ (together[e].sampleCount, alone[e].sampleCount);
            ASSERT_EQ (together[e].segmentLength, alone[e].segmentLength);
            ASSERT_TRUE (sameBits (together[e].value, alone[e].value));
            ASSERT_TRUE (sameBits (together[e].slope, alone[e].slope));
            ASSERT_TRUE (sameBits (together[e].slopeChange, alone[e].slopeChange));
        }
    }

    // By now every envelope has ended with its gate closed.
    for (const auto& g : together)
        EXPECT_EQ (g.point, 0);
}
