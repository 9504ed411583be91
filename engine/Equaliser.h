// The eight-band equaliser, fourth in the effect chain: one per channel, eight
// peaking filters in series at 80 × 2^k Hz.
#pragma once

// A peaking biquad in direct form I with normalised coefficients.
struct PeakingFilter
{
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;   // the last two outputs
    float x1 = 0.0f, x2 = 0.0f;   // the last two inputs

    PeakingFilter() noexcept = default;

    // The cookbook peaking equaliser in single precision. A band at or above
    // half the sample rate has no stable peaking response: it passes its
    // input unchanged instead.
    void setCoefficients (float frequency, float sampleRate, float q, float gainDb) noexcept;

    float process (float x) noexcept;
};

struct Equaliser
{
    static constexpr int numBands = 8;

    PeakingFilter bands[numBands];

    Equaliser() noexcept = default;

    // In place on count samples of one channel; band bytes 0..128 in frequency
    // order (64 is 0 dB, 0 is -16 dB, 128 is +16 dB), the sample rate in Hz.
    void process (float* samples, int count, int band0, int band1, int band2, int band3,
                  int band4, int band5, int band6, int band7, float sampleRate) noexcept;

    // The same on both channels' equalisers at once, left and right side by
    // side (the coefficients computed once), with the same results as two calls.
    static void processPair (Equaliser& left, Equaliser& right, float* leftSamples, float* rightSamples, int count,
                             int band0, int band1, int band2, int band3, int band4, int band5, int band6, int band7,
                             float sampleRate) noexcept;

    // The eight bands' coefficients for the bytes.
    void setBands (const int (&bytes)[numBands], float sampleRate) noexcept;

    static float bandFrequency (int band) noexcept { return 80.0f * (float) (1 << band); }
    static float bandGainDb (int byte) noexcept;
};
