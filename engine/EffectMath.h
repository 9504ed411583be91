// Small functions that the effects share: the byte-to-amount mappings, the
// mix law, the soft clipper, and the limits that keep bytes, sample rates and
// LFO phases within the ranges the effects are designed for.
#pragma once

#include <cmath>

// 2π in single precision, as 8 atan(1) rounds to float.
inline constexpr float effectTwoPi = 6.2831855f;

// Effect parameter bytes run from 0 to 128. A program file can hold any byte
// value; every effect limits its bytes to that range before using them.
inline constexpr int maxEffectByte = 128;

inline int effectByte (int byte) noexcept
{
    return byte < 0 ? 0 : (byte > maxEffectByte ? maxEffectByte : byte);
}

// (byte/128)^2.
inline float squaredAmount (int byte) noexcept
{
    const float x = (float) byte / 128.0f;
    return x * x;
}

// The signed square of (byte - 64)/64: -1 at 0, 0 at 64, +1 at 128.
inline float bipolarSquaredAmount (int byte) noexcept
{
    const float x = (float) (byte - 64) / 64.0f;
    return std::fabs (x) * x;
}

// The mix law: output = processed × wetGain + input × dryGain. Both gains are
// 2/3 at 64; up to 32 the dry gain stays 1, from 96 on the wet gain stays 1.
inline float wetGain (int mix) noexcept
{
    const float g = (float) mix / 96.0f;
    return g < 1.0f ? g : 1.0f;
}

inline float dryGain (int mix) noexcept
{
    const float g = (float) (128 - mix) / 96.0f;
    return g < 1.0f ? g : 1.0f;
}

// x below the knee; above it a tanh curve that is continuous with slope 1 at
// the knee and never reaches 1 in magnitude.
inline float softClip (float x, float knee) noexcept
{
    const float m = std::fabs (x);

    if (m < knee)
        return x;

    const float range = 1.0f - knee;
    const float y = knee + range * std::tanh ((m - knee) / range);
    return x < 0.0f ? -y : y;
}

// The sample rate an effect works at. The host's 0 means 44,100 Hz; so does
// any rate that is not a finite number of at least 1 Hz. Rates are held at
// or below maxEffectSampleRate, which bounds the chorus lines.
inline constexpr float defaultEffectSampleRate = 44100.0f;
inline constexpr float maxEffectSampleRate = 1536000.0f;

inline float effectSampleRate (float sampleRate) noexcept
{
    if (! (sampleRate >= 1.0f) || ! std::isfinite (sampleRate))
        return defaultEffectSampleRate;

    return sampleRate < maxEffectSampleRate ? sampleRate : maxEffectSampleRate;
}

// Advances an LFO phase kept in 0..2π: 2π is taken off once when the phase
// reaches it. An increment of more than a whole turn per sample (only at
// absurdly low sample rates) is folded back with fmod, so the phase never
// grows without bound.
inline float advanceLfoPhase (float phase, float increment) noexcept
{
    phase += increment;

    if (phase >= effectTwoPi)
    {
        phase -= effectTwoPi;

        if (phase >= effectTwoPi)
            phase = std::fmod (phase, effectTwoPi);
    }

    return phase;
}
