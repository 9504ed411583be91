// A voice's resonant state-variable filter (trapezoidal, zero-delay form)
// with a soft limit on its band-pass state.
#pragma once

enum FilterType : int { LPF = 1, HPF = 2, BP1 = 3, BP2 = 4, NTF = 5, PKF = 6 };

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

    void setParameters (int newType, double newCutoff, double newSampleRate, double newResonance);
    double process (double x, int channel);
};
