#include "Phaser.h"

#include "Denormal.h"
#include "EffectMath.h"

#include <cmath>

void PhaserStage::setCoefficient (float breakpoint) noexcept
{
    coefficient = (1.0f - breakpoint) / (1.0f + breakpoint);
}

float PhaserStage::process (float x) noexcept
{
    const float y = denormalGuard (state - coefficient * x);
    state = denormalGuard (coefficient * y + x);
    return y;
}

int Phaser::stageCountFor (int stagesByte) noexcept
{
    return effectByte (stagesByte) >> 3;
}

float Phaser::processStages (float x, float breakpoint, int stageCount, float feedback) noexcept
{
    const int n = stageCount < 0 ? 0 : (stageCount > maxStages ? maxStages : stageCount);

    // Every running stage gets the same coefficient: computed once.
    PhaserStage shared;
    shared.setCoefficient (breakpoint);
    for (int s = 0; s < n; ++s)
        stages[s].coefficient = shared.coefficient;

    float d = denormalGuard (feedback * feedbackSample + x);

    for (int s = 0; s < n; ++s)
        d = stages[s].process (d);

    feedbackSample = d;
    return d + x;
}

void Phaser::process (float* samples, int count, int degree, int rate, int depth, int feedback,
                      int stageCount, int tracking, int trackSpeed, int mix, float sampleRate) noexcept
{
    const float fs = effectSampleRate (sampleRate);
    const float u = squaredAmount (effectByte (degree)) * 0.5f;
    const float sweep = squaredAmount (effectByte (depth)) * u * 0.9f;
    const float g = squaredAmount (effectByte (feedback)) * 0.9f;
    const float w = squaredAmount (effectByte (rate)) * 128.0f / fs;
    const float centred = (float) (effectByte (tracking) - 64) / 64.0f;
    const float amount = centred * centred;

    // A one-pole smoother is stable only with a step of at most 1; that limit
    // is reached below 45 Hz of sample rate.
    float speed = squaredAmount (effectByte (trackSpeed)) * 0.001f * 44100.0f / fs;
    if (speed > 1.0f)
        speed = 1.0f;

    const int m = effectByte (mix);
    const float wet = wetGain (m);
    const float dry = dryGain (m);

    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];

        float breakpoint = std::sin (lfoPhase) * sweep + u + follower;
        breakpoint = breakpoint > 0.0f ? (breakpoint < 1.0f ? breakpoint : 1.0f) : 0.0f;

        const float y = processStages (x, breakpoint, stageCount, g);
        samples[i] = y * wet + x * dry;

        lfoPhase = advanceLfoPhase (lfoPhase, w);
        follower += (std::fabs (x) * amount - follower + 1.0e-25f) * speed;
    }
}
