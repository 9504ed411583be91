#include "EnvelopeGenerator.h"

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
