// The processor's effect chain: the master switch, the host's tempo, the
// prepare and release steps, and the chain as the block call runs it.
#include "Kestrin.h"

#include "EffectChainSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
    std::unique_ptr<Kestrin> makeProcessor()
    {
        return std::make_unique<Kestrin>();  // several megabytes: never on the stack
    }

    using chaintest::Stereo;
    using chaintest::noise;
    using chaintest::setAllActive;

    void runChain (Kestrin& k, Stereo& s, int span, float fs = 44100.0f)
    {
        for (size_t at = 0; at < s.left.size(); at += (size_t) span)
        {
            const int n = (int) std::min<size_t> ((size_t) span, s.left.size() - at);
            k.applyEffectChain (s.left.data() + at, s.right.data() + at, n, fs);
        }
    }

    // A host play head with a fixed tempo that counts how often it is asked.
    struct CountingPlayHead : juce::AudioPlayHead
    {
        explicit CountingPlayHead (double tempo) : bpm (tempo) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            ++calls;
            PositionInfo info;
            info.setBpm (bpm);
            return info;
        }

        double bpm;
        mutable std::atomic<int> calls { 0 };
    };
}

TEST (EffectChain, MasterSwitchAndActiveBytesGateEveryEffect)
{
    auto k = makeProcessor();
    k->prepareToPlay (44100.0, 512);
    const auto in = noise (4096);

    // Every effect on, but the master switch off: untouched.
    setAllActive (k->program, 1);
    k->effectsOn = 0;
    auto s = in;
    runChain (*k, s, 512);
    EXPECT_EQ (s.left, in.left);
    EXPECT_EQ (s.right, in.right);

    // Master switch on, every effect off: the plain sum.
    setAllActive (k->program, 0);
    k->effectsOn = 1;
    s = in;
    runChain (*k, s, 512);
    EXPECT_EQ (s.left, in.left);
    EXPECT_EQ (s.right, in.right);

    // Any Active value other than 0 switches an effect on.
    k->program.distActive = 7;
    k->program.distDrive = 128;
    s = in;
    runChain (*k, s, 512);
    EXPECT_NE (s.left, in.left);
}

TEST (EffectChain, RunsTheEightEffectsInTheFixedOrder)
{
    auto k = makeProcessor();
    k->prepareToPlay (44100.0, 512);
    setAllActive (k->program, 1);
    k->program.distDrive = 40;
    k->program.compThreshold = 20;
    k->program.eqBand[2] = 100;

    auto chained = noise (44100);
    auto expected = chained;
    runChain (*k, chained, 300);

    // The same bytes through a fresh effect chain record (its own tests hold
    // it against the eight effects one by one); no play head: the delay's
    // tempo is 120 BPM.
    auto record = std::make_unique<EffectChain>();
    record->prepare (44100.0f);

    for (size_t at = 0; at < expected.left.size(); at += 300)
    {
        const int n = (int) std::min<size_t> (300, expected.left.size() - at);
        record->process (k->program, expected.left.data() + at, expected.right.data() + at, n, 44100.0f, 120.0f);
    }

    EXPECT_EQ (chained.left, expected.left);
    EXPECT_EQ (chained.right, expected.right);
}

TEST (EffectChain, BytesAreReadAfreshAtEverySpan)
{
    auto k = makeProcessor();
    k->prepareToPlay (44100.0, 512);
    k->program.distActive = 1;
    k->program.distDrive = 128;
    k->program.distMix = 0;  // dry only

    const auto in = noise (1024);
    auto s = in;
    k->applyEffectChain (s.left.data(), s.right.data(), 512, 44100.0f);
    k->program.distMix = 128;  // wet only, from the next span
    k->applyEffectChain (s.left.data() + 512, s.right.data() + 512, 512, 44100.0f);

    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ (s.left[i], in.left[i]) << i;
    for (size_t i = 512; i < 1024; ++i)
        ASSERT_GT (std::fabs (s.left[i]), 0.9f) << i;  // drive 128 clips everything
}

TEST (EffectChain, DelayAsksForTheTempoOnlyWhileOnAndFollowsIt)
{
    auto k = makeProcessor();
    k->prepareToPlay (44100.0, 512);
    CountingPlayHead head (90.0);
    k->setPlayHead (&head);

    auto s = noise (2048);
    runChain (*k, s, 512);
    EXPECT_EQ (head.calls.load(), 0);

    // Synced, a quarter note (16) on the right at 90 BPM: 29,400 samples.
    auto& p = k->program;
    p.delayActive = 1;
    p.delaySync = 1;
    p.delayRight = 16;
    p.delayFeedbackR = 0;
    p.delayMix = 128;
    Stereo pulse { std::vector<float> (30000, 0.0f), std::vector<float> (30000, 0.0f) };
    pulse.right[0] = 1.0f;
    runChain (*k, pulse, 500);

    EXPECT_GT (head.calls.load(), 0);
    for (size_t i = 0; i < pulse.right.size(); ++i)
        ASSERT_EQ (pulse.right[i], i == 29400 ? 1.0f : 0.0f) << i;

    k->setPlayHead (nullptr);
}

TEST (EffectChain, CompressorChannelsDoNotShareAGain)
{
    auto k = makeProcessor();
    auto& p = k->program;
    p.compActive = 1;
    p.compThreshold = 32;
    p.compRatio = 128;

    // A loud left channel and a quiet right one below the threshold.
    Stereo s { std::vector<float> (44100, 0.9f), std::vector<float> (44100, 0.02f) };
    runChain (*k, s, 441);

    EXPECT_LT (s.left.back(), 0.3f);
    EXPECT_NEAR (s.right.back(), 0.02f, 1.0e-4f);  // its gain has risen to 1
}

TEST (EffectChain, ChorusBeforeThePrepareStepPassesTheInput)
{
    auto k = makeProcessor();
    k->program.chorusActive = 1;
    const auto in = noise (1024);
    auto s = in;
    runChain (*k, s, 256);
    EXPECT_EQ (s.left, in.left);
    EXPECT_EQ (s.right, in.right);
}

TEST (EffectChain, PrepareSizesAndReleaseClearsTheChorusAndReverb)
{
    auto k = makeProcessor();
    EXPECT_EQ (k->effects.reverb.sampleRate, 44100.0f);
    EXPECT_EQ (k->effects.reverb.refreshInterval, 44);
    EXPECT_EQ (k->effects.chorus.lineLeft.length(), 0);

    k->prepareToPlay (96000.0, 256);
    EXPECT_EQ (k->effects.chorus.sampleRate, 96000.0f);
    EXPECT_EQ (k->effects.chorus.lineLeft.length(), 16384);
    EXPECT_EQ (k->effects.chorus.lineRight.length(), 16384);
    EXPECT_EQ (k->effects.reverb.sampleRate, 96000.0f);
    EXPECT_EQ (k->effects.reverb.refreshInterval, 96);
    EXPECT_EQ (k->effects.reverb.filters[0].oversampledRate, 384000.0f);

    // Tails from a run with both on, then release: silence in, silence out.
    auto& p = k->program;
    p.chorusActive = 1;
    p.chorusFeedback = 100;
    p.reverbActive = 1;
    p.reverbMix = 128;
    auto s = noise (9600);
    runChain (*k, s, 480, 96000.0f);

    k->releaseResources();
    EXPECT_EQ (k->effects.chorus.lfoPhase, 0.0);
    EXPECT_EQ (k->effects.chorus.lineLeft.length(), 16384);

    Stereo quiet { std::vector<float> (9600, 0.0f), std::vector<float> (9600, 0.0f) };
    runChain (*k, quiet, 480, 96000.0f);
    for (size_t i = 0; i < quiet.left.size(); ++i)
    {
        ASSERT_EQ (quiet.left[i], 0.0f) << i;
        ASSERT_EQ (quiet.right[i], 0.0f) << i;
    }

    // A host that reports 0 Hz: the effects take 44,100.
    k->prepareToPlay (0.0, 256);
    EXPECT_EQ (k->effects.chorus.sampleRate, 44100.0f);
    EXPECT_EQ (k->effects.chorus.lineLeft.length(), 8192);
    EXPECT_EQ (k->effects.reverb.sampleRate, 44100.0f);
}
