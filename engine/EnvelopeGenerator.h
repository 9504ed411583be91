// The running state of one of a program's six envelopes inside a voice.
#pragma once

#include "ProgramData.h"

#include <cstdint>

struct EnvelopeGenerator
{
    int point = 0;            // point the running segment heads for; 0 = ended
    int sampleCount = 0;      // samples done in the running segment
    int segmentLength = 0;    // at least 32; 4,096 once ended
    float value = 0.0f;
    float slope = 0.0f;
    float slopeChange = 0.0f;
    float timeScale = 0.0f;   // samples per second
    uint8_t gate = 0;
    const EnvelopeData* data = nullptr;

    void start (const EnvelopeData* envelope, float newTimeScale, bool restart);
    void nextSegment (bool restart);
    float tick() noexcept;
    void release();
};

// Ticks a voice's six generators for samples from to to - 1, as tick() on
// each would, with value[i][e] generator e's value after its tick of
// sample i: between segment ends the six run side by side.
void tickGenerators (EnvelopeGenerator (&generators)[numEnvelopes], float (*value)[8], int from, int to) noexcept;

// Every voice ticks six generators at every sample: the tick is inline, the
// segment change behind it is not.
inline float EnvelopeGenerator::tick() noexcept
{
    const float s = slope;

    // An ended generator whose gate is closed keeps counting its end segment;
    // stop at its length so a note held for hours cannot overflow the count.
    if (sampleCount < segmentLength)
        ++sampleCount;

    slope += slopeChange;
    value += s;

    if (sampleCount >= segmentLength)
        nextSegment (false);

    return value;
}
