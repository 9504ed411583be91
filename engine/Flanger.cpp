#include "Flanger.h"

#include "Denormal.h"
#include "EffectMath.h"

#include <cmath>

void Flanger::clear() noexcept
{
    lfoPhase = 0.0f;
    writeIndex = 0;

    for (auto& s : ring)
        s = 0.0f;
}

float Flanger::baseDelay (int delay) noexcept
{
    return squaredAmount (effectByte (delay)) * 2046.0f + 4.0f;
}

float Flanger::depthSamples (int depth, float base) noexcept
{
    return squaredAmount (effectByte (depth)) * base * 0.99f;
}

float Flanger::tick (float x, float delaySamples, float feedback) noexcept
{
    // The line holds 4,096 samples: a delay outside 0..4,095 (only a caller
    // outside the effect could ask for one) is held at its ends.
    if (! (delaySamples > 0.0f))
        delaySamples = 0.0f;
    else if (delaySamples > (float) ringMask)
        delaySamples = (float) ringMask;

    float p = (float) writeIndex - delaySamples;
    if (p < 0.0f)
        p += (float) ringSize;

    // With the bytes limited the delay stays within 0.04 .. 4079.5 samples,
    // so p lies in 0..4096; the mask keeps a position that rounds up to 4096
    // inside the ring.
    const int i = (int) p;
    const float frac = p - std::floor (p);
    const float a = ring[i & ringMask];
    const float b = ring[(i + 1) & ringMask];
    const float y = denormalGuard (a + frac * (b - a));

    ring[writeIndex] = denormalGuard (y * feedback + x);
    writeIndex = (writeIndex + 1) & ringMask;
    return y;
}

void Flanger::process (float* samples, int count, int delay, int rate, int depth, int feedback, int mix,
                       float sampleRate) noexcept
{
    const float fs = effectSampleRate (sampleRate);
    const float base = baseDelay (delay);
    const float w = squaredAmount (effectByte (rate)) * 128.0f / fs;
    const float e = depthSamples (depth, base);
    const float g = squaredAmount (effectByte (feedback)) * 0.9f;
    const int m = effectByte (mix);
    const float wet = wetGain (m);
    const float dry = dryGain (m);

    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        const float y = tick (x, std::sin (lfoPhase) * e + base, g);
        samples[i] = y * wet + x * dry;
        lfoPhase = advanceLfoPhase (lfoPhase, w);
    }
}
