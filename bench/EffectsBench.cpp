// The effect chain at 44.1 kHz with the program's default bytes: each effect
// alone and all eight together, in ns per stereo sample. At 44.1 kHz one
// core's 5% is 1,134 ns per stereo sample.
#include "EffectChain.h"
#include "ProgramData.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    // Measures EffectChain::process on short stereo spans. ChainStates sets up a default program
    // with the effects of a bit mask switched on and prepares the chain; benchChain then feeds it
    // noise span by span and turns the elapsed time into its counters. The chain is not reset
    // between spans, so whatever state it holds carries over from one to the next.
    constexpr float sampleRate = 44100.0f;
    constexpr int spanLength = 256;

    // One bit per effect, so a mask can name several at once; wholeChain has all eight bits set.
    enum Stage : unsigned
    {
        distortion = 1u << 0, phaser = 1u << 1, flanger = 1u << 2, equaliser = 1u << 3,
        compressor = 1u << 4, chorus = 1u << 5, delay = 1u << 6, reverb = 1u << 7,
        wholeChain = 0xffu
    };

    // The processor's chain with the default program's bytes, the effects in
    // `mask` switched on.
    struct ChainStates
    {
        std::unique_ptr<ProgramData> program = std::make_unique<ProgramData>();
        EffectChain chain;

        explicit ChainStates (unsigned mask)
        {
            // The reset comes before the flags, so that the flags written below outlast it.
            resetProgramData (*program);
            ProgramData& p = *program;
            // Gives a flag byte of exactly 0 or 1: with mask 0x20, on (chorus) is 1 and the other
            // seven are 0.
            const auto on = [mask] (unsigned stage) { return (uint8_t) ((mask & stage) != 0 ? 1 : 0); };
            p.distActive = on (distortion);
            p.phaserActive = on (phaser);
            p.flangerActive = on (flanger);
            p.eqActive = on (equaliser);
            p.compActive = on (compressor);
            p.chorusActive = on (chorus);
            p.delayActive = on (delay);
            p.reverbActive = on (reverb);
            chain.prepare (sampleRate);
        }
    };

    void runChain (ChainStates& s, float* l, float* r, int n)
    {
        s.chain.process (*s.program, l, r, n, sampleRate, 120.0f);
    }

    void benchChain (benchmark::State& state, unsigned mask)
    {
        auto s = std::make_unique<ChainStates> (mask);

        // A second of quiet noise, played in spans over and over.
        std::vector<float> sourceL (44100), sourceR (44100);
        // The fixed seed gives every case the same noise. The unsigned arithmetic is meant to wrap
        // at 32 bits.
        uint32_t seed = 1u;
        for (size_t i = 0; i < sourceL.size(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits, divided by 2^23 and less 1, lie from -1 up to just below 1. The
            // first draw is 1,015,568,748: shifted it is 3,967,065, which gives about -0.527 and,
            // scaled, -0.158. The right channel takes the next draw, so the two sides differ.
            sourceL[i] = (float) ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.3f;
            seed = seed * 1664525u + 1013904223u;
            sourceR[i] = (float) ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.3f;
        }

        float l[spanLength], r[spanLength];
        size_t at = 0;
        const auto start = std::chrono::steady_clock::now();

        for (auto _ : state)
        {
            // 172 whole spans fit into 44,100 samples. At 44,032 the next would run past the end,
            // so reading starts over and the last 68 samples are left out.
            if (at + spanLength > sourceL.size())
                at = 0;
            // The chain works in place, so each span needs a new copy of the source. The sizes are
            // right because l and r are arrays here, not pointers. The copying is part of the
            // measured time.
            std::memcpy (l, sourceL.data() + at, sizeof (l));
            std::memcpy (r, sourceR.data() + at, sizeof (r));
            at += spanLength;

            runChain (*s, l, r, spanLength);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
            benchmark::ClobberMemory();
        }

        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        // 100 iterations in 2,560,000 ns are 25,600 stereo samples at 100 ns each; at 44,100
        // samples a second that is 0.441% of a core.
        const double nsPerSample = elapsed.count() / ((double) state.iterations() * spanLength);
        state.counters["ns_per_stereo_sample"] = nsPerSample;
        state.counters["core_percent_at_44k1"] = nsPerSample * 44100.0 * 1.0e-9 * 100.0;
    }
}

BENCHMARK_CAPTURE (benchChain, Distortion, (unsigned) distortion);
BENCHMARK_CAPTURE (benchChain, Phaser, (unsigned) phaser);
BENCHMARK_CAPTURE (benchChain, Flanger, (unsigned) flanger);
BENCHMARK_CAPTURE (benchChain, Equaliser, (unsigned) equaliser);
BENCHMARK_CAPTURE (benchChain, Compressor, (unsigned) compressor);
BENCHMARK_CAPTURE (benchChain, StereoChorus, (unsigned) chorus);
BENCHMARK_CAPTURE (benchChain, StereoDelay, (unsigned) delay);
BENCHMARK_CAPTURE (benchChain, PlateReverb, (unsigned) reverb);
BENCHMARK_CAPTURE (benchChain, WholeChain, (unsigned) wholeChain);
