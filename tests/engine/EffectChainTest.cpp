// The effect chain record: order of the eight effects, gating by the Active
// bytes, bytes read afresh at every span, per-channel states, and the prepare
// and reset steps.
#include "EffectChain.h"

#include "EffectChainSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
    using chaintest::Stereo;
    using chaintest::noise;
    using chaintest::setAllActive;

    // A chain and a default program, both several hundred kilobytes: never on the stack.
    struct ChainRig
    {
        std::unique_ptr<EffectChain> chain = std::make_unique<EffectChain>();
        // resetProgramData fills an existing record, so a lambda builds and resets it within the
        // member initialiser.
        std::unique_ptr<ProgramData> program = [] { auto p = std::make_unique<ProgramData>(); resetProgramData (*p); return p; }();

        // Feeds the signal through the chain in place, in spans as a host would; the last span is
        // shorter when the length does not divide evenly. The span must be above 0 or the loop
        // would not advance. The rate should match the one given to prepare, since the chorus and
        // the reverb keep theirs.
        void run (Stereo& s, int span, float fs = 44100.0f, float bpm = 120.0f)
        {
            for (size_t at = 0; at < s.left.size(); at += (size_t) span)
            {
                const int n = (int) std::min<size_t> ((size_t) span, s.left.size() - at);
                chain->process (*program, s.left.data() + at, s.right.data() + at, n, fs, bpm);
            }
        }
    };
}

TEST (EffectChainRecord, ActiveBytesGateEveryEffect)
{
    ChainRig rig;
    rig.chain->prepare (44100.0f);
    const auto in = noise (4096);

    // Every effect off: the plain sum.
    setAllActive (*rig.program, 0);
    auto s = in;
    rig.run (s, 512);
    EXPECT_EQ (s.left, in.left);
    EXPECT_EQ (s.right, in.right);

    // Any Active value other than 0 switches an effect on.
    rig.program->distActive = 7;
    // Full drive is a pre-gain of 16,384, so the output is bound to differ from the input once the
    // effect runs.
    rig.program->distDrive = 128;
    s = in;
    rig.run (s, 512);
    EXPECT_NE (s.left, in.left);
}

TEST (EffectChainRecord, RunsTheEightEffectsInTheFixedOrder)
{
    // Compares the chain with the same effects called by hand. The three changed bytes move
    // distortion, compressor and equaliser away from their defaults, so that swapping them would
    // alter the result.
    ChainRig rig;
    rig.chain->prepare (44100.0f);
    setAllActive (*rig.program, 1);
    rig.program->distDrive = 40;
    rig.program->compThreshold = 20;
    rig.program->eqBand[2] = 100;

    auto chained = noise (44100);
    auto expected = chained;
    rig.run (chained, 300);

    // The same bytes through the records themselves, distortion to reverb.
    const ProgramData& p = *rig.program;
    // The first five effects handle one channel per call and distortion keeps no state, so the
    // other four need a record for each channel. Chorus, delay and reverb take both channels at
    // once and need one.
    auto phaser = std::make_unique<Phaser[]> (2);
    auto flanger = std::make_unique<Flanger[]> (2);
    auto equaliser = std::make_unique<Equaliser[]> (2);
    auto compressor = std::make_unique<Compressor[]> (2);
    auto chorus = std::make_unique<StereoChorus>();
    auto delay = std::make_unique<StereoDelay>();
    auto reverb = std::make_unique<PlateReverb>();
    // These two calls stand in for the chain's prepare: the process calls of chorus and reverb
    // take no sample rate.
    chorus->prepare (44100.0f);
    reverb->setSampleRate (44100.0f);

    const float fs = 44100.0f;
    // The spans must match the 300 used for the chain, because effects derive values from their
    // bytes at the start of a call and a different split could change the rounding.
    for (size_t at = 0; at < expected.left.size(); at += 300)
    {
        const int n = (int) std::min<size_t> (300, expected.left.size() - at);
        float* ch[2] = { expected.left.data() + at, expected.right.data() + at };

        for (int c = 0; c < 2; ++c)
            applyDistortion (ch[c], n, p.distDrive, p.distGain, p.distMix);
        // The stages byte is shifted down to a count: 128 >> 3 = 16.
        for (int c = 0; c < 2; ++c)
            phaser[(size_t) c].process (ch[c], n, p.phaserDegree, p.phaserLfoRate, p.phaserLfoDepth,
                                        p.phaserFeedback, p.phaserStages >> 3, p.phaserTracking, p.phaserTrkSpd,
                                        p.phaserMix, fs);
        for (int c = 0; c < 2; ++c)
            flanger[(size_t) c].process (ch[c], n, p.flangerDelay, p.flangerLfoRate, p.flangerLfoDepth,
                                         p.flangerFeedback, p.flangerMix, fs);
        for (int c = 0; c < 2; ++c)
            equaliser[(size_t) c].process (ch[c], n, p.eqBand[0], p.eqBand[1], p.eqBand[2], p.eqBand[3],
                                           p.eqBand[4], p.eqBand[5], p.eqBand[6], p.eqBand[7], fs);
        for (int c = 0; c < 2; ++c)
            compressor[(size_t) c].process (ch[c], n, p.compThreshold, p.compRatio, p.compAttack, p.compRelease,
                                            p.compGain, fs);
        // From here on the channels are handled together, so both must have passed the compressor
        // first.
        chorus->process (ch[0], ch[1], n, p.chorusDelay, p.chorusLfoRate, p.chorusLfoDepth, p.chorusFeedback,
                         p.chorusDephase, p.chorusMix);
        delay->process (ch[0], ch[1], n, p.delayLeft, p.delayRight, p.delayFeedbackL, p.delayFeedbackR,
                        p.delayMix, p.delayCross, p.delaySync, fs, 120.0f);
        reverb->process (ch[0], ch[1], n, p.reverbRoom, p.reverbWidth, p.reverbDamp, p.reverbMix);
    }

    // Exact equality is possible only because both sides do the same arithmetic in the same order.
    EXPECT_EQ (chained.left, expected.left);
    EXPECT_EQ (chained.right, expected.right);
}
TEST (EffectChainRecord, BytesAreReadAfreshAtEverySpan)
{
    ChainRig rig;
    rig.chain->prepare (44100.0f);
    auto& p = *rig.program;
    p.distActive = 1;
    p.distDrive = 128;
    p.distMix = 0;  // dry only

    const auto in = noise (1024);
    auto s = in;
    rig.chain->process (p, s.left.data(), s.right.data(), 512, 44100.0f, 120.0f);
    // Changes the program between two calls without any notice to the chain; a value cached from
    // the first span would keep the second one dry.
    p.distMix = 128;  // wet only, from the next span
    rig.chain->process (p, s.left.data() + 512, s.right.data() + 512, 512, 44100.0f, 120.0f);

    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ (s.left[i], in.left[i]) << i;
    // With a pre-gain of 16,384 even a sample of 0.0001 reaches 1.64, far above the clipper's
    // knee.
    for (size_t i = 512; i < 1024; ++i)
        ASSERT_GT (std::fabs (s.left[i]), 0.9f) << i;  // drive 128 clips everything
}
// Threshold byte 32 is a level of 0.0725 and ratio byte 128 is 1/20. The left channel settles near
// (0.9 - 0.0725)/20 + 0.0725 = 0.114, a gain of about 0.127. If the right channel shared that
// gain, its 0.02 would sink to about 0.0025.
TEST (EffectChainRecord, CompressorChannelsDoNotShareAGain)
{
    ChainRig rig;
    auto& p = *rig.program;
    p.compActive = 1;
    p.compThreshold = 32;
    p.compRatio = 128;

    // A loud left channel and a quiet right one below the threshold.
    Stereo s { std::vector<float> (44100, 0.9f), std::vector<float> (44100, 0.02f) };
    // One second in 100 spans: a fresh gain starts at 0, so it must carry over from span to span
    // to reach its target.
    rig.run (s, 441);

    EXPECT_LT (s.left.back(), 0.3f);
    EXPECT_NEAR (s.right.back(), 0.02f, 1.0e-4f);  // its gain has risen to 1
}
TEST (EffectChainRecord, ChorusBeforeThePrepareStepPassesTheInput)
{
    ChainRig rig;
    rig.program->chorusActive = 1;
    const auto in = noise (1024);
    auto s = in;
    // No prepare has run, so the chorus is active with lines of length 0 and must leave each span
    // alone.
    rig.run (s, 256);
    EXPECT_EQ (s.left, in.left);
    EXPECT_EQ (s.right, in.right);
}
TEST (EffectChainRecord, PrepareSizesAndResetClearsTheChorusAndReverb)
{
    ChainRig rig;
    EffectChain& e = *rig.chain;
    // A new chain has its reverb ready for 44,100 Hz, but its chorus lines stay empty until
    // prepare.
    EXPECT_EQ (e.reverb.sampleRate, 44100.0f);
    EXPECT_EQ (e.reverb.refreshInterval, 44);
    EXPECT_EQ (e.chorus.lineLeft.length(), 0);

    e.prepare (96000.0f);
    EXPECT_EQ (e.chorus.sampleRate, 96000.0f);
    EXPECT_EQ (e.chorus.lineLeft.length(), 16384);
    EXPECT_EQ (e.chorus.lineRight.length(), 16384);
    EXPECT_EQ (e.reverb.sampleRate, 96000.0f);
    // The refresh interval is one millisecond in whole samples: 44.1 is cut to 44, and 96,000 Hz
    // gives 96.
    EXPECT_EQ (e.reverb.refreshInterval, 96);
    // The reverb's filters run at four times the sample rate.
    EXPECT_EQ (e.reverb.filters[0].oversampledRate, 384000.0f);

    // Tails from a run with both on, then reset: silence in, silence out.
    auto& p = *rig.program;
    p.chorusActive = 1;
    p.chorusFeedback = 100;
    p.reverbActive = 1;
    p.reverbMix = 128;
    auto s = noise (9600);
    rig.run (s, 480, 96000.0f);

    e.reset();
    EXPECT_EQ (e.chorus.lfoPhase, 0.0);
    // Reset clears the contents but keeps the lines at their prepared size, so playback can go on
    // without another prepare.
    EXPECT_EQ (e.chorus.lineLeft.length(), 16384);

    Stereo quiet { std::vector<float> (9600, 0.0f), std::vector<float> (9600, 0.0f) };
    rig.run (quiet, 480, 96000.0f);
    for (size_t i = 0; i < quiet.left.size(); ++i)
    {
        // The test is for exactly 0, so even the faintest remainder of a tail in either effect
        // fails it.
        ASSERT_EQ (quiet.left[i], 0.0f) << i;
        ASSERT_EQ (quiet.right[i], 0.0f) << i;
    }

    // 0 Hz: the effects take 44,100.
    e.prepare (0.0f);
    EXPECT_EQ (e.chorus.sampleRate, 44100.0f);
    // The lines also shrink when the rate drops, from 16,384 back to 8192.
    EXPECT_EQ (e.chorus.lineLeft.length(), 8192);
    EXPECT_EQ (e.reverb.sampleRate, 44100.0f);
}
