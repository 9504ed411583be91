// The bank's loops with 256-bit AVX2 vectors, chosen at run time: a group of
// eight slots is one vector instead of two. Every lane performs the SSE2
// loops' operations in their order (no fused multiply-add: the target is
// AVX2 alone), and the two halves of each product are added as the SSE2 loops
// add their two vectors, so the lanes and the output are the same bits.
#include "OscillatorBank.h"

#include "CephesConstants.h"
#include "SimdSupport.h"

#include <cstring>

#if KESTRIN_AVX2_KERNEL

#include <immintrin.h>

// Compiles the marked function for AVX2 while the rest of the file keeps the build's own target. A
// marked function must be reached only behind hasAvx2Support, because a CPU without AVX2 faults on
// its instructions.
#define KESTRIN_AVX2 __attribute__ ((target ("avx2")))

namespace
{
    using namespace cephes;

    // The reduced angle: r is the argument less j times pi / 4 and lies within about pi / 4 of
    // zero, and z is r squared, the variable of both polynomials.
    struct Reduced8
    {
        // Even in each lane; the bit worth 2 picks the polynomial and the bit worth 4 decides the
        // sign.
        __m256i j;
        __m256 r, z;
    };

    // Expects x with its sign cleared, as both callers pass it. The truncated octant is rounded up
    // to an even number: 1.0 gives 1.27, then 1, then j = 2 and r = 1 - 1.5708 = -0.5708.
    // Subtracting in three parts keeps low bits of r that one rounded product would lose.
    KESTRIN_AVX2 inline Reduced8 reduce (__m256 x) noexcept
    {
        __m256i j = _mm256_cvttps_epi32 (_mm256_mul_ps (x, _mm256_set1_ps (fourOverPi)));
        j = _mm256_and_si256 (_mm256_add_epi32 (j, _mm256_set1_epi32 (1)), _mm256_set1_epi32 (~1));
        const __m256 y = _mm256_cvtepi32_ps (j);
        __m256 r = _mm256_sub_ps (x, _mm256_mul_ps (y, _mm256_set1_ps (reduction1)));
        r = _mm256_sub_ps (r, _mm256_mul_ps (y, _mm256_set1_ps (reduction2)));
        r = _mm256_sub_ps (r, _mm256_mul_ps (y, _mm256_set1_ps (reduction3)));
        return { j, r, _mm256_mul_ps (r, r) };
    }

    // Evaluates r + r z (sin2 + z (sin1 + z sin0)). The large term r comes last, so the small
    // correction is rounded at full size once; regrouping the products would change the output
    // bits.
    KESTRIN_AVX2 inline __m256 sinePolynomial (__m256 r, __m256 z) noexcept
    {
        __m256 p = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (sin0), z), _mm256_set1_ps (sin1));
        p = _mm256_add_ps (_mm256_mul_ps (p, z), _mm256_set1_ps (sin2));
        return _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (p, z), r), r);
    }

    // Evaluates 1 - z / 2 + z^2 (cos2 + z (cos1 + z cos0)), adding the largest term last. The
    // cosine is even, so z is enough and the sign of r does not matter.
    KESTRIN_AVX2 inline __m256 cosinePolynomial (__m256 z) noexcept
    {
        __m256 p = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (cos0), z), _mm256_set1_ps (cos1));
        p = _mm256_add_ps (_mm256_mul_ps (p, z), _mm256_set1_ps (cos2));
        p = _mm256_mul_ps (_mm256_mul_ps (p, z), z);
        p = _mm256_sub_ps (p, _mm256_mul_ps (_mm256_set1_ps (0.5f), z));
        return _mm256_add_ps (p, _mm256_set1_ps (1.0f));
    }

    // Computes both polynomials and merges them by mask, since neighbouring lanes can lie in
    // different quadrants. With bits = 2 a lane takes the cosine: sin 1.0 comes out as cos
    // (-0.5708) = 0.8415.
    KESTRIN_AVX2 inline __m256 choosePolynomial (__m256i bits, __m256 r, __m256 z) noexcept
    {
        const __m256 useCosine = _mm256_castsi256_ps (
            _mm256_cmpeq_epi32 (_mm256_and_si256 (bits, _mm256_set1_epi32 (2)), _mm256_set1_epi32 (2)));
        return _mm256_or_ps (_mm256_and_ps (useCosine, cosinePolynomial (z)),
                             _mm256_andnot_ps (useCosine, sinePolynomial (r, z)));
    }

    // Works on the absolute value and puts the sign back at the end, as the sine is odd. Shifting
    // the bit worth 4 by 29 lands it on the float's sign bit. For 4.0, j = 6 and r = -0.712: the
    // cosine gives 0.757 and the bit worth 4 makes it -0.757.
    KESTRIN_AVX2 inline __m256 sine (__m256 argument) noexcept
    {
        const __m256 signMask = _mm256_castsi256_ps (_mm256_set1_epi32 ((int) 0x80000000u));
        const __m256 argumentSign = _mm256_and_ps (argument, signMask);
        const Reduced8 reduced = reduce (_mm256_andnot_ps (signMask, argument));
        const __m256 p = choosePolynomial (reduced.j, reduced.r, reduced.z);
        const __m256 flip = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_and_si256 (reduced.j, _mm256_set1_epi32 (4)), 29));
        return _mm256_xor_ps (p, _mm256_xor_ps (argumentSign, flip));
    }

    // Drops the argument's sign, as the cosine is even, and looks up the quadrant two octants
    // back. The sign flips where the bit worth 4 is clear in k: 2.0 gives j = 2, k = 0, the sine
    // of 0.4292 = 0.416, negated to -0.416.
    KESTRIN_AVX2 inline __m256 cosine (__m256 argument) noexcept
    {
        const __m256 signMask = _mm256_castsi256_ps (_mm256_set1_epi32 ((int) 0x80000000u));
        const Reduced8 reduced = reduce (_mm256_andnot_ps (signMask, argument));
        const __m256i k = _mm256_sub_epi32 (reduced.j, _mm256_set1_epi32 (2));
        const __m256 p = choosePolynomial (k, reduced.r, reduced.z);
        const __m256 negate = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_andnot_si256 (k, _mm256_set1_epi32 (4)), 29));
        return _mm256_xor_ps (p, negate);
    }

    // The running state of one group of eight slots.
    struct Group
    {
        __m256 c;              // 2 cos(increment)
        // The two sines before the next sample, the newer one in y1.
        __m256 y1, y2;
        __m256 a, da;          // amplitude and its step (times the gain on the fast path)
        __m256 gainLeft, gainRight;
        bool fast;             // gainLeft == gainRight in all eight slots
    };

    // Starts the recurrence one and two samples before the call, so that the first step yields sin
    // (phase) itself. No sine is evaluated after this; the loops need one multiplication and one
    // subtraction per sample for it.
    KESTRIN_AVX2 inline void seedGroup (Group& g, const OscillatorBank& bank, int firstPartial) noexcept
    {
        const std::size_t p0 = (std::size_t) firstPartial;
        const __m256 phase = _mm256_loadu_ps (bank.phase.data + p0);
        const __m256 increment = _mm256_loadu_ps (bank.increment.data + p0);
        const __m256 two = _mm256_set1_ps (2.0f);

        g.c = _mm256_mul_ps (two, cosine (increment));
        g.y1 = sine (_mm256_sub_ps (phase, increment));
        g.y2 = sine (_mm256_sub_ps (phase, _mm256_mul_ps (two, increment)));
        g.gainLeft = _mm256_loadu_ps (bank.gainLeft.data + p0);
        g.gainRight = _mm256_loadu_ps (bank.gainRight.data + p0);
        g.a = _mm256_loadu_ps (bank.amplitude.data + p0);
        g.da = _mm256_loadu_ps (bank.amplitudeStep.data + p0);
        // The comparison is ordered, so a NaN gain counts as unequal and sends the group down the
        // two-gain path.
        g.fast = _mm256_movemask_ps (_mm256_cmp_ps (g.gainLeft, g.gainRight, _CMP_EQ_OQ)) == 0xff;

        // With equal gains the ramp can carry the gain, which saves the products per sample. Such
        // a group must then run step<true>, or the gain would be applied twice.
        if (g.fast)
        {
            g.a = _mm256_mul_ps (g.a, g.gainLeft);
            g.da = _mm256_mul_ps (g.da, g.gainLeft);
        }
    }

    // Low half plus high half: slot j plus slot j + 4, as the SSE2 loops add
    // their two vectors.
    KESTRIN_AVX2 inline __m128 halves (__m256 v) noexcept
    {
        return _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    }

    // Produces one sample of the group and moves its state on; fast must match the group's own
    // flag.
    template <bool fast>
    KESTRIN_AVX2 inline void step (Group& g, __m128& left, __m128& right) noexcept
    {
        // sin (x) = 2 cos (d) sin (x - d) - sin (x - 2d). With phase 0 and increment pi / 2, c is
        // 0 and the seeds are -1 and 0, so the outputs run 0, 1, 0, -1 up to rounding.
        const __m256 y = _mm256_sub_ps (_mm256_mul_ps (g.c, g.y1), g.y2);
        const __m256 q = _mm256_mul_ps (y, g.a);

        if constexpr (fast)
        {
            left = right = halves (q);
        }
        else
        {
            left = halves (_mm256_mul_ps (q, g.gainLeft));
            right = halves (_mm256_mul_ps (q, g.gainRight));
        }

        // The ramp moves after its value was used, so the first sample gets the amplitude as
        // stored in the bank.
        g.a = _mm256_add_ps (g.a, g.da);
        g.y2 = g.y1;
        g.y1 = y;
    }

    // True where |v| <= limit. The ordered comparison is false for NaN, and infinity exceeds the
    // limits passed in, so this also tests for finite values.
    KESTRIN_AVX2 inline __m256 small (__m256 v, __m256 limit) noexcept
    {
        const __m256 absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        return _mm256_cmp_ps (_mm256_and_ps (v, absMask), limit, _CMP_LE_OS);
    }

    // See addsNothing in OscillatorBank.cpp: the same test on eight lanes.
    KESTRIN_AVX2 inline bool addsNothing (const OscillatorBank& bank, int firstPartial) noexcept
    {
        const std::size_t p0 = (std::size_t) firstPartial;
        const __m256 zero = _mm256_setzero_ps();
        // Keeps the seeds finite and the octants within an int: phase less twice the increment
        // stays below 196608 in size, about 250000 octants.
        const __m256 seedLimit = _mm256_set1_ps (65536.0f);
        const __m256 gainLimit = _mm256_set1_ps (3.0e38f);
        const __m256 amplitude = _mm256_loadu_ps (bank.amplitude.data + p0);
        const __m256 step = _mm256_loadu_ps (bank.amplitudeStep.data + p0);
        const __m256 left = _mm256_loadu_ps (bank.gainLeft.data + p0);
        const __m256 right = _mm256_loadu_ps (bank.gainRight.data + p0);
        const __m256 phase = _mm256_loadu_ps (bank.phase.data + p0);
        const __m256 increment = _mm256_loadu_ps (bank.increment.data + p0);

        const __m256 noRamp = _mm256_and_ps (_mm256_cmp_ps (amplitude, zero, _CMP_EQ_OQ), _mm256_cmp_ps (step, zero, _CMP_EQ_OQ));
        // Zero times an infinite or NaN gain is NaN, not silence, so a zero ramp is skipped only
        // with finite gains. The same holds the other way round for zero gains and the ramp.
        const __m256 finiteGains = _mm256_and_ps (small (left, gainLimit), small (right, gainLimit));
        const __m256 noGains = _mm256_and_ps (_mm256_cmp_ps (left, zero, _CMP_EQ_OQ), _mm256_cmp_ps (right, zero, _CMP_EQ_OQ));
        const __m256 finiteRamp = _mm256_and_ps (small (amplitude, seedLimit), small (step, seedLimit));
        const __m256 finiteSeeds = _mm256_and_ps (small (phase, seedLimit), small (increment, seedLimit));
        const __m256 silent = _mm256_and_ps (finiteSeeds, _mm256_or_ps (_mm256_and_ps (noRamp, finiteGains),
                                                                        _mm256_and_ps (noGains, finiteRamp)));
        // A group is skipped as a whole, so one sounding slot keeps all eight.
        return _mm256_movemask_ps (silent) == 0xff;
    }

    // The first pass starts from zero instead of reading the lanes, which still hold an earlier
    // call's sums; this replaces a separate clearing loop.
    template <bool firstPass>
    KESTRIN_AVX2 inline __m128 laneBefore (const float* lane) noexcept
    {
        if constexpr (firstPass)
            return _mm_setzero_ps();
        else
            return _mm_load_ps (lane);
    }

    // Takes the group by value, so the recurrence runs on a local copy. With sameLanes the right
    // lanes are neither read nor written and keep old contents.
    template <bool firstPass, bool sameLanes, bool fastA>
    KESTRIN_AVX2 void renderOne (Group a, float* laneLeft, float* laneRight, int numSamples) noexcept
    {
        for (int s = 0; s < numSamples; ++s)
        {
            __m128 lA, rA;
            step<fastA> (a, lA, rA);
            _mm_store_ps (laneLeft + 4 * s, _mm_add_ps (laneBefore<firstPass> (laneLeft + 4 * s), lA));

            if constexpr (! sameLanes)
                _mm_store_ps (laneRight + 4 * s, _mm_add_ps (laneBefore<firstPass> (laneRight + 4 * s), rA));
        }
    }

    // Adds a before b, exactly as two single passes in that order would, so pairing the groups
    // saves loads and stores without changing the bits.
    template <bool firstPass, bool sameLanes, bool fastA, bool fastB>
    KESTRIN_AVX2 void renderTwo (Group a, Group b, float* laneLeft, float* laneRight, int numSamples) noexcept
    {
        for (int s = 0; s < numSamples; ++s)
        {
            __m128 lA, rA, lB, rB;
            step<fastA> (a, lA, rA);
            step<fastB> (b, lB, rB);
            _mm_store_ps (laneLeft + 4 * s, _mm_add_ps (_mm_add_ps (laneBefore<firstPass> (laneLeft + 4 * s), lA), lB));

            if constexpr (! sameLanes)
                _mm_store_ps (laneRight + 4 * s, _mm_add_ps (_mm_add_ps (laneBefore<firstPass> (laneRight + 4 * s), rA), rB));
        }
    }

    // Turns the run-time flags into template arguments once per pass, outside the sample loop.
    // With sameLanes the groups must all be fast: the mixed cases are compiled out and would
    // render nothing.
    template <bool firstPass, bool sameLanes>
    KESTRIN_AVX2 void renderPass (const Group& a, const Group* b, float* left, float* right, int numSamples) noexcept
    {
        if (b == nullptr)
        {
            if (a.fast)
                renderOne<firstPass, sameLanes, true> (a, left, right, numSamples);
            else if constexpr (! sameLanes)
                renderOne<firstPass, sameLanes, false> (a, left, right, numSamples);
        }
        else if (a.fast && b->fast)
            renderTwo<firstPass, sameLanes, true, true> (a, *b, left, right, numSamples);
        else if constexpr (! sameLanes)
        {
            if (a.fast)
                renderTwo<firstPass, sameLanes, true, false> (a, *b, left, right, numSamples);
            else if (b->fast)
                renderTwo<firstPass, sameLanes, false, true> (a, *b, left, right, numSamples);
            else
                renderTwo<firstPass, sameLanes, false, false> (a, *b, left, right, numSamples);
        }
    }

    // Walks the groups in pairs: five groups give (0, 1), (2, 3) and (4, none). It needs at least
    // one group, since the first pass is what overwrites the old lanes.
    template <bool sameLanes>
    KESTRIN_AVX2 void renderPasses (const Group* groups, int count, float* left, float* right, int numSamples) noexcept
    {
        for (int i = 0; i < count; i += 2)
        {
            const Group* second = i + 1 < count ? &groups[i + 1] : nullptr;

            if (i == 0)
                renderPass<true, sameLanes> (groups[i], second, left, right, numSamples);
            else
                renderPass<false, sameLanes> (groups[i], second, left, right, numSamples);
        }
    }

    // ((lane 1 + lane 0) + lane 2) + lane 3 of four samples at once, widened to double.
    KESTRIN_AVX2 void foldLanes (const FloatVector4* lanes, double* out, int numSamples) noexcept
    {
        int s = 0;

        for (; s + 4 <= numSamples; s += 4)
        {
            __m128 l0 = _mm_load_ps (lanes[s].lane);
            __m128 l1 = _mm_load_ps (lanes[s + 1].lane);
            __m128 l2 = _mm_load_ps (lanes[s + 2].lane);
            __m128 l3 = _mm_load_ps (lanes[s + 3].lane);
            // Turns four samples of four lanes into four lanes of four samples, so l0 now holds
            // lane 0 of each.
            _MM_TRANSPOSE4_PS (l0, l1, l2, l3);
            // Float addition depends on its order, so this sum and the scalar tail below must
            // group the lanes alike.
            const __m128 sum = _mm_add_ps (_mm_add_ps (_mm_add_ps (l1, l0), l2), l3);
            _mm256_storeu_pd (out + s, _mm256_cvtps_pd (sum));
        }

        for (; s < numSamples; ++s)
        {
            const float* v = lanes[s].lane;
            out[s] = (double) (((v[1] + v[0]) + v[2]) + v[3]);
        }
    }

    // Seeds the sounding groups, renders them into the bank's lanes and folds those to the
    // outputs. 20 partials round up to 3 groups, so slots 20 to 23 are read too and must hold
    // valid values. More than maxPartials would overrun the group array.
    KESTRIN_AVX2 void renderAvx2 (OscillatorBank& bank, double* outLeft, double* outRight, int numPartials,
                                  int numSamples) noexcept
    {
        const int numGroups = (numPartials + 7) >> 3;
        Group groups[OscillatorBank::maxPartials / 8];
        int count = 0;
        bool allFast = true;

        for (int g = 0; g < numGroups; ++g)
        {
            // Leaves count as it is, so the sounding groups stay packed and in rising order.
            if (addsNothing (bank, 8 * g))
                continue;

            seedGroup (groups[count], bank, 8 * g);
            allFast = allFast && groups[count].fast;
            ++count;
        }

        // The lanes were not written in this call, so silence goes straight to the outputs.
        if (count == 0)
        {
            std::memset (outLeft, 0, sizeof (double) * (std::size_t) numSamples);
            std::memset (outRight, 0, sizeof (double) * (std::size_t) numSamples);
            return;
        }

        float* left = bank.laneLeft.data[0].lane;
        float* right = bank.laneRight.data[0].lane;

        // When each group has equal gains, both channels are identical: one set of lanes and one
        // fold suffice. The memcpy needs outputs that do not overlap.
        if (allFast)
        {
            renderPasses<true> (groups, count, left, right, numSamples);
            foldLanes (bank.laneLeft.data, outLeft, numSamples);
            std::memcpy (outRight, outLeft, sizeof (double) * (std::size_t) numSamples);
        }
        else
        {
            renderPasses<false> (groups, count, left, right, numSamples);
            foldLanes (bank.laneLeft.data, outLeft, numSamples);
            foldLanes (bank.laneRight.data, outRight, numSamples);
        }
    }
}

// Asks the CPU once, at the first call, and keeps the answer in a function-local static, whose
// initialisation C++ makes thread-safe.
bool hasAvx2Support()
{
    static const bool supported = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return supported;
}

// Also sends BankPath::plain to the SSE2 loops; a caller wanting the scalar oscillator must call
// addPartialScalar itself.
void OscillatorBank::render (double* outLeft, double* outRight, int numPartials, int numSamples, BankPath path)
{
    if (path == BankPath::avx2 && hasAvx2Support())
        renderAvx2 (*this, outLeft, outRight, numPartials, numSamples);
    else
        render (outLeft, outRight, numPartials, numSamples);
}

#else

bool hasAvx2Support()
{
    return false;
}

// Without the AVX2 kernel the path makes no difference.
void OscillatorBank::render (double* outLeft, double* outRight, int numPartials, int numSamples, BankPath)
{
    render (outLeft, outRight, numPartials, numSamples);
}

#endif
