/*
 * Works out the settings from the parameter bytes once per call, then moves a running gain towards
 * a target set by each sample's own magnitude. The scaled sample leaves through the soft clipper.
 * The running gain stays in the object between calls, so consecutive blocks of one channel need
 * the same object.
 */
#include "Compressor.h"

#include "EffectMath.h"

#include <cmath>

float Compressor::thresholdLevel (int threshold) noexcept
{
    return squaredAmount (effectByte (threshold)) + 0.01f;
}

float Compressor::ratioFactor (int ratio) noexcept
{
    return 1.0f / (squaredAmount (effectByte (ratio)) * 19.0f + 1.0f);
}

float Compressor::attackMilliseconds (int attack) noexcept
{
    return squaredAmount (effectByte (attack)) * 199.9f + 0.1f;
}

float Compressor::releaseMilliseconds (int release) noexcept
{
    return squaredAmount (effectByte (release)) * 2950.0f + 50.0f;
}

float Compressor::makeUpGain (int makeUp) noexcept
{
    return squaredAmount (effectByte (makeUp)) * 4.0f + 1.0f;
}

void Compressor::process (float* samples, int count, int threshold, int ratio, int attack, int release,
                          int makeUp, float sampleRate) noexcept
{
    const float k = effectSampleRate (sampleRate) / 1000.0f;  // samples per millisecond
    const float t = thresholdLevel (threshold);
    const float r = ratioFactor (ratio);
    // With a steady target, the gap to it shrinks to 1/e over the given time.
    const float ca = std::exp (-1.0f / (attackMilliseconds (attack) * k));
    const float cr = std::exp (-1.0f / (releaseMilliseconds (release) * k));
    const float m = makeUpGain (makeUp);

    // A new object starts at gain 0, so its first sound rises at release speed.
    float g = gain;

    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        const float level = std::fabs (x);
        // With t = 0.26 and r = 0.05, a level of 1 gives 0.74 × 0.05 + 0.26 = 0.297.
        const float target = level > t ? ((level - t) * r + t) / level : 1.0f;
        const float c = g > target ? ca : cr;

        // The gain moves between its targets, which lie in (0, 1]: it never
        // decays towards zero, so it needs no denormal guard.
        g = (1.0f - c) * target + c * g;
        samples[i] = softClip (x * g * m, 0.75f);
    }

    gain = g;
}
