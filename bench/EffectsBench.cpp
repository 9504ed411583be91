// The effect chain at 44.1 kHz with the program's default bytes: each effect
// alone and all eight together, in ns per stereo sample. At 44.1 kHz one
// core's 5% is 1,134 ns per stereo sample.
#include "Effects.h"
#include "ProgramData.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr float sampleRate = 44100.0f;
    constexpr int spanLength = 256;

    // Every effect state of one processor, fed with the default program.
    struct ChainStates
    {
        std::unique_ptr<ProgramData> program = std::make_unique<ProgramData>();
        Phaser phaserLeft, phaserRight;
        Flanger flangerLeft, flangerRight;
        Equaliser equaliserLeft, equaliserRight;
        Compressor compressorLeft, compressorRight;
        StereoChorus chorus;
        StereoDelay stereoDelay;
        PlateReverb reverb;

        ChainStates()
        {
            resetProgramData (*program);
            chorus.prepare (sampleRate);
            reverb.setSampleRate (sampleRate);
        }
    };

    enum Stage : unsigned
    {
        distortion = 1u << 0, phaser = 1u << 1, flanger = 1u << 2, equaliser = 1u << 3,
        compressor = 1u << 4, chorus = 1u << 5, delay = 1u << 6, reverb = 1u << 7,
        wholeChain = 0xffu
    };

    // The processor's chain, in its fixed order, for the effects in `mask`.
    void runChain (ChainStates& s, unsigned mask, float* l, float* r, int n)
    {
        const ProgramData& p = *s.program;
        const float fs = sampleRate;

        if (mask & distortion)
        {
            applyDistortion (l, n, p.distDrive, p.distGain, p.distMix);
            applyDistortion (r, n, p.distDrive, p.distGain, p.distMix);
        }
        if (mask & phaser)
        {
            const int stages = Phaser::stageCountFor (p.phaserStages);
            s.phaserLeft.process (l, n, p.phaserDegree, p.phaserLfoRate, p.phaserLfoDepth, p.phaserFeedback, stages,
                                  p.phaserTracking, p.phaserTrkSpd, p.phaserMix, fs);
            s.phaserRight.process (r, n, p.phaserDegree, p.phaserLfoRate, p.phaserLfoDepth, p.phaserFeedback, stages,
                                   p.phaserTracking, p.phaserTrkSpd, p.phaserMix, fs);
        }
        if (mask & flanger)
        {
            s.flangerLeft.process (l, n, p.flangerDelay, p.flangerLfoRate, p.flangerLfoDepth, p.flangerFeedback,
                                   p.flangerMix, fs);
            s.flangerRight.process (r, n, p.flangerDelay, p.flangerLfoRate, p.flangerLfoDepth, p.flangerFeedback,
                                    p.flangerMix, fs);
        }
        if (mask & equaliser)
        {
            const auto& b = p.eqBand;
            s.equaliserLeft.process (l, n, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], fs);
            s.equaliserRight.process (r, n, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], fs);
        }
        if (mask & compressor)
        {
            s.compressorLeft.process (l, n, p.compThreshold, p.compRatio, p.compAttack, p.compRelease, p.compGain, fs);
            s.compressorRight.process (r, n, p.compThreshold, p.compRatio, p.compAttack, p.compRelease, p.compGain, fs);
        }
        if (mask & chorus)
            s.chorus.process (l, r, n, p.chorusDelay, p.chorusLfoRate, p.chorusLfoDepth, p.chorusFeedback,
                              p.chorusDephase, p.chorusMix);
        if (mask & delay)
            s.stereoDelay.process (l, r, n, p.delayLeft, p.delayRight, p.delayFeedbackL, p.delayFeedbackR, p.delayMix,
                                   p.delayCross, p.delaySync, fs, 120.0f);
        if (mask & reverb)
            s.reverb.process (l, r, n, p.reverbRoom, p.reverbWidth, p.reverbDamp, p.reverbMix);
    }

    void benchChain (benchmark::State& state, unsigned mask)
    {
        auto s = std::make_unique<ChainStates>();

        // A second of quiet noise, played in spans over and over.
        std::vector<float> sourceL (44100), sourceR (44100);
        uint32_t seed = 1u;
        for (size_t i = 0; i < sourceL.size(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            sourceL[i] = (float) ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.3f;
            seed = seed * 1664525u + 1013904223u;
            sourceR[i] = (float) ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.3f;
        }

        float l[spanLength], r[spanLength];
        size_t at = 0;
        const auto start = std::chrono::steady_clock::now();

        for (auto _ : state)
        {
            if (at + spanLength > sourceL.size())
                at = 0;
            std::memcpy (l, sourceL.data() + at, sizeof (l));
            std::memcpy (r, sourceR.data() + at, sizeof (r));
            at += spanLength;

            runChain (*s, mask, l, r, spanLength);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
            benchmark::ClobberMemory();
        }

        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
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
