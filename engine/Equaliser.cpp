/*
 * Filters a channel through peaking bands in series, each band's output feeding the next. Every
 * call first recomputes the coefficients from the bytes and the rate, then runs the samples; the
 * filters' past inputs and outputs survive between calls, so a block continues where the last one
 * ended even when the bytes have changed.
 */
#include "Equaliser.h"

#include "Denormal.h"
#include "EffectMath.h"

#include <cmath>

void PeakingFilter::setCoefficients (float frequency, float sampleRate, float q, float gainDb) noexcept
{
    // A is the square root of the linear gain, because it enters both numerator and denominator:
    // at +16 dB A is about 2.51 and the centre gain A × A about 6.31.
    const float A = std::pow (10.0f, gainDb / 40.0f);
    const float w = effectTwoPi * frequency / sampleRate;
    const float alpha = std::sin (w) / (2.0f * q);

    // Between 0 and π the poles lie inside the unit circle; from π on the sine
    // turns negative and the filter would grow without bound.
    if (! (frequency * 2.0f < sampleRate) || ! (alpha > 0.0f))
    {
        // At 16,000 Hz, for example, the 10,240 Hz band ends up here.
        b0 = 1.0f;
        b1 = b2 = a1 = a2 = 0.0f;
        return;
    }

    const float cosw = std::cos (w);
    const float a0 = 1.0f + alpha / A;
    b0 = (1.0f + alpha * A) / a0;
    b1 = -2.0f * cosw / a0;
    b2 = (1.0f - alpha * A) / a0;
    a1 = -2.0f * cosw / a0;
    a2 = (1.0f - alpha / A) / a0;
}

float PeakingFilter::process (float x) noexcept
{
    // The guard acts on the value that is fed back, so a decaying tail reaches exact zero instead
    // of lingering in denormals.
    const float y = denormalGuard (b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2);
    // The older value must move first, or both would hold the newest input.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

float Equaliser::bandGainDb (int byte) noexcept
{
    return (float) (effectByte (byte) - 64) * 0.25f;
}

void Equaliser::setBands (const int (&bytes)[numBands], float sampleRate) noexcept
{
    // The limited rate is at least 1 Hz, so the coefficients never divide by zero.
    const float fs = effectSampleRate (sampleRate);

    for (int k = 0; k < numBands; ++k)
        bands[k].setCoefficients (bandFrequency (k), fs, 0.7f, bandGainDb (bytes[k]));
}

void Equaliser::processPair (Equaliser& left, Equaliser& right, float* leftSamples, float* rightSamples, int count,
                             int band0, int band1, int band2, int band3, int band4, int band5, int band6, int band7,
                             float sampleRate) noexcept
{
    left.setBands ({ band0, band1, band2, band3, band4, band5, band6, band7 }, sampleRate);

    for (int k = 0; k < numBands; ++k)
    {
        PeakingFilter& to = right.bands[k];
        const PeakingFilter& from = left.bands[k];
        // Only the coefficients are copied: assigning the whole filter would replace the right
        // channel's history with the left's.
        to.b0 = from.b0;
        to.b1 = from.b1;
        to.b2 = from.b2;
        to.a1 = from.a1;
        to.a2 = from.a2;
    }

    for (int i = 0; i < count; ++i)
    {
        float x = leftSamples[i];
        float y = rightSamples[i];

        for (int k = 0; k < numBands; ++k)
        {
            x = left.bands[k].process (x);
            y = right.bands[k].process (y);
        }

        leftSamples[i] = x;
        rightSamples[i] = y;
    }
}

void Equaliser::process (float* samples, int count, int band0, int band1, int band2, int band3,
                         int band4, int band5, int band6, int band7, float sampleRate) noexcept
{
    setBands ({ band0, band1, band2, band3, band4, band5, band6, band7 }, sampleRate);

    for (int i = 0; i < count; ++i)
    {
        float x = samples[i];

        for (auto& band : bands)
            x = band.process (x);

        samples[i] = x;
    }
}
