// The whole engine through the processor's block call, at 44.1 kHz on one
// core: the counter "realtime" is how many seconds of audio one second of
// processing makes (a multiple of real time).
#include "Kestrin.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
    constexpr double rate = 44100.0;

    struct Load
    {
        int voices;
        int partials;
        bool filters;
        int lowestNote;
    };

    // 16 voices of 256 partials with both filters: the lowest notes keep all
    // 256 partials below the Nyquist frequency, so none is skipped.
    constexpr Load heavy { 16, 256, true, 24 };
    constexpr Load light { 8, 64, false, 48 };

    std::unique_ptr<Kestrin> makeEngine (const Load& load, int blockSize)
    {
        auto k = std::make_unique<Kestrin>();
        k->setRateAndBufferSizeDetails (rate, blockSize);
        k->prepareToPlay (rate, blockSize);

        auto& p = k->program;
        p.polyphony = 16;
        p.partialCount[0] = p.partialCount[1] = load.partials;
        p.filterEnable[0] = p.filterEnable[1] = load.filters ? 1 : 0;

        for (int i = 0; i < load.voices; ++i)
            k->handleNoteOn (load.lowestNote + i, 100);

        // Past the attack, into the held part of the envelopes.
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer none;
        for (int done = 0; done < (int) rate; done += blockSize)
            k->processBlock (buffer, none);

        return k;
    }

    void engine (benchmark::State& state, const Load& load, bool eventEvery16)
    {
        const int blockSize = (int) state.range (0);
        auto k = makeEngine (load, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer events, midi;

        // Pitch-bend messages split the block into spans of 16 samples
        // without changing which voices play.
        if (eventEvery16)
            for (int position = 0; position < blockSize; position += 16)
                events.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + position), position);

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

    void BM_Engine16x256Filters (benchmark::State& state)        { engine (state, heavy, false); }
    void BM_Engine16x256FiltersEvery16 (benchmark::State& state) { engine (state, heavy, true); }
    void BM_Engine8x64 (benchmark::State& state)                 { engine (state, light, false); }
    void BM_Engine8x64Every16 (benchmark::State& state)          { engine (state, light, true); }
}

BENCHMARK (BM_Engine16x256Filters)->Arg (64)->Arg (256)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Engine16x256FiltersEvery16)->Arg (64)->Arg (256)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Engine8x64)->Arg (64)->Arg (256)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Engine8x64Every16)->Arg (64)->Arg (256)->Arg (512)->Unit (benchmark::kMicrosecond);
