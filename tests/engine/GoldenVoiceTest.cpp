// What one voice renders, pinned: a few programs, the worst case among them,
// on every oscillator path this CPU runs, against stored fingerprints (see
// GoldenRender.h for the tolerance and for writing new data). Paths that keep
// the SSE2 arithmetic share the SSE2 golden data.
#include "GoldenRender.h"
#include "VoiceTestSupport.h"
#include "programs/WorstCaseProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
    using namespace voicetest;

    struct GoldenCase
    {
        const char* name;
        std::function<void (ProgramData&)> make;
        int note;
    };

    void worstCase (ProgramData& p) { benchprograms::makeWorstCaseProgram (p); }

    void noCurve (ProgramData& p) { benchprograms::makeNoCurveProgram (p); }

    void defaultProgram (ProgramData& p) { resetProgramData (p); }

    // Parallel filters (high-pass beside peak), a spectral curve, odd
    // harmonics in group B, ensemble detune, phase smear and a glide.
    void colouredProgram (ProgramData& p)
    {
        benchprograms::makeNoCurveProgram (p);
        p.filterRouting = routingParallel;
        p.filterA.type = 1;
        p.filterB.type = 5;
        p.filterA.resonance = 90;
        p.harmonize[groupB] = harmonizeOdd;
        p.ensemble = 40;
        p.phaseSmear = 70;
        p.glide = 100;
        p.partialCount[groupB] = 120;

        for (int i = 0; i < numCurvePoints; ++i)
        {
            p.spectralCurve.point[i][groupA] = (uint8_t) (i / 2);
            p.spectralCurve.point[i][groupB] = (uint8_t) (127 - i);
        }
    }

    const GoldenCase cases[] {
        { "default-note60", defaultProgram, 60 },
        { "worst-case-note24", worstCase, 24 },
        { "worst-case-note39", worstCase, 39 },
        { "no-curve-note24", noCurve, 24 },
        { "no-curve-note39", noCurve, 39 },
        { "coloured-note45", colouredProgram, 45 },
    };


    // 4,096 samples: the first half in calls of 512, the second in calls of
    // 16 (the spans that an event every 16 samples leaves), a note-off at
    // 3,072.
    void renderCase (const GoldenCase& c, BankPath path, std::vector<float>& left, std::vector<float>& right)
    {
        auto program = std::make_unique<ProgramData>();
        c.make (*program);
        Rig rig (std::move (program));
        rig.wheel = 0.4f;
        rig.noteOn (c.note, 100, c.note - 5);

        left.assign (4096, 0.0f);
        right.assign (4096, 0.0f);

        for (int done = 0; done < 4096;)
        {
            const int span = done < 2048 ? 512 : 16;

            if (done == 3072)
                rig.voice->noteOff();

            rig.voice->renderBlock (left.data() + done, right.data() + done, span, sampleRate, 0, 0, *rig.bank, path);
            done += span;
        }
    }
}

TEST (GoldenVoice, everyProgramRendersAsStoredOnEveryPath)
{
    for (const auto& c : cases)
        golden::checkEveryPath (std::string ("voice-") + c.name, [&] (BankPath path, std::vector<float>& left, std::vector<float>& right)
        {
            renderCase (c, path, left, right);
        });
}
