#include "VoiceFilter.h"

#include "Denormal.h"

#include <cmath>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // The narrowest BP2 ratio that the voice's resonance range can produce is
    // about 3e-22; a damaged program can push it to 0, which would divide by
    // zero. Nothing in range comes near this floor.
    constexpr double smallestBandRatio = 1.0e-30;
}

void VoiceFilter::recompute (int newType, double newCutoff, double newSampleRate, double newResonance) noexcept
{
    type = newType;
    cutoff = newCutoff;
    sampleRate = newSampleRate;
    resonance = newResonance;

    double fc = newCutoff;
    const double highest = newSampleRate * 0.5 / 1.225;

    if (fc < 20.0)
        fc = 20.0;
    else if (fc > highest)
        fc = highest;

    g = std::tan (pi * fc / newSampleRate);

    const double res = newResonance;

    switch (newType)
    {
        case LPF:
        case HPF:
        case BP1:
            damping = 1.0 / (res * res * 63.65 + 0.35);
            mixLowPass = newType == LPF ? 1.0 : 0.0;
            mixBandPass = newType == BP1 ? 1.0 : 0.0;
            mixHighPass = newType == HPF ? 1.0 : 0.0;
            break;

        case BP2:
        {
            const double octaves = (1.0 - res) * (1.0 - res) * 15.925 + 0.075;
            double r = std::tan (pi * fc * std::exp2 (-octaves / 2.0) / newSampleRate) / g;

            if (! (r >= smallestBandRatio))
                r = smallestBandRatio;

            damping = 2.0 * std::sqrt ((1.0 - r * r) * (1.0 - r * r) / (4.0 * r * r));
            mixLowPass = 0.0;
            mixBandPass = damping;
            mixHighPass = 0.0;
            break;
        }

        case NTF:
            damping = 1.0 / ((1.0 - res) * (1.0 - res) * 15.925 + 0.075);
            mixLowPass = 1.0;
            mixBandPass = 0.0;
            mixHighPass = 1.0;
            break;

        case PKF:
            damping = 1.0 / (res * res * 127.0 + 1.0);
            mixLowPass = 1.0;
            mixBandPass = 1.0;
            mixHighPass = 1.0;
            break;

        default:
            damping = 1.0 / (res * res * 63.65 + 0.35);
            mixLowPass = 0.0;
            mixBandPass = 0.0;
            mixHighPass = 0.0;
            break;
    }

    normaliser = 1.0 / (damping * g + 1.0 + g * g);
}

double VoiceFilter::process (double x, int channel)
{
    double& s1 = channel == 0 ? bandStateLeft : bandStateRight;
    double& s2 = channel == 0 ? lowStateLeft : lowStateRight;

    const double hp = denormalGuard ((x - damping * s1 - g * s1 - s2) * normaliser);
    const double bp = denormalGuard (g * hp + s1);

    const double limitedBand = softLimitBand (bp);

    const double lp = denormalGuard (g * bp + s2);

    s1 = limitedBand + g * hp;
    s2 = limitedBand * g + lp;

    return (lp * mixLowPass + bp * mixBandPass) + hp * mixHighPass;
}
