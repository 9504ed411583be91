#include "OscillatorBank.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)) && ! defined(KESTRIN_NO_SSE)
 #define KESTRIN_SSE_KERNEL 1
 #include <emmintrin.h>
#else
 #define KESTRIN_SSE_KERNEL 0
#endif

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
// by pi/4 in three parts, then one of two minimax polynomials.
namespace cephes
{
    constexpr float fourOverPi = 1.27323954f;
    constexpr float reduction1 = 0.78515625f;
    constexpr float reduction2 = 2.4187564849853515625e-4f;
    constexpr float reduction3 = 3.77489497744594108e-8f;
    constexpr float sin0 = -1.9515295891e-4f;
    constexpr float sin1 = 8.3321608736e-3f;
    constexpr float sin2 = -1.6666654611e-1f;
    constexpr float cos0 = 2.443315711809948e-5f;
    constexpr float cos1 = -1.388731625493765e-3f;
    constexpr float cos2 = 4.166664568298827e-2f;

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
void OscillatorBank::render (double* outLeft, double* outRight, int numPartials, int numSamples)
{
    std::memset (laneLeft.data, 0, sizeof (FloatVector4) * (std::size_t) numSamples);
    std::memset (laneRight.data, 0, sizeof (FloatVector4) * (std::size_t) numSamples);

    const int numGroups = (numPartials + 7) >> 3;

    for (int g = 0; g < numGroups; ++g)
        renderGroupOfEight (8 * g, numSamples);

    for (int s = 0; s < numSamples; ++s)
    {
        const float* l = laneLeft[(std::size_t) s].lane;
        const float* r = laneRight[(std::size_t) s].lane;
        outLeft[s] = (double) (((l[1] + l[0]) + l[2]) + l[3]);
        outRight[s] = (double) (((r[1] + r[0]) + r[2]) + r[3]);
    }
}

#if KESTRIN_SSE_KERNEL

void OscillatorBank::renderGroupOfEight (int firstPartial, int numSamples)
{
    const std::size_t p0 = (std::size_t) firstPartial;
    const std::size_t p1 = p0 + 4;

    const __m128 phase0 = _mm_load_ps (phase.data + p0);
    const __m128 phase1 = _mm_load_ps (phase.data + p1);
    const __m128 increment0 = _mm_load_ps (increment.data + p0);
    const __m128 increment1 = _mm_load_ps (increment.data + p1);

    // Seeds of the recurrence y[n] = c y[n-1] - y[n-2], whose first output is sin(phase).
    const __m128 two = _mm_set1_ps (2.0f);
    const __m128 c0 = _mm_mul_ps (two, cephes::cosine (increment0));
    const __m128 c1 = _mm_mul_ps (two, cephes::cosine (increment1));
    __m128 y10 = cephes::sine (_mm_sub_ps (phase0, increment0));
    __m128 y11 = cephes::sine (_mm_sub_ps (phase1, increment1));
    __m128 y20 = cephes::sine (_mm_sub_ps (phase0, _mm_mul_ps (two, increment0)));
    __m128 y21 = cephes::sine (_mm_sub_ps (phase1, _mm_mul_ps (two, increment1)));

    const __m128 gainLeft0 = _mm_load_ps (gainLeft.data + p0);
    const __m128 gainLeft1 = _mm_load_ps (gainLeft.data + p1);
    const __m128 gainRight0 = _mm_load_ps (gainRight.data + p0);
    const __m128 gainRight1 = _mm_load_ps (gainRight.data + p1);

    __m128 amplitude0 = _mm_load_ps (amplitude.data + p0);
    __m128 amplitude1 = _mm_load_ps (amplitude.data + p1);
    const __m128 step0 = _mm_load_ps (amplitudeStep.data + p0);
    const __m128 step1 = _mm_load_ps (amplitudeStep.data + p1);

    float* left = laneLeft.data[0].lane;
    float* right = laneRight.data[0].lane;

    const bool gainsAgree = _mm_movemask_ps (_mm_and_ps (_mm_cmpeq_ps (gainLeft0, gainRight0),
                                                          _mm_cmpeq_ps (gainLeft1, gainRight1))) == 0xf;

    if (gainsAgree)
    {
        // Both channels get the same sum: fold the gain into the amplitude ramp.
        __m128 a0 = _mm_mul_ps (amplitude0, gainLeft0);
        __m128 a1 = _mm_mul_ps (amplitude1, gainLeft1);
        const __m128 da0 = _mm_mul_ps (step0, gainLeft0);
        const __m128 da1 = _mm_mul_ps (step1, gainLeft1);

        for (int s = 0; s < numSamples; ++s)
        {
            const __m128 y0 = _mm_sub_ps (_mm_mul_ps (c0, y10), y20);
            const __m128 y1 = _mm_sub_ps (_mm_mul_ps (c1, y11), y21);
            const __m128 v = _mm_add_ps (_mm_mul_ps (y0, a0), _mm_mul_ps (y1, a1));
            _mm_store_ps (left + 4 * s, _mm_add_ps (_mm_load_ps (left + 4 * s), v));
            _mm_store_ps (right + 4 * s, _mm_add_ps (_mm_load_ps (right + 4 * s), v));
            a0 = _mm_add_ps (a0, da0);
            a1 = _mm_add_ps (a1, da1);
            y20 = y10;
            y21 = y11;
            y10 = y0;
            y11 = y1;
        }
    }
    else
    {
        for (int s = 0; s < numSamples; ++s)
        {
            const __m128 y0 = _mm_sub_ps (_mm_mul_ps (c0, y10), y20);
            const __m128 y1 = _mm_sub_ps (_mm_mul_ps (c1, y11), y21);
            const __m128 q0 = _mm_mul_ps (y0, amplitude0);
            const __m128 q1 = _mm_mul_ps (y1, amplitude1);
            amplitude0 = _mm_add_ps (amplitude0, step0);
            amplitude1 = _mm_add_ps (amplitude1, step1);
            const __m128 l = _mm_add_ps (_mm_mul_ps (q0, gainLeft0), _mm_mul_ps (q1, gainLeft1));
            const __m128 r = _mm_add_ps (_mm_mul_ps (q0, gainRight0), _mm_mul_ps (q1, gainRight1));
            _mm_store_ps (left + 4 * s, _mm_add_ps (_mm_load_ps (left + 4 * s), l));
            _mm_store_ps (right + 4 * s, _mm_add_ps (_mm_load_ps (right + 4 * s), r));
            y20 = y10;
            y21 = y11;
            y10 = y0;
            y11 = y1;
        }
    }
}

#else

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
