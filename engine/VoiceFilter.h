// A voice's resonant state-variable filter (trapezoidal, zero-delay form)
// with a soft limit on its band-pass state.
#pragma once

#include <cmath>

enum FilterType : int { LPF = 1, HPF = 2, BP1 = 3, BP2 = 4, NTF = 5, PKF = 6 };

// The soft limit of the band-pass state: about bp for small values, tending
// to +-8 for large ones (1 becomes 0.9988, 4 about 3.78, 10 about 6.78).
//
// The scaling by 0.125 and then 2 is one scaling by 0.25: exact either way,
// since the values are either 0, infinite, NaN or far above the smallest
// normal numbers (the denormal guard has run before).
inline double softLimitBand (double bp) noexcept
{
    const double a = std::fabs (bp * 0.25);
    const double p = ((a + 6.0) * a + 12.0) * a + 24.0;
    return (p * bp * 0.25) / (p * a + 48.0) * 8.0;
}

struct VoiceFilter
{
    int type = LPF;
    double cutoff = 0.0;
    double sampleRate = 0.0;
    double resonance = 0.0;
    double g = 0.0;
    double normaliser = 0.0;
    double damping = 0.0;
    double mixLowPass = 0.0;
    double mixBandPass = 0.0;
    double mixHighPass = 0.0;
    double bandStateLeft = 0.0;
    double bandStateRight = 0.0;
    double lowStateLeft = 0.0;
    double lowStateRight = 0.0;

    // Brings the coefficients up to date; does nothing when all four values
    // equal the stored ones. Type values outside 1..6 output silence.
    void setParameters (int newType, double newCutoff, double newSampleRate, double newResonance);

    // One sample of one channel (0 left, 1 right).
    double process (double x, int channel);

    // One sample of both channels: the same as process (left, 0) and then
    // process (right, 1), with the two channels side by side in one SSE2
    // register where available. Replaces left and right by the outputs.
    void processStereo (double& left, double& right) noexcept;
};
