#include "OscillatorBank.h"

#include "CephesConstants.h"
#include "SimdSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

template <typename T>
void AlignedArray<T>::allocate (std::size_t numElements)
{
    free();

    void* storage = std::aligned_alloc (16, ((numElements * sizeof (T) + 15) / 16) * 16);

    if (storage == nullptr)
        throw std::bad_alloc();

    data = static_cast<T*> (storage);
    size = numElements;
}

template <typename T>
void AlignedArray<T>::free() noexcept
{
    if (data != nullptr)
        std::free (data);

    data = nullptr;
    size = 0;
}

template struct AlignedArray<float>;
template struct AlignedArray<FloatVector4>;

OscillatorBank::OscillatorBank()
{
    phase.allocate (maxPartials);
    increment.allocate (maxPartials);
    amplitude.allocate (maxPartials);
    amplitudeStep.allocate (maxPartials);
    gainLeft.allocate (maxPartials);
    gainRight.allocate (maxPartials);
    laneLeft.allocate (maxSamples);
    laneRight.allocate (maxSamples);
}

OscillatorBank::~OscillatorBank()
{
    laneRight.free();
    laneLeft.free();
    gainRight.free();
    gainLeft.free();
    amplitudeStep.free();
    amplitude.free();
    increment.free();
    phase.free();
}

//==============================================================================
// The single-precision sine and cosine of the Cephes library: range reduction
// by pi/4 in three parts, then one of two minimax polynomials (constants in
// CephesConstants.h).
namespace cephes
{
#if ! KESTRIN_SSE_KERNEL
    // One lane of the four-lane routine below, with the same operations.
    struct Reduced
    {
        int j;
        float r, z;
    };

    inline Reduced reduce (float x) noexcept
    {
        // The vector conversion gives INT_MIN for arguments out of range;
        // do the same here instead of an undefined conversion.
        const float scaled = x * fourOverPi;
        int j = scaled < 2147483520.0f ? (int) scaled : (int) 0x80000000u;
        j = (int) (((unsigned) j + 1u) & ~1u);
        const float y = (float) j;
        const float r = ((x - y * reduction1) - y * reduction2) - y * reduction3;
        return { j, r, r * r };
    }

    inline float sinePolynomial (float r, float z) noexcept
    {
        return ((sin0 * z + sin1) * z + sin2) * z * r + r;
    }

    inline float cosinePolynomial (float z) noexcept
    {
        return ((cos0 * z + cos1) * z + cos2) * z * z - 0.5f * z + 1.0f;
    }

    inline float sine (float argument) noexcept
    {
        const auto [j, r, z] = reduce (std::fabs (argument));
        const float p = (j & 2) == 0 ? sinePolynomial (r, z) : cosinePolynomial (z);
        const bool negative = std::signbit (argument) != ((j & 4) != 0);
        return negative ? -p : p;
    }

    inline float cosine (float argument) noexcept
    {
        const auto [j, r, z] = reduce (std::fabs (argument));
        const int k = (int) ((unsigned) j - 2u);
        const float p = (k & 2) == 0 ? sinePolynomial (r, z) : cosinePolynomial (z);
        return (k & 4) == 0 ? -p : p;
    }
#else
    struct Reduced4
    {
        __m128i j;
        __m128 r, z;
    };

    inline Reduced4 reduce (__m128 x) noexcept
    {
        __m128i j = _mm_cvttps_epi32 (_mm_mul_ps (x, _mm_set1_ps (fourOverPi)));
        j = _mm_and_si128 (_mm_add_epi32 (j, _mm_set1_epi32 (1)), _mm_set1_epi32 (~1));
        const __m128 y = _mm_cvtepi32_ps (j);
        __m128 r = _mm_sub_ps (x, _mm_mul_ps (y, _mm_set1_ps (reduction1)));
        r = _mm_sub_ps (r, _mm_mul_ps (y, _mm_set1_ps (reduction2)));
        r = _mm_sub_ps (r, _mm_mul_ps (y, _mm_set1_ps (reduction3)));
        return { j, r, _mm_mul_ps (r, r) };
    }

    inline __m128 sinePolynomial (__m128 r, __m128 z) noexcept
    {
        __m128 p = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (sin0), z), _mm_set1_ps (sin1));
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (sin2));
        return _mm_add_ps (_mm_mul_ps (_mm_mul_ps (p, z), r), r);
    }

    inline __m128 cosinePolynomial (__m128 z) noexcept
    {
        __m128 p = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (cos0), z), _mm_set1_ps (cos1));
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (cos2));
        p = _mm_mul_ps (_mm_mul_ps (p, z), z);
        p = _mm_sub_ps (p, _mm_mul_ps (_mm_set1_ps (0.5f), z));
        return _mm_add_ps (p, _mm_set1_ps (1.0f));
    }

    // Picks the cosine polynomial in the lanes where (bits & 2) is set.
    inline __m128 choosePolynomial (__m128i bits, __m128 r, __m128 z) noexcept
    {
        const __m128 useCosine = _mm_castsi128_ps (
            _mm_cmpeq_epi32 (_mm_and_si128 (bits, _mm_set1_epi32 (2)), _mm_set1_epi32 (2)));
        return _mm_or_ps (_mm_and_ps (useCosine, cosinePolynomial (z)),
                          _mm_andnot_ps (useCosine, sinePolynomial (r, z)));
    }

    inline __m128 sine (__m128 argument) noexcept
    {
        const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 ((int) 0x80000000u));
        const __m128 argumentSign = _mm_and_ps (argument, signMask);
        const auto reduced = reduce (_mm_andnot_ps (signMask, argument));
        const __m128 p = choosePolynomial (reduced.j, reduced.r, reduced.z);
        const __m128 flip = _mm_castsi128_ps (_mm_slli_epi32 (_mm_and_si128 (reduced.j, _mm_set1_epi32 (4)), 29));
        return _mm_xor_ps (p, _mm_xor_ps (argumentSign, flip));
    }

    inline __m128 cosine (__m128 argument) noexcept
    {
        const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 ((int) 0x80000000u));
        const auto reduced = reduce (_mm_andnot_ps (signMask, argument));
        const __m128i k = _mm_sub_epi32 (reduced.j, _mm_set1_epi32 (2));
        const __m128 p = choosePolynomial (k, reduced.r, reduced.z);
        // Negative where (k & 4) is 0.
        const __m128 negate = _mm_castsi128_ps (_mm_slli_epi32 (_mm_andnot_si128 (k, _mm_set1_epi32 (4)), 29));
        return _mm_xor_ps (p, negate);
    }
#endif
}

//==============================================================================
// The four lanes of each sample are folded once, after all groups:
// ((lane 1 + lane 0) + lane 2) + lane 3, widened to double.
namespace
{
    inline double foldOne (const FloatVector4& v) noexcept
    {
        return (double) (((v.lane[1] + v.lane[0]) + v.lane[2]) + v.lane[3]);
    }

#if KESTRIN_SSE_KERNEL
    // Four samples at once: transposed, lane j of every sample sits in one
    // vector, and the same three additions run for the four samples together.
    inline void foldFour (const FloatVector4* lanes, double* out) noexcept
    {
        __m128 l0 = _mm_load_ps (lanes[0].lane);
        __m128 l1 = _mm_load_ps (lanes[1].lane);
        __m128 l2 = _mm_load_ps (lanes[2].lane);
        __m128 l3 = _mm_load_ps (lanes[3].lane);
        _MM_TRANSPOSE4_PS (l0, l1, l2, l3);
        const __m128 sum = _mm_add_ps (_mm_add_ps (_mm_add_ps (l1, l0), l2), l3);
        _mm_storeu_pd (out, _mm_cvtps_pd (sum));
        _mm_storeu_pd (out + 2, _mm_cvtps_pd (_mm_movehl_ps (sum, sum)));
    }
#endif
}

void OscillatorBank::foldLanes (const FloatVector4* lanes, double* out, int numSamples) noexcept
{
    int s = 0;

#if KESTRIN_SSE_KERNEL
    for (; s + 4 <= numSamples; s += 4)
        foldFour (lanes + s, out + s);
#endif

    for (; s < numSamples; ++s)
        out[s] = foldOne (lanes[s]);
}

#if KESTRIN_SSE_KERNEL

namespace
{
    // The running state of one group of eight slots: two four-lane vectors.
    struct Group
    {
        __m128 c0, c1;            // 2 cos(increment)
        __m128 y10, y11, y20, y21;
        __m128 a0, a1, da0, da1;  // amplitude and its step (times the gain on the fast path)
        __m128 gainLeft0, gainLeft1, gainRight0, gainRight1;
        bool fast;                // gainLeft == gainRight in all eight slots
    };

    inline void seedGroup (Group& g, const OscillatorBank& bank, int firstPartial) noexcept
    {
        const std::size_t p0 = (std::size_t) firstPartial;
        const std::size_t p1 = p0 + 4;

        const __m128 phase0 = _mm_load_ps (bank.phase.data + p0);
        const __m128 phase1 = _mm_load_ps (bank.phase.data + p1);
        const __m128 increment0 = _mm_load_ps (bank.increment.data + p0);
        const __m128 increment1 = _mm_load_ps (bank.increment.data + p1);

        // Seeds of the recurrence y[n] = c y[n-1] - y[n-2], whose first output is sin(phase).
        const __m128 two = _mm_set1_ps (2.0f);
        g.c0 = _mm_mul_ps (two, cephes::cosine (increment0));
        g.c1 = _mm_mul_ps (two, cephes::cosine (increment1));
        g.y10 = cephes::sine (_mm_sub_ps (phase0, increment0));
        g.y11 = cephes::sine (_mm_sub_ps (phase1, increment1));
        g.y20 = cephes::sine (_mm_sub_ps (phase0, _mm_mul_ps (two, increment0)));
        g.y21 = cephes::sine (_mm_sub_ps (phase1, _mm_mul_ps (two, increment1)));

        g.gainLeft0 = _mm_load_ps (bank.gainLeft.data + p0);
        g.gainLeft1 = _mm_load_ps (bank.gainLeft.data + p1);
        g.gainRight0 = _mm_load_ps (bank.gainRight.data + p0);
        g.gainRight1 = _mm_load_ps (bank.gainRight.data + p1);

        g.a0 = _mm_load_ps (bank.amplitude.data + p0);
        g.a1 = _mm_load_ps (bank.amplitude.data + p1);
        g.da0 = _mm_load_ps (bank.amplitudeStep.data + p0);
        g.da1 = _mm_load_ps (bank.amplitudeStep.data + p1);

        g.fast = _mm_movemask_ps (_mm_and_ps (_mm_cmpeq_ps (g.gainLeft0, g.gainRight0),
                                              _mm_cmpeq_ps (g.gainLeft1, g.gainRight1))) == 0xf;

        if (g.fast)
        {
            // Both channels get the same sum: fold the gain into the amplitude ramp.
            g.a0 = _mm_mul_ps (g.a0, g.gainLeft0);
            g.a1 = _mm_mul_ps (g.a1, g.gainLeft1);
            g.da0 = _mm_mul_ps (g.da0, g.gainLeft0);
            g.da1 = _mm_mul_ps (g.da1, g.gainLeft1);
        }
    }

    // One sample of a group: what it adds to the left and the right lanes.
    template <bool fast>
    inline void step (Group& g, __m128& left, __m128& right) noexcept
    {
        const __m128 y0 = _mm_sub_ps (_mm_mul_ps (g.c0, g.y10), g.y20);
        const __m128 y1 = _mm_sub_ps (_mm_mul_ps (g.c1, g.y11), g.y21);

        if constexpr (fast)
        {
            left = right = _mm_add_ps (_mm_mul_ps (y0, g.a0), _mm_mul_ps (y1, g.a1));
        }
        else
        {
            const __m128 q0 = _mm_mul_ps (y0, g.a0);
            const __m128 q1 = _mm_mul_ps (y1, g.a1);
            left = _mm_add_ps (_mm_mul_ps (q0, g.gainLeft0), _mm_mul_ps (q1, g.gainLeft1));
            right = _mm_add_ps (_mm_mul_ps (q0, g.gainRight0), _mm_mul_ps (q1, g.gainRight1));
        }

        g.a0 = _mm_add_ps (g.a0, g.da0);
        g.a1 = _mm_add_ps (g.a1, g.da1);
        g.y20 = g.y10;
        g.y21 = g.y11;
        g.y10 = y0;
        g.y11 = y1;
    }

    // A group whose every slot adds exactly nothing: amplitude and step 0
    // with finite gains, or both gains 0 with a finite amplitude ramp, and
    // seeds that stay finite (phase and increment of moderate size). Its
    // products are all +0 or -0, and adding a zero of either sign leaves a
    // lane sum unchanged (a lane sum that starts at +0 never becomes -0), so
    // leaving the group out gives bit for bit the same lanes.
    bool addsNothing (const OscillatorBank& bank, int firstPartial) noexcept
    {
        const std::size_t p0 = (std::size_t) firstPartial;
        const __m128 zero = _mm_setzero_ps();
        const __m128 seedLimit = _mm_set1_ps (65536.0f);
        const __m128 gainLimit = _mm_set1_ps (3.0e38f);
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 silent = _mm_castsi128_ps (_mm_set1_epi32 (-1));

        for (std::size_t h = 0; h < 8; h += 4)
        {
            const auto load = [p0, h] (const AlignedArray<float>& a) noexcept { return _mm_load_ps (a.data + p0 + h); };
            const auto small = [absMask] (__m128 v, __m128 limit) noexcept { return _mm_cmple_ps (_mm_and_ps (v, absMask), limit); };

            const __m128 amplitude = load (bank.amplitude);
            const __m128 step = load (bank.amplitudeStep);
            const __m128 left = load (bank.gainLeft);
            const __m128 right = load (bank.gainRight);

            const __m128 noRamp = _mm_and_ps (_mm_cmpeq_ps (amplitude, zero), _mm_cmpeq_ps (step, zero));
            const __m128 finiteGains = _mm_and_ps (small (left, gainLimit), small (right, gainLimit));
            const __m128 noGains = _mm_and_ps (_mm_cmpeq_ps (left, zero), _mm_cmpeq_ps (right, zero));
            const __m128 finiteRamp = _mm_and_ps (small (amplitude, seedLimit), small (step, seedLimit));
            const __m128 finiteSeeds = _mm_and_ps (small (load (bank.phase), seedLimit), small (load (bank.increment), seedLimit));

            silent = _mm_and_ps (silent, _mm_and_ps (finiteSeeds, _mm_or_ps (_mm_and_ps (noRamp, finiteGains),
                                                                            _mm_and_ps (noGains, finiteRamp))));
        }

        return _mm_movemask_ps (silent) == 0xf;
    }

    // What the lanes hold before a pass adds to them: the running sums, or
    // for the first pass the +0 that clearing them would have left.
    template <bool firstPass>
    inline __m128 laneBefore (const float* lane) noexcept
    {
        if constexpr (firstPass)
            return _mm_setzero_ps();
        else
            return _mm_load_ps (lane);
    }

    // One or two groups in one pass over the samples. Each lane entry receives
    // the first group's sum and then the second's, exactly as separate passes
    // would add them, but the independent recurrences keep the processor busy
    // where one group alone waits for its multiply and subtract. With
    // sameLanes every group so far took the fast path, so the right lanes
    // would equal the left ones: only the left lanes are kept.
    template <bool firstPass, bool sameLanes, bool fastA>
    void renderOne (Group a, float* laneLeft, float* laneRight, int numSamples) noexcept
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

    template <bool firstPass, bool sameLanes, bool fastA, bool fastB>
    void renderTwo (Group a, Group b, float* laneLeft, float* laneRight, int numSamples) noexcept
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

    template <bool firstPass, bool sameLanes>
    void renderPass (const Group& a, const Group* b, float* left, float* right, int numSamples) noexcept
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

    template <bool sameLanes>
    void renderPasses (const Group* groups, int count, float* left, float* right, int numSamples) noexcept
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

    template <bool fast>
    void addGroup (Group g, float* laneLeft, float* laneRight, int numSamples) noexcept
    {
        renderOne<false, false, fast> (g, laneLeft, laneRight, numSamples);
    }
}

void OscillatorBank::renderGroupOfEight (int firstPartial, int numSamples)
{
    Group g;
    seedGroup (g, *this, firstPartial);

    if (g.fast)
        addGroup<true> (g, laneLeft.data[0].lane, laneRight.data[0].lane, numSamples);
    else
        addGroup<false> (g, laneLeft.data[0].lane, laneRight.data[0].lane, numSamples);
}

void OscillatorBank::render (double* outLeft, double* outRight, int numPartials, int numSamples)
{
    const int numGroups = (numPartials + 7) >> 3;

    // Seeds first, for all groups that add anything: their sines and
    // cosines are independent of each other and of the sample loops.
    Group groups[maxPartials / 8];
    int count = 0;
    bool allFast = true;

    for (int g = 0; g < numGroups; ++g)
    {
        if (addsNothing (*this, 8 * g))
            continue;

        seedGroup (groups[count], *this, 8 * g);
        allFast = allFast && groups[count].fast;
        ++count;
    }

    if (count == 0)
    {
        // Cleared lanes fold to +0.
        std::memset (outLeft, 0, sizeof (double) * (std::size_t) numSamples);
        std::memset (outRight, 0, sizeof (double) * (std::size_t) numSamples);
        return;
    }

    float* left = laneLeft.data[0].lane;
    float* right = laneRight.data[0].lane;

    if (allFast)
    {
        renderPasses<true> (groups, count, left, right, numSamples);
        foldLanes (laneLeft.data, outLeft, numSamples);
        std::memcpy (outRight, outLeft, sizeof (double) * (std::size_t) numSamples);
    }
    else
    {
        renderPasses<false> (groups, count, left, right, numSamples);
        foldLanes (laneLeft.data, outLeft, numSamples);
        foldLanes (laneRight.data, outRight, numSamples);
    }
}

#else

void OscillatorBank::render (double* outLeft, double* outRight, int numPartials, int numSamples)
{
    std::memset (laneLeft.data, 0, sizeof (FloatVector4) * (std::size_t) numSamples);
    std::memset (laneRight.data, 0, sizeof (FloatVector4) * (std::size_t) numSamples);

    const int numGroups = (numPartials + 7) >> 3;

    for (int g = 0; g < numGroups; ++g)
        renderGroupOfEight (8 * g, numSamples);

    foldLanes (laneLeft.data, outLeft, numSamples);
    foldLanes (laneRight.data, outRight, numSamples);
}

// Without SSE the same arithmetic runs one lane at a time. The voices then use
// addPartialScalar instead, but the bank stays usable.
void OscillatorBank::renderGroupOfEight (int firstPartial, int numSamples)
{
    const std::size_t first = (std::size_t) firstPartial;
    float c[8], y1[8], y2[8], a[8], da[8];
    bool gainsAgree = true;

    for (std::size_t n = 0; n < 8; ++n)
    {
        const float w = increment[first + n];
        c[n] = 2.0f * cephes::cosine (w);
        y1[n] = cephes::sine (phase[first + n] - w);
        y2[n] = cephes::sine (phase[first + n] - 2.0f * w);
        gainsAgree = gainsAgree && gainLeft[first + n] == gainRight[first + n];
    }

    for (std::size_t n = 0; n < 8; ++n)
    {
        a[n] = gainsAgree ? amplitude[first + n] * gainLeft[first + n] : amplitude[first + n];
        da[n] = gainsAgree ? amplitudeStep[first + n] * gainLeft[first + n] : amplitudeStep[first + n];
    }

    for (int s = 0; s < numSamples; ++s)
    {
        float* left = laneLeft[(std::size_t) s].lane;
        float* right = laneRight[(std::size_t) s].lane;
        float y[8];

        for (std::size_t n = 0; n < 8; ++n)
            y[n] = c[n] * y1[n] - y2[n];

        for (std::size_t lane = 0; lane < 4; ++lane)
        {
            if (gainsAgree)
            {
                const float v = y[lane] * a[lane] + y[lane + 4] * a[lane + 4];
                left[lane] += v;
                right[lane] += v;
            }
            else
            {
                const float q0 = y[lane] * a[lane];
                const float q1 = y[lane + 4] * a[lane + 4];
                left[lane] += q0 * gainLeft[first + lane] + q1 * gainLeft[first + lane + 4];
                right[lane] += q0 * gainRight[first + lane] + q1 * gainRight[first + lane + 4];
            }
        }

        for (std::size_t n = 0; n < 8; ++n)
        {
            a[n] += da[n];
            y2[n] = y1[n];
            y1[n] = y[n];
        }
    }
}

#endif

bool hasSseSupport()
{
#if KESTRIN_SSE_KERNEL && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    // The kernel's integer steps are SSE2 instructions.
    static const bool supported = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("sse") && __builtin_cpu_supports ("sse2");
    }();
    return supported;
#elif KESTRIN_SSE_KERNEL
    return true;  // every x86-64 processor has SSE2
#else
    return false;
#endif
}

BankPath fastestBankPath()
{
    if (hasAvx2Support() && hasSseSupport())
        return BankPath::avx2;

    return hasSseSupport() ? BankPath::sse2 : BankPath::plain;
}

void addPartialScalar (double phase, double increment, double amplitude, double amplitudeStep,
                       double gainLeft, double gainRight, int numSamples,
                       double* outLeft, double* outRight)
{
    const double c = 2.0 * std::cos (increment);
    double y1 = std::sin (phase - increment);
    double y2 = std::sin (phase - 2.0 * increment);

    for (int s = 0; s < numSamples; ++s)
    {
        const double y = c * y1 - y2;
        const double q = y * amplitude;
        outLeft[s] += gainLeft * q;
        outRight[s] += gainRight * q;
        amplitude += amplitudeStep;
        y2 = y1;
        y1 = y;
    }
}
