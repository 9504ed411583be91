// The oscillator bank and one voice. Rates are partial-samples (one partial
// for one sample) per second; "perCycle" divides them by the clock that
// /proc/cpuinfo reports, and "realTime" gives a voice's speed as a multiple
// of real time at 44.1 kHz.
#include "OscillatorBank.h"
#include "ProgramData.h"
#include "Voice.h"
#include "VoiceOwner.h"
#include "programs/WorstCaseProgram.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
    // Compares the cost of summing partials at three levels: the oscillator bank alone, the scalar
    // loop on the same slots, and a whole voice with envelopes and filters. Bank cases get their
    // slots from fillSlots; voice cases build a PlayingVoice, which starts a note that nothing
    // here releases, so successive iterations go on with the same note. After its timed loop each
    // case hands its partial-samples to reportPartialSamples, which uses the clock found here when
    // there is one.
    double cpuHertz()
    {
        // Read once, from the first "cpu MHz" line: a value of 2400.000 gives 2.4e9. Without the
        // file or such a line the result is 0, and the perCycle counter is left out.
        static const double hertz = []
        {
            std::ifstream info ("/proc/cpuinfo");
            std::string line;

            while (std::getline (info, line))
                if (line.rfind ("cpu MHz", 0) == 0)
                    return std::stod (line.substr (line.find (':') + 1)) * 1.0e6;

            return 0.0;
        }();
        return hertz;
    }

    // Call this after the timed loop, when iterations() is the full count. The library divides
    // kIsRate counters by the elapsed seconds, so a total already divided by the clock comes out
    // per cycle: 1e9 partial-samples a second at 2 GHz show as 0.5.
    void reportPartialSamples (benchmark::State& state, double partialSamplesPerIteration)
    {
        const double total = partialSamplesPerIteration * (double) state.iterations();
        state.counters["partialSamples"] = benchmark::Counter (total, benchmark::Counter::kIsRate);

        if (cpuHertz() > 0.0)
            state.counters["perCycle"] = benchmark::Counter (total / cpuHertz(), benchmark::Counter::kIsRate);
    }

    // Samples per bank call. PlayingVoice::block has to stay a multiple of it, since
    // BM_VoiceOscillatorsOnly makes block / chunk calls but reports the whole block.
    constexpr int chunk = 128;

    // Partials with equal gains (the fast path) or not (the slow path).
    void fillSlots (OscillatorBank& bank, int numPartials, bool equalGains)
    {
        // The same seed each time, and equalGains does not change how many numbers are drawn, so
        // the fast and slow cases differ only in their right gains. The first 8 slots are also the
        // same whether 8, 64 or 256 partials are used.
        std::mt19937 random (1);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        // Fills every slot of the bank, not just those in use; the rest get zero amplitude, step
        // and gains.
        for (int k = 0; k < OscillatorBank::maxPartials; ++k)
        {
            const auto i = (std::size_t) k;
            const bool used = k < numPartials;
            // Phases stay between 0 and 6, just under 2 pi, and increments between 0.01 and 3.01,
            // just under pi.
            bank.phase[i] = unit (random) * 6.0f;
            bank.increment[i] = 0.01f + unit (random) * 3.0f;
            bank.amplitude[i] = used ? unit (random) * 0.1f : 0.0f;
            bank.amplitudeStep[i] = used ? 1.0e-5f : 0.0f;
            bank.gainLeft[i] = used ? 0.8f : 0.0f;
            bank.gainRight[i] = used ? (equalGains ? 0.8f : 0.4f) : 0.0f;
        }
    }

    void bankRender (benchmark::State& state, bool equalGains)
    {
        const int numPartials = (int) state.range (0);
        auto bank = std::make_unique<OscillatorBank>();
        fillSlots (*bank, numPartials, equalGains);
        std::vector<double> left (chunk), right (chunk);

        for (auto _ : state)
        {
            bank->render (left.data(), right.data(), numPartials, chunk);
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }

        reportPartialSamples (state, (double) numPartials * chunk);
    }

    void BM_BankSseFastPath (benchmark::State& state) { bankRender (state, true); }
    void BM_BankSseSlowPath (benchmark::State& state) { bankRender (state, false); }

    // The same partials through the scalar loop, one at a time in double precision.
    void BM_BankScalarLoop (benchmark::State& state)
    {
        const int numPartials = (int) state.range (0);
        auto bank = std::make_unique<OscillatorBank>();
        // Unequal gains, so these are the very slots that the slow path case starts from.
        fillSlots (*bank, numPartials, false);
        std::vector<double> left (chunk), right (chunk);

        for (auto _ : state)
        {
            // All partials are summed into the same two buffers, so these are cleared first;
            // otherwise the sums would pile up from one iteration to the next. The clearing is
            // timed too.
            std::fill (left.begin(), left.end(), 0.0);
            std::fill (right.begin(), right.end(), 0.0);

            for (int k = 0; k < numPartials; ++k)
            {
                const auto i = (std::size_t) k;
                addPartialScalar (bank->phase[i], bank->increment[i], bank->amplitude[i], bank->amplitudeStep[i],
                                  bank->gainLeft[i], bank->gainRight[i], chunk, left.data(), right.data());
            }

            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }

        reportPartialSamples (state, (double) numPartials * chunk);
    }

    // The counts may not exceed OscillatorBank::maxPartials, because fillSlots prepares no more
    // slots than that.
    BENCHMARK (BM_BankSseFastPath)->Arg (8)->Arg (64)->Arg (256);
    BENCHMARK (BM_BankSseSlowPath)->Arg (8)->Arg (64)->Arg (256);
    BENCHMARK (BM_BankScalarLoop)->Arg (8)->Arg (64)->Arg (256);

    //==========================================================================
    struct Owner : VoiceOwner
    {
        Owner() { fillCurveGainTable (curveGainTable); }
    };

    // 256 partials that all stay below the Nyquist frequency at note 48, both
    // filters on, and cutoff, amplitude, morph and pitch envelopes that keep moving.
    std::unique_ptr<ProgramData> busyProgram (int numPartials)
    {
        auto p = std::make_unique<ProgramData>();
        resetProgramData (*p);
        p->partialCount[0] = p->partialCount[1] = numPartials;

        for (int k = 0; k < numPartials; ++k)
        {
            // Note 48 is about 130.8 Hz. The last of 256 partials has ratio 64.75 in the first
            // group and 67.3 in the second, about 8,470 and 8,804 Hz, which leaves the pitch
            // envelope over an octave below 22,050 Hz.
            p->partials[k].ratio[0] = 1.0f + 0.25f * (float) k;
            p->partials[k].ratio[1] = 1.0f + 0.26f * (float) k;
            // Pans cycle through 0, 0.25, 0.5, 0.75 and 1. The cast comes before the division, as
            // whole numbers would give only 0 or 1.
            p->partials[k].pan[0] = (float) (k % 5) / 4.0f;
        }

        p->filterEnable[0] = p->filterEnable[1] = 1;
        p->filterA.type = 0;
        p->filterB.type = 3;

        for (int e : { envCutoff1, envCutoff2, envAmplitude, envMorphing, envPitch })
        {
            EnvelopeData& envelope = p->envelopes[e];

            // Point 0 keeps its reset values. The others alternate, 0.7 at odd and 0.3 at even
            // points, so the level changes between neighbouring points of the loop from 1 to 5.
            for (int i = 1; i < numEnvelopePoints; ++i)
            {
                envelope.time[i] = 0.05f;
                envelope.level[i] = i % 2 == 0 ? 0.3f : 0.7f;
                envelope.curve[i] = 0.3f;
            }

            envelope.loopStart = 1;
            envelope.loopEnd = 5;
            envelope.lastPoint = 6;
        }

        return p;
    }

    // One voice playing a note of a busy program, with its owner and bank.
    struct PlayingVoice
    {
        static constexpr int block = 512;

        // Note 48 is the one that busyProgram chooses its ratios for; a much higher note would
        // push partials past the Nyquist frequency.
        explicit PlayingVoice (int partialCount) : PlayingVoice (busyProgram (partialCount), 48) {}

        PlayingVoice (std::unique_ptr<ProgramData> p, int note)
            : program (std::move (p)),
              owner (std::make_unique<Owner>()),
              bank (std::make_unique<OscillatorBank>()),
              voice (std::make_unique<Voice> (owner.get())),
              left (block), right (block)
        {
            // The voice keeps plain pointers to this object's program, bend and wheel, so a
            // PlayingVoice must stay where it was built. They are set before noteOn, so that the
            // note starts with them in place.
            voice->program = program.get();
            voice->bendSource = &bend;
            voice->wheelSource = &wheel;
            voice->noteOn ((uint8_t) note, (uint8_t) note, 100, 255, 44100.0f);
        }

        // The order of the members matters. The voice is built from owner.get(), so the owner has
        // to be declared before it; and as members are destroyed in reverse, the voice goes before
        // all that it points to.
        std::unique_ptr<ProgramData> program;
        std::unique_ptr<Owner> owner;
        std::unique_ptr<OscillatorBank> bank;
        float bend = 0.5f, wheel = 0.3f;
        std::unique_ptr<Voice> voice;
        std::vector<float> left, right;
    };

    void voiceRender (benchmark::State& state, bool useSse)
    {
        const int numPartials = (int) state.range (0);
        PlayingVoice v (numPartials);
        constexpr int block = PlayingVoice::block;
        auto& voice = v.voice;
        auto& left = v.left;
        auto& right = v.right;
        auto& bank = v.bank;

        for (auto _ : state)
        {
            voice->renderBlock (left.data(), right.data(), block, 44100.0f, 0, 0, *bank, useSse);
            benchmark::DoNotOptimize (left.data());
        }

        // Seconds of audio made per second of work: a block of 512 is 11.61 ms of sound, so one
        // that takes 0.1161 ms counts as 100.
        state.counters["realTime"] = benchmark::Counter ((double) block * (double) state.iterations() / 44100.0,
                                                         benchmark::Counter::kIsRate);
        reportPartialSamples (state, (double) numPartials * block);
    }

    // The bank alone on the slots of that voice's last chunk, as often as the
    // voice calls it: the voice's time minus this and minus the 0-partial
    // voice's time is what its per-chunk partial set-up costs.
    void BM_VoiceOscillatorsOnly (benchmark::State& state)
    {
        const int numPartials = (int) state.range (0);
        PlayingVoice v (numPartials);
        constexpr int block = PlayingVoice::block;
        auto& voice = v.voice;
        auto& owner = v.owner;
        auto& bank = v.bank;
        auto& left = v.left;
        auto& right = v.right;
        // One untimed block, so that the voice fills the bank's slots before the bank is timed
        // alone.
        voice->renderBlock (left.data(), right.data(), block, 44100.0f, 0, 0, *bank, true);

        for (auto _ : state)
        {
            // 512 / 128 = 4 calls stand for one block of the voice.
            for (int n = 0; n < block / chunk; ++n)
                bank->render (owner->chunkLeft, owner->chunkRight, numPartials, chunk);

            benchmark::DoNotOptimize (owner->chunkLeft);
        }

        reportPartialSamples (state, (double) numPartials * block);
    }

    void BM_VoiceSse (benchmark::State& state) { voiceRender (state, true); }

    // The worst-case program's lowest note, in blocks of 512 and in spans of
    // 16 samples (what an event every 16 samples leaves a voice), on the SSE2
    // path and, where the CPU has it, the AVX2 one (avx2:1).
    void BM_VoiceWorstCase (benchmark::State& state)
    {
        const int span = (int) state.range (0);
        const BankPath path = state.range (1) != 0 ? BankPath::avx2 : BankPath::sse2;

        if (path == BankPath::avx2 && ! hasAvx2Support())
        {
            state.SkipWithError ("no AVX2 on this CPU");
            return;
        }

        auto program = std::make_unique<ProgramData>();
        benchprograms::makeWorstCaseProgram (*program);
        PlayingVoice v (std::move (program), 24);
        constexpr int block = PlayingVoice::block;

        for (auto _ : state)
        {
            // As the processor does at every block: the voice's copies of
            // the program's values serve until the next block.
            v.owner->programMayHaveChanged();

            for (int done = 0; done < block; done += span)
                v.voice->renderBlock (v.left.data() + done, v.right.data() + done, span, 44100.0f, 0, 0, *v.bank, path);

            benchmark::DoNotOptimize (v.left.data());
        }

        state.counters["realTime"] = benchmark::Counter ((double) block * (double) state.iterations() / 44100.0,
                                                         benchmark::Counter::kIsRate);
        reportPartialSamples (state, (double) numPartials * block);
    }
    void BM_VoiceScalar (benchmark::State& state) { voiceRender (state, false); }

    // 0 partials: the per-sample work alone (envelopes, filters, amplitude).
    BENCHMARK (BM_VoiceSse)->Arg (0)->Arg (256);
    BENCHMARK (BM_VoiceOscillatorsOnly)->Arg (256);
    BENCHMARK (BM_VoiceScalar)->Arg (256);
    BENCHMARK (BM_VoiceWorstCase)->ArgNames ({ "span", "avx2" })->ArgsProduct ({ { 512, 16 }, { 0, 1 } });
}
