/*
 * Checks the sound analysis from its parts up to the whole. The Fourier transform, windows, frame
 * layout, hearing threshold, peak test and normalisation are first compared with values worked out
 * independently. Whole analyses then run on synthetic tones whose partials are known in advance,
 * and the results are read from one group of a default program. The sort by ratio, which decides
 * where each found partial ends up, is tested on its own at the end. The sample buffers have to be
 * padded to the analysed length before the analysis is called.
 */
#include "Analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
    constexpr double twoPi = 2.0 * std::numbers::pi;

    // The tests recognise untouched values by these defaults, among them ratio k + 1 for partial k
    // and frame length 128.
    std::unique_ptr<ProgramData> freshProgram()
    {
        auto program = std::make_unique<ProgramData>();
        resetProgramData (*program);
        return program;
    }

    // Frequency in Hz, peak amplitude, and phase in radians at sample 0. The default phase lets a
    // tone be written with two numbers.
    struct Tone
    {
        double frequency;
        double amplitude;
        double phase = 0.0;
    };

    // A sum of sines; `fade` samples of raised-cosine fade at either end
    // keep the frames that meet the ends of the sound free of clicks.
    std::vector<float> tones (std::size_t length, double sampleRate, const std::vector<Tone>& parts, std::size_t fade = 0)
    {
        // Summed in double precision, so that hundreds of tones add no rounding noise that might
        // pass for a peak.
        std::vector<double> sum (length);

        // Each tone by a rotating phasor, renewed every 4,096 samples.
        for (const auto& t : parts)
        {
            const std::complex<double> step = std::polar (1.0, twoPi * t.frequency / sampleRate);
            std::complex<double> phasor;

            for (std::size_t i = 0; i < length; ++i)
            {
                // Repeated multiplication lets rounding errors grow, and starting afresh from i
                // stops that. It also sets the phasor at i = 0, before its first use.
                if (i % 4096 == 0)
                    phasor = std::polar (1.0, twoPi * t.frequency * (double) i / sampleRate + t.phase);

                sum[i] += t.amplitude * phasor.imag();
                phasor *= step;
            }
        }

        std::vector<float> out (length);

        for (std::size_t i = 0; i < length; ++i)
        {
            double v = sum[i];

            if (fade > 0)
            {
                // The distance to the nearer end of the sound. At 0 the factor is 0, halfway
                // through the fade it is 0.5, and from `fade` on the sample is left as it is.
                const std::size_t edge = std::min (i, length - 1 - i);
                if (edge < fade)
                    v *= 0.5 - 0.5 * std::cos (std::numbers::pi * (double) edge / (double) fade);
            }

            out[i] = (float) v;
        }

        return out;
    }

    // A partial stores its frequency as a multiple of the reference frequency, in single
    // precision, so expected values are converted in the same way.
    float ratioOf (double frequency) { return (float) (frequency / referenceFrequency); }
}

//==============================================================================
TEST (Fft, MatchesANaiveTransform)
{
    // The seed is fixed, so a failure can be repeated with the same data.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);

    for (int n : { 2, 4, 8, 16, 256, 1024, 4096 })
    {
        // Complex values lie interleaved, the real part at 2k and the imaginary part at 2k + 1,
        // which is why the vector is twice the transform's length.
        std::vector<float> data ((std::size_t) (2 * n));
        for (auto& x : data)
            x = value (random);

        std::vector<std::complex<double>> expected ((std::size_t) n);
        // The definition of the forward transform, with a negative exponent and no scaling. Its
        // cost grows with n squared, about 17 million terms at 4,096 points, which limits the
        // lengths worth testing this way.
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                expected[(std::size_t) k] += std::complex<double> (data[(std::size_t) (2 * j)], data[(std::size_t) (2 * j + 1)])
                                           * std::polar (1.0, -twoPi * (double) j * (double) k / (double) n);

        // Overwrites its input, so the expected values have to be computed before this call.
        fftInPlace (data.data(), n);

        // The twiddles come from a single-precision recurrence, whose error
        // grows with the stage length: allow for that, relative to the
        // signal's size (sqrt(n) for unit-scale noise).
        double worst = 0.0;
        for (int k = 0; k < n; ++k)
            worst = std::max (worst, std::abs (expected[(std::size_t) k]
                                                 - std::complex<double> (data[(std::size_t) (2 * k)], data[(std::size_t) (2 * k + 1)])));

        // For 4,096 points the square root is 64, so an absolute error of up to 0.128 passes.
        EXPECT_LT (worst / std::sqrt ((double) n), 2e-3) << "n = " << n;
    }
}

TEST (Fft, PutsABinCentredToneIntoItsTwoBins)
{
    for (int n : { 1024, 8192 })
    {
        // A whole number of periods fits into the block, bin 131 for 1,024 points, so nothing
        // leaks into the neighbouring bins.
        const int bin = n / 8 + 3;
        std::vector<float> data ((std::size_t) (2 * n));
        for (int i = 0; i < n; ++i)
            data[(std::size_t) (2 * i)] = (float) std::cos (twoPi * bin * i / n);

        fftInPlace (data.data(), n);

        for (int k = 0; k < n; ++k)
        {
            const float magnitude = std::hypot (data[(std::size_t) (2 * k)], data[(std::size_t) (2 * k + 1)]);
            // A real cosine splits evenly between bin k and its mirror n - k, n / 2 in each. For
            // 1,024 points these are bins 131 and 893 with a magnitude of 512.
            if (k == bin || k == n - bin)
                EXPECT_NEAR (magnitude, n / 2.0f, n * 1e-4f) << "n = " << n << ", k = " << k;
            else
                EXPECT_LT (magnitude, n * 2e-4f) << "n = " << n << ", k = " << k;
        }
    }
}

//==============================================================================
TEST (AnalysisWindows, ArePeriodic)
{
    // `index` is the position to read in a window of n points. The last case uses a code outside
    // the four and shows that even then a window with its peak in the middle is written.
    struct Case { uint8_t window; int index; float expected; };
    const int n = 1024;

    for (const Case c : { Case { windowTriangular, 0, 0.0f }, Case { windowTriangular, n / 2, 1.0f },
                          Case { windowTriangular, n / 4, 0.5f }, Case { windowHann, 0, 0.0f },
                          Case { windowHann, n / 2, 1.0f }, Case { windowHann, n / 4, 0.5f },
                          Case { windowHamming, 0, 0.08f }, Case { windowHamming, n / 2, 1.0f },
                          Case { windowBlackman, 0, 0.0f }, Case { windowBlackman, n / 2, 1.0f },
                          Case { 9, n / 2, 1.0f } })
    {
        std::vector<float> w ((std::size_t) n);
        fillAnalysisWindow (w.data(), n, c.window);
        EXPECT_NEAR (w[(std::size_t) c.index], c.expected, 1e-6f) << "window " << (int) c.window << " at " << c.index;

        // A periodic window of n points mirrors about n / 2, so i pairs with n - i. The loop
        // starts at 1 because the partner of 0 would be index n, past the end. A window symmetric
        // about (n - 1) / 2 would fail here.
        for (int i = 1; i < n; ++i)
            EXPECT_NEAR (w[(std::size_t) i], w[(std::size_t) (n - i)], 1e-6f);
    }
}

TEST (AnalysisSizes, FftLengthsAndFrameLayout)
{
    EXPECT_EQ (analysisFftLength (fftSize1024), 1024);
    EXPECT_EQ (analysisFftLength (fftSize2048), 2048);
    EXPECT_EQ (analysisFftLength (fftSize4096), 4096);
    EXPECT_EQ (analysisFftLength (fftSize8192), 8192);
    // A code that names no size falls back to the longest transform.
    EXPECT_EQ (analysisFftLength (200), 8192);

    // Short files are padded; very long ones are cut.
    EXPECT_EQ (analysedLengthFor (-1), 65536u);
    // 65,536 samples are 512 frames of 128, the shortest length that the analysis works on. A
    // negative length is treated like a short one.
    EXPECT_EQ (analysedLengthFor (1000), 65536u);
    EXPECT_EQ (analysedLengthFor (441000), 441000u);
    EXPECT_EQ (analysedLengthFor (int64_t { 1 } << 40), (std::size_t) longestAnalysedLength);

    // The hop is the analysed length divided by 512 frames and keeps its fraction: 441,000 / 512 =
    // 861.328125, which a float holds exactly.
    EXPECT_EQ (analysisHop (65536), 128.0f);
    const float hop = analysisHop (441000);
    EXPECT_EQ (hop, 861.328125f);
    EXPECT_EQ (analysisFrameStart (1, hop), 861u);
    // A start is the frame number times the hop, cut to a whole sample: 511 x 861.328125 =
    // 440,138.67. Adding up a hop already cut to 861 would end at 439,971 instead.
    EXPECT_EQ (analysisFrameStart (511, hop), 440138u);
}

//==============================================================================
TEST (HearingThreshold, FollowsTheCurve)
{
    EXPECT_NEAR (absoluteThresholdOfHearing (1000.0f, 0.0f), 3.4268f, 1e-3f);
    // The second argument shifts the whole curve by that many dB and leaves its shape alone.
    EXPECT_NEAR (absoluteThresholdOfHearing (1000.0f, -92.0f), 3.4268f - 92.0f, 1e-3f);

    // Most sensitive near 3.3 kHz, rising steeply at both ends.
    EXPECT_LT (absoluteThresholdOfHearing (3300.0f, 0.0f), -4.9f);
    EXPECT_GT (absoluteThresholdOfHearing (50.0f, 0.0f), 35.0f);
    EXPECT_GT (absoluteThresholdOfHearing (18000.0f, 0.0f), 60.0f);
}

// A peak is judged against bins at certain distances on both sides, and the distance grows with
// frequency. The table places one rival bin and varies its distance and its level.
TEST (SpectralPeak, MustStandSevenDecibelsClearOfItsBand)
{
    const int n = 1024;

    // A spectrum of given levels (dB): the magnitude that spectrumLevel reads
    // back as that level.
    const auto spectrumOf = [n] (const std::vector<float>& levels)
    {
        std::vector<float> s ((std::size_t) (2 * n));
        // A level of 0 dB corresponds to a magnitude of n / 2, what a full-scale sine puts into
        // its bin. -20 dB is then 0.1 x 512 = 51.2, stored in the real part alone.
        for (std::size_t k = 0; k < levels.size(); ++k)
            s[2 * k] = std::pow (10.0f, levels[k] / 20.0f) * (float) n / 2.0f;
        return s;
    };

    struct Case { float frequency; int distance; float below; bool peak; };

    // Rivals 6.5 dB down spoil the peak and those 7.5 dB down do not. At 1 kHz the bin two away
    // counts and the one three away does not; at 6 kHz bins two and three count; at 12 kHz the
    // reach includes bin six. The direct neighbour is not compared, so at 1 kHz a peak stands even
    // beside a bin that is 3 dB louder.
    for (const Case c : {
             Case { 1000.0f, 2, 7.5f, true }, Case { 1000.0f, 2, 6.5f, false }, Case { 1000.0f, 3, 0.0f, true },
             Case { 1000.0f, 1, -3.0f, true },
             Case { 6000.0f, 2, 6.5f, false }, Case { 6000.0f, 3, 6.5f, false }, Case { 6000.0f, 3, 7.5f, true },
             Case { 6000.0f, 4, 0.0f, true },
             Case { 12000.0f, 4, 6.5f, false }, Case { 12000.0f, 6, 6.5f, false }, Case { 12000.0f, 6, 7.5f, true } })
    {
        // The rival is tried below and above the peak, since a test that looked at one side would
        // pass half of the rows.
        for (int side : { -1, 1 })
        {
            const int k = 100;
            // Ten bins above the peak leave room for the farthest rival, and the -60 dB floor
            // keeps the other bins out of the decision.
            std::vector<float> levels ((std::size_t) (k + 10), -60.0f);
            levels[(std::size_t) k] = -20.0f;
            levels[(std::size_t) (k + side * c.distance)] = -20.0f - c.below;
            const auto s = spectrumOf (levels);

            EXPECT_NEAR (spectrumLevel (s.data(), k, n), -20.0f, 1e-4f);
            EXPECT_EQ (isSpectralPeak (s.data(), k, c.frequency, n), c.peak)
                << c.frequency << " Hz, a bin " << side * c.distance << " away at " << c.below << " dB below";
        }
    }
}

TEST (SpectralPeak, BinsBelowZeroReadBinZero)
{
    const int n = 1024;
    std::vector<float> s ((std::size_t) (2 * n));
    s[2 * 3] = (float) n / 2.0f;   // 0 dB at bin 3

    // Bin 1 is two below bin 3; below it the test reads bin 0.
    s[0] = 0.0f;
    // At this frequency the band reaches farther down than the three bins there are below bin 3.
    // The indices below zero have to end at bin 0 and not before the start of the array.
    EXPECT_TRUE (isSpectralPeak (s.data(), 3, 20000.0f, n));
    s[0] = (float) n / 2.0f * 0.5f;  // bin 0 at -6 dB: too close for the full band
    EXPECT_FALSE (isSpectralPeak (s.data(), 3, 20000.0f, n));
    EXPECT_TRUE (isSpectralPeak (s.data(), 3, 1000.0f, n));   // the narrow band does not reach it

    // An empty bin reads as -120 dB instead of minus infinity, so level differences stay finite.
    EXPECT_EQ (spectrumLevel (s.data(), 5, n), -120.0f);
}

TEST (ArrayContains, LooksAtTheFirstCountValues)
{
    const int values[] = { 4, 9, 12 };
    EXPECT_TRUE (arrayContains (values, 3, 12));
    // 12 is in the array, but behind the first two values, so it does not count.
    EXPECT_FALSE (arrayContains (values, 2, 12));
    EXPECT_FALSE (arrayContains (values, 0, 4));
}

//==============================================================================
TEST (Normalisation, DividesByThePeakButNeverByLessThanTheFloor)
{
    struct Case { float peak; float divisor; };

    for (const Case c : { Case { 0.005f, 0.01f }, Case { 0.0f, 0.01f }, Case { 0.8f, 0.8f }, Case { 3.0f, 3.0f } })
    {
        // The largest sample is negative, which shows that the peak is taken from absolute values.
        std::vector<float> samples { 0.25f * c.peak, -c.peak, 0.5f * c.peak };
        // The return value is the divisor used: a peak of 0.005 is below the floor, so 0.01 is
        // applied and the sample becomes -0.5.
        EXPECT_EQ (normaliseSamples (samples.data(), samples.size()), c.divisor);
        EXPECT_FLOAT_EQ (samples[1], c.peak == 0.0f ? 0.0f : -c.peak / c.divisor);
    }

    // A quiet sound is lifted by 100 at most, not brought to full scale.
    std::vector<float> quiet { 0.005f, -0.002f };
    normaliseSamples (quiet.data(), quiet.size());
    EXPECT_NEAR (quiet[0], 0.5f, 1e-6f);
    EXPECT_NEAR (quiet[1], -0.2f, 1e-6f);

    // Samples that are not numbers count as silence.
    std::vector<float> broken { NAN, INFINITY, -INFINITY, 0.5f };
    // Values that are not finite have to be cleared before the peak is looked for. With infinity
    // as the divisor, the one good sample would come out as 0.
    EXPECT_EQ (normaliseSamples (broken.data(), broken.size()), 0.5f);
    EXPECT_EQ (broken[0], 0.0f);
    EXPECT_EQ (broken[1], 0.0f);
    EXPECT_EQ (broken[2], 0.0f);
    EXPECT_EQ (broken[3], 1.0f);
}

//==============================================================================
TEST (AudioAnalysis, ASineGivesOnePartialAtItsRatioWithEveryWindowAndSize)
{
    const double rate = 44100.0;
    // Two seconds, of which the first and last 8,192 samples fade. Frames 200 to 299, read below,
    // start between samples 34,453 and 51,507, well inside the steady part.
    const auto sine = tones (88200, rate, { { 440.0, 0.7 } }, 8192);

    for (uint8_t window : { windowTriangular, windowHann, windowHamming, windowBlackman })
    {
        for (uint8_t size : { fftSize1024, fftSize2048, fftSize4096, fftSize8192 })
        {
            auto program = freshProgram();
            // The analysis gets a writable buffer and normalises the samples, so each run works on
            // its own copy.
            auto samples = sine;
            const auto result = analyseAudioIntoGroup (*program, groupA, false, samples.data(), samples.size(),
                                                       rate, window, size);

            SCOPED_TRACE (testing::Message() << "window " << (int) window << ", size " << analysisFftLength (size));
            // Leakage from the window must not count as further partials, not even with the
            // shortest transform, where the bins are 43 Hz wide.
            ASSERT_EQ (result.partialCount, 1);
            EXPECT_EQ (program->partialCount[groupA], 1);

            const Partial& p = program->partials[0];
            const float binWidth = (float) rate / (float) analysisFftLength (size);
            // A tenth of a bin is finer than the grid itself. At 1,024 points 440 Hz falls at bin
            // 10.2, so taking the nearest bin's centre would be 0.2 bins off and fail.
            EXPECT_NEAR (p.ratio[groupA], ratioOf (440.0), 0.1f * binWidth / referenceFrequency);
            EXPECT_EQ (p.phase[groupA], 0.0f);
            // The header stays at 1 although the tone has 0.7, because the level is carried by the
            // frames.
            EXPECT_EQ (p.amplitude[groupA], 1.0f);

            // In the steady middle the track follows the tone.
            for (int f = 200; f < 300; ++f)
            {
                // The limit is low because windows differ in gain: a full-scale sine reads about
                // 0.42 with Blackman.
                EXPECT_GT (p.frameAmplitude[f][groupA], 0.2f);
                EXPECT_NEAR (p.frameDeviation[f][groupA], 0.0f, 0.02f);
            }

            // Group B was not touched.
            EXPECT_EQ (program->partialCount[groupB], freshProgram()->partialCount[groupB]);
            EXPECT_EQ (p.ratio[groupB], 1.0f);
        }
    }
}

TEST (AudioAnalysis, WritesTheGroupLayoutAndClearsTheUnusedTracks)
{
    const double rate = 48000.0;
    auto samples = tones (441000, rate, { { 1000.0, 0.5 } }, 8192);
    auto program = freshProgram();
    // Marks two values that the analysis should leave alone, so that writing the defaults again
    // would be noticed too.
    program->partials[0].pan[groupB] = 0.125f;
    program->partials[7].phase[groupB] = 0.75f;

    const auto result = analyseAudioIntoGroup (*program, groupB, false, samples.data(), samples.size(),
                                               rate, windowBlackman, fftSize4096);

    ASSERT_EQ (result.partialCount, 1);
    // The hop of 861.33 samples, cut to a whole number.
    EXPECT_EQ (program->frameLength[groupB], 861);
    EXPECT_EQ (program->frameLoopStart[groupB], 0);
    EXPECT_EQ (program->frameLoopEnd[groupB], 511);
    EXPECT_EQ (program->partials[0].pan[groupB], 0.125f);      // pans are not written
    EXPECT_EQ (program->partials[7].phase[groupB], 0.75f);     // nor values of unfound partials
    // Partial 7 was not found, so it keeps its default ratio, 7 + 1.
    EXPECT_EQ (program->partials[7].ratio[groupB], 8.0f);

    // Tracks without a partial are cleared, or the frames of the earlier program would remain in
    // them. The first, the last and one inner frame are sampled.
    for (int k = 1; k < numPartials; ++k)
        for (int f : { 0, 100, 511 })
        {
            EXPECT_EQ (program->partials[k].frameAmplitude[f][groupB], 0.0f);
            EXPECT_EQ (program->partials[k].frameDeviation[f][groupB], 0.0f);
        }

    // Blackman's coherent gain, on a normalised sine.
    EXPECT_NEAR (program->partials[0].frameAmplitude[256][groupB], 0.42f, 0.01f);
    EXPECT_EQ (program->frameLength[groupA], 128);   // group A is as it was
}

TEST (AudioAnalysis, SilenceFindsNothing)
{
    std::vector<float> samples (1000, 0.0f);
    // A sound this short has to be filled with silence up to the analysed length, 65,536 samples,
    // before the call.
    samples.resize (analysedLengthFor (1000), 0.0f);
    auto program = freshProgram();

    const auto result = analyseAudioIntoGroup (*program, groupA, false, samples.data(), samples.size(),
                                               44100.0, windowBlackman, fftSize4096);

    EXPECT_EQ (result.partialCount, 0);
    // Silence has a peak of 0, and the floor of 0.01 takes its place as the divisor, so there is
    // no division by zero.
    EXPECT_EQ (result.divisor, 0.01f);
    EXPECT_EQ (program->partialCount[groupA], 0);
    // The layout is written even though nothing was found: 65,536 / 512 = 128.
    EXPECT_EQ (program->frameLength[groupA], 128);
    EXPECT_EQ (program->frameLoopEnd[groupA], 511);

    // Finding nothing still clears the group's 256 tracks, while the ratios keep their defaults.
    for (int k = 0; k < numPartials; ++k)
        for (int f = 0; f < numFrames; ++f)
            ASSERT_EQ (program->partials[k].frameAmplitude[f][groupA], 0.0f);

    EXPECT_EQ (program->partials[3].ratio[groupA], 4.0f);
}

TEST (AudioAnalysis, AQuietSoundIsLiftedByTheFloorOnly)
{
    // Peaks of 0.005 and 0.5: the quiet one is divided by 0.01 (lifted to
    // 0.5), the loud one by 0.5 (lifted to full scale).
    const double rate = 44100.0;
    float amplitude[2] {};
    int index = 0;

    for (double peak : { 0.005, 0.5 })
    {
        auto samples = tones (88200, rate, { { 440.0, peak } }, 8192);
        auto program = freshProgram();
        const auto result = analyseAudioIntoGroup (*program, groupA, false, samples.data(), samples.size(),
                                                   rate, windowBlackman, fftSize4096);
        ASSERT_EQ (result.partialCount, 1);
        EXPECT_NEAR (result.divisor, std::max (peak, 0.01), 1e-4);
        // Frame 256 lies in the middle of the sound, away from both fades.
        amplitude[index++] = program->partials[0].frameAmplitude[256][groupA];
    }

    // The window's gain is the same in both runs and cancels out, which leaves 0.5 / 1.0.
    EXPECT_NEAR (amplitude[0] / amplitude[1], 0.5f, 0.01f);
}

TEST (AudioAnalysis, TakesAtMost256PartialsAndSortsThem)
{
    // Bin-centred tones at 8,192 points, four bins apart below 5.5 kHz and
    // five apart above: 350 of them. The first half of the sound holds the
    // upper 200, the second half the lower 150, so all 200 upper ones are
    // found first, then 56 of the lower ones; every further peak is passed
    // over. The sort then puts the lower ones first.
    const double rate = 44100.0;
    const int n = 8192;
    const double binWidth = rate / n;

    std::vector<int> bins;
    // Gives 250 bins from 20 to 1016, and the next loop adds 100 from 1021 to 1516. The spacing
    // widens because the band that a peak has to stand clear of widens with frequency.
    for (int k = 20; k < 1020 && bins.size() < 350; k += 4)
        bins.push_back (k);
    for (int k = bins.back() + 5; bins.size() < 350; k += 5)
        bins.push_back (k);
    // The highest tone is at about 8.2 kHz. By 12 kHz the peak test reaches six bins, more than
    // the spacing of five, and neighbouring tones would hide each other.
    ASSERT_LT (bins.back() * binWidth, 11000.0);

    std::vector<Tone> lower, upper;
    // With equal phases, 200 tones would pile up into tall crests, and normalising by such a crest
    // would press the single tones down. Random phases from a fixed seed keep the crest low and
    // the test repeatable.
    std::mt19937 random (3);
    std::uniform_real_distribution<double> phase (0.0, twoPi);
    for (std::size_t i = 0; i < bins.size(); ++i)
        (i < 150 ? lower : upper).push_back ({ bins[i] * binWidth, 0.01, phase (random) });

    const std::size_t half = 262144;
    auto samples = tones (half, rate, upper, 16384);
    const auto second = tones (half, rate, lower, 16384);
    // The lower tones follow the upper ones without overlap, so the order of discovery is known.
    samples.insert (samples.end(), second.begin(), second.end());

    auto program = freshProgram();
    const auto result = analyseAudioIntoGroup (*program, groupA, false, samples.data(), samples.size(),
                                               rate, windowBlackman, fftSize8192);
    ASSERT_EQ (result.partialCount, 256);
    EXPECT_EQ (program->partialCount[groupA], 256);

    // Which tone each partial is (-1: none).
    const auto toneOf = [&] (int partial)
    {
        // A ratio belongs to a tone if it lies within a quarter of a bin. The tones are at least
        // four bins apart, so no ratio can match two of them.
        const float ratio = program->partials[partial].ratio[groupA];
        for (std::size_t i = 0; i < bins.size(); ++i)
            if (std::abs (ratio - ratioOf (bins[i] * binWidth)) < ratioOf (0.25 * binWidth))
                return (int) i;
        return -1;
    };

    for (int i = 0; i < 56; ++i)
    {
        // Which 56 of the lower tones were found is left open; what matters is that these partials
        // are real tones from the lower set.
        EXPECT_GE (toneOf (i), 0) << "partial " << i;
        EXPECT_LT (toneOf (i), 150) << "partial " << i;
    }

    // The upper tones are numbers 150 to 349 and all of them were found, so partial 56 is tone 150
    // and partial 255 is tone 349.
    for (int i = 56; i < 256; ++i)
        EXPECT_EQ (toneOf (i), i + 94) << "partial " << i;

    // Strictly rising, so no tone was entered twice.
    for (int i = 1; i < 256; ++i)
        EXPECT_LT (program->partials[i - 1].ratio[groupA], program->partials[i].ratio[groupA]);
}

TEST (AudioAnalysis, LinkedGroupsGetTheSameDataAndKeepTheirOwnPans)
{
    // 1,500 Hz sounds from the start, 500 Hz joins later: found in that
    // order, the two partials swap places in the sort.
    const double rate = 44100.0;
    auto samples = tones (262144, rate, { { 1500.0, 0.4 } }, 8192);
    const auto late = tones (131072, rate, { { 500.0, 0.4 } }, 16384);
    // Added to the second half of the longer tone, so both sound together from there on.
    for (std::size_t i = 0; i < late.size(); ++i)
        samples[131072 + i] += late[i];

    auto program = freshProgram();
    for (int k = 0; k < numPartials; ++k)
    {
        // Pans differ from partial to partial and between the groups, and k / 512 is exact in a
        // float, so each pan can be traced with EXPECT_EQ.
        program->partials[k].pan[groupA] = (float) k / 512.0f;
        program->partials[k].pan[groupB] = 1.0f - (float) k / 512.0f;
    }

    // Group B is analysed with the link on, so group A's data below can come only from the link.
    const auto result = analyseAudioIntoGroup (*program, groupB, true, samples.data(), samples.size(),
                                               rate, windowBlackman, fftSize4096);
    ASSERT_EQ (result.partialCount, 2);

    for (int g : { groupA, groupB })
    {
        EXPECT_EQ (program->partialCount[g], 2);
        EXPECT_EQ (program->frameLength[g], 512);
        EXPECT_NEAR (program->partials[0].ratio[g], ratioOf (500.0), 0.01f);
        EXPECT_NEAR (program->partials[1].ratio[g], ratioOf (1500.0), 0.01f);
    }

    // Each group's pans travelled with its partials.
    EXPECT_EQ (program->partials[0].pan[groupA], 1.0f / 512.0f);
    // 1,500 Hz was found first as partial 0 and moved to place 1, taking pan 0 along. Both groups
    // have to be sorted for this, each with its own pans.
    EXPECT_EQ (program->partials[1].pan[groupA], 0.0f);
    EXPECT_EQ (program->partials[0].pan[groupB], 1.0f - 1.0f / 512.0f);
    EXPECT_EQ (program->partials[1].pan[groupB], 1.0f);
    // Two partials were found, so partial 2 takes no part in the sort and keeps its pan.
    EXPECT_EQ (program->partials[2].pan[groupB], 1.0f - 2.0f / 512.0f);

    for (int k = 0; k < numPartials; ++k)
    {
        EXPECT_EQ (program->partials[k].ratio[groupA], program->partials[k].ratio[groupB]);
        EXPECT_EQ (program->partials[k].amplitude[groupA], program->partials[k].amplitude[groupB]);
        EXPECT_EQ (program->partials[k].phase[groupA], program->partials[k].phase[groupB]);

        for (int f = 0; f < numFrames; ++f)
        {
            ASSERT_EQ (program->partials[k].frameAmplitude[f][groupA], program->partials[k].frameAmplitude[f][groupB]);
            ASSERT_EQ (program->partials[k].frameDeviation[f][groupA], program->partials[k].frameDeviation[f][groupB]);
        }
    }

    // The 500 Hz partial is silent before it starts.
    EXPECT_LT (program->partials[0].frameAmplitude[10][groupA], 0.001f);
    // Frame 400 starts at sample 204,800, after the late tone's start at 131,072 and its fade of
    // 16,384. Frame 10 starts at 5,120.
    EXPECT_GT (program->partials[0].frameAmplitude[400][groupA], 0.1f);
}

//==============================================================================
TEST (RatioSort, MovesOnlyTheSortedGroupsValuesAndKeepsTiesInOrder)
{
    auto program = freshProgram();
    const float ratios[] = { 5.0f, 2.0f, 9.0f, 2.0f, 1.0f, 5.0f };

    for (int k = 0; k < numPartials; ++k)
    {
        Partial& p = program->partials[k];
        // From partial 6 on the ratios fall, 98.5, 98.25 and so on, so a sort that ran past the
        // count would change their order.
        p.ratio[groupB] = k < 6 ? ratios[k] : 100.0f - (float) k * 0.25f;
        // Each field is a different multiple of k, which shows both where a value came from and
        // whether it landed in the right field.
        p.phase[groupB] = (float) k;
        p.amplitude[groupB] = (float) k * 2.0f;
        p.pan[groupB] = (float) k * 3.0f;
        p.frameAmplitude[17][groupB] = (float) k * 4.0f;
        p.frameDeviation[511][groupB] = (float) k * 5.0f;
        p.pan[groupA] = (float) -k;
    }

    program->partialCount[groupB] = 6;
    sortGroupByRatio (*program, groupB);

    // 1 (was 4), 2 (was 1), 2 (was 3), 5 (was 0), 5 (was 5), 9 (was 2).
    const int from[] = { 4, 1, 3, 0, 5, 2 };
    for (int i = 0; i < 6; ++i)
    {
        const Partial& p = program->partials[i];
        const float k = (float) from[i];
        EXPECT_EQ (p.ratio[groupB], ratios[from[i]]);
        EXPECT_EQ (p.phase[groupB], k);
        EXPECT_EQ (p.amplitude[groupB], k * 2.0f);
        EXPECT_EQ (p.pan[groupB], k * 3.0f);
        EXPECT_EQ (p.frameAmplitude[17][groupB], k * 4.0f);
        EXPECT_EQ (p.frameDeviation[511][groupB], k * 5.0f);
        EXPECT_EQ (p.pan[groupA], (float) -i);        // the other group stays
    }

    // Partials past the count stay where they are, unsorted.
    EXPECT_EQ (program->partials[6].ratio[groupB], 98.5f);
    EXPECT_EQ (program->partials[7].ratio[groupB], 98.25f);

    // The whole range, and counts that mean nothing to sort.
    program->partialCount[groupB] = 256;
    sortGroupByRatio (*program, groupB);
    // LE and not LT, because the equal ratios are still among the values.
    for (int k = 1; k < numPartials; ++k)
        EXPECT_LE (program->partials[k - 1].ratio[groupB], program->partials[k].ratio[groupB]);

    for (int32_t count : { 0, 1, -5 })
    {
        auto before = std::make_unique<ProgramData> (*program);
        // 50 in front of 2, 3, 4 is out of order, so a sort that did run would move it and the
        // bytes would differ.
        program->partials[0].ratio[groupA] = 50.0f;
        before->partials[0].ratio[groupA] = 50.0f;
        program->partialCount[groupA] = count;
        before->partialCount[groupA] = count;
        sortGroupByRatio (*program, groupA);
        EXPECT_EQ (std::memcmp (before.get(), program.get(), sizeof (ProgramData)), 0);
    }

    // A count past 256 (from a damaged program file) sorts the 256 there are.
    program->partialCount[groupA] = 100000;
    sortGroupByRatio (*program, groupA);
    // The 50 moves in among the defaults, and the largest ratio, 256, stays in the last place.
    // Taking the count literally would read past the array.
    EXPECT_EQ (program->partials[255].ratio[groupA], 256.0f);
}

TEST (RatioSort, RatiosThatAreNotNumbersDoNotStopTheSort)
{
    auto program = freshProgram();
    program->partialCount[groupA] = 4;
    program->partials[0].ratio[groupA] = 3.0f;
    // A comparison with NaN is false either way, so this partial does not move and nothing moves
    // past it. 2 and 1 swap behind it while 3 stays in front, so the group as a whole is not in
    // order.
    program->partials[1].ratio[groupA] = NAN;
    program->partials[2].ratio[groupA] = 2.0f;
    program->partials[3].ratio[groupA] = 1.0f;

    sortGroupByRatio (*program, groupA);

    EXPECT_TRUE (std::isnan (program->partials[1].ratio[groupA]));
    EXPECT_EQ (program->partials[2].ratio[groupA], 1.0f);
    EXPECT_EQ (program->partials[3].ratio[groupA], 2.0f);
}
