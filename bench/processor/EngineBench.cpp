// The whole engine through the processor's block call, at 44.1 and 96 kHz
// on one core: the counter "realtime" is how many seconds of audio one second of
// processing makes (a multiple of real time).
#include "Kestrin.h"
#include "programs/WorstCaseProgram.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
    struct Load
    {
        int voices;
        int partials;
        bool filters;
        int lowestNote;
        int program;  // 0 the default, else one of bench/programs/WorstCaseProgram.h
    };

    enum : int { defaultProgram, worstCaseProgram, noCurveProgram };

    // 16 voices of 256 partials with both filters on the default program:
    // every partial centred (the bank's one-channel path), flat envelopes
    // (a filter tangent only when a cutoff moves), every effect off. The
    // lowest notes keep all 256 partials below the Nyquist frequency.
    constexpr Load centred { 16, 256, true, 24, defaultProgram };
    constexpr Load light { 8, 64, false, 48, defaultProgram };
    // The heaviest program a user can make, and the same without its
    // spectral curve and with frames of one whole chunk: see WorstCaseProgram.h.
    constexpr Load worst { 16, 256, true, 24, worstCaseProgram };
    constexpr Load noCurve { 16, 256, true, 24, noCurveProgram };

    std::unique_ptr<Kestrin> makeEngine (const Load& load, int blockSize, double rate)
    {
        auto k = std::make_unique<Kestrin>();
        k->setRateAndBufferSizeDetails (rate, blockSize);
        k->prepareToPlay (rate, blockSize);

        auto& p = k->program;

        if (load.program == worstCaseProgram)
        {
            benchprograms::makeWorstCaseProgram (p);
        }
        else if (load.program == noCurveProgram)
        {
            benchprograms::makeNoCurveProgram (p);
        }
        else
        {
            p.polyphony = 16;
            p.partialCount[0] = p.partialCount[1] = load.partials;
            p.filterEnable[0] = p.filterEnable[1] = load.filters ? 1 : 0;
        }

        for (int i = 0; i < load.voices; ++i)
            k->handleNoteOn (load.lowestNote + i, 100);

        // Past the attack, into the held part of the envelopes.
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer none;
        for (int done = 0; done < (int) rate; done += blockSize)
            k->processBlock (buffer, none);

        return k;
    }

    // Arguments: block size, sample rate in Hz.
    void engine (benchmark::State& state, const Load& load, bool eventEvery16)
    {
        const int blockSize = (int) state.range (0);
        const double rate = (double) state.range (1);
        auto k = makeEngine (load, blockSize, rate);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer events, midi;

        // Pitch-wheel and mod-wheel messages, alternating, split the block
        // into spans of 16 samples without changing which voices play (the
        // bend stays near the centre, so no partial crosses the Nyquist
        // frequency).
        if (eventEvery16)
            for (int position = 0; position < blockSize; position += 16)
            {
                const int n = position / 16;
                events.addEvent (n % 2 == 0 ? juce::MidiMessage::pitchWheel (1, 8192 + 128 * (n % 8))
                                            : juce::MidiMessage::controllerEvent (1, 1, 32 + 4 * (n % 16)),
                                 position);
            }

        midi.ensureSize ((size_t) blockSize * 16);

        for (auto _ : state)
        {
            midi.clear();
            midi.addEvents (events, 0, -1, 0);
            k->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        int active = 0;
        for (const auto& voice : k->voices)
            active += voice->isActive() ? 1 : 0;

        if (active != load.voices)
            state.SkipWithError ("not every voice was sounding");

        state.counters["realtime"] = benchmark::Counter ((double) blockSize / rate * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate);
    }

    void BM_EngineWorstCase (benchmark::State& state)                          { engine (state, worst, false); }
    void BM_EngineWorstCaseEvery16 (benchmark::State& state)                   { engine (state, worst, true); }
    void BM_EngineNoCurve (benchmark::State& state)                            { engine (state, noCurve, false); }
    void BM_EngineNoCurveEvery16 (benchmark::State& state)                     { engine (state, noCurve, true); }
    void BM_Engine16x256CentredFlatEffectsOff (benchmark::State& state)        { engine (state, centred, false); }
    void BM_Engine16x256CentredFlatEffectsOffEvery16 (benchmark::State& state) { engine (state, centred, true); }
    void BM_Engine8x64 (benchmark::State& state)                               { engine (state, light, false); }
    void BM_Engine8x64Every16 (benchmark::State& state)                        { engine (state, light, true); }

    void blocksAndRates (benchmark::internal::Benchmark* b)
    {
        b->ArgNames ({ "block", "rate" })->ArgsProduct ({ { 32, 64, 256, 1024 }, { 44100, 96000 } })
         ->Unit (benchmark::kMicrosecond);
    }

    void blocksAt44k (benchmark::internal::Benchmark* b)
    {
        b->ArgNames ({ "block", "rate" })->ArgsProduct ({ { 64, 256, 512 }, { 44100 } })->Unit (benchmark::kMicrosecond);
    }
}

BENCHMARK (BM_EngineWorstCase)->Apply (blocksAndRates);
BENCHMARK (BM_EngineWorstCaseEvery16)->Apply (blocksAndRates);
BENCHMARK (BM_EngineNoCurve)->Apply (blocksAndRates);
BENCHMARK (BM_EngineNoCurveEvery16)->Apply (blocksAndRates);
BENCHMARK (BM_Engine16x256CentredFlatEffectsOff)->Apply (blocksAndRates);
BENCHMARK (BM_Engine16x256CentredFlatEffectsOffEvery16)->Apply (blocksAndRates);
BENCHMARK (BM_Engine8x64)->Apply (blocksAt44k);
BENCHMARK (BM_Engine8x64Every16)->Apply (blocksAt44k);
