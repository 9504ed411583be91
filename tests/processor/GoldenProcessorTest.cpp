// What the whole engine renders through the block call, pinned: the worst
// case and the same without its spectral curve and with frames of 128 (16
// voices, with and without events every 16 samples, every effect on) and the
// default program, on every oscillator path this CPU runs, against stored
// fingerprints (see GoldenRender.h). Also keeps the worst-case program file
// that ships with the benchmarks in step with the code that makes it.
#include "GoldenRender.h"
#include "Kestrin.h"
#include "ProgramFile.h"
#include "programs/WorstCaseProgram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    enum class Program { worstCase, noCurve, defaultProgram };

    // Sixteen 256-sample blocks at 44.1 kHz; with events, a pitch-wheel or
    // mod-wheel message every 16 samples, alternating.
    void renderEngine (Program program, bool events, BankPath path, std::vector<float>& left, std::vector<float>& right)
    {
        constexpr int block = 256;
        auto k = std::make_unique<Kestrin>();
        k->setRateAndBufferSizeDetails (44100.0, block);
        k->prepareToPlay (44100.0, block);
        k->bankPath = path;

        const bool worst = program != Program::defaultProgram;

        if (program == Program::worstCase)
            benchprograms::makeWorstCaseProgram (k->program);
        else if (program == Program::noCurve)
            benchprograms::makeNoCurveProgram (k->program);
        else
            k->program.polyphony = 16;

        const int voices = worst ? 16 : 4;
        for (int i = 0; i < voices; ++i)
            k->handleNoteOn (24 + (worst ? i : 7 * i), 100 - i);

        juce::AudioBuffer<float> buffer (2, block);
        left.clear();
        right.clear();

        for (int b = 0; b < 16; ++b)
        {
            juce::MidiBuffer midi;

            if (events)
                for (int position = 0; position < block; position += 16)
                {
                    const int n = b * 16 + position / 16;
                    midi.addEvent (n % 2 == 0 ? juce::MidiMessage::pitchWheel (1, 8192 + 128 * (n % 8))
                                              : juce::MidiMessage::controllerEvent (1, 1, 32 + 4 * (n % 16)),
                                   position);
                }

            if (b == 12)
                midi.addEvent (juce::MidiMessage::noteOff (1, 24), 100);

            k->processBlock (buffer, midi);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
        }
    }
}

TEST (GoldenProcessor, theBlockCallRendersAsStoredOnEveryPath)
{
    struct Case
    {
        const char* name;
        Program program;
        bool events;
    };

    for (const Case c : { Case { "worst-case", Program::worstCase, false }, Case { "worst-case-events", Program::worstCase, true },
                          Case { "no-curve", Program::noCurve, false }, Case { "no-curve-events", Program::noCurve, true },
                          Case { "default-four-notes", Program::defaultProgram, false } })
        golden::checkEveryPath (std::string ("processor-") + c.name, [&] (BankPath path, std::vector<float>& left, std::vector<float>& right)
        {
            renderEngine (c.program, c.events, path, left, right);
        });
}

// bench/programs/worst-case.kpf holds exactly the block that
// makeWorstCaseProgram makes; KESTRIN_WRITE_GOLDEN=1 writes it anew.
TEST (GoldenProcessor, theShippedWorstCaseProgramFileIsUpToDate)
{
    auto expected = std::make_unique<ProgramData>();
    benchprograms::makeWorstCaseProgram (*expected);
    const juce::File file (juce::String (KESTRIN_BENCH_PROGRAMS_DIR) + "/worst-case.kpf");

    if (golden::writing())
    {
        ASSERT_EQ (writeProgramFile (file, *expected), ProgramFileWrite::written);
        std::printf ("wrote %s\n", file.getFullPathName().toRawUTF8());
        return;
    }

    ASSERT_TRUE (file.existsAsFile()) << "run with KESTRIN_WRITE_GOLDEN=1 to write " << file.getFullPathName();
    auto actual = std::make_unique<ProgramData>();
    std::memset (actual.get(), 0xa5, sizeof (ProgramData));
    juce::FileInputStream in (file);
    ASSERT_EQ (readProgramStream (in, *actual), (juce::int64) programDataSize);
    EXPECT_EQ (std::memcmp (actual.get(), expected.get(), sizeof (ProgramData)), 0)
        << "worst-case.kpf is stale: run the processor tests with KESTRIN_WRITE_GOLDEN=1";
}
