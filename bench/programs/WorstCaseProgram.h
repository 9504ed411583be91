// The heaviest programs a user meets, for the benchmarks and the golden
// renders.
//
// makeNoCurveProgram: 256 partials that all stay below the Nyquist frequency at 44.1 kHz
// for notes 24 to 39 (pitch envelope and a bend near the centre included),
// panned across the field so that the bank's two-channel path runs, filter A
// low-pass and filter B band-pass 2 in series (three tangents per sample),
// looping cutoff, amplitude, morph and pitch envelopes, frame amplitudes that
// move, and all eight effects on; no spectral curve, and frames of 128
// samples, one whole chunk each.
//
// makeWorstCaseProgram: the same with the spectral curve on (a fourth root
// and a table look-up per partial per chunk) and frames of 129 samples, so
// that every frame ends in a one-sample chunk that pays the whole partial
// set-up. bench/programs/worst-case.kpf holds this block; a processor test
// fails when the two differ.
//
// makeDenseProgram: the heaviest program to take in by a program change, as
// an import of a noisy recording makes it: the reset defaults with all 256
// partials of both groups sounding and every frame noise-like, about 2 MB
// compressed.
#pragma once

#include "ProgramData.h"

#include <initializer_list>
#include <random>

namespace benchprograms
{
    inline void makeNoCurveProgram (ProgramData& p)
    {
        resetProgramData (p);
        p.polyphony = 16;
        p.partialCount[groupA] = p.partialCount[groupB] = numPartials;
        p.pitchEnvRange = 2;  // +-1/15 octave: note 39's partial 256 stays below 22.05 kHz

        for (int k = 0; k < numPartials; ++k)
        {
            Partial& partial = p.partials[k];
            const float x = (float) (k + 1);
            partial.ratio[groupA] = x;
            partial.ratio[groupB] = x * 1.001f;
            partial.pan[groupA] = (float) (k % 5) / 4.0f;
            partial.pan[groupB] = (float) ((k + 2) % 5) / 4.0f;

            for (int f = 0; f < numFrames; ++f)
                for (int g = 0; g < 2; ++g)
                    partial.frameAmplitude[f][g] = 0.3f / x * (((f + k) / 8 + g) % 2 == 0 ? 1.0f : 0.7f);
        }

        p.filterEnable[0] = p.filterEnable[1] = 1;
        p.filterRouting = routingSerial;
        p.filterA.type = 0;  // low-pass
        p.filterB.type = 3;  // band-pass 2

        for (int e : { envCutoff1, envCutoff2, envAmplitude, envMorphing, envPitch })
        {
            EnvelopeData& envelope = p.envelopes[e];

            for (int i = 1; i < numEnvelopePoints; ++i)
            {
                envelope.time[i] = 0.05f + 0.01f * (float) e;
                envelope.level[i] = i % 2 == 0 ? 0.3f : 0.7f;
                envelope.curve[i] = 0.3f;
            }

            envelope.loopStart = 1;
            envelope.loopEnd = 5;
            envelope.lastPoint = 6;
        }

        p.distActive = p.phaserActive = p.flangerActive = p.eqActive = 1;
        p.compActive = p.chorusActive = p.delayActive = p.reverbActive = 1;
        p.distDrive = 32;
        p.delaySync = 0;
    }

    inline void makeWorstCaseProgram (ProgramData& p)
    {
        makeNoCurveProgram (p);
        p.frameLength[groupA] = p.frameLength[groupB] = 129;

        // Up to 18 dB down, a different shape in each group, so that the
        // morph and the interpolation between points both matter.
        for (int i = 0; i < numCurvePoints; ++i)
        {
            p.spectralCurve.point[i][groupA] = (uint8_t) ((i * 5) % 37);
            p.spectralCurve.point[i][groupB] = (uint8_t) (3 + (i * 7) % 29);
        }
    }

    inline void makeDenseProgram (ProgramData& p, unsigned seed)
    {
        resetProgramData (p);
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        for (auto& partial : p.partials)
        {
            for (int g = 0; g < 2; ++g)
            {
                partial.amplitude[g] = unit (random);
                partial.ratio[g] = 1.0f + 30.0f * unit (random);
            }

            for (int f = 0; f < numFrames; ++f)
                for (int g = 0; g < 2; ++g)
                {
                    partial.frameAmplitude[f][g] = unit (random);
                    partial.frameDeviation[f][g] = unit (random) * 0.01f - 0.005f;
                }
        }

        p.partialCount[0] = p.partialCount[1] = numPartials;
    }
}
