// The partial set-up's loops with AVX2, four doubles at a time, chosen at
// run time (hasAvx2Support). Every lane performs the SSE2 and plain loops'
// operations in their order, with no fused multiply-add (the target is AVX2
// alone), so every path gives the same bits.
#include "PartialSetupKernels.h"

#if KESTRIN_AVX2_KERNEL

#include <immintrin.h>

// Turns gathered ratios, amplitudes and levels into phase increments, amplitude ramps and gains,
// scales the gains by an optional spectral curve, copies the results to the oscillator bank and
// moves the phases past the chunk. The steps share the Arrays record: increments and gains must
// exist before the curve multiplies them, and the slots must be filled before the phases advance.
// An increment below pi marks a partial as sounding, and the later steps derive their lane masks
// from that test again. The anonymous helpers work on one group from k, and the functions after
// them loop over whole groups. Each function using AVX2 intrinsics carries this target attribute.
#define KESTRIN_AVX2 __attribute__ ((target ("avx2")))

namespace partialsetup::kernels
{
namespace
{
    //==========================================================================
    // The same operations again, four doubles at a time with AVX2 (no fused
    // multiply-add), for the CPUs that have it.
    KESTRIN_AVX2 inline __m256d select4 (__m256d mask, __m256d a, __m256d b) noexcept
    {
        // Each mask lane must be all ones or all zeros, as a comparison leaves it; the chosen
        // value then passes through bit for bit. Both inputs are already computed, so unwanted
        // results in a lane are harmless once masked out here.
        return _mm256_or_pd (_mm256_and_pd (mask, a), _mm256_andnot_pd (mask, b));
    }

    // Gives c[i] + c[i + 1] z, so i may be at most 6.
    KESTRIN_AVX2 inline __m256d coefficientPair (__m256d z, const double (&c)[8], int i) noexcept
    {
        return _mm256_add_pd (_mm256_set1_pd (c[i]), _mm256_mul_pd (_mm256_set1_pd (c[i + 1]), z));
    }

    // Sums c[0] + c[1] z + ... + c[7] z^7 from four pairs, joined by z^2 and then z^4, which
    // shortens the dependency chain compared with nested multiplication. The grouping fixes the
    // rounding, so regrouping the terms would change the last bits.
    KESTRIN_AVX2 inline __m256d series4 (__m256d z, const double (&c)[8]) noexcept
    {
        const __m256d z2 = _mm256_mul_pd (z, z);
        const __m256d z4 = _mm256_mul_pd (z2, z2);
        const __m256d low = _mm256_add_pd (coefficientPair (z, c, 0), _mm256_mul_pd (coefficientPair (z, c, 2), z2));
        const __m256d high = _mm256_add_pd (coefficientPair (z, c, 4), _mm256_mul_pd (coefficientPair (z, c, 6), z2));
        return _mm256_add_pd (low, _mm256_mul_pd (high, z4));
    }

    // Cosine of x for x from 0 to pi / 4, as 1 - z / 2 + z^2 times the series, with z = x^2. At x
    // = 0 the result is exactly 1.
    KESTRIN_AVX2 inline __m256d taperNearZero4 (__m256d x) noexcept
    {
        const __m256d one = _mm256_set1_pd (1.0);
        const __m256d z = _mm256_mul_pd (x, x);
        const __m256d halfZ = _mm256_mul_pd (_mm256_set1_pd (0.5), z);
        const __m256d oneMinus = _mm256_sub_pd (one, halfZ);
        const __m256d cosineSeries = _mm256_mul_pd (_mm256_mul_pd (z, z), series4 (z, cosineCoefficients));
        // 1 - z / 2 has been rounded in oneMinus; (1 - oneMinus) - halfZ recovers what that
        // rounding lost. It is added to the small series term first, so the large term is rounded
        // once more at the very end. Simplifying the expression algebraically would remove the
        // correction.
        return _mm256_add_pd (oneMinus, _mm256_add_pd (_mm256_sub_pd (_mm256_sub_pd (one, oneMinus), halfZ), cosineSeries));
    }

    // Cosine of x for x from pi / 4 to pi / 2, computed as the sine of y = pi / 2 - x, which keeps
    // its relative precision as the result nears 0.
    KESTRIN_AVX2 inline __m256d taperNearHalfPi4 (__m256d x) noexcept
    {
        // For x between halfPi / 2 and halfPi this subtraction is exact, so the rounding error
        // enters with the addition of halfPiLow below.
        const __m256d rest = _mm256_sub_pd (_mm256_set1_pd (halfPi), x);
        const __m256d y = _mm256_add_pd (rest, _mm256_set1_pd (halfPiLow));
        // The part of halfPiLow that did not fit into y.
        const __m256d yLow = _mm256_sub_pd (_mm256_set1_pd (halfPiLow), _mm256_sub_pd (y, rest));
        const __m256d u = _mm256_mul_pd (y, y);
        const __m256d sineSeries = _mm256_mul_pd (_mm256_mul_pd (y, u), series4 (u, sineCoefficients));
        // Adds y^3 times the series and the effect of yLow, which is yLow times the cosine of y,
        // taken as 1 - u / 2. The small terms are summed before y joins them.
        return _mm256_add_pd (y, _mm256_add_pd (sineSeries, _mm256_sub_pd (yLow, _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (0.5), u), yLow))));
    }

    // The gain factor cos (w / 2) for an increment w from 0 to pi: 1 at w = 0, about 0.707 at pi /
    // 2, and falling to about 0 at pi. Callers must replace larger increments first, because the
    // two series cover x from 0 to pi / 2.
    KESTRIN_AVX2 inline __m256d taper4 (__m256d w) noexcept
    {
        const __m256d x = _mm256_mul_pd (_mm256_set1_pd (0.5), w);
        const __m256d nearZero = _mm256_cmp_pd (x, _mm256_set1_pd (quarterPi), _CMP_LE_OS);

        // One bit per lane: 15 means that all four lanes use the first series, 0 that none does.
        // Both series are evaluated for a mixed group alone, and a lane's result does not depend
        // on which branch its neighbours cause.
        switch (_mm256_movemask_pd (nearZero))
        {
            case 15: return taperNearZero4 (x);
            case 0:  return taperNearHalfPi4 (x);
            default: return select4 (nearZero, taperNearZero4 (x), taperNearHalfPi4 (x));
        }
    }

    // The gather's results for four partials, as gatherPartials leaves them.
    struct Gathered4
    {
        // The two ratios are still separate for the morph, while the other values are already
        // blended. The amplitudes belong to the start and end of the frame, not of the chunk.
        __m128 ratioA, ratioB, deviation, amplitudeStart, amplitudeEnd, level;
    };

    // Writes increment, amplitude, amplitudeStep and gain for partials k to k + 3. The gathered
    // values come in by value, so they may stem from the arrays or straight from a frame copy.
    KESTRIN_AVX2 inline void incrementsAndGainsAvx2 (Arrays& s, const float* detune, const ChunkPosition& at,
                                                     double stepScale, const Gathered4& g, int k) noexcept
    {
        // Morph blend, then detune, then deviation, added in single precision in this order;
        // widening earlier or reordering the sums would change the bits.
        const __m128 ratio = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_sub_ps (g.ratioB, g.ratioA), _mm_set1_ps (at.morph)), g.ratioA),
                                                     _mm_loadu_ps (detune + k)),
                                         g.deviation);

        const __m256d w = _mm256_mul_pd (_mm256_cvtps_pd (ratio), _mm256_set1_pd (at.rate));
        // The ordered comparison is false for a negative or NaN product, and the mask turns such a
        // lane into 0. The partial then counts as sounding, with a phase that stands still.
        const __m256d increment = _mm256_and_pd (_mm256_cmp_pd (w, _mm256_setzero_pd(), _CMP_GE_OS), w);
        _mm256_storeu_pd (s.increment + k, increment);

        const __m256d a0 = _mm256_cvtps_pd (g.amplitudeStart);
        const __m256d difference = _mm256_sub_pd (_mm256_cvtps_pd (g.amplitudeEnd), a0);
        // Amplitudes 0.2 and 0.6 in a frame of 1000 samples give a step of 0.4 / 1000 = 0.0004 per
        // sample; with frac = 0.25 the line below starts the chunk at 0.2 + 0.25 * 0.4 = 0.3.
        _mm256_storeu_pd (s.amplitudeStep + k, _mm256_mul_pd (difference, _mm256_set1_pd (stepScale)));
        _mm256_storeu_pd (s.amplitude + k, _mm256_add_pd (a0, _mm256_mul_pd (_mm256_set1_pd ((double) at.frac), difference)));

        // Increments of pi or more become 0 to stay within the taper's range. Their taper is
        // therefore 1 and their stored gain equals the level, so silence comes from the mask
        // applied when the slots are filled, not from this gain.
        const __m256d audible = _mm256_and_pd (_mm256_cmp_pd (increment, _mm256_set1_pd (pi), _CMP_LT_OS), increment);
        _mm256_storeu_pd (s.gain + k, _mm256_mul_pd (taper4 (audible), _mm256_cvtps_pd (g.level)));
    }

    // Takes the gathered values from the arrays, which must have been filled for these partials
    // beforehand.
    KESTRIN_AVX2 inline void incrementsAndGainsAvx2 (Arrays& s, const float* detune, const ChunkPosition& at, double stepScale,
                                                     int k) noexcept
    {
        const Gathered4 g { _mm_loadu_ps (s.ratioA + k), _mm_loadu_ps (s.ratioB + k), _mm_loadu_ps (s.deviation + k),
                            _mm_loadu_ps (s.amplitudeStart + k), _mm_loadu_ps (s.amplitudeEnd + k), _mm_loadu_ps (s.level + k) };
        incrementsAndGainsAvx2 (s, detune, at, stepScale, g, k);
    }

    // gatherCopied's operations for four partials, then the increments and
    // gains; only the pans go to the arrays.
    KESTRIN_AVX2 inline __m128 copiedLerp4 (const FramePairCopy& copy, FramePairField f, int k, __m128 morph) noexcept
    {
        // Blends from group A to group B as (b - a) * morph + a; for finite values a morph of 0
        // gives a itself.
        const __m128 a = _mm_loadu_ps (copy.value[f][groupA] + k);
        return _mm_add_ps (_mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (copy.value[f][groupB] + k), a), morph), a);
    }

    KESTRIN_AVX2 inline void gatherCopiedAndIncrementsAvx2 (Arrays& s, const FramePairCopy& copy, const float* detune,
                                                            const ChunkPosition& at, double stepScale, int k) noexcept
    {
        const __m128 morph = _mm_set1_ps (at.morph);
        // The deviation is blended between the groups at both frame ends first, and then between
        // those ends by frac. The amplitudes keep both ends, since the increments-and-gains step
        // needs their difference for the ramp.
        const __m128 d0 = copiedLerp4 (copy, fieldDeviationStart, k, morph);
        const __m128 d1 = copiedLerp4 (copy, fieldDeviationEnd, k, morph);
        const Gathered4 g { _mm_loadu_ps (copy.ratio[groupA] + k), _mm_loadu_ps (copy.ratio[groupB] + k),
                            _mm_add_ps (d0, _mm_mul_ps (_mm_sub_ps (d1, d0), _mm_set1_ps (at.frac))),
                            limited4 (copiedLerp4 (copy, fieldAmplitudeStart, k, morph), amplitudeLimit),
                            limited4 (copiedLerp4 (copy, fieldAmplitudeEnd, k, morph), amplitudeLimit),
                            limited4 (copiedLerp4 (copy, fieldLevel, k, morph), amplitudeLimit) };
        // The pan has to reach the arrays because the slot pass reads it from there. The other
        // gathered values stay in g, so on this path the ratio, deviation and level arrays are not
        // updated.
        _mm_storeu_ps (s.pan + k, limited4 (copiedLerp4 (copy, fieldPan, k, morph), amplitudeLimit));
        incrementsAndGainsAvx2 (s, detune, at, stepScale, g, k);
    }

    // Four 64-bit masks as four 32-bit masks.
    KESTRIN_AVX2 inline __m128 packMasks4 (__m256d mask) noexcept
    {
        // The two 32-bit halves of a comparison mask are equal, so the shuffle can keep the even
        // one of each: elements 0 and 2 of the low part, then 0 and 2 of the high part, in partial
        // order.
        const __m128 low = _mm_castpd_ps (_mm256_castpd256_pd128 (mask));
        const __m128 high = _mm_castpd_ps (_mm256_extractf128_pd (mask, 1));
        return _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
    }

    // Rounds to single precision and writes +0 in the silent lanes, so no earlier value remains in
    // those slots.
    KESTRIN_AVX2 inline void storeSounding (float* to, __m128 sounding, __m256d v) noexcept
    {
        _mm_storeu_ps (to, _mm_and_ps (sounding, _mm256_cvtpd_ps (v)));
    }

    // Reads the phases without changing them, so it must run before the advance of the same chunk.
    // Increment, amplitude, step, pan and gain must be final by then.
    KESTRIN_AVX2 inline void fillSlotsAvx2 (OscillatorBank& bank, const Arrays& s, const double* phase, int k) noexcept
    {
        const __m256d increment = _mm256_loadu_pd (s.increment + k);
        // A NaN increment fails the ordered comparison and is treated as silent.
        const __m128 sounding = packMasks4 (_mm256_cmp_pd (increment, _mm256_set1_pd (pi), _CMP_LT_OS));

        storeSounding (bank.phase.data + k, sounding, _mm256_loadu_pd (phase + k));
        storeSounding (bank.increment.data + k, sounding, increment);
        storeSounding (bank.amplitude.data + k, sounding, _mm256_loadu_pd (s.amplitude + k));
        storeSounding (bank.amplitudeStep.data + k, sounding, _mm256_loadu_pd (s.amplitudeStep + k));

        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 two = _mm_set1_ps (2.0f);
        const __m128 pan = _mm_loadu_ps (s.pan + k);
        // Pan 0.5 gives both sides a share of 1; away from the centre one side stays at 1 and the
        // other falls linearly. Pan 0.75 gives left 2 * 0.25 = 0.5 and right min (1.5, 1) = 1.
        const __m128 leftShare = _mm_min_ps (_mm_mul_ps (two, _mm_sub_ps (one, pan)), one);
        const __m128 rightShare = _mm_min_ps (_mm_mul_ps (two, pan), one);
        const __m256d gain = _mm256_loadu_pd (s.gain + k);

        // Share times gain is formed in double precision and rounded to float once, in
        // storeSounding.
        storeSounding (bank.gainLeft.data + k, sounding, _mm256_mul_pd (_mm256_cvtps_pd (leftShare), gain));
        storeSounding (bank.gainRight.data + k, sounding, _mm256_mul_pd (_mm256_cvtps_pd (rightShare), gain));
    }

    // Subtracts whole turns in two steps. twoPiHigh has 44 significant bits and a count up to 511
    // has 9, so their product fits the 53 bits of a double exactly; a single product with twoPi
    // would be rounded.
    KESTRIN_AVX2 inline __m256d remainder4 (__m256d p, __m256d turns) noexcept
    {
        return _mm256_sub_pd (_mm256_sub_pd (p, _mm256_mul_pd (turns, _mm256_set1_pd (twoPiHigh))),
                              _mm256_mul_pd (turns, _mm256_set1_pd (twoPiLow)));
    }

    // Moves the phases of the sounding partials past a whole chunk and wraps them; silent partials
    // keep theirs. The common case of less than two turns is tried first, then the split
    // reduction, then the one-partial routine.
    KESTRIN_AVX2 inline void advanceAvx2 (double* phase, const Arrays& s, double samples, int k) noexcept
    {
        const __m256d increment = _mm256_loadu_pd (s.increment + k);
        const __m256d sounding = _mm256_cmp_pd (increment, _mm256_set1_pd (pi), _CMP_LT_OS);
        const int soundingLanes = _mm256_movemask_pd (sounding);

        if (soundingLanes == 0)
            return;

        const __m256d twoPi4 = _mm256_set1_pd (twoPi);
        const __m256d old = _mm256_loadu_pd (phase + k);
        const __m256d p = _mm256_add_pd (old, _mm256_mul_pd (_mm256_set1_pd (samples), increment));
        // Tests for two turns or more, the point from which a single subtraction of 2 pi no longer
        // suffices.
        const __m256d beyondOneTurn = _mm256_cmp_pd (p, _mm256_set1_pd (2.0 * twoPi), _CMP_GE_OS);

        // Silent lanes are masked out, because their large increments would otherwise force the
        // longer path for results that are thrown away.
        if ((_mm256_movemask_pd (beyondOneTurn) & soundingLanes) == 0)
        {
            // With phase 1, increment 0.1 and 64 samples, p is 7.4, and one subtraction leaves
            // about 1.117. A p below 2 pi is kept as it is.
            const __m256d wrapped = select4 (_mm256_cmp_pd (p, twoPi4, _CMP_GE_OS), _mm256_sub_pd (p, twoPi4), p);
            _mm256_storeu_pd (phase + k, select4 (sounding, wrapped, old));
            return;
        }

        // Multiplying by the rounded reciprocal can put the estimate slightly on the wrong side of
        // a whole number, so the truncated count may be off by one; below and above cover that.
        const __m256d estimate = _mm256_mul_pd (p, _mm256_set1_pd (1.0 / twoPi));
        // An estimate under 511 truncates to at most 510, so even the count plus one used for
        // above stays within the range where the split products are exact.
        const int farLanes = _mm256_movemask_pd (_mm256_and_pd (beyondOneTurn, _mm256_cmp_pd (estimate, _mm256_set1_pd (mostTurns), _CMP_NLT_US)));

        if ((farLanes & soundingLanes) != 0)
        {
            // Nothing has been stored yet, so advanceOne starts from the old phases. It tests each
            // partial itself and leaves the silent ones alone.
            for (int i = 0; i < 4; ++i)
                advanceOne (phase, s, samples, k + i);
            return;
        }

        const __m256d one = _mm256_set1_pd (1.0);
        // The conversion truncates towards 0. For p = 20 the estimate is about 3.18, turns is 3
        // and r is about 1.150, which needs no correction. Lanes that are silent or under two
        // turns may hold meaningless values here and are replaced below.
        const __m256d turns = _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (estimate));
        const __m256d r = remainder4 (p, turns);
        const __m256d below = remainder4 (p, _mm256_sub_pd (turns, one));
        const __m256d above = remainder4 (p, _mm256_add_pd (turns, one));
        // A negative remainder means one turn too many was taken, a remainder of 2 pi or more one
        // too few.
        const __m256d manyTurns = select4 (_mm256_cmp_pd (r, _mm256_setzero_pd(), _CMP_LT_OS), below,
                                           select4 (_mm256_cmp_pd (r, twoPi4, _CMP_GE_OS), above, r));

        // Each lane follows its own case: unchanged below 2 pi, one subtraction below two turns,
        // the split remainder beyond. A partial's phase thus does not depend on the other lanes of
        // its group.
        const __m256d wrapped = select4 (_mm256_cmp_pd (p, twoPi4, _CMP_GE_OS),
                                         select4 (beyondOneTurn, manyTurns, _mm256_sub_pd (p, twoPi4)),
                                         p);

        _mm256_storeu_pd (phase + k, select4 (sounding, wrapped, old));
    }

    // The curve gains of four partials, 1 in the silent partials' lanes.
    KESTRIN_AVX2 inline __m256d curveGains4 (const CurveGains& curve, __m256d audible, float morph) noexcept
    {
        // The product is formed in double precision and rounded to float once, as curveGainOf does
        // it. Audible must hold 0 in the silent lanes, so that the look-up stays inside the table.
        return _mm256_cvtps_pd (curveGain4 (curve, _mm256_cvtpd_ps (_mm256_mul_pd (audible, _mm256_set1_pd (inversePi))), morph));
    }

    // fillBankSlots and advancePhases for partials k to k + 3 in one go, each
    // with its own loop's operations: the slots take the phases before the
    // advance.
    KESTRIN_AVX2 inline void slotsAndAdvanceAvx2 (OscillatorBank& bank, const Arrays& s, double* phase, double samples,
                                                  int k) noexcept
    {
        const __m256d increment = _mm256_loadu_pd (s.increment + k);
        const __m256d soundingMask = _mm256_cmp_pd (increment, _mm256_set1_pd (pi), _CMP_LT_OS);
        const __m128 sounding = packMasks4 (soundingMask);
        // Loaded once for both jobs: the bank gets this phase, and the advance starts from it.
        const __m256d old = _mm256_loadu_pd (phase + k);

        storeSounding (bank.phase.data + k, sounding, old);
        storeSounding (bank.increment.data + k, sounding, increment);
        storeSounding (bank.amplitude.data + k, sounding, _mm256_loadu_pd (s.amplitude + k));
        storeSounding (bank.amplitudeStep.data + k, sounding, _mm256_loadu_pd (s.amplitudeStep + k));

        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 two = _mm_set1_ps (2.0f);
        const __m128 pan = _mm_loadu_ps (s.pan + k);
        const __m128 leftShare = _mm_min_ps (_mm_mul_ps (two, _mm_sub_ps (one, pan)), one);
        const __m128 rightShare = _mm_min_ps (_mm_mul_ps (two, pan), one);
        const __m256d gain = _mm256_loadu_pd (s.gain + k);
        storeSounding (bank.gainLeft.data + k, sounding, _mm256_mul_pd (_mm256_cvtps_pd (leftShare), gain));
        storeSounding (bank.gainRight.data + k, sounding, _mm256_mul_pd (_mm256_cvtps_pd (rightShare), gain));

        const int soundingLanes = _mm256_movemask_pd (soundingMask);

        // The slots have already been written, with zeros for a silent group, so just the advance
        // is skipped.
        if (soundingLanes == 0)
            return;

        const __m256d twoPi4 = _mm256_set1_pd (twoPi);
        const __m256d p = _mm256_add_pd (old, _mm256_mul_pd (_mm256_set1_pd (samples), increment));
        const __m256d beyondOneTurn = _mm256_cmp_pd (p, _mm256_set1_pd (2.0 * twoPi), _CMP_GE_OS);

        if ((_mm256_movemask_pd (beyondOneTurn) & soundingLanes) == 0)
        {
            const __m256d wrapped = select4 (_mm256_cmp_pd (p, twoPi4, _CMP_GE_OS), _mm256_sub_pd (p, twoPi4), p);
            _mm256_storeu_pd (phase + k, select4 (soundingMask, wrapped, old));
            return;
        }

        // The rarer case of two turns or more goes to the general routine, which loads the phases
        // again; that works because this function has not stored them yet.
        advanceAvx2 (phase, s, samples, k);
    }

    // Rows low and high fill the two 128-bit halves. A row holds group A's gain at a point and at
    // the next one, then the same two for group B, and must be aligned to 16 bytes for these
    // loads.
    KESTRIN_AVX2 inline __m256 quadPair (const CurveGains& curve, int low, int high) noexcept
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (curve.quad[low])), _mm_load_ps (curve.quad[high]), 1);
    }

    // curveGain4 for eight partials, the lanes' operations the same.
    KESTRIN_AVX2 inline __m256 curveGain8 (const CurveGains& curve, __m256 q, float morph) noexcept
    {
        // The curve position is 128 times the fourth root of q, which gives low increments more of
        // the points: q = 0.0625 lands at 64.
        const __m256 x = _mm256_mul_ps (_mm256_sqrt_ps (_mm256_sqrt_ps (q)), _mm256_set1_ps (128.0f));
        // Taking the minimum before truncating keeps the row index within the table. For q = 1, x
        // is 128 and the point is held at 126.
        const __m256i point = _mm256_cvttps_epi32 (_mm256_min_ps (x, _mm256_set1_ps ((float) (numCurvePoints - 2))));
        // At that upper end x - point is 2, and the limit of 1 makes the result the row's second
        // gain instead of extrapolating beyond it.
        const __m256 t = _mm256_min_ps (_mm256_max_ps (_mm256_sub_ps (x, _mm256_cvtepi32_ps (point)), _mm256_setzero_ps()),
                                        _mm256_set1_ps (1.0f));

        // The aligned store below needs 32-byte alignment.
        alignas (32) int32_t at[8];
        _mm256_store_si256 (reinterpret_cast<__m256i*> (at), point);

        // Partial i's four gains in the low half of row i, partial i + 4's in
        // the high half; then one field per vector.
        const __m256 r0 = quadPair (curve, at[0], at[4]);
        const __m256 r1 = quadPair (curve, at[1], at[5]);
        const __m256 r2 = quadPair (curve, at[2], at[6]);
        const __m256 r3 = quadPair (curve, at[3], at[7]);
        // Unpack and shuffle work within each 128-bit half, so this is two 4 by 4 transpositions
        // side by side, and the partials come out in order 0 to 7 without crossing halves.
        const __m256 t0 = _mm256_unpacklo_ps (r0, r1);
        const __m256 t1 = _mm256_unpackhi_ps (r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps (r2, r3);
        const __m256 t3 = _mm256_unpackhi_ps (r2, r3);
        const __m256 hereA = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
        const __m256 thereA = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 hereB = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
        const __m256 thereB = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));

        // Interpolates between neighbouring points within each group first; the morph then blends
        // the two groups' gains.
        const __m256 gA = _mm256_add_ps (hereA, _mm256_mul_ps (_mm256_sub_ps (thereA, hereA), t));
        const __m256 gB = _mm256_add_ps (hereB, _mm256_mul_ps (_mm256_sub_ps (thereB, hereB), t));
        return _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (gB, gA), _mm256_set1_ps (morph)), gA);
    }

    // Multiplies the gains of partials k to k + 7 in place, so it must run once per set-up and
    // after the gains have been written.
    KESTRIN_AVX2 inline void spectralCurve8Avx2 (Arrays& s, const CurveGains& curve, float morph, int k) noexcept
    {
        const __m256d pi4 = _mm256_set1_pd (pi);
        const __m256d increment0 = _mm256_loadu_pd (s.increment + k);
        const __m256d increment1 = _mm256_loadu_pd (s.increment + k + 4);
        const __m256d sounding0 = _mm256_cmp_pd (increment0, pi4, _CMP_LT_OS);
        const __m256d sounding1 = _mm256_cmp_pd (increment1, pi4, _CMP_LT_OS);
        // Silent lanes enter the look-up as 0, which keeps their row index valid; the selection at
        // the end discards what they yield.
        const __m128 q0 = _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_and_pd (sounding0, increment0), _mm256_set1_pd (inversePi)));
        const __m128 q1 = _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_and_pd (sounding1, increment1), _mm256_set1_pd (inversePi)));
        const __m256 g = curveGain8 (curve, _mm256_set_m128 (q1, q0), morph);

        const __m256d gain0 = _mm256_loadu_pd (s.gain + k);
        const __m256d gain1 = _mm256_loadu_pd (s.gain + k + 4);
        const __m256d curved0 = _mm256_mul_pd (gain0, _mm256_cvtps_pd (_mm256_castps256_ps128 (g)));
        const __m256d curved1 = _mm256_mul_pd (gain1, _mm256_cvtps_pd (_mm256_extractf128_ps (g, 1)));
        // Silent partials keep their former gain bit for bit.
        _mm256_storeu_pd (s.gain + k, select4 (sounding0, curved0, gain0));
        _mm256_storeu_pd (s.gain + k + 4, select4 (sounding1, curved1, gain1));
    }

    // Eight partials at a time while there are eight, then four.
    KESTRIN_AVX2 inline int spectralCurveLoopAvx2 (Arrays& s, const CurveGains& curve, float morph, int k, int end) noexcept;

    // The four-partial form of the step above, for a group left over after the eights.
    KESTRIN_AVX2 inline void spectralCurveAvx2 (Arrays& s, const CurveGains& curve, float morph, int k) noexcept
    {
        const __m256d increment = _mm256_loadu_pd (s.increment + k);
        const __m256d sounding = _mm256_cmp_pd (increment, _mm256_set1_pd (pi), _CMP_LT_OS);
        const __m256d gain = _mm256_loadu_pd (s.gain + k);
        const __m256d curved = _mm256_mul_pd (gain, curveGains4 (curve, _mm256_and_pd (sounding, increment), morph));
        _mm256_storeu_pd (s.gain + k, select4 (sounding, curved, gain));
    }

    // After the first loop fewer than eight partials remain, so the second runs at most once. From
    // 0 to 15 it handles 0 to 7, then 8 to 11, and returns 12.
    KESTRIN_AVX2 inline int spectralCurveLoopAvx2 (Arrays& s, const CurveGains& curve, float morph, int k, int end) noexcept
    {
        for (; k + 8 <= end; k += 8)
            spectralCurve8Avx2 (s, curve, morph, k);

        for (; k + 4 <= end; k += 4)
            spectralCurveAvx2 (s, curve, morph, k);

        return k;
    }
}

    // The entry point with external linkage; the helpers of the same name take no end and are
    // visible in this file alone.
    KESTRIN_AVX2 int spectralCurveAvx2 (Arrays& s, const CurveGains& curve, float morph, int k, int end) noexcept
    {
        return spectralCurveLoopAvx2 (s, curve, morph, k, end);
    }

    // Three passes rather than one: a pass over all the partials of the
    // whole set-up is one long chain of dependent operations per group
    // (two square roots, the look-up, the taper), too long for the
    // CPU to overlap the next groups with it; short passes overlap.
    KESTRIN_AVX2 int setUpForBankAvx2 (Arrays& s, const FramePairCopy* copy, const float* detune, const ChunkPosition& at,
                                       const CurveGains* curve, OscillatorBank& bank, double* phase, int k, int end) noexcept
    {
        const int first = k;
        // Rounds the count down to a multiple of four: 14 partials from first give 12. The three
        // passes share this bound, so no partial gets some of the steps and misses the others.
        const int stop = first + ((end - first) & ~3);
        const double stepScale = amplitudeStepScale (at);

        // Without a copy the arrays must already hold the gathered values. With one they are
        // gathered here, and no earlier gather is needed.
        if (copy != nullptr)
            for (k = first; k < stop; k += 4)
                gatherCopiedAndIncrementsAvx2 (s, *copy, detune, at, stepScale, k);
        else
            for (k = first; k < stop; k += 4)
                incrementsAndGainsAvx2 (s, detune, at, stepScale, k);

        // The returned index can be ignored: the range is a multiple of four, so the loop ends
        // exactly at stop.
        if (curve != nullptr)
            spectralCurveLoopAvx2 (s, *curve, at.morph, first, stop);

        const double samples = (double) at.numSamples;

        // Needs the final gains, so it follows the curve pass, and it replaces the phases with
        // those after the chunk. A second call for the same chunk would advance them twice.
        for (k = first; k < stop; k += 4)
            slotsAndAdvanceAvx2 (bank, s, phase, samples, k);

        return stop;
    }

    KESTRIN_AVX2 int incrementsAndGainsAvx2 (Arrays& s, const float* detune, const ChunkPosition& at, int k, int end) noexcept
    {
        // Computed once for the whole call, so the division is not repeated for each group.
        const double stepScale = amplitudeStepScale (at);

        for (; k + 4 <= end; k += 4)
            incrementsAndGainsAvx2 (s, detune, at, stepScale, k);
        return k;
    }

    // Partials from the returned index to end have not been written; the caller has to fill them
    // before the phases advance.
    KESTRIN_AVX2 int fillSlotsAvx2 (OscillatorBank& bank, const Arrays& s, const double* phase, int k, int end) noexcept
    {
        for (; k + 4 <= end; k += 4)
            fillSlotsAvx2 (bank, s, phase, k);
        return k;
    }

    // The phases are changed in place, so the caller must continue from the returned index and not
    // from its old k.
    KESTRIN_AVX2 int advanceAvx2 (double* phase, const Arrays& s, double samples, int k, int end) noexcept
    {
        for (; k + 4 <= end; k += 4)
            advanceAvx2 (phase, s, samples, k);
        return k;
    }
}

#endif
