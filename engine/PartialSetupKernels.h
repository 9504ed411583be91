// What PartialSetup.cpp and its AVX2 loops in PartialSetupAvx2.cpp share:
// the constants of the taper and the phase wrap, the one-partial advance,
// and the AVX2 loops, which that file compiles for the AVX2 target alone.
// Each loop runs over whole groups of four from k and returns where it
// stopped; the callers finish the rest with the SSE2 or the plain loops.
#pragma once

#include "PartialSetup.h"
#include "SimdSupport.h"

#include <cmath>
#include <cstdint>

namespace partialsetup::kernels
{
    // 2 pi split so that whole turns of the high part multiply exactly: the
    // high part keeps 44 significant bits, the low part is the exact rest.
    constexpr double twoPiHigh = 6.2831853071793375;
    constexpr double twoPiLow = 2.4868995751603507e-13;
    static_assert (twoPiHigh + twoPiLow == twoPi);

    // Below this many turns the split products are exact.
    constexpr double mostTurns = 511.0;

    // The two series of the taper, as Horner schemes in x^2.
    constexpr double cosine4 = 4.1666666666666664e-2;
    constexpr double cosine6 = -1.388888888888889e-3;
    constexpr double cosine8 = 2.48015873015873e-5;
    constexpr double cosine10 = -2.755731922398589e-7;
    constexpr double cosine12 = 2.08767569878681e-9;
    constexpr double cosine14 = -1.1470745597729725e-11;
    constexpr double cosine16 = 4.779477332387385e-14;
    constexpr double cosine18 = -1.5619206968586225e-16;
    constexpr double sine3 = -1.6666666666666666e-1;
    constexpr double sine5 = 8.333333333333333e-3;
    constexpr double sine7 = -1.984126984126984e-4;
    constexpr double sine9 = 2.7557319223985893e-6;
    constexpr double sine11 = -2.505210838544172e-8;
    constexpr double sine13 = 1.6059043836821613e-10;
    constexpr double sine15 = -7.647163731819816e-13;
    constexpr double sine17 = 2.8114572543455206e-15;
    constexpr double halfPi = 1.5707963267948966;
    constexpr double halfPiLow = 6.123233995736766e-17;  // pi / 2 - halfPi
    constexpr double quarterPi = 0.7853981633974483;

    constexpr double cosineCoefficients[] { cosine4, cosine6, cosine8, cosine10, cosine12, cosine14, cosine16, cosine18 };
    constexpr double sineCoefficients[] { sine3, sine5, sine7, sine9, sine11, sine13, sine15, sine17 };

    // 1 / pi: the curve's position of an increment is increment times this,
    // then rounded to float (within one unit in the last place of the double
    // quotient before that rounding).
    constexpr double inversePi = 1.0 / pi;

    // The amplitude step of a chunk is the frame's amplitude difference times
    // this, one division per chunk instead of one per partial (the product
    // within 1.5 units in the last place of the quotient, and the bank takes
    // it in single precision).
    inline double amplitudeStepScale (const ChunkPosition& at) noexcept
    {
        return 1.0 / at.frameLength;
    }

    inline void advanceOne (double* phase, const Arrays& s, double samples, int k) noexcept
    {
        if (s.increment[k] < pi)
            phase[k] = wrapPhase (phase[k] + samples * s.increment[k]);
    }

    // The curve gain of one partial of increment 0 to pi, as the program's
    // bytes give it.
    inline float curveGainOf (const CurveGains& curve, double increment, float morph) noexcept
    {
        const float x = std::sqrt (std::sqrt ((float) (increment * inversePi))) * 128.0f;
        int point = (int) x;
        point = point < 0 ? 0 : (point > numCurvePoints - 2 ? numCurvePoints - 2 : point);
        float t = x - (float) point;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);

        const float* q = curve.quad[point];
        const float gA = q[0] + (q[1] - q[0]) * t;
        const float gB = q[2] + (q[3] - q[2]) * t;
        return (gB - gA) * morph + gA;
    }

#if KESTRIN_SSE_KERNEL
    // limited for four floats.
    inline __m128 limited4 (__m128 v, float limit) noexcept
    {
        const __m128 inRange = _mm_min_ps (_mm_max_ps (v, _mm_set1_ps (-limit)), _mm_set1_ps (limit));
        return _mm_and_ps (_mm_cmpord_ps (v, v), inRange);  // NaN becomes 0
    }

    // The same for four partials, from their increment / pi in single
    // precision (0 to 1: a silent partial's lane holds 0). x is at least 0,
    // so truncating the lesser of x and 126 is the truncation held to 126.
    inline __m128 curveGain4 (const CurveGains& curve, __m128 q, float morph) noexcept
    {
        const __m128 x = _mm_mul_ps (_mm_sqrt_ps (_mm_sqrt_ps (q)), _mm_set1_ps (128.0f));
        const __m128i point = _mm_cvttps_epi32 (_mm_min_ps (x, _mm_set1_ps ((float) (numCurvePoints - 2))));
        const __m128 t = _mm_min_ps (_mm_max_ps (_mm_sub_ps (x, _mm_cvtepi32_ps (point)), _mm_setzero_ps()),
                                     _mm_set1_ps (1.0f));

        alignas (16) int32_t at[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (at), point);
        // One partial's four gains per vector, then one field per vector.
        __m128 hereA = _mm_load_ps (curve.quad[at[0]]);
        __m128 thereA = _mm_load_ps (curve.quad[at[1]]);
        __m128 hereB = _mm_load_ps (curve.quad[at[2]]);
        __m128 thereB = _mm_load_ps (curve.quad[at[3]]);
        _MM_TRANSPOSE4_PS (hereA, thereA, hereB, thereB);

        const __m128 gA = _mm_add_ps (hereA, _mm_mul_ps (_mm_sub_ps (thereA, hereA), t));
        const __m128 gB = _mm_add_ps (hereB, _mm_mul_ps (_mm_sub_ps (thereB, hereB), t));
        return _mm_add_ps (_mm_mul_ps (_mm_sub_ps (gB, gA), _mm_set1_ps (morph)), gA);
    }
#endif

#if KESTRIN_AVX2_KERNEL
    int spectralCurveAvx2 (Arrays& s, const CurveGains& curve, float morph, int k, int end) noexcept;
    // With copy not null the first pass gathers from the copy as well, and
    // writes of the gather's results only the pans.
    int setUpForBankAvx2 (Arrays& s, const FramePairCopy* copy, const float* detune, const ChunkPosition& at,
                          const CurveGains* curve, OscillatorBank& bank, double* phase, int k, int end) noexcept;
    int incrementsAndGainsAvx2 (Arrays& s, const float* detune, const ChunkPosition& at, int k, int end) noexcept;
    int fillSlotsAvx2 (OscillatorBank& bank, const Arrays& s, const double* phase, int k, int end) noexcept;
    int advanceAvx2 (double* phase, const Arrays& s, double samples, int k, int end) noexcept;
#endif
}
