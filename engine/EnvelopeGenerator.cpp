#include "EnvelopeGenerator.h"

#include "SimdSupport.h"

#include <algorithm>

namespace
{
    constexpr int shortestSegment = 32;
    constexpr int endedSegment = 4096;

    // A program file is taken as it is, so the envelope's numbers may be
    // anything. These limits are far outside what the editor can set and
    // keep a damaged envelope from reading past its 16 points, overflowing
    // the segment length or running away to infinity.
    constexpr int highestPoint = numEnvelopePoints - 1;
    constexpr float longestSegment = 1073741824.0f;  // 2^30 samples
    constexpr float levelLimit = 16.0f;

    // v limited to -limit..limit, with NaN taken as 0.
    inline float limited (float v, float limit) noexcept
    {
        if (v >= -limit)
            return v <= limit ? v : limit;

        return v < -limit ? -limit : 0.0f;
    }

    inline int lastPointOf (const EnvelopeData& data) noexcept
    {
        return data.lastPoint < highestPoint ? (int) data.lastPoint : highestPoint;
    }

    inline int segmentSamples (float time, float timeScale) noexcept
    {
        const float samples = time * timeScale;

        if (! (samples >= (float) shortestSegment))  // also NaN
            return shortestSegment;

        return samples < longestSegment ? (int) samples : (int) longestSegment;
    }
}

void EnvelopeGenerator::start (const EnvelopeData* envelope, float newTimeScale, bool restart)
{
    data = envelope;
    timeScale = newTimeScale;
    gate = 1;
    point = 0;
    nextSegment (restart);
}

void EnvelopeGenerator::nextSegment (bool restart)
{
    if ((gate == 0 && point == 0) || data == nullptr)
        return;

    int i = point + 1;
    sampleCount = 0;

    if (gate == 1 && i > (int) data->loopEnd)
        i = (int) data->loopStart + 1;

    if (i > lastPointOf (*data))
    {
        slope = 0.0f;
        slopeChange = 0.0f;
        point = 0;
        segmentLength = endedSegment;
        return;
    }

    segmentLength = segmentSamples (data->time[i], timeScale);

    if (restart)
        value = data->level[point < highestPoint ? point : highestPoint];

    const float c = limited (value, levelLimit);
    const float b = limited (data->level[i], levelLimit);
    const float m = (b - c) * limited (data->curve[i - 1], levelLimit) + c;
    const float d = ((c + b) - 2.0f * m) * 2.0f;
    const float length = (float) segmentLength;

    value = c;
    point = i;
    slope = (b - c - d) / length + d / (length * length);
    slopeChange = 2.0f * d / (length * length);
}

void EnvelopeGenerator::release()
{
    if (gate != 1)
        return;

    gate = 0;
    point = data != nullptr ? (int) data->loopEnd : 0;
    nextSegment (false);
}

void tickGenerators (EnvelopeGenerator (&generators)[numEnvelopes], float (*value)[8], int from, int to) noexcept
{
    static_assert (numEnvelopes == 6);
    int i = from;

    while (i < to)
    {
        // A run of samples in which no generator's segment ends before the
        // run's last sample: there a tick is two additions per generator,
        // the six side by side in two vectors.
        int run = to - i;
        bool counting = true;

        for (const EnvelopeGenerator& g : generators)
        {
            if (g.sampleCount >= g.segmentLength)
                counting = false;  // an ended generator that no longer counts
            else
                run = std::min (run, g.segmentLength - g.sampleCount);
        }

        if (! counting)
        {
            for (int e = 0; e < numEnvelopes; ++e)
                value[i][e] = generators[e].tick();

            ++i;
            continue;
        }

#if KESTRIN_SSE_KERNEL
        const auto lanes = [&generators] (float EnvelopeGenerator::* field, int first) noexcept
        {
            const auto at = [&] (int e) { return e < numEnvelopes ? generators[e].*field : 0.0f; };
            return _mm_set_ps (at (first + 3), at (first + 2), at (first + 1), at (first));
        };

        __m128 v0 = lanes (&EnvelopeGenerator::value, 0), v1 = lanes (&EnvelopeGenerator::value, 4);
        __m128 s0 = lanes (&EnvelopeGenerator::slope, 0), s1 = lanes (&EnvelopeGenerator::slope, 4);
        const __m128 c0 = lanes (&EnvelopeGenerator::slopeChange, 0), c1 = lanes (&EnvelopeGenerator::slopeChange, 4);

        for (int j = i; j < i + run; ++j)
        {
            v0 = _mm_add_ps (v0, s0);
            v1 = _mm_add_ps (v1, s1);
            s0 = _mm_add_ps (s0, c0);
            s1 = _mm_add_ps (s1, c1);
            _mm_store_ps (value[j], v0);
            _mm_store_ps (value[j] + 4, v1);
        }

        alignas (16) float values[8], slopes[8];
        _mm_store_ps (values, v0);
        _mm_store_ps (values + 4, v1);
        _mm_store_ps (slopes, s0);
        _mm_store_ps (slopes + 4, s1);

        for (int e = 0; e < numEnvelopes; ++e)
        {
            generators[e].value = values[e];
            generators[e].slope = slopes[e];
        }
#else
        for (int e = 0; e < numEnvelopes; ++e)
        {
            EnvelopeGenerator& g = generators[e];
            float v = g.value, slope = g.slope;

            for (int j = i; j < i + run; ++j)
            {
                v += slope;
                slope += g.slopeChange;
                value[j][e] = v;
            }

            g.value = v;
            g.slope = slope;
        }
#endif

        i += run;

        // The run's last tick ends a segment: the next one starts there, as
        // the generator's own tick would start it.
        for (int e = 0; e < numEnvelopes; ++e)
        {
            EnvelopeGenerator& g = generators[e];
            g.sampleCount += run;

            if (g.sampleCount >= g.segmentLength)
            {
                g.nextSegment (false);
                value[i - 1][e] = g.value;
            }
        }
    }
}
