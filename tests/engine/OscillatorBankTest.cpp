#include "VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    struct Slot
    {
        int index;
        float phase, increment, amplitude, amplitudeStep, gainLeft, gainRight;
    };

    void clearSlots (OscillatorBank& bank)
    {
        for (int k = 0; k < OscillatorBank::maxPartials; ++k)
        {
            const auto i = (std::size_t) k;
            bank.phase[i] = bank.increment[i] = bank.amplitude[i] = 0.0f;
            bank.amplitudeStep[i] = bank.gainLeft[i] = bank.gainRight[i] = 0.0f;
        }
    }

    void put (OscillatorBank& bank, const Slot& s)
    {
        const auto i = (std::size_t) s.index;
        bank.phase[i] = s.phase;
        bank.increment[i] = s.increment;
        bank.amplitude[i] = s.amplitude;
        bank.amplitudeStep[i] = s.amplitudeStep;
        bank.gainLeft[i] = s.gainLeft;
        bank.gainRight[i] = s.gainRight;
    }

    struct Output
    {
        std::vector<double> left, right;
    };

    Output render (OscillatorBank& bank, int numPartials, int numSamples)
    {
        // Pre-filled with garbage: render overwrites, it does not add.
        Output out { std::vector<double> ((std::size_t) numSamples, 123.0), std::vector<double> ((std::size_t) numSamples, -7.0) };
        bank.render (out.left.data(), out.right.data(), numPartials, numSamples);
        return out;
    }

    // What render must give: every group added in turn with
    // renderGroupOfEight, then the lanes folded as ((1 + 0) + 2) + 3.
    Output sumOfGroupsInTurn (OscillatorBank& bank, int numPartials, int numSamples)
    {
        Output out { std::vector<double> ((std::size_t) numSamples), std::vector<double> ((std::size_t) numSamples) };

        for (int s = 0; s < numSamples; ++s)
            bank.laneLeft[(std::size_t) s] = bank.laneRight[(std::size_t) s] = FloatVector4 { { 0.0f, 0.0f, 0.0f, 0.0f } };

        for (int g = 0; g < (numPartials + 7) / 8; ++g)
            bank.renderGroupOfEight (8 * g, numSamples);

        for (int s = 0; s < numSamples; ++s)
        {
            const float* l = bank.laneLeft[(std::size_t) s].lane;
            const float* r = bank.laneRight[(std::size_t) s].lane;
            out.left[(std::size_t) s] = (double) (((l[1] + l[0]) + l[2]) + l[3]);
            out.right[(std::size_t) s] = (double) (((r[1] + r[0]) + r[2]) + r[3]);
        }

        return out;
    }

    // The same slots through the scalar partial loop in double precision.
    Output renderScalar (const OscillatorBank& bank, int numPartials, int numSamples)
    {
        Output out { std::vector<double> ((std::size_t) numSamples, 0.0), std::vector<double> ((std::size_t) numSamples, 0.0) };

        for (int k = 0; k < numPartials; ++k)
        {
            const auto i = (std::size_t) k;
            addPartialScalar (bank.phase[i], bank.increment[i], bank.amplitude[i], bank.amplitudeStep[i],
                              bank.gainLeft[i], bank.gainRight[i], numSamples, out.left.data(), out.right.data());
        }

        return out;
    }

    struct Bank : ::testing::Test
    {
        std::unique_ptr<OscillatorBank> bank = std::make_unique<OscillatorBank>();
        void SetUp() override { clearSlots (*bank); }
    };
}

TEST_F (Bank, StorageIsAlignedAndSized)
{
    for (const void* p : { (const void*) bank->phase.data, (const void*) bank->increment.data,
                           (const void*) bank->amplitude.data, (const void*) bank->amplitudeStep.data,
                           (const void*) bank->gainLeft.data, (const void*) bank->gainRight.data,
                           (const void*) bank->laneLeft.data, (const void*) bank->laneRight.data })
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (p) % 16, 0u);

    EXPECT_EQ (bank->phase.size, 256u);
    EXPECT_EQ (bank->gainRight.size, 256u);
    EXPECT_EQ (bank->laneLeft.size, 4096u);
    EXPECT_EQ (sizeof (FloatVector4), 16u);
}

TEST_F (Bank, FirstSampleIsTheSineOfThePhase)
{
    // Phases across the range the voices use (up to two turns plus smear),
    // slots in every lane and both halves of a group.
    const float phases[] = { 0.0f, 0.3f, 1.0f, 1.5707964f, 2.5f, 3.1415927f, 4.0f, 5.9f, 6.2f, 9.0f, 12.5f, -1.2f, -3.0f };
    const float increments[] = { 0.0f, 0.001f, 0.05f, 0.5f, 2.0f, 3.1f };

    for (float increment : increments)
    {
        int slot = 0;

        for (float phase : phases)
        {
            clearSlots (*bank);
            put (*bank, { slot, phase, increment, 0.75f, 0.0f, 1.0f, 0.5f });
            const auto out = render (*bank, 16, 4);
            EXPECT_NEAR (out.left[0], 0.75 * std::sin ((double) phase), 2.0e-6) << "phase " << phase << " increment " << increment;
            EXPECT_NEAR (out.right[0], 0.375 * std::sin ((double) phase), 2.0e-6) << "phase " << phase << " increment " << increment;
            slot = (slot + 3) % 16;
        }
    }
}

TEST_F (Bank, QuarterTurnPhaseFollowsCosine)
{
    for (float w : { 0.001f, 0.01f, 0.1f, 0.7f, 1.9f, 3.0f })
    {
        clearSlots (*bank);
        put (*bank, { 5, (float) (pi / 2.0), w, 1.0f, 0.0f, 1.0f, 1.0f });
        const auto out = render (*bank, 8, 128);

        EXPECT_NEAR (out.left[0], 1.0, 1.0e-6);

        for (int s = 0; s < 128; ++s)
        {
            // The float coefficient 2cos(w) is off by up to 6e-8, which moves
            // the frequency by 3e-8 / sin(w); the error grows with the sample.
            const double drift = 3.0e-8 / std::sin ((double) w);
            const double tolerance = 2.0e-6 + 2.0 * s * std::min ((double) s * (double) w, 1.0) * drift;
            ASSERT_NEAR (out.left[(std::size_t) s], std::cos (s * (double) w), tolerance) << "w " << w << " sample " << s;
            ASSERT_EQ (out.left[(std::size_t) s], out.right[(std::size_t) s]);
        }
    }
}

TEST_F (Bank, ZeroIncrementIsConstantAndAmplitudeRampsFromTheFirstSample)
{
    put (*bank, { 2, 0.8f, 0.0f, 0.5f, 0.0f, 0.25f, 0.25f });
    const auto steady = render (*bank, 8, 200);

    for (double v : steady.left)
        ASSERT_NEAR (v, std::sin (0.8) * 0.5 * 0.25, 1.0e-6);

    // Sample s carries amplitude + s x step.
    clearSlots (*bank);
    put (*bank, { 9, (float) (pi / 2.0), 0.0f, 0.5f, 0.001f, 1.0f, 2.0f });
    const auto ramp = render (*bank, 16, 100);

    for (int s = 0; s < 100; ++s)
    {
        ASSERT_NEAR (ramp.left[(std::size_t) s], 0.5 + 0.001 * s, 1.0e-5);
        ASSERT_NEAR (ramp.right[(std::size_t) s], 2.0 * (0.5 + 0.001 * s), 2.0e-5);
    }
}

TEST_F (Bank, RendersWholeGroupsOfEight)
{
    struct Case
    {
        int numPartials;
        int slot;
        bool sounds;
    };

    const Case cases[] = {
        { 0, 0, false }, { 1, 0, true }, { 1, 7, true }, { 1, 8, false },
        { 8, 7, true }, { 8, 8, false }, { 9, 8, true }, { 9, 15, true }, { 9, 16, false },
        { 256, 255, true }, { 255, 255, true },
    };

    for (const auto& c : cases)
    {
        clearSlots (*bank);
        put (*bank, { c.slot, 1.0f, 0.1f, 1.0f, 0.0f, 1.0f, 1.0f });
        const auto out = render (*bank, c.numPartials, 64);
        double energy = 0.0;

        for (std::size_t s = 0; s < 64; ++s)
        {
            energy += out.left[s] * out.left[s];
            ASSERT_EQ (out.left[s], out.right[s]);
        }

        EXPECT_EQ (energy > 0.0, c.sounds) << c.numPartials << " partials, slot " << c.slot;

        if (! c.sounds)
        {
            EXPECT_EQ (energy, 0.0);
        }
    }
}

TEST_F (Bank, PartialsLeftAtZeroAddNothing)
{
    // numPartials 9 renders slots 0..15; the voice leaves 9..15 at zero.
    put (*bank, { 0, 0.4f, 0.2f, 0.8f, 0.0f, 1.0f, 1.0f });
    put (*bank, { 8, 1.1f, 0.05f, 0.6f, 0.0f, 1.0f, 0.0f });
    const auto nine = render (*bank, 9, 128);
    const auto reference = renderScalar (*bank, 16, 128);

    // Float against double: the recurrence at increment 0.05 drifts by up to
    // 6e-7 rad per sample.
    for (std::size_t s = 0; s < 128; ++s)
    {
        ASSERT_NEAR (nine.left[s], reference.left[s], 2.0e-6 + (double) s * 6.0e-7);
        ASSERT_NEAR (nine.right[s], reference.right[s], 2.0e-6 + (double) s * 6.0e-7);
    }
}

TEST_F (Bank, OneSlotPannedLeftKeepsItsNeighboursOwnGains)
{
    for (int k = 0; k < 8; ++k)
        put (*bank, { k, 0.3f * (float) k, 0.2f + 0.3f * (float) k, 0.5f, -0.001f, 0.7f, 0.7f });

    bank->gainLeft[3] = 1.0f;
    bank->gainRight[3] = 0.0f;

    const auto out = render (*bank, 8, 128);
    const auto reference = renderScalar (*bank, 8, 128);

    // Slot 3 alone, to see that it reaches the left side only.
    auto alone = std::make_unique<OscillatorBank>();
    clearSlots (*alone);
    put (*alone, { 3, 0.9f, 1.1f, 0.5f, -0.001f, 1.0f, 0.0f });
    const auto slotThree = render (*alone, 8, 128);

    for (std::size_t s = 0; s < 128; ++s)
    {
        // Against double precision: a drift of up to 1.5e-7 rad per sample.
        ASSERT_NEAR (out.left[s], reference.left[s], 5.0e-5);
        ASSERT_NEAR (out.right[s], reference.right[s], 5.0e-5);
        ASSERT_NEAR (out.left[s] - out.right[s], slotThree.left[s], 1.0e-5);
        ASSERT_EQ (slotThree.right[s], 0.0);
    }
}

TEST_F (Bank, FastPathEqualsSlowPath)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    auto slow = std::make_unique<OscillatorBank>();
    clearSlots (*slow);

    for (int k = 0; k < 64; ++k)
    {
        const float gain = unit (random);
        const Slot slot { k, unit (random) * 6.28f, 0.01f + unit (random) * 3.0f, unit (random),
                          (unit (random) - 0.5f) * 0.004f, gain, gain };

        if (k % 8 == 7)
        {
            // Silent in both banks, but with unequal gains in the second one,
            // which sends each of its groups down the slow path.
            put (*slow, { k, slot.phase, slot.increment, 0.0f, 0.0f, 1.0f, 0.0f });
            continue;
        }

        put (*bank, slot);
        put (*slow, slot);
    }

    const auto fastOut = render (*bank, 64, 128);
    const auto slowOut = render (*slow, 64, 128);
    double largest = 0.0;

    for (std::size_t s = 0; s < 128; ++s)
    {
        largest = std::max (largest, std::fabs (fastOut.left[s]));
        // The same recurrence; only the rounding of the gain products and the
        // amplitude ramp differs.
        ASSERT_NEAR (slowOut.left[s], fastOut.left[s], 5.0e-5);
        ASSERT_NEAR (slowOut.right[s], fastOut.right[s], 5.0e-5);
        ASSERT_EQ (fastOut.left[s], fastOut.right[s]);
    }

    EXPECT_GT (largest, 0.5);
}

TEST_F (Bank, SseAndScalarLoopAgreeWithinFloatPrecision)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    double gainSum = 0.0;

    for (int k = 0; k < 256; ++k)
    {
        const float gain = unit (random);
        const bool centred = k % 3 != 0;
        const float left = gain, right = centred ? gain : gain * unit (random);
        const float amplitude = unit (random) * 0.5f;
        put (*bank, { k, unit (random) * 12.5f, 0.05f + unit (random) * 3.0f, amplitude,
                      (unit (random) - 0.5f) * 0.002f, left, right });
        gainSum += (amplitude + 0.128) * gain;
    }

    for (int numSamples : { 1, 37, 128, 4096 })
    {
        const int compared = std::min (numSamples, 128);
        const auto sse = render (*bank, 256, numSamples);
        const auto scalar = renderScalar (*bank, 256, numSamples);

        // A float recurrence drifts by up to one rounding of 2cos(w) per
        // sample, about 1.2e-6 rad at these increments, over 128 samples.
        const double tolerance = gainSum * 2.0e-4;

        for (std::size_t s = 0; s < (std::size_t) compared; ++s)
        {
            ASSERT_NEAR (sse.left[s], scalar.left[s], tolerance) << numSamples << " samples, sample " << s;
            ASSERT_NEAR (sse.right[s], scalar.right[s], tolerance) << numSamples << " samples, sample " << s;
        }
    }
}

TEST_F (Bank, RenderIsTheSumOfItsGroupsInOrder)
{
    // render may work on several groups at once; its lane sums must still be
    // exactly those of renderGroupOfEight called for each group in turn,
    // whichever of the groups take the fast or the slow path.
    std::mt19937 random (13);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (int k = 0; k < 256; ++k)
    {
        const float gain = unit (random);
        const bool slow = (k / 8) % 3 == 1 || (k / 8) % 5 == 0;
        put (*bank, { k, unit (random) * 6.0f, unit (random) * 3.0f, unit (random),
                      (unit (random) - 0.5f) * 0.001f, gain, slow && k % 8 == 2 ? gain * 0.5f : gain });
    }

    for (int count : { 1, 8, 9, 16, 24, 40, 200, 256 })
    {
        const int numSamples = 100;
        const auto out = render (*bank, count, numSamples);
        const auto expected = sumOfGroupsInTurn (*bank, count, numSamples);

        for (std::size_t s = 0; s < (std::size_t) numSamples; ++s)
        {
            ASSERT_EQ (out.left[s], expected.left[s]) << count << " partials, sample " << s;
            ASSERT_EQ (out.right[s], expected.right[s]) << count << " partials, sample " << s;
        }
    }
}

TEST_F (Bank, GroupsThatAddNothingAndAllFastGroupsKeepTheSums)
{
    // render leaves out groups whose slots add exactly nothing and keeps one
    // set of lanes while every group takes the fast path; the results must
    // still be exactly those of every group added in turn. Each case fills
    // the 32 groups by a pattern: 0 live (slow path when the index allows),
    // 1 amplitude and step 0, 2 both gains 0, 3 live with equal gains,
    // 4 amplitude 0 but gains far too large to leave out, 5 huge phase.
    const struct Case
    {
        const char* name;
        int pattern[4];
    } cases[] = {
        { "all silent", { 1, 2, 1, 2 } },
        { "all fast", { 3, 3, 3, 3 } },
        { "fast with silent groups", { 3, 1, 2, 3 } },
        { "mixed", { 0, 1, 3, 2 } },
        { "silent but not finite", { 4, 5, 1, 3 } },
    };

    std::mt19937 random (21);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (const auto& c : cases)
    {
        for (int k = 0; k < 256; ++k)
        {
            const int kind = c.pattern[(k / 8) % 4];
            const float gain = unit (random);
            Slot s { k, unit (random) * 6.0f, unit (random) * 3.0f, unit (random), (unit (random) - 0.5f) * 0.001f,
                     gain, kind == 0 && k % 8 == 5 ? gain * 0.25f : gain };

            if (kind == 1 || kind == 4)
                s.amplitude = s.amplitudeStep = 0.0f;
            if (kind == 2)
                s.gainLeft = s.gainRight = 0.0f;
            if (kind == 4)
                s.gainLeft = s.gainRight = 3.4e38f;
            if (kind == 5)
            {
                s.phase = 1.0e30f;
                s.amplitude = s.amplitudeStep = 0.0f;
            }

            put (*bank, s);
        }

        for (int count : { 1, 8, 9, 16, 17, 24, 40, 200, 256 })
            for (int numSamples : { 1, 7, 128 })
            {
                const auto out = render (*bank, count, numSamples);
                const auto expected = sumOfGroupsInTurn (*bank, count, numSamples);
                const auto same = [] (double x, double y) { return std::memcmp (&x, &y, sizeof x) == 0; };

                for (std::size_t s = 0; s < (std::size_t) numSamples; ++s)
                {
                    ASSERT_TRUE (same (out.left[s], expected.left[s]))
                        << c.name << ", " << count << " partials, sample " << s << ": " << out.left[s] << " vs " << expected.left[s];
                    ASSERT_TRUE (same (out.right[s], expected.right[s]))
                        << c.name << ", " << count << " partials, sample " << s << ": " << out.right[s] << " vs " << expected.right[s];
                }
            }
    }
}

TEST_F (Bank, Avx2LoopsGiveTheSameBitsAsTheSse2Loops)
{
    if (! hasAvx2Support())
        GTEST_SKIP() << "this CPU has no AVX2: the bank runs the SSE2 loops";

    EXPECT_EQ (fastestBankPath(), BankPath::avx2);

    // Slots of every kind: live on the slow and the fast path, silent,
    // too loud to leave out, huge or non-finite phases and increments,
    // negative and tiny values.
    std::mt19937 random (34);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (int round = 0; round < 6; ++round)
    {
        for (int k = 0; k < 256; ++k)
        {
            const int kind = (k / 8 + round) % 7;
            const float gain = unit (random);
            Slot s { k, unit (random) * 6.3f, unit (random) * 3.14f, unit (random), (unit (random) - 0.5f) * 0.001f,
                     gain, kind == 0 && k % 8 == 3 ? gain * 0.3f : gain };

            if (kind == 1)
                s.amplitude = s.amplitudeStep = 0.0f;
            if (kind == 2)
                s.gainLeft = s.gainRight = 0.0f;
            if (kind == 3)
                s.gainLeft = s.gainRight = 3.4e38f;
            if (kind == 4 && k % 8 == 6)
                s.phase = k % 16 == 6 ? 1.0e30f : std::nanf ("");
            if (kind == 5)
            {
                s.phase = -s.phase * 100.0f;
                s.increment = 1.0e-7f * s.increment;
                s.gainRight = 1.0f - s.gainLeft;
            }

            put (*bank, s);
        }

        for (int count : { 0, 1, 8, 9, 16, 17, 24, 40, 200, 255, 256 })
            for (int numSamples : { 1, 3, 7, 16, 128, 4096 })
            {
                const auto sse = render (*bank, count, numSamples);
                Output avx { std::vector<double> ((std::size_t) numSamples, 5.0), std::vector<double> ((std::size_t) numSamples, -5.0) };
                bank->render (avx.left.data(), avx.right.data(), count, numSamples, BankPath::avx2);

                // The same bits; a NaN (from a NaN phase) only as a NaN, whose sign
                // the compiler's choice of operand order decides.
                const auto same = [] (double x, double y) { return std::memcmp (&x, &y, sizeof x) == 0 || (std::isnan (x) && std::isnan (y)); };

                for (std::size_t i = 0; i < (std::size_t) numSamples; ++i)
                {
                    ASSERT_TRUE (same (sse.left[i], avx.left[i])) << "round " << round << ", " << count << " partials, "
                                                                  << numSamples << " samples, left " << i;
                    ASSERT_TRUE (same (sse.right[i], avx.right[i])) << "round " << round << ", " << count << " partials, "
                                                                    << numSamples << " samples, right " << i;
                }
            }
    }
}
