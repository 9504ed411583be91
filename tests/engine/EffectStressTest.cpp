// Ten seconds of full-scale noise through each effect at every extreme byte
// and at low, common and high sample rates: the output must stay finite and
// within the effect's own bound.
#include "Effects.h"
#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>

using namespace effecttest;

namespace
{
    // One effect, set up for a sample rate with every one of its bytes at the
    // same value, run over a stereo block in place.
    struct StressedEffect
    {
        virtual ~StressedEffect() = default;
        virtual void run (float* left, float* right, int count) = 0;
    };

    template <typename Run>
    struct Stressed : StressedEffect
    {
        explicit Stressed (Run r) : body (std::move (r)) {}
        void run (float* left, float* right, int count) override { body (left, right, count); }
        Run body;
    };

    template <typename Run>
    std::unique_ptr<StressedEffect> stressed (Run r)
    {
        return std::make_unique<Stressed<Run>> (std::move (r));
    }

    struct EffectCase
    {
        const char* name;
        float bound;  // the largest output magnitude the effect can give for inputs within ±1
        std::function<std::unique_ptr<StressedEffect> (int byte, float fs)> make;
    };

    const EffectCase effectCases[] = {
        // softClip × gain × wet + x × dry: at most 1 + 1.
        { "Distortion", 2.0f, [] (int b, float) {
              return stressed ([b] (float* l, float* r, int n) {
                  applyDistortion (l, n, b, b, b);
                  applyDistortion (r, n, b, b, b);
              });
          } },
        // Feedback 0.9 around allpass stages: the chain is within 1/(1 - 0.9),
        // plus the input and the dry path.
        { "Phaser", 25.0f, [] (int b, float fs) {
              auto states = std::make_shared<std::pair<Phaser, Phaser>>();
              return stressed ([b, fs, states] (float* l, float* r, int n) {
                  // The raw shift, as a careless caller would pass it: the
                  // record limits the count itself.
                  states->first.process (l, n, b, b, b, b, b >> 3, b, b, b, fs);
                  states->second.process (r, n, b, b, b, b, b >> 3, b, b, b, fs);
              });
          } },
        // Feedback 0.9: the line is within 1/(1 - 0.9), plus the dry path.
        { "Flanger", 12.0f, [] (int b, float fs) {
              auto states = std::make_shared<std::pair<Flanger, Flanger>>();
              return stressed ([b, fs, states] (float* l, float* r, int n) {
                  states->first.process (l, n, b, b, b, b, b, fs);
                  states->second.process (r, n, b, b, b, b, b, fs);
              });
          } },
        // Eight bands of at most +16 dB.
        { "Equaliser", 200.0f, [] (int b, float fs) {
              auto states = std::make_shared<std::pair<Equaliser, Equaliser>>();
              return stressed ([b, fs, states] (float* l, float* r, int n) {
                  states->first.process (l, n, b, b, b, b, b, b, b, b, fs);
                  states->second.process (r, n, b, b, b, b, b, b, b, b, fs);
              });
          } },
        // The soft clipper on the output.
        { "Compressor", 1.0f, [] (int b, float fs) {
              auto states = std::make_shared<std::pair<Compressor, Compressor>>();
              return stressed ([b, fs, states] (float* l, float* r, int n) {
                  states->first.process (l, n, b, b, b, b, b, fs);
                  states->second.process (r, n, b, b, b, b, b, fs);
              });
          } },
        // Feedback 0.999 through an interpolator of gain at most 1.
        { "StereoChorus", 1000.0f, [] (int b, float fs) {
              auto chorus = std::make_shared<StereoChorus>();
              chorus->prepare (fs);
              return stressed ([b, chorus] (float* l, float* r, int n) {
                  chorus->process (l, r, n, b, b, b, b, b, b);
              });
          } },
        // Feedback 128/129: the ring is within 129, plus the dry path.
        { "StereoDelay", 130.0f, [] (int b, float fs) {
              auto delay = std::make_shared<StereoDelay>();
              return stressed ([b, fs, delay] (float* l, float* r, int n) {
                  delay->process (l, r, n, b, b, b, b, b, b, b, fs, 120.0f);
              });
          } },
        // Decay at most 0.8045 in the tank.
        { "PlateReverb", 5.0f, [] (int b, float fs) {
              auto reverb = std::make_shared<PlateReverb>();
              reverb->setSampleRate (fs);
              return stressed ([b, reverb] (float* l, float* r, int n) {
                  reverb->process (l, r, n, b, b, b, b);
              });
          } },
    };

    using StressParam = std::tuple<int, int, float>;  // effect index, byte, sample rate
}

class EffectStress : public testing::TestWithParam<StressParam> {};

TEST_P (EffectStress, TenSecondsOfNoiseStayFiniteAndBounded)
{
    const auto& effect = effectCases[std::get<0> (GetParam())];
    const int byte = std::get<1> (GetParam());
    const float fs = std::get<2> (GetParam());

    auto state = effect.make (byte, fs);
    Noise noise (0x5eed0000u + (uint32_t) byte);

    const int total = (int) fs * 10;
    const int blockSizes[] = { 512, 37, 128, 1, 1000 };  // spans of varied length
    std::vector<float> l (1000), r (1000);
    float largest = 0.0f;

    for (int done = 0, k = 0; done < total; ++k)
    {
        const int n = std::min (blockSizes[k % 5], total - done);
        for (int i = 0; i < n; ++i)
        {
            l[(size_t) i] = noise.next();
            r[(size_t) i] = noise.next();
        }

        state->run (l.data(), r.data(), n);

        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE (std::isfinite (l[(size_t) i]) && std::isfinite (r[(size_t) i])) << "at sample " << done + i;
            largest = std::max (largest, std::max (std::fabs (l[(size_t) i]), std::fabs (r[(size_t) i])));
        }

        done += n;
    }

    EXPECT_LE (largest, effect.bound);
    RecordProperty ("peak", std::to_string (largest));
}

INSTANTIATE_TEST_SUITE_P (
    ExtremeBytesAndRates, EffectStress,
    testing::Combine (testing::Range (0, (int) std::size (effectCases)), testing::Values (0, 128, 255),
                      testing::Values (22050.0f, 44100.0f, 96000.0f, 192000.0f)),
    [] (const testing::TestParamInfo<StressParam>& param)
    {
        return std::string (effectCases[std::get<0> (param.param)].name) + "_Byte" + std::to_string (std::get<1> (param.param))
               + "_" + std::to_string ((int) std::get<2> (param.param)) + "Hz";
    });

// A program file can hold any byte: past 128 every effect acts as at 128.
TEST (EffectBytes, BytesPastTheRangeActAsItsEnd)
{
    for (const auto& effect : effectCases)
    {
        SCOPED_TRACE (effect.name);
        auto atEnd = effect.make (128, 44100.0f);
        auto past = effect.make (255, 44100.0f);
        Noise noiseA (99u), noiseB (99u);

        for (int block = 0; block < 100; ++block)
        {
            auto l1 = noiseA.block (441), r1 = noiseA.block (441);
            auto l2 = noiseB.block (441), r2 = noiseB.block (441);
            atEnd->run (l1.data(), r1.data(), 441);
            past->run (l2.data(), r2.data(), 441);
            ASSERT_EQ (l1, l2) << "block " << block;
            ASSERT_EQ (r1, r2) << "block " << block;
        }
    }
}

// The renderer substitutes 44,100 Hz for the host's 0, but the records take
// care of themselves too: no rate makes them hang or fills a line with NaN.
TEST (EffectRates, ZeroNaNTinyOrNegativeRatesNeitherHangNorPoison)
{
    const float rates[] = { 0.0f, std::numeric_limits<float>::quiet_NaN(), -44100.0f, 1.0e-30f, 1.0f, 10.0f,
                            std::numeric_limits<float>::infinity(), 1.0e12f };

    for (const auto& effect : effectCases)
    {
        for (float fs : rates)
        {
            SCOPED_TRACE (testing::Message() << effect.name << " at " << fs);
            auto state = effect.make (128, fs);
            Noise noise;

            for (int block = 0; block < 20; ++block)
            {
                auto l = noise.block (1000), r = noise.block (1000);
                state->run (l.data(), r.data(), 1000);

                for (size_t i = 0; i < l.size(); ++i)
                    ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << block << " " << i;
                ASSERT_LE (peak (l), effect.bound);
                ASSERT_LE (peak (r), effect.bound);
            }
        }
    }
}
