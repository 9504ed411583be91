/*
 * Boosts each sample, soft-clips it and blends the result with the untouched input, using gains
 * worked out once per call.
 */
#include "Distortion.h"

#include "EffectMath.h"

float distortionPreGain (int drive) noexcept
{
    // Drive is limited to 128, so g never reaches 0.
    const float g = (float) (129 - effectByte (drive)) / 128.0f;
    return 1.0f / (g * g);
}

void applyDistortion (float* samples, int count, int drive, int gain, int mix) noexcept
{
    const float pre = distortionPreGain (drive);
    const float out = squaredAmount (effectByte (gain));
    const int m = effectByte (mix);
    const float wet = wetGain (m);
    const float dry = dryGain (m);

    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        // The output gain scales only the clipped path: gain 0 with mix 64 leaves two thirds of
        // the input.
        samples[i] = softClip (x * pre, 0.75f) * out * wet + x * dry;
    }
}
