/*
 * Checks the partialsetup stages, which turn a program's partials into the slots of an
 * OscillatorBank, by computing each result twice and comparing. Plain loops, a table look-up or a
 * slower formula give the reference. The SSE2, AVX2 and copied-frame variants must match it bit
 * for bit; only the taper is allowed one unit in the last place. The stages depend on each other
 * in order: ratios and gather, increments and gains, the optional spectral curve, bank slots, then
 * phases. Each test seeds its own generator, so a failing trial comes back on the next run of the
 * same build.
 */
#include "PartialSetup.h"
#include "VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

using namespace voicetest;
namespace ps = partialsetup;

namespace
{
    // Compares the stored bytes, not the values: == would call two equal NaNs different and would
    // accept -0.0 for 0.0. Damaged programs can bring both. T must have no padding bytes, since
    // those would be compared as well.
    template <typename T>
    bool sameBits (T a, T b)
    {
        return std::memcmp (&a, &b, sizeof (T)) == 0;
    }

    // A program with ordinary values, and with every kind of damage a file
    // can bring: NaN, infinities, huge and negative values in the partials.
    std::unique_ptr<ProgramData> randomProgram (std::mt19937& random, bool damaged)
    {
        auto p = defaultProgram();
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const float nasty[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, -5.0f, 1.0e-40f, -0.0f, 70000.0f };

        // Replaces about one value in four when damaged is set. The ordinary value is an argument,
        // so its random number is drawn even when it is then thrown away. With damaged false the
        // && stops early and no extra number is drawn.
        const auto value = [&] (float ordinary)
        {
            return damaged && random() % 4 == 0 ? nasty[random() % std::size (nasty)] : ordinary;
        };

        for (int k = 0; k < numPartials; ++k)
        {
            Partial& q = p->partials[k];

            for (int g = 0; g < 2; ++g)
            {
                q.amplitude[g] = value (unit (random));
                // Spreads the ratios wider as k grows: partial 0 gets exactly 1, partial 10
                // something from 6 to 16.
                q.ratio[g] = value (1.0f + (float) k * (0.5f + unit (random)));
                q.pan[g] = value (unit (random));

                // Only frames 3 and 4 are randomised, because these are the two frames the chunk
                // positions in the tests below point at. A test that gathers from another pair
                // would see just the values of defaultProgram there.
                for (int f : { 3, 4 })
                {
                    q.frameAmplitude[f][g] = value (unit (random));
                    q.frameDeviation[f][g] = value ((unit (random) - 0.5f) * 0.1f);
                }
            }
        }

        return p;
    }
}

TEST (PartialSetup, VectorisedStagesEqualThePlainLoops)
{
    // The SSE stages must give bit for bit what the one-partial-at-a-time
    // loops give, for every range of partials (a solo partial, odd starts and
    // ends), ordinary and damaged programs, and increments on both sides of
    // pi (silent partials) and of pi / 2 (both series of the taper).
    std::mt19937 random (3);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const struct Range
    {
        // The ranges are half open, so { 5, 6 } is partial 5 alone and { 0, 0 } is empty. For the
        // empty one the comparing loop has no turns; the stages merely have to accept it.
        int first, end;
    } ranges[] = { { 0, 256 }, { 0, 1 }, { 5, 6 }, { 3, 250 }, { 1, 7 }, { 0, 0 }, { 255, 256 } };

    for (int trial = 0; trial < 40; ++trial)
    {
        const bool damaged = trial % 2 == 1;
        const auto program = randomProgram (random, damaged);
        // Counts through the pairs of harmonize values like a two-digit number in base 5: trial 7
        // gives 2 and 1. The first 25 of the 40 trials meet each pair once.
        program->harmonize[0] = (uint8_t) (trial % 5);
        program->harmonize[1] = (uint8_t) ((trial / 5) % 5);

        float detune[numPartials];
        double phase[numPartials];

        for (int k = 0; k < numPartials; ++k)
        {
            detune[k] = unit (random) * 0.5f;
            // Chooses how far the start phases may reach. Trials divisible by 3 stay below 6.0,
            // less than one turn; the others go up to 800, about 127 turns. In trials such as 1
            // and 8 every fifth partial may reach 9000, about 1432 turns, so near and far phases
            // lie side by side in one vector.
            phase[k] = (double) unit (random) * (trial % 3 == 0 ? 6.0 : (trial % 7 == 1 && k % 5 == 0 ? 9000.0 : 800.0));
        }

        // Braces evaluate their elements from left to right, so the random numbers are drawn in a
        // fixed order. The last element, the number of samples, runs from 1 to 128.
        const ps::ChunkPosition at { unit (random), unit (random), 3, 4, (double) (128 + random() % 4000),
                                     0.0005 + 0.02 * unit (random), 1 + (int) (random() % 128) };

        // The SSE2 stages, and where the CPU has them the AVX2 ones.
        std::vector<BankPath> paths { BankPath::sse2 };
        // AVX2 code may run only after this check, since a CPU without it would stop the whole
        // test program with an illegal instruction.
        if (hasAvx2Support())
            paths.push_back (BankPath::avx2);

        // Both loops share the one body. Program, detune, phase and position stay the same for all
        // paths and ranges of a trial, while the arrays and banks are made anew for each
        // combination, so nothing is carried over from the previous one.
        for (const BankPath path : paths)
        for (const Range& r : ranges)
        {
            auto plain = std::make_unique<ps::Arrays>();
            auto vector = std::make_unique<ps::Arrays>();
            auto plainBank = std::make_unique<OscillatorBank>();
            auto vectorBank = std::make_unique<OscillatorBank>();
            // advancePhases changes the phases in place. Each side therefore works on its own
            // copy, and the original stays intact for the next path and range.
            double plainPhase[numPartials], vectorPhase[numPartials];
            std::memcpy (plainPhase, phase, sizeof phase);
            std::memcpy (vectorPhase, phase, sizeof phase);

            // Both sides get their ratios from the same call, so any difference found below comes
            // from the later stages.
            for (auto* s : { plain.get(), vector.get() })
            {
                ps::fillRatios (s->ratioA, *program, groupA, r.first, r.end);
                ps::fillRatios (s->ratioB, *program, groupB, r.first, r.end);
            }

            ps::gatherPartials (*plain, *program, at, r.first, r.end, false);
            // The gather takes just a flag for its vector loops, so it is called alike in the SSE2
            // and the AVX2 round; the later stages are given the path itself.
            ps::gatherPartials (*vector, *program, at, r.first, r.end, true);
            ps::computeIncrementsAndGains (*plain, detune, at, r.first, r.end, false);
            ps::computeIncrementsAndGains (*vector, detune, at, r.first, r.end, path);
            // The slots have to be filled before advancePhases moves the phases on by numSamples.
            // In the other order the bank would start this chunk at the phase meant for the next
            // one.
            ps::fillBankSlots (*plainBank, *plain, plainPhase, r.first, r.end, false);
            ps::fillBankSlots (*vectorBank, *vector, vectorPhase, r.first, r.end, path);
            ps::advancePhases (plainPhase, *plain, at.numSamples, r.first, r.end, false);
            ps::advancePhases (vectorPhase, *vector, at.numSamples, r.first, r.end, path);

            for (int k = r.first; k < r.end; ++k)
            {
                const auto i = (std::size_t) k;
                SCOPED_TRACE (testing::Message() << (path == BankPath::avx2 ? "AVX2" : "SSE2") << ", trial " << trial
                                                 << ", partials " << r.first << ".." << r.end << ", partial " << k);
                ASSERT_TRUE (sameBits (plain->amplitudeStart[k], vector->amplitudeStart[k]));
                ASSERT_TRUE (sameBits (plain->amplitudeEnd[k], vector->amplitudeEnd[k]));
                ASSERT_TRUE (sameBits (plain->deviation[k], vector->deviation[k]));
                ASSERT_TRUE (sameBits (plain->level[k], vector->level[k]));
                ASSERT_TRUE (sameBits (plain->pan[k], vector->pan[k]));
                ASSERT_TRUE (sameBits (plain->increment[k], vector->increment[k]));
                ASSERT_TRUE (sameBits (plain->amplitude[k], vector->amplitude[k]));
                ASSERT_TRUE (sameBits (plain->amplitudeStep[k], vector->amplitudeStep[k]));

                // A NaN increment fails this test too, so its gain is skipped as well. The
                // increment itself has already been compared above.
                if (plain->increment[k] < ps::pi)  // a silent partial's gain is never used
                {
                    ASSERT_TRUE (sameBits (plain->gain[k], vector->gain[k]));
                }

                // The slots are compared without the exception made for the gain, so both sides
                // must write the same slot for a silent partial too.
                ASSERT_TRUE (sameBits (plainBank->phase[i], vectorBank->phase[i]));
                ASSERT_TRUE (sameBits (plainBank->increment[i], vectorBank->increment[i]));
                ASSERT_TRUE (sameBits (plainBank->amplitude[i], vectorBank->amplitude[i]));
                ASSERT_TRUE (sameBits (plainBank->amplitudeStep[i], vectorBank->amplitudeStep[i]));
                ASSERT_TRUE (sameBits (plainBank->gainLeft[i], vectorBank->gainLeft[i]));
                ASSERT_TRUE (sameBits (plainBank->gainRight[i], vectorBank->gainRight[i]));
                ASSERT_TRUE (sameBits (plainPhase[k], vectorPhase[k]));
            }
        }
    }
}

TEST (PartialSetup, TheFramePairCopyGathersWhatTheProgramGives)
{
    // The gather and the ratios from a voice's copy must be bit for bit those
    // from the program, on both kinds of loop, at every morph and position the
    // copy serves; the copy serves only its program, generation, frame pair
    // and range.
    std::mt19937 random (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const struct Range
    {
        int first, end;
    } ranges[] = { { 0, 256 }, { 5, 6 }, { 3, 250 }, { 1, 7 }, { 0, 0 } };

    for (int trial = 0; trial < 20; ++trial)
    {
        const auto program = randomProgram (random, trial % 2 == 1);
        program->harmonize[0] = (uint8_t) (trial % 5);
        program->harmonize[1] = (uint8_t) ((trial / 5) % 5);

        // Each side of the comparison uses the same kind of loop, so this test isolates the copy.
        for (const Range& r : ranges)
        for (const bool vectorised : { false, true })
        {
            auto copy = std::make_unique<ps::FramePairCopy>();
            auto fromProgram = std::make_unique<ps::Arrays>();
            auto fromCopy = std::make_unique<ps::Arrays>();
            const uint32_t generation = 7;
            // The first two values are placeholders, as morph and frac are drawn again before each
            // gather. The frames stay at 3 and 4 for all four chunks, which is what lets one copy
            // serve them.
            ps::ChunkPosition at { unit (random), unit (random), 3, 4, 1000.0, 0.01, 16 };
            for (int chunk = 0; chunk < 4; ++chunk)
            {
                at.morph = unit (random);
                at.frac = unit (random);
                ps::gatherPartials (*fromProgram, *program, at, r.first, r.end, vectorised);
                ps::fillRatios (fromProgram->ratioA, *program, groupA, r.first, r.end);
                ps::fillRatios (fromProgram->ratioB, *program, groupB, r.first, r.end);

                // Chunk 0 reads the program and fills the copy; chunks 1 to 3 read the copy alone.
                // No fillRatios call is made for fromCopy, so gatherAndCopy has to deliver the
                // ratios along with the gathered values.
                if (chunk == 0)
                    ps::gatherAndCopy (*fromCopy, *copy, *program, generation, at, r.first, r.end, vectorised);
                else
                {
                    // Morph and frac have changed since the copy was made, and it must still be
                    // accepted: neither is part of what it is matched on. The empty range 0..0
                    // must be accepted as well.
                    ASSERT_TRUE (copy->holds (*program, generation, at, r.first, r.end));
                    ps::gatherCopied (*fromCopy, *copy, at, r.first, r.end, vectorised);
                }

                for (int k = r.first; k < r.end; ++k)
                {
                    SCOPED_TRACE (testing::Message() << "trial " << trial << ", partials " << r.first << ".." << r.end
                                                     << ", partial " << k << (vectorised ? ", vectorised" : ""));
                    ASSERT_TRUE (sameBits (fromProgram->amplitudeStart[k], fromCopy->amplitudeStart[k]));
                    ASSERT_TRUE (sameBits (fromProgram->amplitudeEnd[k], fromCopy->amplitudeEnd[k]));
                    ASSERT_TRUE (sameBits (fromProgram->deviation[k], fromCopy->deviation[k]));
                    ASSERT_TRUE (sameBits (fromProgram->level[k], fromCopy->level[k]));
                    ASSERT_TRUE (sameBits (fromProgram->pan[k], fromCopy->pan[k]));
                    ASSERT_TRUE (sameBits (fromProgram->ratioA[k], fromCopy->ratioA[k]));
                    ASSERT_TRUE (sameBits (fromProgram->ratioB[k], fromCopy->ratioB[k]));
                }
            }

            const auto other = defaultProgram();
            // Moves on by one frame, as a voice does when it passes from the pair 3, 4 to the pair
            // 4, 5. The frames differ while all else matches, so a stale copy would show here.
            ps::ChunkPosition nextFrames = at;
            nextFrames.thisFrame = 4;
            nextFrames.nextFrame = 5;
            // Each of these questions changes one thing from the request that was accepted above,
            // so each condition inside holds is tested by itself.
            EXPECT_FALSE (copy->holds (*program, generation + 1, at, r.first, r.end));
            EXPECT_FALSE (copy->holds (*program, 0, at, r.first, r.end));
            EXPECT_FALSE (copy->holds (*other, generation, at, r.first, r.end));
            EXPECT_FALSE (copy->holds (*program, generation, nextFrames, r.first, r.end));
            // The range has to match exactly at both ends. For 0..256 this asks about an end of
            // 257, which is harmless because holds is only asked and nothing is gathered.
            EXPECT_FALSE (copy->holds (*program, generation, at, r.first, r.end + 1));
            EXPECT_FALSE (copy->holds (*program, generation, at, r.first + 1, r.end));
        }
    }

    // A copy that was never filled must refuse even a request made of zeros and an empty range;
    // otherwise its initial state could pass for a real match.
    EXPECT_FALSE (ps::FramePairCopy().holds (*defaultProgram(), 0, ps::ChunkPosition {}, 0, 0));
}

TEST (PartialSetup, TaperIsWithinOneUlpOfTheCosine)
{
    std::mt19937_64 random (9);
    std::uniform_real_distribution<double> increment (0.0, ps::pi);
    int identical = 0;
    constexpr int count = 200000;

    for (int n = 0; n < count; ++n)
    {
        // Of every four values two stay spread evenly over 0 to pi, and the other two are moved
        // toward the ends, which an even spread would hardly touch.
        double w = increment (random);

        // Scales by a power of two from 1 down to 2^-39, so the increments reach down to the order
        // of 1e-12 and below.
        if (n % 4 == 1)
            w = std::ldexp (w, -(int) (random() % 40));  // small increments: low partials
        // Subtracts from the largest double below pi, so w never reaches pi. It cannot go negative
        // either, as the drawn value is below pi itself.
        if (n % 4 == 2)
            w = std::nextafter (ps::pi, 0.0) - std::ldexp (w, -(int) (random() % 40));  // just below Nyquist

        const double expected = std::cos (w / 2.0);
        const double got = ps::taperOf (w);
        // The gap from the expected value to the next double above it, for example 2^-53 at 0.75.
        // Near pi the cosine goes toward 0 and the gap shrinks with it, so the bound there is far
        // stricter than a fixed tolerance would be.
        const double ulp = std::nextafter (expected, 2.0) - expected;
        ASSERT_LE (std::fabs (got - expected), ulp) << "w = " << w;
        identical += got == expected ? 1 : 0;
    }

    EXPECT_EQ (ps::taperOf (0.0), 1.0);
    EXPECT_GT (identical, count * 9 / 10);  // mostly the very same double
}

TEST (PartialSetup, PhaseWrapIsTheExactRemainder)
{
    // Up to the most a partial can move in one chunk from the largest start
    // phase, and right at the multiples of 2 pi, the wrap must give the one
    // rounding of p - n 2pi with n whole turns that lands in 0..2pi.
    std::mt19937_64 random (11);
    std::uniform_real_distribution<double> turns (0.0, 200.0);

    // Works out the remainder slowly but surely, as a yardstick for wrapPhase. Values below one
    // turn, negative ones included, come back unchanged.
    const auto reference = [] (double p)
    {
        if (! (p >= ps::twoPi))
            return p;

        // The division rounds, so n can be one off next to a whole turn. If p lies just under 3
        // turns and the quotient rounds up to 3, the remainder is negative and the loop below
        // steps back to n = 2.
        double n = std::floor (p / ps::twoPi);
        double r = std::fma (-n, ps::twoPi, p);

        // Each correction starts again from p with a single fma and does not add a turn to the old
        // r, so the result never carries more than one rounding.
        while (r < 0.0)
            r = std::fma (-(--n), ps::twoPi, p);
        while (r >= ps::twoPi)
            r = std::fma (-(++n), ps::twoPi, p);

        return r;
    };

    for (int i = 0; i < 300000; ++i)
    {
        double p = turns (random) * ps::twoPi;

        // Takes 1 to 600 whole turns and moves up to four small steps to either side. The step is
        // sized from the value drawn before, not from the new one. One turn less a few steps falls
        // below 2 pi and has to come back unchanged.
        if (i % 3 == 1)  // a few units in the last place around a whole turn
            p = (double) (1 + random() % 600) * ps::twoPi + (double) ((int) (random() % 9) - 4) * std::ldexp (p, -52);

        const double expected = reference (p);
        const double got = ps::wrapPhase (p);
        ASSERT_TRUE (sameBits (got, expected)) << "p = " << p << ": " << got << " vs " << expected;
        ASSERT_GE (got, 0.0);
        ASSERT_LT (got, ps::twoPi);
    }

    EXPECT_EQ (ps::wrapPhase (1.0), 1.0);
    EXPECT_EQ (ps::wrapPhase (-3.0), -3.0);  // a negative start phase is left alone
}

namespace
{
    // A curve of random bytes (the editor's 0..172 and damaged values past it)
    // and the table the processor fills.
    void randomCurve (std::mt19937& random, ProgramData& p, float* table)
    {
        // Forty steps make a factor of ten: table[40] is about 0.1 and table[80] about 0.01.
        for (int i = 0; i < 256; ++i)
            table[i] = std::pow (10.0f, (float) -i / 40.0f);

        for (auto& point : p.spectralCurve.point)
            for (auto& byte : point)
                byte = (uint8_t) (random() % 4 == 0 ? random() % 256 : random() % 173);
    }

    std::vector<BankPath> everyPathThisCpuRuns()
    {
        // Plain and SSE2 are taken as given; AVX2 joins only if the CPU reports it.
        std::vector<BankPath> paths { BankPath::plain, BankPath::sse2 };
        if (hasAvx2Support())
            paths.push_back (BankPath::avx2);
        return paths;
    }

    const char* nameOf (BankPath path)
    {
        return path == BankPath::plain ? "plain" : (path == BankPath::sse2 ? "SSE2" : "AVX2");
    }
}

TEST (PartialSetup, TheSpectralCurveOnEveryPathEqualsTheLookUpOnTheProgramsBytes)
{
    // The curve from the filled gains, on every path, must give bit for bit
    // what the look-up on the program's bytes gives: increments from 0 up to
    // pi (every point and both ends of the axis, where the point is held to
    // 126), silent partials at pi and beyond (infinite too), whose gains stay
    // as they are, and every range of partials.
    std::mt19937 random (17);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const struct Range
    {
        int first, end;
    } ranges[] = { { 0, 256 }, { 0, 1 }, { 5, 6 }, { 3, 250 }, { 1, 7 }, { 0, 0 }, { 255, 256 } };
    // Pi itself, 4.0 and infinity count as silent, while the double just below pi still has to get
    // its gain from the curve. This puts both sides of the limit into each run.
    const double special[] = { 0.0, ps::pi, std::nextafter (ps::pi, 0.0), 1.0e-300, ps::pi * 0.999999,
                               std::numeric_limits<double>::infinity(), 4.0, 1.0e-8 };

    for (int trial = 0; trial < 30; ++trial)
    {
        auto program = defaultProgram();
        float table[256];
        randomCurve (random, *program, table);
        auto curve = std::make_unique<ps::CurveGains>();
        curve->fill (*program, table, 0);
        const float morph = trial % 3 == 0 ? 0.0f : (float) unit (random);

        auto input = std::make_unique<ps::Arrays>();

        for (int k = 0; k < numPartials; ++k)
        {
            const double u = unit (random);
            // About one increment in five is a special value. The rest are spread evenly in even
            // trials and crowded toward 0 in odd ones, where u = 0.5 gives pi / 16 rather than pi
            // / 2.
            input->increment[k] = random() % 5 == 0 ? special[random() % std::size (special)]
                                                     : ps::pi * (trial % 2 == 0 ? u : u * u * u * u);
            // The gains run from -0.5 to 1.5, so a clamp to 0..1 on one side alone would show.
            input->gain[k] = unit (random) * 2.0 - 0.5;
        }

        for (const BankPath path : everyPathThisCpuRuns())
        for (const Range& r : ranges)
        {
            // The curve changes the gains in place, so both sides start from their own copy of the
            // same input.
            auto expected = std::make_unique<ps::Arrays> (*input);
            auto actual = std::make_unique<ps::Arrays> (*input);
            // The arguments choose the overload: program and table mean the look-up on the bytes,
            // the filled CurveGains below mean the version under test.
            ps::applySpectralCurve (*expected, *program, table, morph, r.first, r.end);
            ps::applySpectralCurve (*actual, *curve, morph, r.first, r.end, path);

            // Goes over all partials, not just r.first to r.end, so a vector loop that writes past
            // either end of its range is caught.
            for (int k = 0; k < numPartials; ++k)
            {
                SCOPED_TRACE (testing::Message() << nameOf (path) << ", trial " << trial << ", partials " << r.first
                                                 << ".." << r.end << ", partial " << k << ", increment " << input->increment[k]);
                ASSERT_TRUE (sameBits (expected->gain[k], actual->gain[k]));
            }
        }
    }
}

TEST (PartialSetup, TheBankSetUpInOneCallEqualsThePlainStagesOneByOne)
{
    // setUpForBank (on the AVX2 path three short passes) and
    // gatherCopiedAndSetUpForBank (the gather from a voice's copy inside the
    // first pass) against the plain stages one by one: the same slots and
    // phases, bit for bit, with and without the curve, for ordinary and
    // damaged programs, far phases and every range.
    std::mt19937 random (23);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const struct Range
    {
        int first, end;
    } ranges[] = { { 0, 256 }, { 0, 1 }, { 5, 6 }, { 3, 250 }, { 1, 7 }, { 0, 0 }, { 255, 256 }, { 0, 131 } };

    for (int trial = 0; trial < 24; ++trial)
    {
        const auto program = randomProgram (random, trial % 2 == 1);
        float table[256];
        randomCurve (random, *program, table);
        auto curve = std::make_unique<ps::CurveGains>();
        curve->fill (*program, table, 0);
        // Together with the damage in odd trials this gives all four combinations in every four
        // trials: 0 and 1 use the curve, 2 and 3 do not, and 1 and 3 are damaged.
        const bool withCurve = trial % 4 < 2;

        float detune[numPartials];
        double phase[numPartials];

        for (int k = 0; k < numPartials; ++k)
        {
            detune[k] = unit (random) * 0.5f;
            phase[k] = (double) unit (random) * (trial % 3 == 0 ? 6.0 : (trial % 7 == 1 && k % 5 == 0 ? 9000.0 : 800.0));
        }

        const ps::ChunkPosition at { unit (random), unit (random), 3, 4, (double) (128 + random() % 4000),
                                     0.0005 + 0.02 * unit (random), 1 + (int) (random() % 128) };

        for (const BankPath path : everyPathThisCpuRuns())
        for (const Range& r : ranges)
        {
            // The plain path is the reference here, so there is nothing to compare it with.
            if (path == BankPath::plain)
                continue;

            auto plain = std::make_unique<ps::Arrays>();
            auto vector = std::make_unique<ps::Arrays>();
            auto plainBank = std::make_unique<OscillatorBank>();
            auto vectorBank = std::make_unique<OscillatorBank>();
            double plainPhase[numPartials], vectorPhase[numPartials];
            std::memcpy (plainPhase, phase, sizeof phase);
            std::memcpy (vectorPhase, phase, sizeof phase);

            // Ratios and gather come from the plain loops on both sides, which leaves setUpForBank
            // as the one difference for the first comparison.
            for (auto* s : { plain.get(), vector.get() })
            {
                ps::fillRatios (s->ratioA, *program, groupA, r.first, r.end);
                ps::fillRatios (s->ratioB, *program, groupB, r.first, r.end);
                ps::gatherPartials (*s, *program, at, r.first, r.end, false);
            }

            ps::computeIncrementsAndGains (*plain, detune, at, r.first, r.end, false);
            // The curve belongs between these two stages: it changes the gains that have just been
            // computed, and the slots must be filled from the changed ones.
            if (withCurve)
                ps::applySpectralCurve (*plain, *program, table, at.morph, r.first, r.end);
            ps::fillBankSlots (*plainBank, *plain, plainPhase, r.first, r.end, false);
            ps::advancePhases (plainPhase, *plain, at.numSamples, r.first, r.end, false);

            // A null curve asks for the set-up without one. The call also moves vectorPhase on to
            // the end of the chunk, which is why no advancePhases follows.
            ps::setUpForBank (*vector, detune, at, withCurve ? curve.get() : nullptr, *vectorBank, vectorPhase,
                              r.first, r.end, path);

            // From a voice's copy of the frame pair, the gather inside the set-up.
            auto copied = std::make_unique<ps::Arrays>();
            auto copiedBank = std::make_unique<OscillatorBank>();
            auto copy = std::make_unique<ps::FramePairCopy>();
            double copiedPhase[numPartials];
            std::memcpy (copiedPhase, phase, sizeof phase);
            // Only the copy is wanted here. The gathered values go into temporary arrays that live
            // until the end of this statement, so copied stays ungathered and the combined call
            // below has to do the gather itself.
            ps::gatherAndCopy (*std::make_unique<ps::Arrays>(), *copy, *program, 7, at, r.first, r.end, true);
            // Makes sure the copy serves this request before it is used, since the combined call
            // is handed neither the program nor the generation.
            ASSERT_TRUE (copy->holds (*program, 7, at, r.first, r.end));
            ps::gatherCopiedAndSetUpForBank (*copied, *copy, detune, at, withCurve ? curve.get() : nullptr, *copiedBank,
                                             copiedPhase, r.first, r.end, path);

            for (int k = r.first; k < r.end; ++k)
            {
                const auto i = (std::size_t) k;
                SCOPED_TRACE (testing::Message() << nameOf (path) << ", trial " << trial << ", partials " << r.first
                                                 << ".." << r.end << ", partial " << k);
                ASSERT_TRUE (sameBits (plainPhase[k], vectorPhase[k]));

                // Both banks are held against the one plain reference, so they are also proved
                // equal to each other.
                for (const OscillatorBank* bank : { vectorBank.get(), copiedBank.get() })
                {
                    ASSERT_TRUE (sameBits (plainBank->phase[i], bank->phase[i]));
                    ASSERT_TRUE (sameBits (plainBank->increment[i], bank->increment[i]));
                    ASSERT_TRUE (sameBits (plainBank->amplitude[i], bank->amplitude[i]));
                    ASSERT_TRUE (sameBits (plainBank->amplitudeStep[i], bank->amplitudeStep[i]));
                    ASSERT_TRUE (sameBits (plainBank->gainLeft[i], bank->gainLeft[i]));
                    ASSERT_TRUE (sameBits (plainBank->gainRight[i], bank->gainRight[i]));
                }

                ASSERT_TRUE (sameBits (plainPhase[k], copiedPhase[k]));
            }
        }
    }
}
