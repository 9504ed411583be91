/*
 * Turns a cutoff, a resonance and a type into the coefficients of a two-state filter with low,
 * band and high outputs, and runs its recursion one sample at a time. A chunk starts with
 * prepareChunk, which sets the type and output mixes through recompute and then writes four
 * coefficients per sample for the caller to apply before filtering that sample. The tangent that
 * places the cutoff comes from a rational approximation in scalar, two-lane and four-lane forms.
 * They keep the same operations in the same order, so a change to one belongs in the others too.
 * Only process moves the left and right states.
 */
#include "VoiceFilter.h"

#include "OscillatorBank.h"
#include "SimdSupport.h"

#if KESTRIN_AVX2_KERNEL
 #include <immintrin.h>
#endif

#include <cmath>
#include <cstddef>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // The narrowest BP2 ratio that the voice's resonance range can produce is
    // about 3e-22; a damaged program can push it to 0, which would divide by
    // zero. Nothing in range comes near this floor.
    constexpr double smallestBandRatio = 1.0e-30;
    // About 1e30, since 1 - 1e-60 rounds to 1. It is the formula of bandDamping with the ratio
    // exactly at its floor, so the damping does not jump where the floor takes over.
    const double floorDamping = std::fabs (1.0 - smallestBandRatio * smallestBandRatio) / smallestBandRatio;

    // The tangent's constants.
    constexpr double fourOverPi = 1.27323954473516268615;
    // The three parts add up to pi / 4. The first has few significant bits, so its product with a
    // small octant number is exact and the subtraction loses nothing; the other two bring back the
    // remaining digits.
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
    // Compared with z squared, so it applies up to |z| = 1e-7, where tan z differs from z only by
    // a share of about z^2 / 3.
    constexpr double tinySquare = 1.0e-14;
    // Beyond this (filters at absurd sample rates) the reduction loses its
    // precision and the octant its integer: the C runtime's tangent instead.
    constexpr double reductionLimit = 1.073741824e9;

    // The damping of the types whose damping does not follow the cutoff.
    double fixedDamping (int type, double res) noexcept
    {
        // Each divisor is a square plus a positive constant, so no resonance, even outside 0..1,
        // can make it zero or negative. From resonance 0 to 1 the notch goes from 1/16 up to 13.3,
        // the peak from 1 down to 1/128, and the others from 2.86 down to 1/64.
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
        // The bandwidth runs from 16 octaves at resonance 0 to 0.075 at 1, so the edge factor goes
        // from 2^-8 = 1/256 to about 0.974.
        const double octaves = (1.0 - res) * (1.0 - res) * 15.925 + 0.075;
        return std::exp2 (-octaves / 2.0);
    }

    // The BP2 damping 2 sqrt ((1 - r^2)^2 / (4 r^2)) = |1 - r^2| / r for the
    // ratio r = t / g of the band's lower-edge tangent to the cutoff's, as
    // |g^2 - t^2| / (g t) with one division. A ratio below the floor (or NaN)
    // takes the floor's damping.
    double bandDamping (double g, double t) noexcept
    {
        // Written as a negated >= so that a NaN in either tangent also lands here; t < floor would
        // let it through.
        if (! (t >= smallestBandRatio * g))
            return floorDamping;

        // With g = 1 and t = 0.5 this is 0.75 / 0.5 = 1.5, the same as |1 - r^2| / r for r = 0.5.
        return std::fabs (g * g - t * t) / (g * t);
    }

    double angleScaleOf (double sampleRate) noexcept
    {
        return pi / sampleRate;
    }

    double edgeScaleOf (double res, double sampleRate) noexcept
    {
        // The exponential depends on the resonance alone, so prepareChunk takes it once for a
        // chunk and each sample only multiplies. At resonance 0 a cutoff of 18,000 Hz has its edge
        // near 70 Hz.
        return pi * bandEdgeFactor (res) / sampleRate;
    }

    double heldCutoff (double fc, double highest) noexcept
    {
        // The lower bound is tested first. The vector versions nest their selects in the same
        // order, so all agree even when highest is below 20, at rates under 49 Hz.
        if (fc < 20.0)
            return 20.0;

        return fc > highest ? highest : fc;
    }

#if KESTRIN_SSE_KERNEL
    inline __m128d select (__m128d mask, __m128d a, __m128d b) noexcept
    {
        // Takes a where the mask lane is all ones and b where it is zero; a partly set lane would
        // mix their bits.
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
        const __m128d notTiny = _mm_cmpgt_pd (zz, _mm_set1_pd (tinySquare));
        const __m128d numerator = select (notTiny, _mm_mul_pd (z, _mm_add_pd (q, _mm_mul_pd (zz, p))), z);
        const __m128d denominator = select (notTiny, q, _mm_set1_pd (1.0));
        // Octants 2 and 3: -1 / tan of the reduced value.
        const __m128i flipLanes = _mm_cmpeq_epi32 (_mm_and_si128 (j, _mm_set1_epi32 (2)), _mm_set1_epi32 (2));
        // The comparison gives 32-bit lanes; each is doubled to make a full 64-bit mask for its
        // double.
        const __m128d flip = _mm_castsi128_pd (_mm_unpacklo_epi32 (flipLanes, flipLanes));
        const __m128d negate = _mm_and_pd (flip, _mm_set1_pd (-0.0));
        // Flipped lanes swap the two parts of the fraction and change sign, which gives -1 / tan z
        // with the one division that the other lanes use as well.
        return _mm_div_pd (_mm_xor_pd (select (flip, denominator, numerator), negate), select (flip, numerator, denominator));
    }
#endif
}

double filterTangent (double x) noexcept
{
    // Negative values and NaN fail this test too, so the conversion to int below only sees values
    // it can hold: 2^30 times 4 / pi is about 1.37e9, under the int limit.
    if (! (x >= 0.0 && x < reductionLimit))
        return std::tan (x);

    int j = (int) (x * fourOverPi);
    // Rounding up to an even octant leaves z within about pi / 4 of zero. For x = 1 the octant 1
    // becomes 2, z = 1 - 1.5708 = -0.5708, and bit 2 is set, so the result is -1 / tan (-0.5708) =
    // 1.5574.
    j += j & 1;
    const double y = (double) j;
    // The brackets matter: adding the three products first would round away the digits that the
    // split constants preserve.
    const double z = ((x - y * reduction1) - y * reduction2) - y * reduction3;
    const double zz = z * z;
    const double p = (p0 * zz + p1) * zz + p2;
    const double q = (((zz + q0) * zz + q1) * zz + q2) * zz + q3;
    // tan z = z (q + z^2 p) / q; in the upper octants -1 / tan z: one
    // division either way.
    const double numerator = zz > tinySquare ? z * (q + zz * p) : z;
    const double denominator = zz > tinySquare ? q : 1.0;
    return (j & 2) != 0 ? -denominator / numerator : numerator / denominator;
}

// Each value is read before its own place is written, so out may be the same array as x. Nothing
// is written for n of 0 or less.
void filterTangents (const double* x, double* out, int n) noexcept
{
    int i = 0;

#if KESTRIN_SSE_KERNEL
    for (; i + 2 <= n; i += 2)
    {
        const __m128d v = _mm_loadu_pd (x + i);
        const __m128d inRange = _mm_and_pd (_mm_cmpge_pd (v, _mm_setzero_pd()), _mm_cmplt_pd (v, _mm_set1_pd (reductionLimit)));

        // Both lanes must be in range; if one is not, the pair goes through the scalar function,
        // which chooses for each value.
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

namespace
{
    // What every sample of a chunk shares.
    struct ChunkConstants
    {
        // Half the rate over 1.225, 18,000 Hz at 44,100. It holds the tangent's angle to pi /
        // 2.45, clear of the pole at pi / 2.
        double highest;      // the top of the band
        bool bandPass2;
        double angleScale;   // pi / rate: a cutoff in Hz to the tangent's angle
        double edgeScale;    // BP2: the same for the band's lower edge
        // Also filled for BP2, through the default case of fixedDamping, but not read there.
        double damping;      // the other types' damping
    };

    // Sample i as recompute gives it: the same operations in the same order.
    void coefficientsOne (const ChunkConstants& k, const float* cutoffs, int i, FilterCoefficients& out) noexcept
    {
        // A cutoff of 0.5 at 44,100 Hz is 11,025 Hz, an angle of pi / 4, so g is 1. For a low-pass
        // at resonance 0, d is 2.857, the normaliser 1 / 4.857 = 0.206 and the feedback 3.857 /
        // 4.857 = 0.794.
        const double fc = heldCutoff ((double) cutoffs[i] * 22050.0, k.highest);
        const double g = filterTangent (fc * k.angleScale);
        const double d = k.bandPass2 ? bandDamping (g, filterTangent (fc * k.edgeScale)) : k.damping;
        out.g[i] = g;
        out.damping[i] = d;
        const double n = 1.0 / (d * g + 1.0 + g * g);
        out.normaliser[i] = n;
        out.feedback[i] = (d + g) * n;
    }

#if KESTRIN_SSE_KERNEL
    inline __m128d tangentsOf2 (__m128d x) noexcept
    {
        const __m128d inRange = _mm_and_pd (_mm_cmpge_pd (x, _mm_setzero_pd()), _mm_cmplt_pd (x, _mm_set1_pd (reductionLimit)));

        if (_mm_movemask_pd (inRange) == 3)
            return tangent2 (x);

        alignas (16) double v[2];
        _mm_store_pd (v, x);
        // The set intrinsic takes the highest lane first, hence the reversed indices.
        return _mm_set_pd (filterTangent (v[1]), filterTangent (v[0]));
    }

    void coefficients2 (const ChunkConstants& k, const float* cutoffs, int i, FilterCoefficients& out) noexcept
    {
        // Loads exactly eight bytes, two floats, so the last pair of a chunk does not read past
        // the cutoffs.
        const __m128d cutoff = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (cutoffs + i))));
        const __m128d fc0 = _mm_mul_pd (cutoff, _mm_set1_pd (22050.0));
        const __m128d highest = _mm_set1_pd (k.highest);
        const __m128d low = _mm_set1_pd (20.0);
        const __m128d fc = select (_mm_cmplt_pd (fc0, low), low, select (_mm_cmpgt_pd (fc0, highest), highest, fc0));
        const __m128d g = tangentsOf2 (_mm_mul_pd (fc, _mm_set1_pd (k.angleScale)));
        __m128d d = _mm_set1_pd (k.damping);

        if (k.bandPass2)
        {
            const __m128d t = tangentsOf2 (_mm_mul_pd (fc, _mm_set1_pd (k.edgeScale)));
            const __m128d aboveFloor = _mm_cmpge_pd (t, _mm_mul_pd (_mm_set1_pd (smallestBandRatio), g));
            // Clearing the sign bit is the fabs of the scalar version.
            const __m128d difference = _mm_andnot_pd (_mm_set1_pd (-0.0), _mm_sub_pd (_mm_mul_pd (g, g), _mm_mul_pd (t, t)));
            // The division runs in both lanes even below the floor; the select then drops whatever
            // it gave there. A NaN compares false and gets the floor's damping, as in bandDamping.
            d = select (aboveFloor, _mm_div_pd (difference, _mm_mul_pd (g, t)), _mm_set1_pd (floorDamping));
        }

        // These stores need 16-byte alignment, so i must be even. It is, because the four-lane
        // loop before this one stops at a multiple of four.
        _mm_store_pd (out.g + i, g);
        _mm_store_pd (out.damping + i, d);
        const __m128d n = _mm_div_pd (_mm_set1_pd (1.0), _mm_add_pd (_mm_add_pd (_mm_mul_pd (d, g), _mm_set1_pd (1.0)), _mm_mul_pd (g, g)));
        _mm_store_pd (out.normaliser + i, n);
        _mm_store_pd (out.feedback + i, _mm_mul_pd (_mm_add_pd (d, g), n));
    }
#endif

#if KESTRIN_AVX2_KERNEL
 // Enables AVX2 for single functions, so the rest of the file still runs on processors without it.
 // FMA is not enabled here, which keeps each multiply and add separately rounded, as in the SSE2
 // code.
 #define KESTRIN_AVX2 __attribute__ ((target ("avx2")))

    KESTRIN_AVX2 inline __m256d select4 (__m256d mask, __m256d a, __m256d b) noexcept
    {
        return _mm256_or_pd (_mm256_and_pd (mask, a), _mm256_andnot_pd (mask, b));
    }

    // tangent2 on four values.
    KESTRIN_AVX2 inline __m256d tangent4 (__m256d x) noexcept
    {
        const __m128i j0 = _mm256_cvttpd_epi32 (_mm256_mul_pd (x, _mm256_set1_pd (fourOverPi)));
        const __m128i j = _mm_add_epi32 (j0, _mm_and_si128 (j0, _mm_set1_epi32 (1)));
        const __m256d y = _mm256_cvtepi32_pd (j);
        const __m256d z = _mm256_sub_pd (_mm256_sub_pd (_mm256_sub_pd (x, _mm256_mul_pd (y, _mm256_set1_pd (reduction1))),
                                                        _mm256_mul_pd (y, _mm256_set1_pd (reduction2))),
                                         _mm256_mul_pd (y, _mm256_set1_pd (reduction3)));
        const __m256d zz = _mm256_mul_pd (z, z);
        const __m256d p = _mm256_add_pd (_mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (p0), zz), _mm256_set1_pd (p1)), zz),
                                         _mm256_set1_pd (p2));
        __m256d q = _mm256_add_pd (zz, _mm256_set1_pd (q0));
        q = _mm256_add_pd (_mm256_mul_pd (q, zz), _mm256_set1_pd (q1));
        q = _mm256_add_pd (_mm256_mul_pd (q, zz), _mm256_set1_pd (q2));
        q = _mm256_add_pd (_mm256_mul_pd (q, zz), _mm256_set1_pd (q3));
        const __m256d notTiny = _mm256_cmp_pd (zz, _mm256_set1_pd (tinySquare), _CMP_GT_OS);
        const __m256d numerator = select4 (notTiny, _mm256_mul_pd (z, _mm256_add_pd (q, _mm256_mul_pd (zz, p))), z);
        const __m256d denominator = select4 (notTiny, q, _mm256_set1_pd (1.0));
        const __m128i flipLanes = _mm_cmpeq_epi32 (_mm_and_si128 (j, _mm_set1_epi32 (2)), _mm_set1_epi32 (2));
        // Sign extension turns a 32-bit lane of ones into a 64-bit one, the job that the unpack
        // does in tangent2.
        const __m256d flip = _mm256_castsi256_pd (_mm256_cvtepi32_epi64 (flipLanes));
        const __m256d negate = _mm256_and_pd (flip, _mm256_set1_pd (-0.0));
        return _mm256_div_pd (_mm256_xor_pd (select4 (flip, denominator, numerator), negate), select4 (flip, numerator, denominator));
    }

    KESTRIN_AVX2 inline __m256d tangentsOf4 (__m256d x) noexcept
    {
        const __m256d inRange = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_setzero_pd(), _CMP_GE_OS),
                                               _mm256_cmp_pd (x, _mm256_set1_pd (reductionLimit), _CMP_LT_OS));

        // 15 means all four lanes; a single value out of range sends the whole group through the
        // scalar function.
        if (_mm256_movemask_pd (inRange) == 15)
            return tangent4 (x);

        alignas (32) double v[4];
        _mm256_store_pd (v, x);
        return _mm256_set_pd (filterTangent (v[3]), filterTangent (v[2]), filterTangent (v[1]), filterTangent (v[0]));
    }

    KESTRIN_AVX2 inline void coefficients4 (const ChunkConstants& k, const float* cutoffs, int i, FilterCoefficients& out) noexcept
    {
        const __m256d fc0 = _mm256_mul_pd (_mm256_cvtps_pd (_mm_loadu_ps (cutoffs + i)), _mm256_set1_pd (22050.0));
        const __m256d highest = _mm256_set1_pd (k.highest);
        const __m256d low = _mm256_set1_pd (20.0);
        const __m256d fc = select4 (_mm256_cmp_pd (fc0, low, _CMP_LT_OS), low,
                                    select4 (_mm256_cmp_pd (fc0, highest, _CMP_GT_OS), highest, fc0));
        const __m256d g = tangentsOf4 (_mm256_mul_pd (fc, _mm256_set1_pd (k.angleScale)));
        __m256d d = _mm256_set1_pd (k.damping);

        if (k.bandPass2)
        {
            const __m256d t = tangentsOf4 (_mm256_mul_pd (fc, _mm256_set1_pd (k.edgeScale)));
            const __m256d aboveFloor = _mm256_cmp_pd (t, _mm256_mul_pd (_mm256_set1_pd (smallestBandRatio), g), _CMP_GE_OS);
            const __m256d difference = _mm256_andnot_pd (_mm256_set1_pd (-0.0), _mm256_sub_pd (_mm256_mul_pd (g, g), _mm256_mul_pd (t, t)));
            d = select4 (aboveFloor, _mm256_div_pd (difference, _mm256_mul_pd (g, t)), _mm256_set1_pd (floorDamping));
        }

        _mm256_storeu_pd (out.g + i, g);
        _mm256_storeu_pd (out.damping + i, d);
        const __m256d n = _mm256_div_pd (_mm256_set1_pd (1.0), _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (d, g), _mm256_set1_pd (1.0)),
                                                                             _mm256_mul_pd (g, g)));
        _mm256_storeu_pd (out.normaliser + i, n);
        _mm256_storeu_pd (out.feedback + i, _mm256_mul_pd (_mm256_add_pd (d, g), n));
    }

    // Handles whole groups of four and returns the first index it left, where the narrower loops
    // go on. The caller must have checked for AVX2 support.
    KESTRIN_AVX2 int coefficientsAvx2 (const ChunkConstants& k, const float* cutoffs, int i, int n, FilterCoefficients& out) noexcept
    {
        for (; i + 4 <= n; i += 4)
            coefficients4 (k, cutoffs, i, out);
        return i;
    }
#endif
}

// Writes the coefficients of up to maxSamples samples into out and leaves the filter's own members
// at the values of the last one. The band and low states are not touched, so the sound carries on
// across chunks.
void VoiceFilter::prepareChunk (int newType, const float* cutoffs, int n, double newSampleRate, double newResonance,
                                FilterCoefficients& out) noexcept
{
    // Leaves the filter as it was, and keeps cutoffs[n - 1] below from reading before the array.
    if (n <= 0)
        return;

    n = n < FilterCoefficients::maxSamples ? n : FilterCoefficients::maxSamples;

    // The type, rate, resonance and mixes as recompute leaves them.
    recompute (newType, (double) cutoffs[n - 1] * 22050.0, newSampleRate, newResonance);

    const ChunkConstants k { newSampleRate * 0.5 / 1.225, newType == BP2, angleScaleOf (newSampleRate),
                             newType == BP2 ? edgeScaleOf (newResonance, newSampleRate) : 0.0,
                             fixedDamping (newType, newResonance) };
    // The three loops share i: seven samples take one group of four, one pair and one single where
    // both vector paths are available.
    int i = 0;

#if KESTRIN_AVX2_KERNEL
    if (hasAvx2Support())
        i = coefficientsAvx2 (k, cutoffs, i, n, out);
#endif

#if KESTRIN_SSE_KERNEL
    for (; i + 2 <= n; i += 2)
        coefficients2 (k, cutoffs, i, out);
#endif

    for (; i < n; ++i)
        coefficientsOne (k, cutoffs, i, out);
}

void VoiceFilter::recompute (int newType, double newCutoff, double newSampleRate, double newResonance) noexcept
{
    type = newType;
    cutoff = newCutoff;
    sampleRate = newSampleRate;
    resonance = newResonance;

    // The member cutoff keeps the value as given; only g is derived from the limited one.
    const double fc = heldCutoff (newCutoff, newSampleRate * 0.5 / 1.225);
    g = filterTangent (fc * angleScaleOf (newSampleRate));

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
            // Needs g from above. Both tangents start from the same limited cutoff, so their ratio
            // still describes the band when the cutoff was held.
            damping = bandDamping (g, filterTangent (fc * edgeScaleOf (res, newSampleRate)));
            mixLowPass = 0.0;
            // The band output peaks at 1 / damping, so this mix brings the gain at the cutoff to 1
            // whatever the width. BP1 keeps its mix at 1 and grows louder with resonance.
            mixBandPass = damping;
            mixHighPass = 0.0;
            break;
        }

        case NTF:
            // Low plus high cancel at the cutoff, which makes the notch; the damping sets its
            // width.
            damping = fixedDamping (newType, res);
            mixLowPass = 1.0;
            mixBandPass = 0.0;
            mixHighPass = 1.0;
            break;

        case PKF:
            // The sum of all three outputs has a gain of 1 / damping at the cutoff: flat at
            // resonance 0, where the damping is 1, and 128 at resonance 1, as long as the band
            // limiter does not act.
            damping = fixedDamping (newType, res);
            mixLowPass = 1.0;
            mixBandPass = 1.0;
            mixHighPass = 1.0;
            break;

        // An unknown type, such as one from a damaged program, gives silence while its states
        // still run.
        default:
            damping = fixedDamping (newType, res);
            mixLowPass = 0.0;
            mixBandPass = 0.0;
            mixHighPass = 0.0;
            break;
    }

    // With g and the damping not negative the divisor is at least 1. The terms are added in the
    // same order as in coefficientsOne, so both round alike.
    normaliser = 1.0 / (damping * g + 1.0 + g * g);
    feedback = (damping + g) * normaliser;
}

double VoiceFilter::process (double x, int channel)
{
    // References, so the assignments at the end update the members. Channel 0 is left and any
    // other value right; call once per channel and sample.
    double& s1 = channel == 0 ? bandStateLeft : bandStateRight;
    double& s2 = channel == 0 ? lowStateLeft : lowStateRight;

    // (x - damping s1 - g s1 - s2) normaliser, with the input's share apart
    // from the recursion.
    const double hp = flushTiny ((x * normaliser - feedback * s1) - normaliser * s2);
    const double bp = flushTiny (g * hp + s1);

    // Only the states take the limited band. The low-pass and the output below use bp itself, so
    // the limiter tames the resonance from the next sample on.
    const double limitedBand = softLimitBand (bp);

    const double lp = flushTiny (g * bp + s2);

    // Both states change only after hp, bp and lp have used the old ones. Where the limiter
    // returns bp unchanged, this is the trapezoidal integrator's update: the output plus g times
    // its input.
    s1 = limitedBand + g * hp;
    s2 = limitedBand * g + lp;

    return (lp * mixLowPass + bp * mixBandPass) + hp * mixHighPass;
}
