/*
 * Finds partials in a block of samples and fills a program group with their ratios and per-frame
 * tracks, in two passes over the same frames. The first pass remembers a bin and a sub-bin offset
 * for each partial; the second measures those bins again in all frames and falls back on the
 * remembered offset where the three levels show no usable peak. Both passes number partials in
 * order of discovery, so sorting by ratio has to come last. The sort reads the partial count from
 * the program, which must therefore be stored before it runs.
 */
#include "Analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

namespace
{
    constexpr float pi = std::numbers::pi_v<float>;

    // The taken-bin test and the peak test both read levels; the analysis
    // computes each frame's levels once and the public peak test computes
    // only the 13 it needs. Both go through this one function so that the
    // two give the same answer.
    template <typename LevelOf>
    bool standsClear (LevelOf&& levelOf, int bin, float frequency) noexcept
    {
        float v[13];

        // v[6] is the bin under test, and v[0] .. v[12] are the bins from six below to six above
        // it, with bin 0 repeated at the low end.
        for (int j = 0; j < 13; ++j)
            v[j] = levelOf (std::max (0, bin - 6 + j));

        // The limits index v: 4 and 8 mean two bins away, 3 and 9 three, 0 and 12 six.
        int first = 0, last = 12;

        if (frequency < lowBandEdge)
        {
            first = 4;
            last = 8;
        }
        else if (frequency < highBandEdge)
        {
            first = 3;
            last = 9;
        }

        for (int j = first; j <= last; ++j)
        {
            // The direct neighbours are left out because a window spreads a steady tone into them,
            // so they are seldom 7 dB lower even for a clean peak.
            if (j >= 5 && j <= 7)
                continue;

            // A neighbour exactly 7 dB lower still passes.
            if (v[j] + peakProminence > v[6])
                return false;
        }

        return true;
    }

    // Where the parabola through three levels peaks, in bins from the
    // middle one: 0.5 (a - c) / (a - 2b + c). Three equal levels have no
    // vertex: that is not a number, as 0 / 0 would give.
    float vertexOffset (float a, float b, float c) noexcept
    {
        // Negative at a peak. Levels -20, -10, -14 give -14, and the offset is 0.5 * -6 / -14 =
        // 0.21 bins toward the louder neighbour.
        const float curvature = a - 2.0f * b + c;

        // Levels on a sloping straight line give an infinity. Neither that nor NaN passes the
        // second pass's range test, which then uses the remembered offset.
        if (curvature == 0.0f)
            return a == c ? std::numeric_limits<float>::quiet_NaN() : std::copysign (std::numeric_limits<float>::infinity(), a - c);

        return 0.5f * (a - c) / curvature;
    }

    float levelOfMagnitude (float m) noexcept
    {
        // The floor keeps zero out of the logarithm, and a NaN magnitude also lands on it.
        return m >= magnitudeFloor ? 20.0f * std::log10 (m) : levelFloor;
    }

    // Frame f of the samples, windowed, into the spectrum buffer, transformed.
    void frameSpectrum (const float* samples, std::size_t length, std::size_t start,
                        const float* window, int n, float* spectrum) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const std::size_t s = start + (std::size_t) i;
            // Frames near the end may reach past the last sample; the missing part counts as
            // silence.
            spectrum[2 * i] = s < length ? samples[s] * window[i] : 0.0f;
            spectrum[2 * i + 1] = 0.0f;
        }

        fftInPlace (spectrum, n);
    }

    // Writes one value into the group, and into the other group when linked.
    struct GroupWriter
    {
        int group;
        bool linked;

        // T is deduced from both arguments, so the value must have exactly the pair's element
        // type; that is why callers cast counts and lengths to int32_t.
        template <typename T>
        void operator() (T (&pair)[2], T value) const noexcept
        {
            pair[group] = value;
            if (linked)
                pair[1 - group] = value;
        }
    };
}

int analysisFftLength (uint8_t fftSize) noexcept
{
    return 1024 << std::min<int> (fftSize, fftSize8192);
}

void fillAnalysisWindow (float* window, int n, uint8_t windowType) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float x = (float) i / (float) n;

        switch (windowType)
        {
            case windowTriangular: window[i] = 1.0f - std::abs (2.0f * x - 1.0f); break;
            case windowHann:       window[i] = 0.5f - 0.5f * std::cos (2.0f * pi * x); break;
            case windowHamming:    window[i] = 0.54f - 0.46f * std::cos (2.0f * pi * x); break;
            default:
                window[i] = 0.42f - 0.5f * std::cos (2.0f * pi * x) + 0.08f * std::cos (4.0f * pi * x);
                break;
        }
    }
}

void fftInPlace (float* data, int n) noexcept
{
    // Bit-reversal permutation; r runs as j reversed, counting in reverse.
    for (int j = 1, r = 0; j < n - 1; ++j)
    {
        // Adds one to r from the top bit down, carrying toward the low bits. For n = 8, r runs 4,
        // 2, 6, 1, 5, 3; indices 0 and n - 1 reverse to themselves and need no visit.
        int bit = n >> 1;
        while ((r & bit) != 0)
        {
            r ^= bit;
            bit >>= 1;
        }
        r |= bit;

        // Swapping at the lower index alone handles each pair once; a second swap would undo the
        // first.
        if (j < r)
        {
            std::swap (data[2 * j], data[2 * r]);
            std::swap (data[2 * j + 1], data[2 * r + 1]);
        }
    }

    // Each stage's twiddles come from the recurrence in twiddle order. They
    // are taken in runs of up to 256, and each run is applied to every
    // block before the next run, so the butterflies walk the data in order;
    // the values are those of applying each twiddle as it is reached.
    constexpr int run = 256;
    float runRe[run], runIm[run];

    for (int h = 1; h < n; h <<= 1)
    {
        // h is half the length of this stage's blocks; the negative sine below sets the forward
        // direction.
        const float theta = pi / (float) h;
        const float stepRe = std::cos (theta);
        const float stepIm = -std::sin (theta);
        float twRe = 1.0f, twIm = 0.0f;

        // twRe and twIm carry over from run to run, so the second run goes on at twiddle 256
        // instead of starting over.
        for (int t0 = 0; t0 < h; t0 += run)
        {
            const int count = std::min (run, h - t0);

            for (int j = 0; j < count; ++j)
            {
                // Stored before the step, so the first twiddle of a stage is exactly 1.
                runRe[j] = twRe;
                runIm[j] = twIm;
                // Kept aside because the line for twIm still needs the old twRe.
                const float nextRe = twRe * stepRe - twIm * stepIm;
                twIm = twRe * stepIm + twIm * stepRe;
                twRe = nextRe;
            }

            for (int block = 0; block < n; block += 2 * h)
            {
                // Positions count complex values and are doubled for floats; w is the partner h
                // complex values further on.
                float* u = data + 2 * (block + t0);
                float* w = u + 2 * h;

                for (int j = 0; j < count; ++j, u += 2, w += 2)
                {
                    const float vRe = w[0] * runRe[j] - w[1] * runIm[j];
                    const float vIm = w[0] * runIm[j] + w[1] * runRe[j];
                    // Copied first, since both outputs need u after it has been overwritten.
                    const float uRe = u[0], uIm = u[1];
                    u[0] = uRe + vRe;
                    u[1] = uIm + vIm;
                    w[0] = uRe - vRe;
                    w[1] = uIm - vIm;
                }
            }
        }
    }
}

float absoluteThresholdOfHearing (float frequency, float offset) noexcept
{
    // The formula works in kHz. At 0 Hz the power term is infinite, so no level can exceed the
    // threshold; a sample rate of 0 finds no partial for this reason.
    const float f = frequency / 1000.0f;
    const float a = f - 3.4f;
    const float b = f - 8.7f;
    return 3.64f * std::pow (f, -0.8f) - 6.8f * std::exp (-0.6f * a * a) + 6.0f * std::exp (-0.15f * b * b)
         + 0.0006f * (f * f * f * f) + offset;
}

float spectrumLevel (const float* spectrum, int bin, int n) noexcept
{
    const float re = spectrum[2 * bin];
    const float im = spectrum[2 * bin + 1];
    return levelOfMagnitude (2.0f * std::sqrt (re * re + im * im) / (float) n);
}

bool isSpectralPeak (const float* spectrum, int bin, float frequency, int n) noexcept
{
    // standsClear holds bins at 0 from below; the minimum here holds them at the top end.
    return standsClear ([&] (int k) { return spectrumLevel (spectrum, std::min (k, n - 1), n); }, bin, frequency);
}

bool arrayContains (const int* array, int count, int value) noexcept
{
    for (int i = 0; i < count; ++i)
        if (array[i] == value)
            return true;

    return false;
}

float normaliseSamples (float* samples, std::size_t count) noexcept
{
    // Starting at the floor limits the gain to 100: a file peaking at 0.002 ends at 0.2, and
    // silence is not divided by zero.
    float peak = normalisationFloor;

    for (std::size_t i = 0; i < count; ++i)
    {
        // Cleared before the maximum is taken, so one infinite sample cannot turn all the others
        // into zero.
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;

        peak = std::max (peak, std::abs (samples[i]));
    }

    for (std::size_t i = 0; i < count; ++i)
        samples[i] /= peak;

    return peak;
}

std::size_t analysedLengthFor (int64_t fileLength) noexcept
{
    return (std::size_t) std::clamp<int64_t> (fileLength, shortestAnalysedLength, longestAnalysedLength);
}

float analysisHop (std::size_t length) noexcept
{
    // The fraction is kept: 65536 samples give 128, 100000 give 195.3125.
    return (float) length * (1.0f / (float) numFrames);
}

std::size_t analysisFrameStart (int frame, float hop) noexcept
{
    // Multiplying the fractional hop avoids drift: with 195.3125, frame 511 starts at 99804, where
    // a hop cut to 195 would give 99645.
    return (std::size_t) ((double) frame * (double) hop);
}

AudioAnalysisResult analyseAudioIntoGroup (ProgramData& program, int group, bool linked,
                                           float* samples, std::size_t length, double sampleRate,
                                           uint8_t windowType, uint8_t fftSize)
{
    const GroupWriter write { group, linked };
    const int n = analysisFftLength (fftSize);
    const int halfN = n / 2;

    // Levels are needed up to six bins past the highest candidate, N/2 - 2.
    const int levelCount = std::min (n, halfN + 5);

    std::vector<float> window ((std::size_t) n);
    std::vector<float> spectrum ((std::size_t) (2 * n));
    std::vector<float> levels ((std::size_t) levelCount);
    // Entry i of both arrays belongs to program partial i, an agreement that lasts until the sort.
    int takenBins[maxAnalysisPartials] {};
    float offsets[maxAnalysisPartials] {};

    fillAnalysisWindow (window.data(), n, windowType);

    AudioAnalysisResult result;
    // Must come before either pass, as both transform the normalised samples.
    result.divisor = normaliseSamples (samples, length);

    const float hop = analysisHop (length);
    // The program stores the hop without its fraction, while the frame starts below use it in
    // full.
    write (program.frameLength, (int32_t) hop);

    // A rate that no float holds (or none at all) finds no partial.
    const double rate = std::isfinite (sampleRate) ? std::clamp (sampleRate, 0.0, (double) std::numeric_limits<float>::max()) : 0.0;
    const float binWidth = (float) rate / (float) n;

    // Pass 1: the partials, each at the first frame where its bin qualifies.
    int count = 0;

    // Ends early once all the partial slots are taken.
    for (int f = 0; f < numFrames && count < maxAnalysisPartials; ++f)
    {
        frameSpectrum (samples, length, analysisFrameStart (f, hop), window.data(), n, spectrum.data());

        for (int k = 0; k < levelCount; ++k)
            levels[(std::size_t) k] = spectrumLevel (spectrum.data(), k, n);

        const auto levelOf = [&] (int k) { return levels[(std::size_t) k]; };

        for (int k = 1; k <= halfN - 2 && count < maxAnalysisPartials; ++k)
        {
            const float a = levelOf (k - 1), b = levelOf (k), c = levelOf (k + 1);

            if (! (b > a && b > c))
                continue;

            // Only the exact bin is barred, so an adjacent bin that peaks in a later frame can
            // still become a partial of its own.
            if (arrayContains (takenBins, count, k))
                continue;

            const float p = vertexOffset (a, b, c);
            const float peakLevel = b - 0.25f * (a - c) * p;
            // With 4096 points at 44.1 kHz a bin is 10.77 Hz wide, so bin 40 with offset 0.21 is
            // about 433 Hz, ratio 1.65.
            const float frequency = ((float) k + p) * binWidth;

            if (! (peakLevel > absoluteThresholdOfHearing (frequency, hearingThresholdOffset)))
                continue;

            if (! standsClear (levelOf, k, frequency))
                continue;

            Partial& partial = program.partials[count];
            write (partial.phase, 0.0f);
            // The measured loudness goes into the frame track, so the overall amplitude stays
            // neutral.
            write (partial.amplitude, 1.0f);
            write (partial.ratio, frequency / referenceFrequency);
            takenBins[count] = k;
            offsets[count] = p;
            ++count;
        }
    }

    write (program.partialCount, (int32_t) count);
    result.partialCount = count;

    // Pass 2: every frame again, the tracks of the partials found.
    for (int f = 0; f < numFrames; ++f)
    {
        // Runs before the early continue, so the old tracks are cleared even when no partial was
        // found. Phase, amplitude and ratio of these slots are left as they were.
        for (int i = count; i < numPartials; ++i)
        {
            write (program.partials[i].frameAmplitude[f], 0.0f);
            write (program.partials[i].frameDeviation[f], 0.0f);
        }

        if (count == 0)
            continue;

        frameSpectrum (samples, length, analysisFrameStart (f, hop), window.data(), n, spectrum.data());

        for (int i = 0; i < count; ++i)
        {
            // Pass 1 accepts bins 1 .. N/2 - 2, so k - 1 and k + 1 are valid bins.
            const int k = takenBins[i];
            const float a = spectrumLevel (spectrum.data(), k - 1, n);
            const float b = spectrumLevel (spectrum.data(), k, n);
            const float c = spectrumLevel (spectrum.data(), k + 1, n);

            float p = vertexOffset (a, b, c);
            float level;

            if (std::abs (p) <= 1.0f)
            {
                // Later frames without a usable peak reuse this offset; until one is measured
                // here, the offset from the frame of discovery serves.
                offsets[i] = p;
                level = b - 0.25f * (a - c) * p;
            }
            else
            {
                p = offsets[i];
                // Reads the parabola through the three levels at the remembered offset. Levels
                // -50, -40, -20 put the vertex at -1.5, out of range; with a remembered 0.25 the
                // level is -35.9 dB.
                level = ((a + c) / 2.0f - b) * p * p + ((c - a) / 2.0f) * p + b;
            }

            Partial& partial = program.partials[i];
            const float amplitude = std::pow (10.0f, std::max (level, levelFloor) / 20.0f);
            // Measured in ratio units against the partial's unsorted ratio, so it is 0 in the
            // frame of discovery unless clamping or the fallback applies.
            const float deviation = ((float) k + p) * binWidth / referenceFrequency - partial.ratio[group];
            write (partial.frameAmplitude[f], std::clamp (amplitude, 0.0f, 1.0f));
            write (partial.frameDeviation[f], std::clamp (deviation, -1.0f, 1.0f));
        }
    }

    write (program.frameLoopStart, (int32_t) 0);
    write (program.frameLoopEnd, (int32_t) (numFrames - 1));

    // Linked groups hold equal ratios here, so the two sorts give the same order and partial i
    // stays the same sound in both.
    if (linked)
        sortGroupByRatio (program, 1 - group);

    sortGroupByRatio (program, group);
    return result;
}

void sortGroupByRatio (ProgramData& program, int group)
{
    // The limit keeps the two arrays below within bounds whatever count the program holds.
    const int count = std::min<int> (program.partialCount[group], numPartials);

    if (count < 2)
        return;

    // The bubble sort runs on the order alone; the partials' values then move
    // once. Equal (and unordered) ratios are never swapped, so the order is
    // exactly that of swapping the records themselves.
    int order[numPartials];
    float keys[numPartials];

    for (int i = 0; i < count; ++i)
    {
        order[i] = i;
        keys[i] = program.partials[i].ratio[group];
    }

    // Passes repeat until one makes no swap.
    bool swapped = true;

    while (swapped)
    {
        swapped = false;

        for (int i = 0; i < count - 1; ++i)
        {
            if (keys[i] > keys[i + 1])
            {
                std::swap (keys[i], keys[i + 1]);
                std::swap (order[i], order[i + 1]);
                swapped = true;
            }
        }
    }

    struct GroupValues
    {
        float phase, amplitude, ratio, pan;
        float frameAmplitude[numFrames];
        float frameDeviation[numFrames];
    };

    // On the heap because of its size: a record takes 4,112 bytes with 512 frames, about 1 MB for
    // 256 partials.
    auto saved = std::make_unique<GroupValues[]> ((std::size_t) count);

    for (int i = 0; i < count; ++i)
    {
        const Partial& from = program.partials[i];
        GroupValues& to = saved[(std::size_t) i];
        to.phase = from.phase[group];
        to.amplitude = from.amplitude[group];
        to.ratio = from.ratio[group];
        to.pan = from.pan[group];

        for (int f = 0; f < numFrames; ++f)
        {
            to.frameAmplitude[f] = from.frameAmplitude[f][group];
            to.frameDeviation[f] = from.frameDeviation[f][group];
        }
    }

    for (int i = 0; i < count; ++i)
    {
        // order[i] is the old place of the partial that now belongs at i: ratios 3, 1, 2 give 1,
        // 2, 0. Reading from the copy matters, as the loop overwrites places it still has to read.
        const GroupValues& from = saved[(std::size_t) order[i]];
        Partial& to = program.partials[i];
        to.phase[group] = from.phase;
        to.amplitude[group] = from.amplitude;
        to.ratio[group] = from.ratio;
        to.pan[group] = from.pan;

        for (int f = 0; f < numFrames; ++f)
        {
            to.frameAmplitude[f][group] = from.frameAmplitude[f];
            to.frameDeviation[f][group] = from.frameDeviation[f];
        }
    }
}
