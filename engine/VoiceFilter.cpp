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

    // The tangent's constants.
    constexpr double fourOverPi = 1.27323954473516268615;
    constexpr double reduction1 = 7.853981554508209228515625e-1;
    constexpr double reduction2 = 7.94662735614792836714e-9;
    constexpr double reduction3 = 3.06161699786838294307e-17;
    constexpr double p0 = -1.30936939181383777646e4;
    constexpr double p1 = 1.15351664838587416140e6;
    constexpr double p2 = -1.79565251976484877988e7;
    constexpr double q0 = 1.36812963470692954678e4;
    constexpr double q1 = -1.32089234440210967447e6;
    constexpr double q2 = 2.50083801823357915839e7;
    constexpr double q3 = -5.38695755929454629881e7;
    constexpr double tinySquare = 1.0e-14;
    // Beyond this (filters at absurd sample rates) the reduction loses its
    // precision and the octant its integer: the C runtime's tangent instead.
    constexpr double reductionLimit = 1.073741824e9;

    // The damping of the types whose damping does not follow the cutoff.
    double fixedDamping (int type, double res) noexcept
    {
        switch (type)
        {
            case NTF: return 1.0 / ((1.0 - res) * (1.0 - res) * 15.925 + 0.075);
            case PKF: return 1.0 / (res * res * 127.0 + 1.0);
            default:  return 1.0 / (res * res * 63.65 + 0.35);
        }
    }

    // 2^(-octaves / 2): the lower edge of the BP2 band as a share of the cutoff.
    double bandEdgeFactor (double res) noexcept
    {
        const double octaves = (1.0 - res) * (1.0 - res) * 15.925 + 0.075;
        return std::exp2 (-octaves / 2.0);
    }

    double bandDamping (double r) noexcept
    {
        if (! (r >= smallestBandRatio))
            r = smallestBandRatio;

        return 2.0 * std::sqrt ((1.0 - r * r) * (1.0 - r * r) / (4.0 * r * r));
    }

    double heldCutoff (double fc, double highest) noexcept
    {
        if (fc < 20.0)
            return 20.0;

        return fc > highest ? highest : fc;
    }

#if KESTRIN_SSE_KERNEL
    inline __m128d select (__m128d mask, __m128d a, __m128d b) noexcept
    {
        return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b));
    }

    // filterTangent on two values, with the same operations.
    inline __m128d tangent2 (__m128d x) noexcept
    {
        const __m128i j0 = _mm_cvttpd_epi32 (_mm_mul_pd (x, _mm_set1_pd (fourOverPi)));
        // An odd octant moves up to the next even one.
        const __m128i odd = _mm_and_si128 (j0, _mm_set1_epi32 (1));
        const __m128i j = _mm_add_epi32 (j0, odd);
        const __m128d y = _mm_cvtepi32_pd (j);
        const __m128d z = _mm_sub_pd (_mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (y, _mm_set1_pd (reduction1))),
                                                  _mm_mul_pd (y, _mm_set1_pd (reduction2))),
                                      _mm_mul_pd (y, _mm_set1_pd (reduction3)));
        const __m128d zz = _mm_mul_pd (z, z);
        const __m128d p = _mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_set1_pd (p0), zz), _mm_set1_pd (p1)), zz),
                                      _mm_set1_pd (p2));
        __m128d q = _mm_add_pd (zz, _mm_set1_pd (q0));
        q = _mm_add_pd (_mm_mul_pd (q, zz), _mm_set1_pd (q1));
        q = _mm_add_pd (_mm_mul_pd (q, zz), _mm_set1_pd (q2));
        q = _mm_add_pd (_mm_mul_pd (q, zz), _mm_set1_pd (q3));
        const __m128d series = _mm_add_pd (z, _mm_mul_pd (z, _mm_div_pd (_mm_mul_pd (zz, p), q)));
        const __m128d t = select (_mm_cmpgt_pd (zz, _mm_set1_pd (tinySquare)), series, z);
        // Octants 2 and 3: -1 / tan of the reduced value.
        const __m128i flipLanes = _mm_cmpeq_epi32 (_mm_and_si128 (j, _mm_set1_epi32 (2)), _mm_set1_epi32 (2));
        const __m128d flip = _mm_castsi128_pd (_mm_unpacklo_epi32 (flipLanes, flipLanes));
        return select (flip, _mm_div_pd (_mm_set1_pd (-1.0), t), t);
    }
#endif
}

double filterTangent (double x) noexcept
{
    if (! (x >= 0.0 && x < reductionLimit))
        return std::tan (x);

    int j = (int) (x * fourOverPi);
    j += j & 1;
    const double y = (double) j;
    const double z = ((x - y * reduction1) - y * reduction2) - y * reduction3;
    const double zz = z * z;
    const double p = (p0 * zz + p1) * zz + p2;
    const double q = (((zz + q0) * zz + q1) * zz + q2) * zz + q3;
    const double t = zz > tinySquare ? z + z * (zz * p / q) : z;
    return (j & 2) != 0 ? -1.0 / t : t;
}

void filterTangents (const double* x, double* out, int n) noexcept
{
    int i = 0;

#if KESTRIN_SSE_KERNEL
    for (; i + 2 <= n; i += 2)
    {
        const __m128d v = _mm_loadu_pd (x + i);
        const __m128d inRange = _mm_and_pd (_mm_cmpge_pd (v, _mm_setzero_pd()), _mm_cmplt_pd (v, _mm_set1_pd (reductionLimit)));

        if (_mm_movemask_pd (inRange) == 3)
        {
            _mm_storeu_pd (out + i, tangent2 (v));
        }
        else
        {
            out[i] = filterTangent (x[i]);
            out[i + 1] = filterTangent (x[i + 1]);
        }
    }
#endif

    for (; i < n; ++i)
        out[i] = filterTangent (x[i]);
}

void VoiceFilter::prepareChunk (int newType, const float* cutoffs, int n, double newSampleRate, double newResonance,
                                FilterCoefficients& out) noexcept
{
    if (n <= 0)
        return;

    n = n < FilterCoefficients::maxSamples ? n : FilterCoefficients::maxSamples;

    // The type, rate, resonance and mixes as recompute leaves them.
    recompute (newType, (double) cutoffs[n - 1] * 22050.0, newSampleRate, newResonance);

    const double highest = newSampleRate * 0.5 / 1.225;
    double angle[FilterCoefficients::maxSamples];

    for (int i = 0; i < n; ++i)
        angle[i] = pi * heldCutoff ((double) cutoffs[i] * 22050.0, highest) / newSampleRate;

    filterTangents (angle, out.g, n);

    if (newType == BP2)
    {
        const double edge = bandEdgeFactor (newResonance);

        for (int i = 0; i < n; ++i)
            angle[i] = pi * heldCutoff ((double) cutoffs[i] * 22050.0, highest) * edge / newSampleRate;

        filterTangents (angle, out.damping, n);

        for (int i = 0; i < n; ++i)
            out.damping[i] = bandDamping (out.damping[i] / out.g[i]);
    }
    else
    {
        const double d = fixedDamping (newType, newResonance);

        for (int i = 0; i < n; ++i)
            out.damping[i] = d;
    }

    for (int i = 0; i < n; ++i)
        out.normaliser[i] = 1.0 / (out.damping[i] * out.g[i] + 1.0 + out.g[i] * out.g[i]);
}

void VoiceFilter::recompute (int newType, double newCutoff, double newSampleRate, double newResonance) noexcept
{
    type = newType;
    cutoff = newCutoff;
    sampleRate = newSampleRate;
    resonance = newResonance;

    const double fc = heldCutoff (newCutoff, newSampleRate * 0.5 / 1.225);
    g = filterTangent (pi * fc / newSampleRate);

    const double res = newResonance;

    switch (newType)
    {
        case LPF:
        case HPF:
        case BP1:
            damping = fixedDamping (newType, res);
            mixLowPass = newType == LPF ? 1.0 : 0.0;
            mixBandPass = newType == BP1 ? 1.0 : 0.0;
            mixHighPass = newType == HPF ? 1.0 : 0.0;
            break;

        case BP2:
        {
            damping = bandDamping (filterTangent (pi * fc * bandEdgeFactor (res) / newSampleRate) / g);
            mixLowPass = 0.0;
            mixBandPass = damping;
            mixHighPass = 0.0;
            break;
        }

        case NTF:
            damping = fixedDamping (newType, res);
            mixLowPass = 1.0;
            mixBandPass = 0.0;
            mixHighPass = 1.0;
            break;

        case PKF:
            damping = fixedDamping (newType, res);
            mixLowPass = 1.0;
            mixBandPass = 1.0;
            mixHighPass = 1.0;
            break;

        default:
            damping = fixedDamping (newType, res);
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
