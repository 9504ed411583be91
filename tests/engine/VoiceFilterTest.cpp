/*
 * Tests a two-channel state-variable filter against its own mathematics: gains at DC and at the
 * cutoff, damping and cutoff limits, the soft limit of the band state and the flushing of tiny
 * states. Parameters are set first and turned into coefficients that both channels share, while
 * each channel keeps its own band and low state from sample to sample. The faster routes, a stereo
 * step, tangents of an array and coefficients for a chunk of samples, are held to exact agreement
 * with the one-at-a-time versions, so a change to one route has to be made in the other too.
 */
#include "VoiceFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double rate = 44100.0;

    // The states start at zero. Note the order of arguments in setParameters: the sample rate
    // stands between cutoff and resonance.
    VoiceFilter makeFilter (int type, double cutoff, double resonance)
    {
        VoiceFilter f;
        f.setParameters (type, cutoff, rate, resonance);
        return f;
    }

    // The steady amplitude of the filter's answer to a sine of the given frequency.
    double sineGain (VoiceFilter f, double frequency, double amplitude = 0.01)
    {
        // The filter comes in by value, so the caller's states stay untouched. Of two seconds,
        // 88,200 samples, the last 11,025 are measured, after the start-up ringing has died away.
        // The sharpest case, R = 1/128 at 1 kHz, decays with a time constant of about 0.04 s.
        const int total = (int) rate * 2;
        const int measureFrom = total - (int) rate / 4;
        double peakOut = 0.0;

        for (int n = 0; n < total; ++n)
        {
            const double y = f.process (amplitude * std::sin (2.0 * pi * frequency * n / rate), 0);

            if (n >= measureFrom)
                peakOut = std::max (peakOut, std::fabs (y));
        }

        return peakOut / amplitude;
    }

    double dcGain (VoiceFilter f)
    {
        double y = 0.0;

        // Runs on channel 1 while sineGain uses channel 0, so between them the response tests
        // cover both sets of states. After one second the last output stands for the settled
        // level.
        for (int n = 0; n < (int) rate; ++n)
            y = f.process (0.01, 1);

        return y / 0.01;
    }
}

TEST (VoiceFilter, NewFilterIsLowPassWithEverythingZero)
{
    const VoiceFilter f;
    EXPECT_EQ (f.type, LPF);
    EXPECT_EQ (f.g, 0.0);
    EXPECT_EQ (f.normaliser, 0.0);
    EXPECT_EQ (f.bandStateLeft, 0.0);
    EXPECT_EQ (f.lowStateRight, 0.0);
}

TEST (VoiceFilter, ThreeResponsesAddUpToTheInput)
{
    // hp + R bp + lp = x at every sample, whatever the level: the defining
    // identity of the state-variable structure.
    std::mt19937 random (3);
    std::normal_distribution<double> noise (0.0, 3.0);

    for (double resonance : { 0.0, 0.5, 1.0 })
    {
        // Three separate filters can be added up because these types share one damping formula and
        // so carry equal states. R goes from 1 / 0.35, about 2.86, at resonance 0 down to 1/64 at
        // resonance 1.
        VoiceFilter lp = makeFilter (LPF, 2000.0, resonance);
        VoiceFilter bp = makeFilter (BP1, 2000.0, resonance);
        VoiceFilter hp = makeFilter (HPF, 2000.0, resonance);
        const double R = lp.damping;
        EXPECT_DOUBLE_EQ (R, 1.0 / (resonance * resonance * 63.65 + 0.35));

        for (int n = 0; n < 5000; ++n)
        {
            const double x = noise (random);
            const double sum = hp.process (x, 0) + R * bp.process (x, 0) + lp.process (x, 0);
            ASSERT_NEAR (sum, x, 1.0e-9 * (1.0 + std::fabs (x))) << "resonance " << resonance << " sample " << n;
        }
    }
}

TEST (VoiceFilter, PeakWithoutResonancePassesSmallSignalsUnchanged)
{
    // With R = 1 the identity of the previous test becomes hp + bp + lp = x, which is why a peak
    // filter without resonance can return its input.
    VoiceFilter f = makeFilter (PKF, 1234.0, 0.0);
    EXPECT_EQ (f.damping, 1.0);
    std::mt19937 random (5);
    std::uniform_real_distribution<double> small (-0.001, 0.001);

    for (int n = 0; n < 10000; ++n)
    {
        const double x = small (random);
        ASSERT_NEAR (f.process (x, n % 2), x, 1.0e-12);
    }
}

TEST (VoiceFilter, ResponsesAtDcAndAtTheCentre)
{
    struct Case
    {
        int type;
        double resonance;
        double dc;       // gain at DC
        double centre;   // gain of a sine at the cutoff
        double tolerance;
        double amplitude = 0.01;
    };

    // A band-pass response peaks at 1/R; BP2 scales it by R, so its centre gain stays 1 at each
    // resonance. The last case lowers the input because 0.01 * 128 = 1.28 would reach the range
    // where the soft limit bends the signal, while 1.0e-5 * 128 stays near 0.001.
    const Case cases[] = {
        { LPF, 0.0, 1.0, 1.0 / (1.0 / 0.35), 0.02 },  // gain 1/R at the cutoff
        { HPF, 0.0, 0.0, 1.0 / (1.0 / 0.35), 0.02 },
        { BP1, 0.0, 0.0, 1.0 / (1.0 / 0.35), 0.02 },
        { BP2, 0.0, 0.0, 1.0, 0.01 },
        { BP2, 0.25, 0.0, 1.0, 0.01 },
        { BP2, 0.5, 0.0, 1.0, 0.01 },
        { BP2, 0.75, 0.0, 1.0, 0.01 },
        { BP2, 1.0, 0.0, 1.0, 0.01 },
        { NTF, 0.0, 1.0, 0.0, 0.01 },
        { NTF, 1.0, 1.0, 0.0, 0.01 },
        { PKF, 0.0, 1.0, 1.0, 0.01 },
        { PKF, 1.0, 1.0, 128.0, 1.5, 1.0e-5 },  // 1/R with R = 1/128, small enough to stay clear of the soft limit
    };

    for (const auto& c : cases)
    {
        const VoiceFilter f = makeFilter (c.type, 1000.0, c.resonance);
        EXPECT_NEAR (dcGain (f), c.dc, 1.0e-6) << "type " << c.type << " resonance " << c.resonance;
        EXPECT_NEAR (sineGain (f, 1000.0, c.amplitude), c.centre, c.tolerance) << "type " << c.type << " resonance " << c.resonance;
    }
}

TEST (VoiceFilter, DampingFollowsTheResonanceByType)
{
    // The notch runs the other way from the rest: more resonance means more damping, from 1/16 up
    // to 1 / 0.075. For LPF, 63.65 + 0.35 = 64 gives the 1/64.
    EXPECT_DOUBLE_EQ (makeFilter (NTF, 1000.0, 0.0).damping, 1.0 / 16.0);
    EXPECT_DOUBLE_EQ (makeFilter (NTF, 1000.0, 1.0).damping, 1.0 / 0.075);
    EXPECT_DOUBLE_EQ (makeFilter (PKF, 1000.0, 1.0).damping, 1.0 / 128.0);
    EXPECT_DOUBLE_EQ (makeFilter (LPF, 1000.0, 1.0).damping, 1.0 / 64.0);

    // BP2: resonance 1 is a band of 0.075 octaves, resonance 0 one of 16 octaves.
    for (double resonance : { 0.0, 1.0 })
    {
        const VoiceFilter f = makeFilter (BP2, 1000.0, resonance);
        const double octaves = resonance == 1.0 ? 0.075 : 16.0;
        // r is the band's lower edge divided by its centre, both after the tangent's warping, and
        // R = 1/r - r. A width of 0.075 octaves puts the edge at 2^-0.0375 = 0.974 of the centre
        // and R near 0.052; 16 octaves put it at 1/256 and R near 256.
        const double r = std::tan (pi * 1000.0 * std::exp2 (-octaves / 2.0) / rate) / f.g;
        EXPECT_NEAR (f.damping, std::fabs (1.0 - r * r) / r, 1.0e-9 * f.damping);
        EXPECT_EQ (f.mixBandPass, f.damping);
    }
}

TEST (VoiceFilter, CutoffIsHeldBetween20HzAndTheTopOfTheBand)
{
    struct Case
    {
        double cutoff, sampleRate, effective;
    };

    // The top of the band is half the sample rate divided by 1.225: 22,050 / 1.225 = 18,000 Hz at
    // 44.1 kHz, and about 39,184 Hz at 96 kHz, so 30,000 Hz passes there unchanged. Without this
    // limit the tangent would grow without bound towards half the rate.
    const Case cases[] = {
        { 0.0, 44100.0, 20.0 },
        { -50.0, 44100.0, 20.0 },
        { 20.0, 44100.0, 20.0 },
        { 5000.0, 44100.0, 5000.0 },
        { 22050.0, 44100.0, 18000.0 },
        { 30000.0, 96000.0, 30000.0 },
        { 48000.0, 96000.0, 96000.0 * 0.5 / 1.225 },
    };

    for (const auto& c : cases)
    {
        VoiceFilter f;
        f.setParameters (LPF, c.cutoff, c.sampleRate, 0.5);
        EXPECT_DOUBLE_EQ (f.g, std::tan (pi * c.effective / c.sampleRate)) << c.cutoff << " Hz at " << c.sampleRate;
        // Keeping the raw value lets the next call with the same arguments be recognised as
        // unchanged. A stored 18,000 would not match a repeated 22,050, and the coefficients would
        // be recomputed each time.
        EXPECT_EQ (f.cutoff, c.cutoff);  // stored as passed
    }
}

TEST (VoiceFilter, UnchangedParametersAreNotRecomputed)
{
    VoiceFilter f = makeFilter (LPF, 1000.0, 0.3);
    f.g = 42.0;  // a marker: a recomputation would overwrite it

    f.setParameters (LPF, 1000.0, rate, 0.3);
    EXPECT_EQ (f.g, 42.0);

    // Any one of the four values differing recomputes.
    f.setParameters (LPF, 1000.0, 48000.0, 0.3);
    EXPECT_DOUBLE_EQ (f.g, std::tan (pi * 1000.0 / 48000.0));
    f.g = 42.0;
    f.setParameters (HPF, 1000.0, 48000.0, 0.3);
    EXPECT_NE (f.g, 42.0);
    f.g = 42.0;
    f.setParameters (HPF, 1000.0, 48000.0, 0.31);
    EXPECT_NE (f.g, 42.0);
}

TEST (VoiceFilter, UnknownTypesAreSilent)
{
    // These numbers match no response, so the output has to be exactly 0.0, though the damping is
    // still computed with the low-pass formula.
    for (int type : { 0, 7, 12, 65280, -3 })
    {
        VoiceFilter f = makeFilter (type, 1000.0, 0.5);
        EXPECT_DOUBLE_EQ (f.damping, 1.0 / (0.25 * 63.65 + 0.35));

        for (int n = 0; n < 100; ++n)
            ASSERT_EQ (f.process (std::sin (n * 0.1), 0), 0.0) << "type " << type;
    }
}

TEST (VoiceFilter, SoftLimitOfTheBandState)
{
    struct Case
    {
        double in, out, tolerance;
    };

    // The curve is close to a straight line for small values, symmetric about zero, and levels off
    // at 8. The expected values are rounded, which explains the wider tolerances in the middle
    // cases.
    const Case cases[] = {
        { 0.0, 0.0, 0.0 },
        { 0.01, 0.01, 1.0e-9 },
        { 1.0, 0.99878, 1.0e-5 },
        { 4.0, 3.78, 0.005 },
        { 10.0, 6.78, 0.005 },
        { -10.0, -6.78, 0.005 },
        { 1.0e6, 8.0, 1.0e-4 },
        { -1.0e12, -8.0, 1.0e-9 },
    };

    for (const auto& c : cases)
    {
        const double s = softLimitBand (c.in);
        EXPECT_NEAR (s, c.out, c.tolerance) << c.in;
        EXPECT_LE (std::fabs (s), 8.0);
    }

}

TEST (VoiceFilter, ChannelsKeepTheirOwnStates)
{
    VoiceFilter f = makeFilter (LPF, 800.0, 0.2);
    // Copied before the first sample, so both start from equal states. Any leak from the louder,
    // inverted right channel would show as a difference on the left.
    VoiceFilter leftOnly = f;

    for (int n = 0; n < 1000; ++n)
    {
        const double x = std::sin (n * 0.05);
        ASSERT_EQ (f.process (x, 0), leftOnly.process (x, 0));
        f.process (-3.0 * x, 1);
    }

    EXPECT_EQ (f.bandStateLeft, leftOnly.bandStateLeft);
    EXPECT_NE (f.bandStateRight, 0.0);
}

TEST (VoiceFilter, TinyStatesFlushToZero)
{
    // Built with the project's own flags: the guard in the recursion must
    // survive the optimiser. States so small that every response computed
    // from them stays below what survives an addition to 0.1 vanish in one
    // silent sample; without the guard they would linger.
    struct Case
    {
        double band, low;
    };

    // Doubles near 0.1 are about 1.4e-17 apart, so anything below half of that, about 6.9e-18, is
    // lost when added to 0.1. These states lie well below it, and 1.0e-310 is already subnormal.
    const Case cases[] = { { 1.0e-19, -2.0e-19 }, { -5.0e-19, 0.0 }, { 0.0, 4.0e-19 }, { 1.0e-300, 1.0e-310 } };

    for (int type : { LPF, HPF, BP1, BP2, NTF, PKF })
        for (const auto& c : cases)
        {
            VoiceFilter f = makeFilter (type, 3000.0, 0.4);
            f.bandStateLeft = c.band;
            f.lowStateLeft = c.low;
            EXPECT_EQ (f.process (0.0, 0), 0.0) << "type " << type << " states " << c.band << ", " << c.low;
            EXPECT_EQ (f.bandStateLeft, 0.0);
            EXPECT_EQ (f.lowStateLeft, 0.0);
        }
}

TEST (VoiceFilter, SilenceAfterSoundNeverReachesSubnormalNumbers)
{
    // True for infinities and NaN as well; the bounds after the loop fail on those.
    auto normalOrZero = [] (double v) { return std::fpclassify (v) != FP_SUBNORMAL; };

    for (int type : { LPF, HPF, BP1, BP2, NTF, PKF })
    {
        VoiceFilter f = makeFilter (type, 3000.0, 0.4);
        f.process (1.0, 0);

        for (int n = 0; n < 100000; ++n)
        {
            const double y = f.process (0.0, 0);
            ASSERT_TRUE (normalOrZero (y) && normalOrZero (f.bandStateLeft) && normalOrZero (f.lowStateLeft))
                << "type " << type << " sample " << n;
        }

        EXPECT_LT (std::fabs (f.bandStateLeft), 1.0e-15);
        EXPECT_LT (std::fabs (f.lowStateLeft), 1.0e-15);
    }
}

TEST (VoiceFilter, ExtremeResonanceStaysFinite)
{
    // Out-of-range resonances come from modulation and from damaged programs.
    for (int type : { LPF, HPF, BP1, BP2, NTF, PKF })
        for (double resonance : { -20.0, -2.0, 3.0, 20.0, 1.0e6 })
        {
            VoiceFilter f = makeFilter (type, 1000.0, resonance);
            // Positive damping is what makes the ringing die away. Where the resonance is squared,
            // as in the low-pass formula, a negative value acts like its positive counterpart: -2
            // gives 1 / (4 * 63.65 + 0.35).
            ASSERT_TRUE (std::isfinite (f.damping) && f.damping > 0.0) << type << " " << resonance;
            ASSERT_TRUE (std::isfinite (f.normaliser));

            for (int n = 0; n < 2000; ++n)
                ASSERT_TRUE (std::isfinite (f.process (std::sin (n * 0.1), 0))) << type << " " << resonance;
        }
}

TEST (VoiceFilter, StereoStepEqualsTwoChannelSteps)
{
    // Both channels at once must give bit for bit what the one-channel step
    // gives for left and then right, for every type, at small, ordinary and
    // huge signals (the soft limit near its ends), with moving parameters.
    std::mt19937 random (5);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);

    for (int type = 0; type <= 7; ++type)
        for (const double scale : { 1.0e-12, 1.0, 1.0e6, 1.0e30 })
        {
            VoiceFilter one, both;

            for (int n = 0; n < 2000; ++n)
            {
                const double cutoff = 20.0 + 20000.0 * (0.5 + 0.5 * unit (random));
                const double resonance = 0.6 + 0.6 * unit (random);
                one.setParameters (type, cutoff, rate, resonance);
                both.setParameters (type, cutoff, rate, resonance);

                const double left = unit (random) * scale;
                // Every third right sample is silent, so the stereo step also meets one busy and
                // one quiet channel together.
                const double right = n % 3 == 0 ? 0.0 : unit (random) * scale;
                const double expectedLeft = one.process (left, 0);
                const double expectedRight = one.process (right, 1);

                double l = left, r = right;
                both.processStereo (l, r);

                // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
                ASSERT_EQ (std::memcmp (&l, &expectedLeft, sizeof l), 0) << "type " << type << ", scale " << scale << ", sample " << n;
                ASSERT_EQ (std::memcmp (&r, &expectedRight, sizeof r), 0) << "type " << type << ", scale " << scale << ", sample " << n;
            }

            // Equal outputs could still hide states that have drifted apart, so the states are
            // compared too.
            for (const auto state : { &VoiceFilter::bandStateLeft, &VoiceFilter::bandStateRight,
                                      &VoiceFilter::lowStateLeft, &VoiceFilter::lowStateRight })
                EXPECT_EQ (std::memcmp (&(one.*state), &(both.*state), sizeof (double)), 0) << "type " << type << ", scale " << scale;
        }
}

TEST (VoiceFilter, TangentIsWithinTwoUnitsInTheLastPlaceOfTheRuntimes)
{
    // The filters' whole range, 20 Hz at 192 kHz up to pi / 2.45, densely,
    // and on towards pi / 2 and beyond one turn.
    std::vector<double> x;
    for (int i = 0; i <= 200000; ++i)
        x.push_back (3.2e-4 + (1.5707 - 3.2e-4) * i / 200000.0);
    for (double v : { 0.0, 1.0e-9, 1.0e-8, 0.7853981633974483, 1.2822827, 2.0, 3.0, 10.0, 1.0e6 })
        x.push_back (v);

    int worst = 0;
    for (double v : x)
    {
        const double t = filterTangent (v);
        const double expected = std::tan (v);
        // The size of one unit in the last place at the expected value. The absolute value is
        // needed because the tangent is negative between pi / 2 and pi, as at 2.0 and 3.0, and the
        // step must lead away from zero.
        const double ulp = std::nextafter (std::fabs (expected), INFINITY) - std::fabs (expected);
        const int units = (int) std::llround (std::fabs (t - expected) / ulp);
        worst = std::max (worst, units);
        ASSERT_LE (units, 2) << "tan " << v << ": " << t << " against " << expected;
    }

    // Outside the reduction's range and for non-finite values: the runtime's own.
    for (double v : { -0.5, 2.0e9 })
        EXPECT_EQ (filterTangent (v), std::tan (v)) << v;
    EXPECT_TRUE (std::isnan (filterTangent ((double) INFINITY)));
    EXPECT_TRUE (std::isnan (filterTangent (std::nan (""))));

    std::printf ("largest difference from the runtime's tangent: %d units in the last place\n", worst);
}

TEST (VoiceFilter, TangentsOfAnArrayEqualTheTangentOfEachValue)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<double> angle (0.0, 1.55);
    std::vector<double> x (1001), out (1001);
    for (auto& v : x)
        v = angle (random);
    // One value outside the range must not change its neighbours' results. The length of 1001 is
    // odd, so a loop taking values in pairs or larger even groups also has a remainder to handle.
    x[10] = -1.0;     // lanes that leave the reduction's range
    x[501] = 3.0e9;

    filterTangents (x.data(), out.data(), (int) x.size());

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double single = filterTangent (x[i]);
        ASSERT_EQ (std::memcmp (&out[i], &single, sizeof (double)), 0) << i;
    }
}

TEST (VoiceFilter, ChunkCoefficientsEqualThoseOfEachSamplesParameters)
{
    std::mt19937 random (9);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (int type : { (int) LPF, (int) HPF, (int) BP1, (int) BP2, (int) NTF, (int) PKF, 9 })
        for (double sampleRate : { 44100.0, 96000.0, 8000.0 })
            for (double resonance : { 0.0, 0.3, 0.9, 1.2 })
                for (int n : { 1, 2, 7, 128 })
                {
                    float cutoffs[FilterCoefficients::maxSamples];
                    // Cutoffs are fractions of 22,050 Hz, whatever the sample rate. The zeros fall
                    // below the 20 Hz floor; the ones exceed the top of the band at 44.1 and 8 kHz
                    // but not at 96 kHz. Multiplying two random numbers favours low cutoffs.
                    for (int i = 0; i < n; ++i)
                        cutoffs[i] = i % 9 == 0 ? 0.0f : (i % 11 == 0 ? 1.0f : unit (random) * unit (random));

                    VoiceFilter chunk;
                    FilterCoefficients k;
                    chunk.prepareChunk (type, cutoffs, n, sampleRate, resonance, k);

                    for (int i = 0; i < n; ++i)
                    {
                        // A new filter for each sample has no earlier parameters to match, so its
                        // coefficients are computed from scratch.
                        VoiceFilter each;
                        each.setParameters (type, (double) cutoffs[i] * 22050.0, sampleRate, resonance);
                        chunk.useCoefficients (k, i);
                        SCOPED_TRACE (::testing::Message() << "type " << type << " at " << sampleRate << " Hz, resonance "
                                                           << resonance << ", sample " << i << " of " << n);
                        ASSERT_EQ (chunk.g, each.g);
                        ASSERT_EQ (chunk.damping, each.damping);
                        ASSERT_EQ (chunk.normaliser, each.normaliser);
                        ASSERT_EQ (chunk.mixLowPass, each.mixLowPass);
                        ASSERT_EQ (chunk.mixBandPass, each.mixBandPass);
                        ASSERT_EQ (chunk.mixHighPass, each.mixHighPass);
                    }

                    // The filter keeps the last sample's parameters.
                    EXPECT_EQ (chunk.type, type);
                    // These must belong to the coefficients loaded last. setParameters skips its
                    // work when all four values match, so a stale set here could leave the wrong
                    // coefficients in use.
                    EXPECT_EQ (chunk.cutoff, (double) cutoffs[n - 1] * 22050.0);
                    EXPECT_EQ (chunk.sampleRate, sampleRate);
                    EXPECT_EQ (chunk.resonance, resonance);
                }
}
