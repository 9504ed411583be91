/*
 * Runs a mono or stereo signal through a chain of first-order allpass stages whose breakpoint is
 * moved by a sine LFO and by a follower of the input level. Each call first turns the control
 * bytes and sample rate into one Settings, then takes every sample through step, which sets the
 * breakpoint, runs the stages and mixes wet with dry. LFO phase, follower, feedback sample and
 * stage states persist between calls, so blocks must arrive in order, with one Phaser per channel.
 */
#include "Phaser.h"

#include "Denormal.h"
#include "EffectMath.h"

#include <cmath>

void PhaserStage::setCoefficient (float breakpoint) noexcept
{
    // Breakpoints 0 to 1 give coefficients 1 down to 0; 0.5 gives 0.333. A breakpoint of -1 would
    // divide by zero, so step clamps first.
    coefficient = (1.0f - breakpoint) / (1.0f + breakpoint);
}

float PhaserStage::process (float x) noexcept
{
    const float y = denormalGuard (state - coefficient * x);
    // Needs the new y, so it must follow the output line.
    state = denormalGuard (coefficient * y + x);
    return y;
}

int Phaser::stageCountFor (int stagesByte) noexcept
{
    // Eight byte values share a count: 40 to 47 give 5 stages, 0 to 7 none.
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

    // Stored before x is added, so only the chain's output feeds back, one sample late.
    feedbackSample = d;
    return d + x;
}

// The values that the bytes and the rate give, shared by both channels.
struct Phaser::Settings
{
    float u, sweep, g, w, amount, speed, wet, dry;
    int stageCount;

    Settings (int degree, int rate, int depth, int feedback, int stages, int tracking, int trackSpeed, int mix,
              float sampleRate) noexcept
    {
        const float fs = effectSampleRate (sampleRate);
        u = squaredAmount (effectByte (degree)) * 0.5f;
        sweep = squaredAmount (effectByte (depth)) * u * 0.9f;
        g = squaredAmount (effectByte (feedback)) * 0.9f;
        w = squaredAmount (effectByte (rate)) * 128.0f / fs;
        const float centred = (float) (effectByte (tracking) - 64) / 64.0f;
        // Squaring drops the sign: bytes 32 and 96 both give 0.25, and 64 turns tracking off.
        amount = centred * centred;

        // A one-pole smoother is stable only with a step of at most 1; that
        // limit is reached below 45 Hz of sample rate.
        speed = squaredAmount (effectByte (trackSpeed)) * 0.001f * 44100.0f / fs;
        if (speed > 1.0f)
            speed = 1.0f;

        const int m = effectByte (mix);
        wet = wetGain (m);
        dry = dryGain (m);
        stageCount = stages;
    }
};

inline float Phaser::step (float x, const Settings& k) noexcept
{
    float breakpoint = std::sin (lfoPhase) * k.sweep + k.u + follower;
    breakpoint = breakpoint > 0.0f ? (breakpoint < 1.0f ? breakpoint : 1.0f) : 0.0f;

    const float y = processStages (x, breakpoint, k.stageCount, k.g);

    lfoPhase = advanceLfoPhase (lfoPhase, k.w);
    // Updated after use, so a sample's level moves the breakpoint from the next sample on. The
    // tiny offset keeps the follower from decaying into denormals in silence.
    follower += (std::fabs (x) * k.amount - follower + 1.0e-25f) * k.speed;
    return y * k.wet + x * k.dry;
}

void Phaser::process (float* samples, int count, int degree, int rate, int depth, int feedback,
                      int stageCount, int tracking, int trackSpeed, int mix, float sampleRate) noexcept
{
    const Settings k (degree, rate, depth, feedback, stageCount, tracking, trackSpeed, mix, sampleRate);

    for (int i = 0; i < count; ++i)
        samples[i] = step (samples[i], k);
}

void Phaser::processPair (Phaser& left, Phaser& right, float* leftSamples, float* rightSamples, int count, int degree,
                          int rate, int depth, int feedback, int stageCount, int tracking, int trackSpeed, int mix,
                          float sampleRate) noexcept
{
    const Settings k (degree, rate, depth, feedback, stageCount, tracking, trackSpeed, mix, sampleRate);

    for (int i = 0; i < count; ++i)
    {
        leftSamples[i] = left.step (leftSamples[i], k);
        rightSamples[i] = right.step (rightSamples[i], k);
    }
}
