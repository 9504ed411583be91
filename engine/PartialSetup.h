// The per-chunk set-up of a voice's partials: group interpolation, ratio,
// increment, amplitude ramp, Nyquist taper, spectral curve, pan law and the
// phase advance. It runs in stages, each a loop over arrays indexed by
// partial; with `vectorised` the arithmetic stages take two or four partials
// at a time with SSE2, with the same IEEE operations per partial, so both
// ways give identical results. Where the CPU has AVX2 (the avx2 path), the
// stages after the gather run as three short passes of four or eight
// partials (PartialSetupAvx2.cpp), again with the same operations.
#pragma once

#include "OscillatorBank.h"
#include "ProgramData.h"

#include <cstdint>

namespace partialsetup
{
    constexpr double twoPi = 6.283185307179586476925;
    constexpr double pi = 3.141592653589793238463;

    // Damaged program files are played as they are; frame amplitudes, partial
    // amplitudes and pans are held to this range, far outside anything the
    // editor or the importers write.
    constexpr float amplitudeLimit = 65536.0f;

    // v limited to -limit..limit, with NaN taken as 0.
    inline float limited (float v, float limit) noexcept
    {
        if (v >= -limit)
            return v <= limit ? v : limit;

        return v < -limit ? -limit : 0.0f;
    }

    inline float lerp (const float (&v)[2], float morph) noexcept
    {
        return (v[groupB] - v[groupA]) * morph + v[groupA];
    }

    // Where a chunk stands: the values every partial's set-up shares.
    struct ChunkPosition
    {
        float morph;
        float frac;          // position inside the frame, 0 to 1
        int thisFrame;
        int nextFrame;
        double frameLength;  // samples
        double rate;         // increment of ratio 1
        int numSamples;      // of the chunk
    };

    // Working arrays of the set-up, indexed by partial.
    struct Arrays
    {
        alignas (16) float amplitudeStart[numPartials];  // frame amplitude of this frame
        alignas (16) float amplitudeEnd[numPartials];    // and of the next
        alignas (16) float deviation[numPartials];
        alignas (16) float level[numPartials];           // the partial's own amplitude
        alignas (16) float pan[numPartials];
        alignas (16) float ratioA[numPartials];
        alignas (16) float ratioB[numPartials];
        alignas (16) double increment[numPartials];      // pi or more: silent in this chunk
        alignas (16) double amplitude[numPartials];
        alignas (16) double amplitudeStep[numPartials];
        alignas (16) double gain[numPartials];
        alignas (16) double gainLeft[numPartials];
        alignas (16) double gainRight[numPartials];
    };

    // What the set-up reads from the program for a pair of frames (this and
    // the next), by field; the ratios are fillRatios' results.
    enum FramePairField : int
    {
        fieldLevel,
        fieldPan,
        fieldAmplitudeStart,
        fieldAmplitudeEnd,
        fieldDeviationStart,
        fieldDeviationEnd,
        framePairFields
    };

    // A voice's copy of those values for the partials first to end - 1. While
    // the program block cannot have changed (the same program generation, see
    // VoiceOwner) and the chunk plays the same frame pair, the chunks read the
    // copy, in arrays by field and group, instead of partial records 8 KB
    // apart; the values are the same, so is the output.
    struct FramePairCopy
    {
        alignas (64) float value[framePairFields][2][numPartials];
        alignas (64) float ratio[2][numPartials];
        const ProgramData* program = nullptr;
        uint32_t generation = 0;  // 0: nothing copied
        int thisFrame = -1;
        int nextFrame = -1;
        int first = 0;
        int end = 0;

        bool holds (const ProgramData& p, uint32_t programGeneration, const ChunkPosition& at,
                    int firstPartial, int endPartial) const noexcept;
    };

    // Stages, for the partials first to end - 1, in this order.
    void gatherPartials (Arrays& s, const ProgramData& p, const ChunkPosition& at, int first, int end,
                         bool vectorised) noexcept;
    void fillRatios (float* ratio, const ProgramData& p, int group, int first, int end) noexcept;
    // gatherPartials and both fillRatios on the program, keeping their inputs
    // in the copy as they go (now for the chunk's frame pair and the partials
    // first to end - 1); and the same stages from the copy: the same values
    // as on the program.
    void gatherAndCopy (Arrays& s, FramePairCopy& copy, const ProgramData& p, uint32_t programGeneration,
                        const ChunkPosition& at, int first, int end, bool vectorised) noexcept;
    void gatherCopied (Arrays& s, const FramePairCopy& copy, const ChunkPosition& at, int first, int end,
                       bool vectorised) noexcept;
    void computeIncrementsAndGains (Arrays& s, const float* detune, const ChunkPosition& at, int first, int end,
                                    bool vectorised) noexcept;
    // The same with the SSE2 stages (sse2) or, where the CPU has AVX2, four
    // doubles at a time (avx2): the same bits on every path.
    void computeIncrementsAndGains (Arrays& s, const float* detune, const ChunkPosition& at, int first, int end,
                                    BankPath path) noexcept;
    void applySpectralCurve (Arrays& s, const ProgramData& p, const float* curveGainTable, float morph,
                             int first, int end) noexcept;

    // The spectral curve's gains laid out for that look-up: for point p (0 to
    // 126) the gains of group A at points p and p + 1, then of group B at p
    // and p + 1, the gain table's values as they are, so the interpolation
    // is the same arithmetic as on the program's bytes. A voice fills it
    // again whenever the program block may have changed (see FramePairCopy).
    struct CurveGains
    {
        alignas (16) float quad[numCurvePoints - 1][4];
        const ProgramData* program = nullptr;
        uint32_t generation = 0;  // 0: filled for one chunk only

        void fill (const ProgramData& p, const float* curveGainTable, uint32_t programGeneration) noexcept;
        bool holds (const ProgramData& p, uint32_t programGeneration) const noexcept
        {
            return generation != 0 && generation == programGeneration && program == &p;
        }
    };

    // The same curve from the filled gains, on the plain loop or four
    // partials at a time (SSE2, or AVX2 where the CPU has it): the same bits.
    void applySpectralCurve (Arrays& s, const CurveGains& curve, float morph, int first, int end,
                             BankPath path) noexcept;

    // For the bank's paths, everything after the gather in one call:
    // computeIncrementsAndGains, applySpectralCurve (curve not null),
    // fillBankSlots and advancePhases. On the AVX2 path the four stages run
    // as one pass over groups of four partials, the values staying in
    // registers; the results are the same bits as the stages one by one.
    void setUpForBank (Arrays& s, const float* detune, const ChunkPosition& at, const CurveGains* curve,
                       OscillatorBank& bank, double* phase, int first, int end, BankPath path) noexcept;
    // gatherCopied and setUpForBank in one call; on the AVX2 path the gather
    // from the copy joins the first pass. The same bits as the two calls.
    void gatherCopiedAndSetUpForBank (Arrays& s, const FramePairCopy& copy, const float* detune, const ChunkPosition& at,
                                      const CurveGains* curve, OscillatorBank& bank, double* phase, int first, int end,
                                      BankPath path) noexcept;
    // Then either the bank's slots (single precision; silent partials' slots 0)
    // or the two channel gains in double precision for the scalar oscillators.
    void fillBankSlots (OscillatorBank& bank, const Arrays& s, const double* phase, int first, int end,
                        bool vectorised) noexcept;
    void fillBankSlots (OscillatorBank& bank, const Arrays& s, const double* phase, int first, int end,
                        BankPath path) noexcept;
    void computeChannelGains (Arrays& s, int first, int end) noexcept;
    // Last, every sounding partial's phase moves on by the chunk.
    void advancePhases (double* phase, const Arrays& s, int numSamples, int first, int end,
                        bool vectorised) noexcept;
    void advancePhases (double* phase, const Arrays& s, int numSamples, int first, int end,
                        BankPath path) noexcept;

    // cos (w / 2) for increments w from 0 to pi, within one unit in the last
    // place of the C runtime's value.
    double taperOf (double w) noexcept;

    // Back into 0..2pi for phases from 0 up; the exact remainder p - n 2pi,
    // rounded once.
    double wrapPhase (double p) noexcept;
}
