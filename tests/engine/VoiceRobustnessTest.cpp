// A program file is never validated: whatever its bytes, a voice must stay
// inside its arrays and keep its output finite. The sanitizer build of the
// engine tests (tools/test.sh) runs this with array bounds, address and
// float-conversion checks, so an out-of-range read fails it even where it
// would land inside the program block.
#include "VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace voicetest;

namespace
{
    enum class Damage
    {
        randomBytes,       // every byte of the block random
        randomIntegers,    // the default program with every count, loop point and byte random
        nastyFloats,       // the default program with NaN, infinities and huge values scattered in
    };

    void damageIntegers (ProgramData& p, std::mt19937& random)
    {
        std::uniform_int_distribution<int32_t> anyInt (std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        std::uniform_int_distribution<int> smallInt (-600, 5000);
        std::uniform_int_distribution<int> anyByte (0, 255);
        std::bernoulli_distribution coin (0.5);

        for (int g = 0; g < 2; ++g)
        {
            p.frameLength[g] = coin (random) ? anyInt (random) : smallInt (random);
            p.frameLoopStart[g] = coin (random) ? anyInt (random) : smallInt (random);
            p.frameLoopEnd[g] = coin (random) ? anyInt (random) : smallInt (random);
            p.partialCount[g] = coin (random) ? anyInt (random) : smallInt (random);
        }

        // Every byte from the spectral curve to the end of the block.
        auto* bytes = reinterpret_cast<uint8_t*> (&p.spectralCurve);
        auto* end = reinterpret_cast<uint8_t*> (&p) + sizeof (ProgramData);
        auto* envelopes = reinterpret_cast<uint8_t*> (p.envelopes);
        auto* envelopesEnd = envelopes + sizeof (p.envelopes);

        for (uint8_t* b = bytes; b < end; ++b)
            if (b < envelopes || b >= envelopesEnd)
                *b = (uint8_t) anyByte (random);

        for (auto& e : p.envelopes)
        {
            e.loopStart = (uint8_t) anyByte (random);
            e.loopEnd = (uint8_t) anyByte (random);
            e.lastPoint = (uint8_t) anyByte (random);
        }
    }

    void scatterNastyFloats (ProgramData& p, std::mt19937& random)
    {
        const float nasty[] = {
            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
            -std::numeric_limits<float>::max(), 1.0e-40f, -1.0e30f, 1.0e20f, 0.0f, -1.0f, 3.0f,
        };

        const std::size_t numFloats = offsetof (ProgramData, frameLength) / sizeof (float);
        auto* floats = reinterpret_cast<float*> (&p);
        std::uniform_int_distribution<std::size_t> where (0, numFloats - 1);
        std::uniform_int_distribution<std::size_t> which (0, std::size(nasty) - 1);

        for (int n = 0; n < 20000; ++n)
            floats[where (random)] = nasty[which (random)];

        for (auto& e : p.envelopes)
            for (int i = 0; i < numEnvelopePoints; ++i)
            {
                if (random() % 3 == 0) e.time[i] = nasty[which (random)];
                if (random() % 3 == 0) e.level[i] = nasty[which (random)];
                if (random() % 3 == 0) e.curve[i] = nasty[which (random)];
            }

        damageIntegers (p, random);
    }

    std::unique_ptr<ProgramData> damagedProgram (Damage damage, uint32_t seed)
    {
        std::mt19937 random (seed);
        auto program = std::make_unique<ProgramData>();

        if (damage == Damage::randomBytes)
        {
            auto* bytes = reinterpret_cast<uint8_t*> (program.get());

            for (std::size_t i = 0; i < sizeof (ProgramData); ++i)
                bytes[i] = (uint8_t) (random() & 0xff);
        }
        else
        {
            resetProgramData (*program);

            if (damage == Damage::randomIntegers)
                damageIntegers (*program, random);
            else
                scatterNastyFloats (*program, random);
        }

        return program;
    }

    void expectVoiceStateInRange (const Voice& v)
    {
        ASSERT_GE (v.frame, 0);
        ASSERT_LE (v.frame, numFrames - 1);
        ASSERT_GE (v.sampleInFrame, 0);
        ASSERT_TRUE (v.currentFrameLength == 0 || (v.currentFrameLength >= 128 && v.currentFrameLength <= 4096));
        ASSERT_TRUE (v.sampleInFrame == 0 || v.sampleInFrame < v.currentFrameLength);

        for (const auto& g : v.generators)
        {
            ASSERT_GE (g.point, 0);
            ASSERT_LE (g.point, numEnvelopePoints - 1);
            ASSERT_TRUE (std::isfinite (g.value));
        }

        for (double phase : v.partialPhase)
        {
            ASSERT_TRUE (std::isfinite (phase));
            ASSERT_LT (phase, 6.283185307179586476925 * 64.0);
        }

        for (const auto& f : v.filters)
        {
            ASSERT_TRUE (std::isfinite (f.bandStateLeft) && std::isfinite (f.bandStateRight));
            ASSERT_TRUE (std::isfinite (f.lowStateLeft) && std::isfinite (f.lowStateRight));
        }

        ASSERT_TRUE (std::isfinite (v.pitch) && std::isfinite (v.morphBase) && std::isfinite (v.bendSmoothed));
    }

    // A second of audio with the note released and struck again on the way,
    // random spans, random solo, bend and wheel.
    void playOneSecond (Rig& rig, std::mt19937& random)
    {
        std::uniform_int_distribution<int> note (0, 127), velocity (1, 127), span (1, 700), partial (-5, 300);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        rig.owner->highQuality = (uint8_t) (random() & 1);
        rig.noteOn (note (random), velocity (random), note (random), random() % 2 ? 255 : note (random));

        const int total = 44100;
        std::vector<float> left ((std::size_t) total, 0.0f), right ((std::size_t) total, 0.0f);
        bool released = false, struckAgain = false;

        for (int done = 0; done < total;)
        {
            if (! released && done > total / 3)
            {
                rig.voice->noteOff();
                released = true;
            }

            if (! struckAgain && done > total / 2)
            {
                rig.noteOn (note (random), velocity (random), note (random), note (random));
                struckAgain = true;
            }

            // A damaged envelope may end at once: strike the note again.
            if (! rig.voice->isActive())
                rig.noteOn (note (random), velocity (random), note (random), 255);

            const int n = std::min (span (random), total - done);

            rig.bend = unit (random);
            rig.wheel = unit (random);
            const int solo = random() % 4 == 0 ? 1 : 0;
            rig.voice->renderBlock (left.data() + done, right.data() + done, n, sampleRate, solo,
                                    partial (random), *rig.bank, rig.useSse);
            done += n;

            expectVoiceStateInRange (*rig.voice);

            if (::testing::Test::HasFatalFailure())
                return;
        }

        for (int i = 0; i < total; ++i)
            ASSERT_TRUE (std::isfinite (left[(std::size_t) i]) && std::isfinite (right[(std::size_t) i])) << "sample " << i;
    }
}

TEST (VoiceWithDamagedProgram, StaysFiniteAndInsideItsArrays)
{
    struct Case
    {
        Damage damage;
        const char* name;
    };

    const Case cases[] = {
        { Damage::randomBytes, "random bytes" },
        { Damage::randomIntegers, "random counts, loop points and bytes" },
        { Damage::nastyFloats, "NaN, infinities and huge floats" },
    };

    for (const auto& c : cases)
        for (uint32_t seed = 1; seed <= 4; ++seed)
            for (bool sse : { true, false })
            {
                SCOPED_TRACE (::testing::Message() << c.name << ", seed " << seed << (sse ? ", SSE" : ", scalar"));
                auto program = damagedProgram (c.damage, seed);

                // Most random filter bytes make a filter type that outputs
                // silence; every other seed gets working filters so the
                // whole signal path is exercised.
                if (seed % 2 == 0)
                {
                    program->filterA.type = (uint8_t) (seed % 6);
                    program->filterB.type = (uint8_t) ((seed * 5) % 6);
                    program->filterEnable[0] = 1;
                    program->filterEnable[1] = (uint8_t) (seed / 2 % 2);
                }

                Rig rig (std::move (program), sse);
                rig.owner->partialRandom.seed (seed);
                std::mt19937 random (seed * 7919u);
                playOneSecond (rig, random);

                if (HasFatalFailure())
                    return;
            }
}

TEST (VoiceWithDamagedProgram, AnySampleRateStaysFinite)
{
    // The processor passes 44,100 for a host rate of 0; the voice takes the
    // same default for anything that is not a positive rate, and very low
    // rates do not make its smoothing diverge.
    const float rates[] = { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 100.0f, 500.0f, 8000.0f, 192000.0f };
    std::vector<float> reference;

    for (float rate : rates)
    {
        auto program = defaultProgram();
        program->filterEnable[0] = 1;
        Rig rig (std::move (program));
        rig.wheel = 0.7f;
        rig.voice->noteOn (60, 60, 100, 255, rate);
        std::vector<float> left (20000, 0.0f), right (20000, 0.0f);

        for (int done = 0; done < 20000; done += 500)
        {
            rig.wheel = done < 10000 ? 0.7f : 0.1f;  // the smoothed values move
            rig.voice->renderBlock (left.data() + done, right.data() + done, 500, rate, 0, 0, *rig.bank);
            ASSERT_TRUE (std::isfinite (rig.voice->morphBase) && std::isfinite (rig.voice->cutoffBase[0])) << "rate " << rate;
        }

        for (float x : left)
            ASSERT_TRUE (std::isfinite (x)) << "rate " << rate;

        if (rate == 0.0f)
        {
            reference = left;
        }
        else if (! (rate > 0.0f))
        {
            EXPECT_EQ (left, reference) << "rate " << rate;
        }
    }
}
