// A voice's resonant state-variable filter (trapezoidal, zero-delay form)
// with a soft limit on its band-pass state.
#pragma once

#include "SimdSupport.h"

#include <cmath>

enum FilterType : int { LPF = 1, HPF = 2, BP1 = 3, BP2 = 4, NTF = 5, PKF = 6 };

// The soft limit of the band-pass state: about bp for small values, tending
// to +-8 for large ones (1 becomes 0.9988, 4 about 3.78, 10 about 6.78).
//
// With a = |bp| / 4 and p = ((a + 6) a + 12) a + 24 it is 8 p bp / 4 /
// (p a + 48). Here in u = |bp| = 4 a, with every term scaled by a power of
// two (P = 64 p), so that the recursion does not wait for a scaling before
// the polynomial, and P split as (u + 24) u^2 + (192 u + 1536) so that its
// two halves overlap; the result within a few units in the last place of
// the plain Horner form.
inline double softLimitBand (double bp) noexcept
{
    const double u = std::fabs (bp);
    const double P = (u + 24.0) * (u * u) + (u * 192.0 + 1536.0);
    return P * (bp * 8.0) / (P * u + 12288.0);
}

// The guard of the filters' recursion against subnormal numbers: magnitudes
// up to 2^-57 become exactly 0 (the ones that (v + 0.1f) - 0.1f in double
// precision sets to 0), everything else, NaN included, passes unchanged. A
// compare and a mask, so shorter on the recursion than the two additions.
constexpr double filterFlushLimit = 0x1p-57;

inline double flushTiny (double v) noexcept
{
    return ! (std::fabs (v) <= filterFlushLimit) ? v : 0.0;
}

// tan x for 0 <= x < pi / 2 (the filters use up to pi / 2.45), within two
// units in the last place of the C runtime's value: the tangent of Cephes,
// range reduction by pi / 4 in three parts and a rational function of x^2,
// with one division.
// filterTangents gives the same bits for every value, several at a time.
double filterTangent (double x) noexcept;
void filterTangents (const double* x, double* out, int n) noexcept;

// The coefficients that change with the cutoff, for every sample of a chunk.
struct FilterCoefficients
{
    static constexpr int maxSamples = 128;

    alignas (16) double g[maxSamples];
    alignas (16) double damping[maxSamples];
    alignas (16) double normaliser[maxSamples];
    alignas (16) double feedback[maxSamples];
};

struct VoiceFilter
{
    int type = LPF;
    double cutoff = 0.0;
    double sampleRate = 0.0;
    double resonance = 0.0;
    double g = 0.0;
    double normaliser = 0.0;
    double damping = 0.0;
    double feedback = 0.0;  // (damping + g) * normaliser: the band state's share of the high-pass output
    double mixLowPass = 0.0;
    double mixBandPass = 0.0;
    double mixHighPass = 0.0;
    double bandStateLeft = 0.0;
    double bandStateRight = 0.0;
    double lowStateLeft = 0.0;
    double lowStateRight = 0.0;

    // Brings the coefficients up to date; does nothing when all four values
    // equal the stored ones. Type values outside 1..6 output silence.
    void setParameters (int newType, double newCutoff, double newSampleRate, double newResonance) noexcept
    {
        if (newType == type && newCutoff == cutoff && newSampleRate == sampleRate && newResonance == resonance)
            return;

        recompute (newType, newCutoff, newSampleRate, newResonance);
    }

    // The tangent, damping and mixes for new values.
    void recompute (int newType, double newCutoff, double newSampleRate, double newResonance) noexcept;

    // The coefficients of a whole chunk at once: sample i gets what
    // setParameters (newType, cutoffs[i] * 22050, newSampleRate, newResonance)
    // would leave, bit for bit (cutoffs 0 to 1, at most maxSamples). Sets the type, rate,
    // resonance and mixes now, and the cutoff of the chunk's last sample;
    // useCoefficients then takes each sample's values before it is processed.
    void prepareChunk (int newType, const float* cutoffs, int n, double newSampleRate, double newResonance,
                       FilterCoefficients& out) noexcept;

    void useCoefficients (const FilterCoefficients& c, int i) noexcept
    {
        g = c.g[i];
        damping = c.damping[i];
        normaliser = c.normaliser[i];
        feedback = c.feedback[i];

        if (type == BP2)
            mixBandPass = damping;
    }

    // One sample of one channel (0 left, 1 right).
    double process (double x, int channel);

    // One sample of both channels: the same as process (left, 0) and then
    // process (right, 1), with the two channels side by side in one SSE2
    // register where available. Replaces left and right by the outputs.
    void processStereo (double& left, double& right) noexcept;

#if KESTRIN_SSE_KERNEL
    // The same on a vector of left (low lane) and right.
    __m128d processStereo (__m128d x) noexcept;
#endif
};

#if KESTRIN_SSE_KERNEL
inline __m128d VoiceFilter::processStereo (__m128d x) noexcept
{
    const __m128d signBit = _mm_set1_pd (-0.0);
    const auto guard = [signBit] (__m128d v) noexcept
    {
        return _mm_and_pd (_mm_cmpnle_pd (_mm_andnot_pd (signBit, v), _mm_set1_pd (filterFlushLimit)), v);
    };

    // Each state is read and written as its own member.
    const __m128d s1 = _mm_set_pd (bandStateRight, bandStateLeft);
    const __m128d s2 = _mm_set_pd (lowStateRight, lowStateLeft);
    const __m128d n = _mm_set1_pd (normaliser);
    const __m128d gain = _mm_set1_pd (g);

    const __m128d hp = guard (_mm_sub_pd (_mm_sub_pd (_mm_mul_pd (x, n), _mm_mul_pd (_mm_set1_pd (feedback), s1)), _mm_mul_pd (n, s2)));
    const __m128d bp = guard (_mm_add_pd (_mm_mul_pd (gain, hp), s1));

    const __m128d u = _mm_andnot_pd (signBit, bp);
    const __m128d P = _mm_add_pd (_mm_mul_pd (_mm_add_pd (u, _mm_set1_pd (24.0)), _mm_mul_pd (u, u)),
                                  _mm_add_pd (_mm_mul_pd (u, _mm_set1_pd (192.0)), _mm_set1_pd (1536.0)));
    const __m128d limitedBand = _mm_div_pd (_mm_mul_pd (P, _mm_mul_pd (bp, _mm_set1_pd (8.0))),
                                            _mm_add_pd (_mm_mul_pd (P, u), _mm_set1_pd (12288.0)));

    const __m128d lp = guard (_mm_add_pd (_mm_mul_pd (gain, bp), s2));

    const __m128d band = _mm_add_pd (limitedBand, _mm_mul_pd (gain, hp));
    const __m128d low = _mm_add_pd (_mm_mul_pd (limitedBand, gain), lp);
    _mm_storel_pd (&bandStateLeft, band);
    _mm_storeh_pd (&bandStateRight, band);
    _mm_storel_pd (&lowStateLeft, low);
    _mm_storeh_pd (&lowStateRight, low);

    return _mm_add_pd (_mm_add_pd (_mm_mul_pd (lp, _mm_set1_pd (mixLowPass)), _mm_mul_pd (bp, _mm_set1_pd (mixBandPass))),
                       _mm_mul_pd (hp, _mm_set1_pd (mixHighPass)));
}
#endif

inline void VoiceFilter::processStereo (double& left, double& right) noexcept
{
#if KESTRIN_SSE_KERNEL
    const __m128d y = processStereo (_mm_set_pd (right, left));
    left = _mm_cvtsd_f64 (y);
    right = _mm_cvtsd_f64 (_mm_unpackhi_pd (y, y));
#else
    left = process (left, 0);
    right = process (right, 1);
#endif
}
