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
    float tick();
    void release();
};
