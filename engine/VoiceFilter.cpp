#include "VoiceFilter.h"

#include "Denormal.h"
#include "SimdSupport.h"

#include <cmath>
#include <cstddef>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // The narrowest BP2 ratio that the voice's resonance range can produce is
    // about 3e-22; a damaged program can push it to 0, which would divide by
    // zero. Nothing in range comes near this floor.
    constexpr double smallestBandRatio = 1.0e-30;
}

void VoiceFilter::setParameters (int newType, double newCutoff, double newSampleRate, double newResonance)
{
    if (newType == type && newCutoff == cutoff && newSampleRate == sampleRate && newResonance == resonance)
        return;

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

void VoiceFilter::processStereo (double& left, double& right) noexcept
{
#if KESTRIN_SSE_KERNEL
    static_assert (offsetof (VoiceFilter, bandStateRight) == offsetof (VoiceFilter, bandStateLeft) + sizeof (double));
    static_assert (offsetof (VoiceFilter, lowStateRight) == offsetof (VoiceFilter, lowStateLeft) + sizeof (double));

    const auto guard = [] (__m128d v) noexcept
    {
        const __m128d offset = _mm_set1_pd ((double) 0.1f);
        return _mm_sub_pd (_mm_add_pd (v, offset), offset);
    };

    const __m128d x = _mm_set_pd (right, left);
    const __m128d s1 = _mm_loadu_pd (&bandStateLeft);
    const __m128d s2 = _mm_loadu_pd (&lowStateLeft);
    const __m128d r = _mm_set1_pd (damping);
    const __m128d gain = _mm_set1_pd (g);

    const __m128d hp = guard (_mm_mul_pd (_mm_sub_pd (_mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (r, s1)), _mm_mul_pd (gain, s1)), s2),
                                          _mm_set1_pd (normaliser)));
    const __m128d bp = guard (_mm_add_pd (_mm_mul_pd (gain, hp), s1));

    const __m128d quarter = _mm_set1_pd (0.25);
    const __m128d a = _mm_andnot_pd (_mm_set1_pd (-0.0), _mm_mul_pd (bp, quarter));
    const __m128d p = _mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_add_pd (a, _mm_set1_pd (6.0)), a), _mm_set1_pd (12.0)), a),
                                  _mm_set1_pd (24.0));
    const __m128d limitedBand = _mm_mul_pd (_mm_div_pd (_mm_mul_pd (_mm_mul_pd (p, bp), quarter),
                                                        _mm_add_pd (_mm_mul_pd (p, a), _mm_set1_pd (48.0))),
                                            _mm_set1_pd (8.0));

    const __m128d lp = guard (_mm_add_pd (_mm_mul_pd (gain, bp), s2));

    _mm_storeu_pd (&bandStateLeft, _mm_add_pd (limitedBand, _mm_mul_pd (gain, hp)));
    _mm_storeu_pd (&lowStateLeft, _mm_add_pd (_mm_mul_pd (limitedBand, gain), lp));

    const __m128d y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (lp, _mm_set1_pd (mixLowPass)), _mm_mul_pd (bp, _mm_set1_pd (mixBandPass))),
                                  _mm_mul_pd (hp, _mm_set1_pd (mixHighPass)));
    left = _mm_cvtsd_f64 (y);
    right = _mm_cvtsd_f64 (_mm_unpackhi_pd (y, y));
#else
    left = process (left, 0);
    right = process (right, 1);
#endif
}
