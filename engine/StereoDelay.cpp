/*
 * Adds echoes to a stereo signal in place. Each call turns the time bytes into whole-sample delays
 * and the others into gains, then steps through the samples: a tick reads both rings, leaves the
 * echoes in lastLeft and lastRight for the mix, and stores the new ring contents. Both rings share
 * one 16-bit write index, whose wrap-around matches the ring size, so no bounds check is needed.
 */
#include "StereoDelay.h"

#include "Denormal.h"
#include "EffectMath.h"

#include <cmath>

void StereoDelay::clear() noexcept
{
    writeIndex = 0;
    lastLeft = lastRight = 0.0f;

    for (int i = 0; i < ringSize; ++i)
        ringLeft[i] = ringRight[i] = 0.0f;
}

float StereoDelay::effectiveTempo (float bpm) noexcept
{
    return (bpm > 0.0f && std::isfinite (bpm)) ? bpm : 120.0f;
}

int StereoDelay::delaySamples (int byte, bool sync, float sampleRate, float bpm) noexcept
{
    const float fs = effectSampleRate (sampleRate);
    const int b = effectByte (byte);

    // fs × 15 / tempo is a sixteenth note, and each byte step is a quarter of it. At 44,100 Hz and
    // 120 bpm, byte 16 gives 4 × 5512.5 = 22,050 samples; unsynced, byte 64 gives 0.25 s, or
    // 11,025.
    const float samples = sync ? (float) b * 0.25f * (fs * 15.0f / effectiveTempo (bpm))
                               : squaredAmount (b) * fs;

    // Limited before the conversion: a tiny tempo makes the time huge or
    // infinite, which no integer holds.
    if (! (samples >= (float) minDelay))
        return minDelay;

    if (samples >= (float) maxDelay)
        return maxDelay;

    return (int) samples;
}

void StereoDelay::tick (float xL, float xR, int delayL, int delayR, float gainL, float gainR) noexcept
{
    // The cast wraps modulo 65,536: index 100 with delay 256 gives -156, so slot 65,380. A delay
    // of 65,536 lands on the write slot itself, so the reads must come before the writes.
    const float rL = ringLeft[(uint16_t) (writeIndex - delayL)];
    const float rR = ringRight[(uint16_t) (writeIndex - delayR)];
    lastLeft = rL;
    lastRight = rR;
    ringLeft[writeIndex] = denormalGuard (rL * gainL + xL);
    ringRight[writeIndex] = denormalGuard (rR * gainR + xR);
    ++writeIndex;
}

void StereoDelay::tickCrossed (float, float xR, int delayL, int delayR, float gainL, float gainR) noexcept
{
    const float rL = ringLeft[(uint16_t) (writeIndex - delayL)];
    const float rR = ringRight[(uint16_t) (writeIndex - delayR)];
    lastLeft = rL;
    lastRight = rR;
    // Each ring is fed the other's echo: a click in the right input sounds on the right after
    // delayR, then on the left delayL later, scaled by gainL.
    ringLeft[writeIndex] = denormalGuard (rR * gainL);
    ringRight[writeIndex] = denormalGuard (rL * gainR + xR);
    ++writeIndex;
}

void StereoDelay::process (float* left, float* right, int count, int delayLeft, int delayRight,
                           int feedbackLeft, int feedbackRight, int mix, int cross, int sync,
                           float sampleRate, float bpm) noexcept
{
    const bool synced = sync != 0;
    const int dL = delaySamples (delayLeft, synced, sampleRate, bpm);
    const int dR = delaySamples (delayRight, synced, sampleRate, bpm);
    // Dividing by 129 keeps the feedback below 1 even at byte 128, which gives about 0.992.
    const float gL = (float) effectByte (feedbackLeft) / 129.0f;
    const float gR = (float) effectByte (feedbackRight) / 129.0f;
    const int m = effectByte (mix);
    const float wet = wetGain (m);
    const float dry = dryGain (m);

    for (int i = 0; i < count; ++i)
    {
        const float xL = left[i];
        const float xR = right[i];

        if (cross != 0)
            tickCrossed (xL, xR, dL, dR, gL, gR);
        else
            tick (xL, xR, dL, dR, gL, gR);

        left[i] = xL * dry + lastLeft * wet;
        right[i] = xR * dry + lastRight * wet;
    }
}
