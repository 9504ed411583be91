/*
 * Turns a program's stored partials into the values an oscillator bank plays for one chunk. The
 * stages share the per-partial Arrays and depend on their order: gather and fill the ratios,
 * compute increments and gains, apply the spectral curve, fill the bank slots, then advance the
 * phases. Each stage works on the index range first to end; where a vector loop exists it takes
 * whole blocks, and the next simpler loop continues from the index where it stopped. A partial
 * whose increment reaches pi is silent: its slot is zeroed and its phase stands still. The gather
 * can also read from a voice's copy of the frame pair, which spares the walk through the widely
 * spaced partials.
 */
#include "PartialSetup.h"

#include "PartialSetupKernels.h"
#include "SharedField.h"
#include "SimdSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace partialsetup
{
namespace
{
    using namespace kernels;


    // c0 + c1 z + ... + c7 z^7 in Estrin's scheme: pairs, then pairs of
    // pairs, so the chain of dependent operations stays short. The vector
    // version below performs the same operations.
    inline double series (double z, const double (&c)[8]) noexcept
    {
        const double z2 = z * z;
        const double z4 = z2 * z2;
        const double low = (c[0] + c[1] * z) + (c[2] + c[3] * z) * z2;
        const double high = (c[4] + c[5] * z) + (c[6] + c[7] * z) * z2;
        return low + high * z4;
    }

    // Takes a whole number of turns off p, with 2 pi split into a high and a low part. The result
    // can still be below 0 or at 2 pi or more when turns is off by one, so wrapPhase checks it and
    // calls again with a neighbouring count.
    inline double remainderAfter (double p, double turns) noexcept
    {
        // n times the high part is exact, and so is p minus it (both are
        // multiples of 2^-49 and the difference is small); subtracting the
        // exact n times the low part then rounds once.
        return (p - turns * twoPiHigh) - turns * twoPiLow;
    }

    // Needs the ratios, deviation, level and both amplitudes of partial k in the arrays already;
    // writes its increment, amplitude ramp and gain.
    inline void incrementAndGainOf (Arrays& s, const float* detune, const ChunkPosition& at, double stepScale, int k) noexcept
    {
        // The sum is built in float and in this order, as in incrementsAndGains4; regrouping it
        // would round differently from the vector loop. With ratios 2 and 4, morph 0.25, detune
        // 0.01 and deviation 0 it gives 2.51.
        const float ratio = (s.ratioB[k] - s.ratioA[k]) * at.morph + s.ratioA[k] + detune[k] + s.deviation[k];
        const double w = (double) ratio * at.rate;
        // The test is written so that NaN fails it as well as negative values: both become 0, and
        // no later stage sees a NaN increment.
        const double increment = w >= 0.0 ? w : 0.0;
        s.increment[k] = increment;

        const double a0 = (double) s.amplitudeStart[k];
        const double a1 = (double) s.amplitudeEnd[k];
        // The step is added once per sample, while the start value is placed by frac between the
        // two frames: amplitudes 0.2 and 0.6 with frac 0.5 start the ramp at 0.4.
        s.amplitudeStep[k] = (a1 - a0) * stepScale;
        s.amplitude[k] = a0 + (double) at.frac * (a1 - a0);

        // A silent partial's gain is not used; the series gets 0 instead of
        // its increment, which may be huge or infinite.
        s.gain[k] = taperOf (increment < pi ? increment : 0.0) * (double) s.level[k];
    }

    // Where the gather reads a partial's values: the program itself for the
    // chunk's two frames, or a voice's copy of them.
    struct ProgramSource
    {
        const ProgramData& p;
        int t, n;

        // Points at two adjacent floats, group A's value and then group B's. The frame fields pick
        // frame t or n; any field not named in a case reads the deviation of frame n.
        const float* pair (FramePairField f, int k) const noexcept
        {
            const Partial& q = p.partials[k];

            switch (f)
            {
                case fieldLevel:          return q.amplitude;
                case fieldPan:            return q.pan;
                case fieldAmplitudeStart: return q.frameAmplitude[t];
                case fieldAmplitudeEnd:   return q.frameAmplitude[n];
                case fieldDeviationStart: return q.frameDeviation[t];
                default:                  return q.frameDeviation[n];
            }
        }

        float lerpOf (FramePairField f, int k, float morph) const noexcept
        {
            // Morph 0 gives group A's value and morph 1 group B's, up to rounding. The other
            // sources and lerp4 use the same form, subtract, multiply, add, so that they round
            // alike.
            const float* v = pair (f, k);
            return (v[groupB] - v[groupA]) * morph + v[groupA];
        }
    };

    // Reads values stored by field, group and partial. Nothing here tests whether the copy fits
    // the program and frames wanted; that is what FramePairCopy::holds is for.
    struct CopySource
    {
        const FramePairCopy& copy;

        float lerpOf (FramePairField f, int k, float morph) const noexcept
        {
            const float a = copy.value[f][groupA][k];
            return (copy.value[f][groupB][k] - a) * morph + a;
        }
    };

    // The program as the source, keeping the values in the copy as it goes.
    struct CopyingSource
    {
        // The copy is complete only if the gather asks for each of the six fields of every
        // partial. A shortcut in gatherOne or gather4 that skipped a field would leave an old
        // value behind for later chunks.
        const ProgramSource& from;
        FramePairCopy& copy;

        float lerpOf (FramePairField f, int k, float morph) const noexcept
        {
            const float* v = from.pair (f, k);
            copy.value[f][groupA][k] = v[groupA];
            copy.value[f][groupB][k] = v[groupB];
            return (v[groupB] - v[groupA]) * morph + v[groupA];
        }
    };

    // Morphs between the groups first and between the frames second. The two amplitudes stay apart
    // because the ramp needs both ends, while the deviation is settled here: 1 at the first frame
    // and 3 at the second with frac 0.25 give 1.5.
    template <typename Source>
    inline void gatherOne (Arrays& s, const Source& from, const ChunkPosition& at, int k) noexcept
    {
        const float morph = at.morph;
        s.amplitudeStart[k] = limited (from.lerpOf (fieldAmplitudeStart, k, morph), amplitudeLimit);
        s.amplitudeEnd[k] = limited (from.lerpOf (fieldAmplitudeEnd, k, morph), amplitudeLimit);

        const float d0 = from.lerpOf (fieldDeviationStart, k, morph);
        const float d1 = from.lerpOf (fieldDeviationEnd, k, morph);
        s.deviation[k] = d0 + (d1 - d0) * at.frac;

        s.level[k] = limited (from.lerpOf (fieldLevel, k, morph), amplitudeLimit);
        s.pan[k] = limited (from.lerpOf (fieldPan, k, morph), amplitudeLimit);
    }

    // The pan law: a centred partial keeps its full gain on both sides.
    inline double leftGainOf (float pan, double gain) noexcept
    {
        // Pan 0.5 gives a share of 1 on both sides. Pan 0.75 gives 0.5 on the left, and on the
        // right 1.5, which is cut to 1: moving a partial aside lowers one channel and never raises
        // the other.
        const float share = 2.0f * (1.0f - pan);
        return (double) (share < 1.0f ? share : 1.0f) * gain;
    }

    inline double rightGainOf (float pan, double gain) noexcept
    {
        const float share = 2.0f * pan;
        return (double) (share < 1.0f ? share : 1.0f) * gain;
    }

    // Must run before the phases advance, since the bank expects the phase at the chunk's first
    // sample. A silent partial gets 0 in all six fields; this keeps a huge increment out of the
    // bank, and a group of eight such slots passes the bank's addsNothing test and is skipped.
    inline void fillSlot (OscillatorBank& bank, const Arrays& s, const double* phase, int k) noexcept
    {
        const auto slot = (std::size_t) k;
        const bool sounding = s.increment[k] < pi;
        bank.phase[slot] = sounding ? (float) phase[k] : 0.0f;
        bank.increment[slot] = sounding ? (float) s.increment[k] : 0.0f;
        bank.amplitude[slot] = sounding ? (float) s.amplitude[k] : 0.0f;
        bank.amplitudeStep[slot] = sounding ? (float) s.amplitudeStep[k] : 0.0f;
        bank.gainLeft[slot] = sounding ? (float) leftGainOf (s.pan[k], s.gain[k]) : 0.0f;
        bank.gainRight[slot] = sounding ? (float) rightGainOf (s.pan[k], s.gain[k]) : 0.0f;
    }

#if KESTRIN_SSE_KERNEL
    //==========================================================================
    // The same operations, two doubles or four floats at a time.

    inline __m128d select (__m128d mask, __m128d a, __m128d b) noexcept
    {
        // Takes a where the mask is set and b elsewhere. It works bit by bit, so each mask lane
        // must be all ones or all zeros, as the compare instructions give.
        return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b));
    }

    // Widen lanes 0 and 1, or lanes 2 and 3, of a float vector to doubles; toFloats is the way
    // back.
    inline __m128d lowHalf (__m128 v) noexcept { return _mm_cvtps_pd (v); }
    inline __m128d highHalf (__m128 v) noexcept { return _mm_cvtps_pd (_mm_movehl_ps (v, v)); }

    inline __m128 toFloats (__m128d low, __m128d high) noexcept
    {
        return _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
    }

    // Four lanes of 64-bit masks packed into four 32-bit masks.
    inline __m128 packMasks (__m128d low, __m128d high) noexcept
    {
        // Keeps the lower 32 bits of each 64-bit lane. That loses nothing, because both halves of
        // a compare mask are equal.
        return _mm_shuffle_ps (_mm_castpd_ps (low), _mm_castpd_ps (high), _MM_SHUFFLE (2, 0, 2, 0));
    }

    inline __m128d series2 (__m128d z, const double (&c)[8]) noexcept
    {
        const auto pair = [z, &c] (int i) noexcept
        {
            return _mm_add_pd (_mm_set1_pd (c[i]), _mm_mul_pd (_mm_set1_pd (c[i + 1]), z));
        };

        const __m128d z2 = _mm_mul_pd (z, z);
        const __m128d z4 = _mm_mul_pd (z2, z2);
        const __m128d low = _mm_add_pd (pair (0), _mm_mul_pd (pair (2), z2));
        const __m128d high = _mm_add_pd (pair (4), _mm_mul_pd (pair (6), z2));
        return _mm_add_pd (low, _mm_mul_pd (high, z4));
    }

    // cos x as 1 - z/2 plus the series, for x up to pi / 4. The subtraction from 1 rounds, and (1
    // - oneMinus) - halfZ recovers what it lost, so the small terms are added to a corrected
    // value. taperOf does the same for one partial.
    inline __m128d taperNearZero (__m128d x) noexcept
    {
        const __m128d one = _mm_set1_pd (1.0);
        const __m128d z = _mm_mul_pd (x, x);
        const __m128d halfZ = _mm_mul_pd (_mm_set1_pd (0.5), z);
        const __m128d oneMinus = _mm_sub_pd (one, halfZ);
        const __m128d cosineSeries = _mm_mul_pd (_mm_mul_pd (z, z), series2 (z, cosineCoefficients));
        return _mm_add_pd (oneMinus, _mm_add_pd (_mm_sub_pd (_mm_sub_pd (one, oneMinus), halfZ), cosineSeries));
    }

    // cos x as the sine of y = pi / 2 - x, which keeps its relative accuracy where the cosine
    // nears 0. The part of halfPiLow that did not fit into y is yLow; it enters at the end,
    // multiplied by 1 - u/2, the start of the cosine series of y.
    inline __m128d taperNearHalfPi (__m128d x) noexcept
    {
        const __m128d rest = _mm_sub_pd (_mm_set1_pd (halfPi), x);
        const __m128d y = _mm_add_pd (rest, _mm_set1_pd (halfPiLow));
        const __m128d yLow = _mm_sub_pd (_mm_set1_pd (halfPiLow), _mm_sub_pd (y, rest));
        const __m128d u = _mm_mul_pd (y, y);
        const __m128d sineSeries = _mm_mul_pd (_mm_mul_pd (y, u), series2 (u, sineCoefficients));
        return _mm_add_pd (y, _mm_add_pd (sineSeries, _mm_sub_pd (yLow, _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (0.5), u), yLow))));
    }

    // Partials come in rising frequency, so both lanes mostly lie on the
    // same side of pi / 4 and only one of the series is needed.
    inline __m128d taper2 (__m128d w) noexcept
    {
        const __m128d x = _mm_mul_pd (_mm_set1_pd (0.5), w);
        const __m128d nearZero = _mm_cmple_pd (x, _mm_set1_pd (quarterPi));

        // The mask has one bit per lane: 3 means both lanes lie at or below pi / 4, 0 means both
        // above. Only a mixed pair pays for both series.
        switch (_mm_movemask_pd (nearZero))
        {
            case 3:  return taperNearZero (x);
            case 0:  return taperNearHalfPi (x);
            default: return select (nearZero, taperNearZero (x), taperNearHalfPi (x));
        }
    }

    // The group interpolation of one field for four partials: the (A, B)
    // pairs sit 8 bytes apart in each partial.
    inline void splitPairs4 (const float* p0, const float* p1, const float* p2, const float* p3,
                             __m128& a, __m128& b) noexcept
    {
        const auto pair = [] (const float* p) noexcept
        {
            // Loads just the 8 bytes of one pair, with no alignment needed, so nothing behind the
            // pair is read.
            return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)));
        };

        // The pairs line up as A0 B0 A1 B1 and A2 B2 A3 B3; the shuffles then take the even places
        // for group A and the odd ones for group B.
        const __m128 p01 = _mm_movelh_ps (pair (p0), pair (p1));
        const __m128 p23 = _mm_movelh_ps (pair (p2), pair (p3));
        a = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0));
        b = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
    }

    inline __m128 lerp4 (__m128 a, __m128 b, __m128 morph) noexcept
    {
        return _mm_add_ps (_mm_mul_ps (_mm_sub_ps (b, a), morph), a);
    }

    inline __m128 lerp4 (const float* p0, const float* p1, const float* p2, const float* p3, __m128 morph) noexcept
    {
        __m128 a, b;
        splitPairs4 (p0, p1, p2, p3, a, b);
        return lerp4 (a, b, morph);
    }

    // The partials lie 8 KB apart, too far for the hardware to see the
    // stride: ask for the lines of a later partial ahead of time.
    inline void prefetchPartial (const Partial& q, int t, int n) noexcept
    {
        // A prefetch is only a hint: it changes no result, and dropping it costs nothing but time.
        const auto line = [] (const void* a) noexcept { _mm_prefetch (static_cast<const char*> (a), _MM_HINT_T0); };
        line (&q.phase);
        line (q.frameAmplitude[t]);
        line (q.frameAmplitude[n]);
        line (q.frameDeviation[t]);
        line (q.frameDeviation[n]);
    }

    // The three overloads are the vector counterparts of the sources' lerpOf; gather4 picks one by
    // the type of its source.
    inline __m128 lerp4Of (const ProgramSource& from, FramePairField f, int k, __m128 morph) noexcept
    {
        return lerp4 (from.pair (f, k), from.pair (f, k + 1), from.pair (f, k + 2), from.pair (f, k + 3), morph);
    }

    inline __m128 lerp4Of (const CopySource& from, FramePairField f, int k, __m128 morph) noexcept
    {
        // The copy already keeps the groups in separate arrays, so two plain loads replace the
        // shuffling of pairs.
        return lerp4 (_mm_loadu_ps (from.copy.value[f][groupA] + k), _mm_loadu_ps (from.copy.value[f][groupB] + k), morph);
    }

    inline __m128 lerp4Of (const CopyingSource& to, FramePairField f, int k, __m128 morph) noexcept
    {
        const ProgramSource& from = to.from;
        __m128 a, b;
        splitPairs4 (from.pair (f, k), from.pair (f, k + 1), from.pair (f, k + 2), from.pair (f, k + 3), a, b);
        // Stores the two group values before they are morphed, which is why the copy stays good
        // when morph changes.
        _mm_storeu_ps (to.copy.value[f][groupA] + k, a);
        _mm_storeu_ps (to.copy.value[f][groupB] + k, b);
        return lerp4 (a, b, morph);
    }

    // gatherOne for partials k to k + 3. It has no range check of its own; the caller must make
    // sure that k + 4 does not pass the end.
    template <typename Source>
    void gather4 (Arrays& s, const Source& from, const ChunkPosition& at, int k) noexcept
    {
        const __m128 morph = _mm_set1_ps (at.morph);
        const __m128 a0 = lerp4Of (from, fieldAmplitudeStart, k, morph);
        const __m128 a1 = lerp4Of (from, fieldAmplitudeEnd, k, morph);
        _mm_storeu_ps (s.amplitudeStart + k, limited4 (a0, amplitudeLimit));
        _mm_storeu_ps (s.amplitudeEnd + k, limited4 (a1, amplitudeLimit));

        const __m128 d0 = lerp4Of (from, fieldDeviationStart, k, morph);
        const __m128 d1 = lerp4Of (from, fieldDeviationEnd, k, morph);
        _mm_storeu_ps (s.deviation + k, _mm_add_ps (d0, _mm_mul_ps (_mm_sub_ps (d1, d0), _mm_set1_ps (at.frac))));

        const __m128 level = lerp4Of (from, fieldLevel, k, morph);
        const __m128 pan = lerp4Of (from, fieldPan, k, morph);
        _mm_storeu_ps (s.level + k, limited4 (level, amplitudeLimit));
        _mm_storeu_ps (s.pan + k, limited4 (pan, amplitudeLimit));
    }

    void incrementsAndGains4 (Arrays& s, const float* detune, const ChunkPosition& at, double stepScale, int k) noexcept
    {
        const __m128 ratioA = _mm_loadu_ps (s.ratioA + k);
        const __m128 ratioB = _mm_loadu_ps (s.ratioB + k);
        const __m128 ratio = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_sub_ps (ratioB, ratioA), _mm_set1_ps (at.morph)), ratioA),
                                                     _mm_loadu_ps (detune + k)),
                                         _mm_loadu_ps (s.deviation + k));
        const __m128 start = _mm_loadu_ps (s.amplitudeStart + k);
        const __m128 end = _mm_loadu_ps (s.amplitudeEnd + k);
        const __m128 level = _mm_loadu_ps (s.level + k);

        const __m128d zero = _mm_setzero_pd();
        const __m128d pi2 = _mm_set1_pd (pi);

        // The float inputs hold four partials and the double results two, so the work is done in
        // halves: with k = 8, h = 0 writes partials 8 and 9 and h = 1 writes 10 and 11.
        for (int h = 0; h < 2; ++h)
        {
            const int i = k + 2 * h;
            const auto half = [h] (__m128 v) noexcept { return h == 0 ? lowHalf (v) : highHalf (v); };

            const __m128d w = _mm_mul_pd (half (ratio), _mm_set1_pd (at.rate));
            // The comparison is false for negative and NaN lanes, and the AND turns those into +0,
            // as the scalar test does.
            const __m128d increment = _mm_and_pd (_mm_cmpge_pd (w, zero), w);
            _mm_storeu_pd (s.increment + i, increment);

            const __m128d a0 = half (start);
            const __m128d difference = _mm_sub_pd (half (end), a0);
            _mm_storeu_pd (s.amplitudeStep + i, _mm_mul_pd (difference, _mm_set1_pd (stepScale)));
            _mm_storeu_pd (s.amplitude + i, _mm_add_pd (a0, _mm_mul_pd (_mm_set1_pd ((double) at.frac), difference)));

            // Lanes at pi or above enter the taper as 0, so it never sees a huge or infinite
            // argument. The gain they receive is not used.
            const __m128d audible = _mm_and_pd (_mm_cmplt_pd (increment, pi2), increment);
            _mm_storeu_pd (s.gain + i, _mm_mul_pd (taper2 (audible), half (level)));
        }
    }

    void fillSlots4 (OscillatorBank& bank, const Arrays& s, const double* phase, int k) noexcept
    {
        const __m128d pi2 = _mm_set1_pd (pi);
        const __m128d increment0 = _mm_loadu_pd (s.increment + k);
        const __m128d increment1 = _mm_loadu_pd (s.increment + k + 2);
        const __m128 sounding = packMasks (_mm_cmplt_pd (increment0, pi2), _mm_cmplt_pd (increment1, pi2));

        const auto store = [sounding, k] (float* to, __m128d low, __m128d high) noexcept
        {
            // Clearing all bits of a silent lane gives +0, the same value fillSlot writes.
            _mm_storeu_ps (to + k, _mm_and_ps (sounding, toFloats (low, high)));
        };

        store (bank.phase.data, _mm_loadu_pd (phase + k), _mm_loadu_pd (phase + k + 2));
        store (bank.increment.data, increment0, increment1);
        store (bank.amplitude.data, _mm_loadu_pd (s.amplitude + k), _mm_loadu_pd (s.amplitude + k + 2));
        store (bank.amplitudeStep.data, _mm_loadu_pd (s.amplitudeStep + k), _mm_loadu_pd (s.amplitudeStep + k + 2));

        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 two = _mm_set1_ps (2.0f);
        const __m128 pan = _mm_loadu_ps (s.pan + k);
        // The order of the operands matters: _mm_min_ps returns its second one when either is NaN,
        // so a NaN share becomes 1, just as in leftGainOf and rightGainOf.
        const __m128 leftShare = _mm_min_ps (_mm_mul_ps (two, _mm_sub_ps (one, pan)), one);
        const __m128 rightShare = _mm_min_ps (_mm_mul_ps (two, pan), one);
        const __m128d gain0 = _mm_loadu_pd (s.gain + k);
        const __m128d gain1 = _mm_loadu_pd (s.gain + k + 2);

        store (bank.gainLeft.data, _mm_mul_pd (lowHalf (leftShare), gain0), _mm_mul_pd (highHalf (leftShare), gain1));
        store (bank.gainRight.data, _mm_mul_pd (lowHalf (rightShare), gain0), _mm_mul_pd (highHalf (rightShare), gain1));
    }

    void advance2 (double* phase, const Arrays& s, double samples, int k) noexcept
    {
        const __m128d increment = _mm_loadu_pd (s.increment + k);
        const __m128d sounding = _mm_cmplt_pd (increment, _mm_set1_pd (pi));
        const int soundingLanes = _mm_movemask_pd (sounding);

        // With both partials silent their phases stay as they are, and nothing needs storing.
        if (soundingLanes == 0)
            return;

        const __m128d twoPi2 = _mm_set1_pd (twoPi);
        const __m128d old = _mm_loadu_pd (phase + k);
        const __m128d p = _mm_add_pd (old, _mm_mul_pd (_mm_set1_pd (samples), increment));

        // twoPi2 is 2 pi in both lanes, not twice 2 pi; the bound for the short route is two full
        // turns.
        const __m128d beyondOneTurn = _mm_cmpge_pd (p, _mm_set1_pd (2.0 * twoPi));

        // Only sounding lanes count here. A silent partial may have an enormous increment, and its
        // p must not force the pair onto the slower route.
        if ((_mm_movemask_pd (beyondOneTurn) & soundingLanes) == 0)
        {
            // At most one turn in the sounding lanes.
            const __m128d wrapped = select (_mm_cmpge_pd (p, twoPi2), _mm_sub_pd (p, twoPi2), p);
            _mm_storeu_pd (phase + k, select (sounding, wrapped, old));
            return;
        }

        const __m128d estimate = _mm_mul_pd (p, _mm_set1_pd (1.0 / twoPi));
        // The "not less than" compare is also true for NaN, which matches the scalar code, where
        // anything that fails estimate < mostTurns goes the long way.
        const int farLanes = _mm_movemask_pd (_mm_and_pd (beyondOneTurn, _mm_cmpnlt_pd (estimate, _mm_set1_pd (mostTurns))));

        if ((farLanes & soundingLanes) != 0)
        {
            // One sounding lane is beyond the range of the split 2 pi, so both lanes take the
            // scalar route. Nothing has been stored yet, so no phase advances twice.
            advanceOne (phase, s, samples, k);
            advanceOne (phase, s, samples, k + 1);
            return;
        }

        const auto remainder = [p] (__m128d turns) noexcept
        {
            return _mm_sub_pd (_mm_sub_pd (p, _mm_mul_pd (turns, _mm_set1_pd (twoPiHigh))), _mm_mul_pd (turns, _mm_set1_pd (twoPiLow)));
        };

        const __m128d one = _mm_set1_pd (1.0);
        // The conversion can overflow in a silent lane. That does no harm, since the final select
        // puts the old phase back there.
        const __m128d turns = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (estimate));
        const __m128d r = remainder (turns);
        // All three candidates are computed and one is picked per lane, in place of the branches
        // in wrapPhase. If p lies just under 5 turns and the estimate rounds up to 5, r is
        // negative and the lane takes the remainder after 4 turns.
        const __m128d below = remainder (_mm_sub_pd (turns, one));
        const __m128d above = remainder (_mm_add_pd (turns, one));
        const __m128d manyTurns = select (_mm_cmplt_pd (r, _mm_setzero_pd()), below,
                                          select (_mm_cmpge_pd (r, twoPi2), above, r));

        // Each lane goes its own way: below 2 pi it stays, up to two turns it loses exactly one,
        // and beyond that it takes the remainder.
        const __m128d wrapped = select (_mm_cmpge_pd (p, twoPi2),
                                        select (beyondOneTurn, manyTurns, _mm_sub_pd (p, twoPi2)),
                                        p);

        _mm_storeu_pd (phase + k, select (sounding, wrapped, old));
    }

#endif
}

//==============================================================================
double taperOf (double w) noexcept
{
    // The result is cos (w / 2): 1 for an increment of 0, about 0.707 at pi / 2, and falling
    // towards 0 at pi, so partials fade out before they turn silent.
    const double x = 0.5 * w;

    // cos x by its series up to x^18 (below pi / 4).
    const double z = x * x;
    const double halfZ = 0.5 * z;
    const double oneMinus = 1.0 - halfZ;
    // The inner bracket is the rounding error of 1 - halfZ, added back together with the series.
    const double nearZero = oneMinus + (((1.0 - oneMinus) - halfZ) + z * z * series (z, cosineCoefficients));

    // sin (pi / 2 - x) by its series up to the 17th power, with pi / 2 in
    // two parts (above pi / 4; the first difference is exact there).
    const double rest = halfPi - x;
    const double y = rest + halfPiLow;
    const double yLow = halfPiLow - (y - rest);
    const double u = y * y;
    const double nearHalfPi = y + (y * u * series (u, sineCoefficients) + (yLow - 0.5 * u * yLow));

    // Both series are worked out for every call and one is kept. The boundary itself belongs to
    // the first, as in taper2.
    return x <= quarterPi ? nearZero : nearHalfPi;
}

// Brings a phase of 2 pi or more back below 2 pi by one of three routes, chosen by how many turns
// it holds. The vector loop in advance2 follows the same routes, so a change here has to be made
// there too.
double wrapPhase (double p) noexcept
{
    // Written as a negated comparison, so that NaN leaves here unchanged, along with every value
    // under one turn.
    if (! (p >= twoPi))
        return p;

    if (p < 2.0 * twoPi)
        return p - twoPi;  // one turn: an exact subtraction

    // The estimate may be one turn off; the corrections below make the
    // remainder exact either way.
    const double estimate = p * (1.0 / twoPi);

    if (estimate < mostTurns)
    {
        const double turns = (double) (int) estimate;  // p is positive: truncation is the floor
        // For p = 20 the estimate is about 3.18, turns is 3 and r is about 1.15, which needs no
        // correction.
        const double r = remainderAfter (p, turns);

        if (r < 0.0)
            return remainderAfter (p, turns - 1.0);

        if (r >= twoPi)
            return remainderAfter (p, turns + 1.0);

        return r;
    }

    const double turns = std::floor (estimate);
    // With this many turns the product with the high part need not be exact any more. The fma
    // forms its product without rounding and rounds just the final difference.
    const double r = std::fma (-turns, twoPi, p);

    if (r < 0.0)
        return std::fma (-(turns - 1.0), twoPi, p);

    if (r >= twoPi)
        return std::fma (-(turns + 1.0), twoPi, p);

    return r;
}

namespace
{
    template <typename Source>
    void gatherFromProgram (Arrays& s, const Source& from, const ProgramData& p, const ChunkPosition& at,
                            int first, int end, bool vectorised) noexcept
    {
        int k = first;

#if KESTRIN_SSE_KERNEL
        if (vectorised)
            for (; k + 4 <= end; k += 4)
            {
                constexpr int ahead = 8;

                // While partials 0 to 3 are gathered, 8 to 11 are requested, two rounds early. The
                // test against end keeps the index inside the range being gathered.
                for (int i = k + ahead; i < k + ahead + 4 && i < end; ++i)
                    prefetchPartial (p.partials[i], at.thisFrame, at.nextFrame);

                gather4 (s, from, at, k);
            }
#else
        (void) vectorised;
        (void) p;
#endif

        for (; k < end; ++k)
            gatherOne (s, from, at, k);
    }
}

void gatherPartials (Arrays& s, const ProgramData& p, const ChunkPosition& at, int first, int end,
                     bool vectorised) noexcept
{
    // Leaves the ratios alone: fillRatios has to run for both groups before the increments are
    // computed. gatherAndCopy and gatherCopied bring the ratios along themselves.
    gatherFromProgram (s, ProgramSource { p, at.thisFrame, at.nextFrame }, p, at, first, end, vectorised);
}

// The address alone would not show that a program's contents changed, so the generation is
// compared too; generation 0 never matches and marks an empty copy. The start must be equal but
// the end may be smaller: a copy of 0 to 64 serves 0 to 32, not 0 to 128. Morph and frac are not
// compared, because the copy holds the values from before both.
bool FramePairCopy::holds (const ProgramData& p, uint32_t programGeneration, const ChunkPosition& at,
                           int firstPartial, int endPartial) const noexcept
{
    return generation != 0 && generation == programGeneration && program == &p && thisFrame == at.thisFrame
           && nextFrame == at.nextFrame && first == firstPartial && endPartial <= end;
}

void gatherAndCopy (Arrays& s, FramePairCopy& copy, const ProgramData& p, uint32_t programGeneration,
                    const ChunkPosition& at, int first, int end, bool vectorised) noexcept
{
    const ProgramSource from { p, at.thisFrame, at.nextFrame };
    gatherFromProgram (s, CopyingSource { from, copy }, p, at, first, end, vectorised);
    fillRatios (s.ratioA, p, groupA, first, end);
    fillRatios (s.ratioB, p, groupB, first, end);

    // An empty range must not reach memcpy: a negative difference would turn into a huge size.
    if (end > first)
    {
        std::memcpy (copy.ratio[groupA] + first, s.ratioA + first, sizeof (float) * (std::size_t) (end - first));
        std::memcpy (copy.ratio[groupB] + first, s.ratioB + first, sizeof (float) * (std::size_t) (end - first));
    }

    // The copy describes one range only. Each call replaces the previous key, so a second range
    // copied into it makes holds refuse the first.
    copy.program = &p;
    copy.generation = programGeneration;
    copy.thisFrame = at.thisFrame;
    copy.nextFrame = at.nextFrame;
    copy.first = first;
    copy.end = end;
}

// Refills the arrays from the copy with the current morph and frac, without touching the program.
// The caller must have had a yes from holds for this position and range.
void gatherCopied (Arrays& s, const FramePairCopy& copy, const ChunkPosition& at, int first, int end,
                   bool vectorised) noexcept
{
    const CopySource from { copy };
    int k = first;

#if KESTRIN_SSE_KERNEL
    if (vectorised)
        for (; k + 4 <= end; k += 4)
            gather4 (s, from, at, k);
#else
    (void) vectorised;
#endif

    for (; k < end; ++k)
        gatherOne (s, from, at, k);

    if (end > first)
    {
        std::memcpy (s.ratioA + first, copy.ratio[groupA] + first, sizeof (float) * (std::size_t) (end - first));
        std::memcpy (s.ratioB + first, copy.ratio[groupB] + first, sizeof (float) * (std::size_t) (end - first));
    }
}

// Writes at the partial's own index, so ranges can be filled piece by piece. The first three
// ratios are 1, 2, 3 in the first case and 1, 3, 5 in the second.
void fillRatios (float* ratio, const ProgramData& p, int group, int first, int end) noexcept
{
    // A harmonize byte above 3 plays the partial's own ratio, as mode 0 does.
    switch (sharedField (p.harmonize[group]))
    {
        case harmonizeAll:
            for (int k = first; k < end; ++k)
                ratio[k] = (float) (k + 1);
            break;

        case harmonizeOdd:
            for (int k = first; k < end; ++k)
                ratio[k] = (float) (2 * k + 1);
            break;

        case harmonizeFundamental:
        {
            // Always read from partial 0, even when the range starts later. With a ratio of 1.5
            // there, partials 0, 1 and 2 get 1, 2.5 and 4.
            const float fundamental = p.partials[0].ratio[group];

            for (int k = first; k < end; ++k)
                ratio[k] = (float) k * fundamental + 1.0f;
            break;
        }

        default:
            for (int k = first; k < end; ++k)
                ratio[k] = p.partials[k].ratio[group];
            break;
    }
}

void computeIncrementsAndGains (Arrays& s, const float* detune, const ChunkPosition& at, int first, int end,
                                bool vectorised) noexcept
{
    // The flag form chooses between SSE2 and scalar only; AVX2 has to be asked for by path.
    computeIncrementsAndGains (s, detune, at, first, end, vectorised ? BankPath::sse2 : BankPath::plain);
}

void computeIncrementsAndGains (Arrays& s, const float* detune, const ChunkPosition& at, int first, int end,
                                BankPath path) noexcept
{
    const bool vectorised = path != BankPath::plain;
    const double stepScale = amplitudeStepScale (at);
    int k = first;

#if KESTRIN_AVX2_KERNEL
    // The kernel returns the first index it did not handle. The SSE2 loop takes over from there,
    // since vectorised is true for the AVX2 path as well, and the scalar loop does the last few.
    if (path == BankPath::avx2 && hasAvx2Support())
        k = incrementsAndGainsAvx2 (s, detune, at, k, end);
#endif

#if KESTRIN_SSE_KERNEL
    if (vectorised)
        for (; k + 4 <= end; k += 4)
            incrementsAndGains4 (s, detune, at, stepScale, k);
#else
    (void) vectorised;
#endif

    for (; k < end; ++k)
        incrementAndGainOf (s, detune, at, stepScale, k);
}

// Reads the curve straight from the program. It multiplies the gains already in the arrays, so it
// must run after the increments and gains are computed, and once per chunk.
void applySpectralCurve (Arrays& s, const ProgramData& p, const float* curveGainTable, float morph,
                         int first, int end) noexcept
{
    for (int k = first; k < end; ++k)
    {
        const double increment = s.increment[k];

        if (! (increment < pi))
            continue;

        // The fourth root spreads low frequencies over more of the curve: an increment of pi / 16
        // gives 1/16, then 0.25, then 0.5, so x is 64, halfway along the 128 steps.
        const float x = std::sqrt (std::sqrt ((float) (increment * inversePi))) * 128.0f;
        int point = (int) x;
        // The upper bound leaves room for point + 1. The fraction is taken from the bounded point
        // and then held between 0 and 1, so x past the last segment yields the last point's gain.
        point = point < 0 ? 0 : (point > numCurvePoints - 2 ? numCurvePoints - 2 : point);
        float t = x - (float) point;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);

        const uint8_t* here = p.spectralCurve.point[point];
        const uint8_t* there = p.spectralCurve.point[point + 1];
        const float* table = curveGainTable;
        // The bytes are looked up first and the gains interpolated, not the bytes: gains of 0.5
        // and 1 with t = 0.25 give 0.625. The groups are morphed last.
        const float gA = table[here[groupA]] + (table[there[groupA]] - table[here[groupA]]) * t;
        const float gB = table[here[groupB]] + (table[there[groupB]] - table[here[groupB]]) * t;
        s.gain[k] *= (double) ((gB - gA) * morph + gA);
    }
}

// Flattens the curve so that one row of four floats holds all that a lookup in segment i needs:
// both ends for group A, then both for group B. Inner points therefore appear twice, and morph is
// left out so that the table survives a change of it.
void CurveGains::fill (const ProgramData& p, const float* curveGainTable, uint32_t programGeneration) noexcept
{
    for (int i = 0; i < numCurvePoints - 1; ++i)
    {
        const uint8_t* here = p.spectralCurve.point[i];
        const uint8_t* there = p.spectralCurve.point[i + 1];
        quad[i][0] = curveGainTable[here[groupA]];
        quad[i][1] = curveGainTable[there[groupA]];
        quad[i][2] = curveGainTable[here[groupB]];
        quad[i][3] = curveGainTable[there[groupB]];
    }

    // Records which program and generation the table was built from. applySpectralCurve does not
    // look at these, so the caller has to compare them and refill.
    program = &p;
    generation = programGeneration;
}

void applySpectralCurve (Arrays& s, const CurveGains& curve, float morph, int first, int end, BankPath path) noexcept
{
    int k = first;

#if KESTRIN_AVX2_KERNEL
    if (path == BankPath::avx2 && hasAvx2Support())
        k = spectralCurveAvx2 (s, curve, morph, k, end);
#endif

#if KESTRIN_SSE_KERNEL
    if (path != BankPath::plain)
    {
        const __m128d pi2 = _mm_set1_pd (pi);
        const __m128d inversePi2 = _mm_set1_pd (inversePi);

        for (; k + 4 <= end; k += 4)
        {
            // A silent partial's lane looks up increment 0 and keeps its gain.
            const __m128d increment0 = _mm_loadu_pd (s.increment + k);
            const __m128d increment1 = _mm_loadu_pd (s.increment + k + 2);
            const __m128d sounding0 = _mm_cmplt_pd (increment0, pi2);
            const __m128d sounding1 = _mm_cmplt_pd (increment1, pi2);
            const __m128 q = toFloats (_mm_mul_pd (_mm_and_pd (sounding0, increment0), inversePi2),
                                       _mm_mul_pd (_mm_and_pd (sounding1, increment1), inversePi2));
            const __m128 g = curveGain4 (curve, q, morph);
            const __m128d gain0 = _mm_loadu_pd (s.gain + k);
            const __m128d gain1 = _mm_loadu_pd (s.gain + k + 2);
            // Silent lanes get their old gain back unmultiplied, as in the scalar loop below,
            // which skips them.
            _mm_storeu_pd (s.gain + k, select (sounding0, _mm_mul_pd (gain0, lowHalf (g)), gain0));
            _mm_storeu_pd (s.gain + k + 2, select (sounding1, _mm_mul_pd (gain1, highHalf (g)), gain1));
        }
    }
#else
    (void) path;
#endif

    for (; k < end; ++k)
        if (s.increment[k] < pi)
            s.gain[k] *= (double) curveGainOf (curve, s.increment[k], morph);
}

namespace
{
    // The order is fixed: the curve scales gains the first stage wrote, the slots take those
    // scaled gains, and they take the phase before it moves on to the next chunk. A null curve
    // leaves the gains as they are.
    void stagesForBank (Arrays& s, const float* detune, const ChunkPosition& at, const CurveGains* curve,
                        OscillatorBank& bank, double* phase, int first, int end, BankPath path) noexcept
    {
        computeIncrementsAndGains (s, detune, at, first, end, path);

        if (curve != nullptr)
            applySpectralCurve (s, *curve, at.morph, first, end, path);

        fillBankSlots (bank, s, phase, first, end, path);
        advancePhases (phase, s, at.numSamples, first, end, path);
    }
}

void setUpForBank (Arrays& s, const float* detune, const ChunkPosition& at, const CurveGains* curve,
                   OscillatorBank& bank, double* phase, int first, int end, BankPath path) noexcept
{
    int k = first;

#if KESTRIN_AVX2_KERNEL
    // The kernel runs all the stages for its partials and gets nullptr for the copy because the
    // arrays are already gathered. The rest starts at the returned index; starting at first again
    // would apply the curve and advance the phases twice.
    if (path == BankPath::avx2 && hasAvx2Support())
        k = setUpForBankAvx2 (s, nullptr, detune, at, curve, bank, phase, k, end);
#endif

    stagesForBank (s, detune, at, curve, bank, phase, k, end, path);
}

void gatherCopiedAndSetUpForBank (Arrays& s, const FramePairCopy& copy, const float* detune, const ChunkPosition& at,
                                  const CurveGains* curve, OscillatorBank& bank, double* phase, int first, int end,
                                  BankPath path) noexcept
{
    int k = first;

#if KESTRIN_AVX2_KERNEL
    // Here the copy is passed along, so the kernel gathers as well; just the partials it left over
    // are gathered below.
    if (path == BankPath::avx2 && hasAvx2Support())
        k = setUpForBankAvx2 (s, &copy, detune, at, curve, bank, phase, k, end);
#endif

    gatherCopied (s, copy, at, k, end, path != BankPath::plain);
    stagesForBank (s, detune, at, curve, bank, phase, k, end, path);
}

void fillBankSlots (OscillatorBank& bank, const Arrays& s, const double* phase, int first, int end,
                    bool vectorised) noexcept
{
    fillBankSlots (bank, s, phase, first, end, vectorised ? BankPath::sse2 : BankPath::plain);
}

void fillBankSlots (OscillatorBank& bank, const Arrays& s, const double* phase, int first, int end,
                    BankPath path) noexcept
{
    const bool vectorised = path != BankPath::plain;
    // Only slots first to end - 1 are written, while the bank renders whole groups of eight: with
    // 10 partials it also plays slots 10 to 15 with whatever they hold.
    int k = first;

#if KESTRIN_AVX2_KERNEL
    if (path == BankPath::avx2 && hasAvx2Support())
        k = fillSlotsAvx2 (bank, s, phase, k, end);
#endif

#if KESTRIN_SSE_KERNEL
    if (vectorised)
        for (; k + 4 <= end; k += 4)
            fillSlots4 (bank, s, phase, k);
#else
    (void) vectorised;
#endif

    for (; k < end; ++k)
        fillSlot (bank, s, phase, k);
}

// The gains for partials played without the bank. Unlike fillSlot it does not test the increment,
// so a partial at or above pi gets values here too, and the caller has to leave it out.
void computeChannelGains (Arrays& s, int first, int end) noexcept
{
    for (int k = first; k < end; ++k)
    {
        s.gainLeft[k] = leftGainOf (s.pan[k], s.gain[k]);
        s.gainRight[k] = rightGainOf (s.pan[k], s.gain[k]);
    }
}

void advancePhases (double* phase, const Arrays& s, int numSamples, int first, int end, bool vectorised) noexcept
{
    advancePhases (phase, s, numSamples, first, end, vectorised ? BankPath::sse2 : BankPath::plain);
}

// Moves each sounding phase on by the length of the chunk. It reads the increments of this chunk,
// so it has to come before the next chunk's are computed.
void advancePhases (double* phase, const Arrays& s, int numSamples, int first, int end, BankPath path) noexcept
{
    const bool vectorised = path != BankPath::plain;
    const double samples = (double) numSamples;
    int k = first;

#if KESTRIN_AVX2_KERNEL
    if (path == BankPath::avx2 && hasAvx2Support())
        k = advanceAvx2 (phase, s, samples, k, end);
#endif

#if KESTRIN_SSE_KERNEL
    // Steps by two, not four, because phases and increments are doubles; at most one partial is
    // left for the scalar loop.
    if (vectorised)
        for (; k + 2 <= end; k += 2)
            advance2 (phase, s, samples, k);
#else
    (void) vectorised;
#endif

    for (; k < end; ++k)
        advanceOne (phase, s, samples, k);
}
}
