/*
 * Plays a voice through the Rig helper and compares what it renders, or the state it is left in,
 * with figures worked out in advance. The usual path is to build a program, edit a few fields,
 * move it into a Rig, strike a note, render, then measure the output. Controls such as bend and
 * wheel are normally set before the note, because the first chunk after a note takes them at once
 * while later changes are smoothed. State carries over between renders of the same Rig, so the
 * case tables build a new Rig for each row. Tests on the Path fixture run with both oscillator
 * paths; the others leave that choice to the Rig or name it in the call.
 */
#include "VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace voicetest;

namespace
{
    constexpr double twoPi = 6.283185307179586476925;

    // The parameter picks the oscillator path: true for SSE, false for scalar. A test written with
    // TEST_P on this fixture must pass the value on to its Rig, or both runs would exercise the
    // same path.
    struct Path : ::testing::TestWithParam<bool>
    {
        bool sse() const { return GetParam(); }
    };

    // GoogleTest needs parameter names that are unique and made of letters and digits, so these
    // are plain words. Without this function the two runs would be listed as 0 and 1.
    std::string pathName (const ::testing::TestParamInfo<bool>& info)
    {
        return info.param ? "Sse" : "Scalar";
    }
}

//==============================================================================
// Pitch

TEST_P (Path, SinglePartialSoundsAtTheNotesFrequency)
{
    struct Case
    {
        int note;
        uint8_t finetune;
        float bend;
        uint8_t bendRange;
        double hz;
    };

    // At note 69, finetune moves the pitch by 1 Hz per step around 64, so 0 gives 440 - 64 = 376
    // Hz. The bend range counts quarter semitones, so 8 is 2 semitones and 48 is 12. The bend's
    // distance from the centre is squared: at 0.75 it is half way up, and 0.5 x 0.5 x 2 semitones
    // gives 0.5.
    const Case cases[] = {
        { 69, 64, 0.5f, 8, 440.0 },
        { 60, 64, 0.5f, 8, 261.6256 },
        { 81, 64, 0.5f, 8, 880.0 },
        { 69, 0, 0.5f, 8, 376.0 },
        { 69, 128, 0.5f, 8, 504.0 },
        { 69, 64, 1.0f, 8, 440.0 * std::pow (2.0, 2.0 / 12.0) },   // full bend up: 2 semitones
        { 69, 64, 0.0f, 8, 440.0 * std::pow (2.0, -2.0 / 12.0) },  // full bend down
        { 69, 64, 0.75f, 8, 440.0 * std::pow (2.0, 0.5 / 12.0) },  // half bend: a quarter of the range
        { 69, 64, 1.0f, 0, 440.0 },
        { 69, 64, 1.0f, 48, 440.0 * 2.0 },                          // 12 semitones
    };

    for (const auto& c : cases)
    {
        auto program = singlePartialProgram();
        program->finetune = c.finetune;
        program->pitchBendRange = c.bendRange;
        Rig rig (std::move (program), sse());
        // Set before the note so that the first chunk takes the bend without smoothing; otherwise
        // the measured second would contain a slide and its frequency would not match.
        rig.bend = c.bend;
        rig.noteOn (c.note);
        const auto left = rig.renderLeft (44100);
        EXPECT_NEAR (measureFrequency (left, sampleRate), c.hz, 0.005)
            << "note " << c.note << " finetune " << (int) c.finetune << " bend " << c.bend;
    }
}

// Chunks are 128 samples long here, so the renders advance the smoothing by a known number of
// steps.
TEST_P (Path, BendReachesItsTargetThroughSmoothingAfterTheFirstChunk)
{
    auto program = singlePartialProgram();
    Rig rig (std::move (program), sse());
    rig.noteOn (69);
    rig.renderLeft (128);
    EXPECT_EQ (rig.voice->bendSmoothed, 0.0f);

    // Bent after the note began: the smoothed bend moves by 2048 / 44100 of the way per chunk.
    rig.bend = 1.0f;
    // The smoothed bend is held in octaves: the program's bend range gives 2 semitones at full
    // bend, which is 2 / 12.
    const float target = 2.0f / 12.0f;
    rig.renderLeft (128);
    // One step covers about 4.6 percent of the way, so the value goes from 0 to roughly 0.0077
    // rather than jumping to 0.1667.
    EXPECT_NEAR (rig.voice->bendSmoothed, target * 2048.0f / 44100.0f, 1.0e-6f);

    // Each chunk leaves about 0.9536 of the distance, so after 400 more the remainder is near 5e-9
    // of the target, far below the tolerance.
    rig.renderLeft (128 * 400);
    EXPECT_NEAR (rig.voice->bendSmoothed, target, 1.0e-6f);
    EXPECT_NEAR (measureFrequency (rig.renderLeft (44100), sampleRate), 440.0 * std::pow (2.0, 2.0 / 12.0), 0.005);

    // A new note applies the bend at once.
    rig.voice->bendSmoothed = 0.0f;
    // The smoothed value was put back to 0 by hand, so reaching the target within 64 samples
    // proves that the note skipped the smoothing: one ordinary step would have left it near
    // 0.0077.
    rig.noteOn (69);
    rig.renderLeft (64);
    EXPECT_NEAR (rig.voice->bendSmoothed, target, 1.0e-6f);
}

TEST_P (Path, PitchEnvelopeMovesByItsRange)
{
    struct Case
    {
        float level;
        uint8_t range;
        double semitones;
    };

    // The envelope level is centred on 0.5 and scaled to plus or minus the range: (0.75 - 0.5) x 2
    // x 12 gives 6 semitones.
    const Case cases[] = { { 0.5f, 12, 0.0 }, { 1.0f, 12, 12.0 }, { 0.0f, 12, -12.0 }, { 0.75f, 12, 6.0 }, { 1.0f, 7, 7.0 } };

    for (const auto& c : cases)
    {
        auto program = singlePartialProgram();
        // A held level keeps the pitch constant over the whole render, which the frequency
        // measurement relies on.
        holdEnvelope (program->envelopes[envPitch], c.level);
        program->pitchEnvRange = c.range;
        Rig rig (std::move (program), sse());
        rig.noteOn (69);
        EXPECT_NEAR (measureFrequency (rig.renderLeft (44100), sampleRate), 440.0 * std::pow (2.0, c.semitones / 12.0), 0.01)
            << "level " << c.level;
    }
}

// Glide is linear: each chunk moves by a fixed fraction of the starting distance, not of what is
// left, and stops at the note.
TEST (Voice, GlideStepsTowardTheNoteEveryChunk)
{
    struct Case
    {
        uint8_t glide, autoGlide;
        int from, to, held;
        int chunks;
        double pitch;
    };

    // This is (1 / 128) cubed, the smallest fraction the cubic glide law gives, reached at a glide
    // byte of 128.
    const double slowest = 1.0 / 2097152.0;

    // The fraction per chunk is ((129 - glide) / 128) cubed, limited to 1. Glide 64 gives about
    // 0.131, so a 12 semitone glide moves 1.57 per chunk: 61.57 after one and 63.14 after two.
    // Eight chunks would cover 12.57, so the pitch stops at 72. A held value of 255 means that no
    // key is down.
    const Case cases[] = {
        { 0, 0, 60, 72, 255, 1, 72.0 },                        // the first chunk already at the note
        { 128, 0, 60, 72, 255, 1, 60.0 + 12.0 * slowest },     // 1/2,097,152 of the distance per chunk
        { 128, 0, 72, 60, 255, 2, 72.0 - 24.0 * slowest },
        { 64, 0, 60, 72, 255, 1, 60.0 + 12.0 * std::pow (65.0 / 128.0, 3.0) },
        { 64, 0, 60, 72, 255, 2, 60.0 + 24.0 * std::pow (65.0 / 128.0, 3.0) },
        { 64, 0, 60, 72, 255, 8, 72.0 },                       // never past the note
        { 64, 1, 60, 72, 255, 1, 72.0 },                       // auto glide, no key held: no glide
        { 64, 1, 60, 72, 60, 1, 60.0 + 12.0 * std::pow (65.0 / 128.0, 3.0) },  // a key is held: glide
        { 200, 0, 60, 72, 255, 1, 60.0 + 12.0 * slowest },     // a glide byte past 128 is the slowest glide
    };

    for (const auto& c : cases)
    {
        auto program = singlePartialProgram();
        program->glide = c.glide;
        program->autoGlide = c.autoGlide;
        Rig rig (std::move (program));
        rig.noteOn (c.to, 100, c.from, c.held);
        // The distance is stored without a sign, so gliding down from 72 to 60 also gives 12. Auto
        // glide with no key held stores 0, which makes the pitch start at the note.
        EXPECT_EQ (rig.voice->glideDistance, c.autoGlide != 0 && c.held == 255 ? 0.0f : 12.0f);
        rig.renderLeft (128 * c.chunks, 128);
        EXPECT_NEAR (rig.voice->pitch, c.pitch, 1.0e-5) << "glide " << (int) c.glide << " chunks " << c.chunks;
    }
}

//==============================================================================
// Partials

TEST_P (Path, PanLawGains)
{
    struct Case
    {
        float pan;
        double left, right;
    };

    // The centred partial first: the others are measured against it.
    const Case cases[] = { { 0.5f, 1.0, 1.0 }, { 0.0f, 1.0, 0.0 }, { 0.25f, 1.0, 0.5 }, { 0.75f, 0.5, 1.0 }, { 1.0f, 0.0, 1.0 } };

    double centred = 0.0;

    for (const auto& c : cases)
    {
        auto program = singlePartialProgram();
        // Both groups get the same pan, so the morph position cannot affect the result.
        program->partials[0].pan[0] = program->partials[0].pan[1] = c.pan;
        Rig rig (std::move (program), sse());
        rig.noteOn (69);
        std::vector<float> left, right;
        rig.render (left, right, 8192);

        if (c.pan == 0.5f)
            centred = rms (left);

        // Stops the test before a division by zero if the centred row is silent or no longer comes
        // first.
        ASSERT_GT (centred, 0.0);
        EXPECT_NEAR (rms (left) / centred, c.left, 1.0e-5) << "pan " << c.pan;
        EXPECT_NEAR (rms (right) / centred, c.right, 1.0e-5) << "pan " << c.pan;
    }
}

TEST_P (Path, HighQualityOffRendersAtMost80Partials)
{
    struct Case
    {
        uint8_t highQuality;
        int soundingPartial;
        bool sounds;
    };

    // Index 79 is the 80th partial and the last one kept with high quality off; 80 is the first
    // one dropped.
    const Case cases[] = {
        { 1, 79, true }, { 0, 79, true }, { 1, 80, true }, { 0, 80, false }, { 1, 255, true }, { 0, 255, false },
    };

    for (const auto& c : cases)
    {
        auto program = defaultProgram();
        program->partialCount[0] = program->partialCount[1] = 256;

        // Silences all partials in all frames and both groups, so the single partial raised below
        // is the only possible source of sound.
        for (auto& partial : program->partials)
            for (auto& frame : partial.frameAmplitude)
                frame[0] = frame[1] = 0.0f;

        Partial& sounding = program->partials[c.soundingPartial];
        // A ratio of 1 puts the partial at 440 Hz whatever its index, so a silent result comes
        // from the partial limit and not from the Nyquist cutoff.
        sounding.ratio[0] = sounding.ratio[1] = 1.0f;

        for (auto& frame : sounding.frameAmplitude)
            frame[0] = frame[1] = 0.3f;

        Rig rig (std::move (program), sse());
        rig.owner->highQuality = c.highQuality;
        rig.noteOn (69);
        const double level = rms (rig.renderLeft (4096));
        EXPECT_EQ (level > 0.01, c.sounds) << "high quality " << (int) c.highQuality << ", partial " << c.soundingPartial;

        if (! c.sounds)
        {
            // Exact zero is expected: the partials that are still rendered have zero amplitude, so
            // even a small residue would mean the dropped one leaked through.
            EXPECT_EQ (level, 0.0);
        }
    }
}

TEST_P (Path, SoloRendersOnlyTheSelectedPartialWhateverTheCount)
{
    auto program = defaultProgram();
    program->partialCount[0] = program->partialCount[1] = 4;
    program->partials[100].ratio[0] = program->partials[100].ratio[1] = 1.5f;

    // Copied after the ratio is set, so both programs share partial 100, and before the original
    // is moved into its Rig.
    auto reference = std::make_unique<ProgramData> (*program);
    // A count of 101 makes index 100 the last rendered partial. With the ones below it silenced,
    // normal playback should give what solo gives with a count of only 4.
    reference->partialCount[0] = reference->partialCount[1] = 101;

    for (int k = 0; k < 100; ++k)
        for (auto& frame : reference->partials[k].frameAmplitude)
            frame[0] = frame[1] = 0.0f;

    Rig solo (std::move (program), sse());
    solo.solo = 1;
    solo.soloIndex = 100;
    solo.noteOn (69);
    const auto soloOut = solo.renderLeft (44100);

    Rig alone (std::move (reference), sse());
    alone.noteOn (69);
    const auto aloneOut = alone.renderLeft (44100);

    EXPECT_NEAR (measureFrequency (soloOut, sampleRate), 660.0, 0.005);
    EXPECT_GT (rms (soloOut), 0.001);

    for (std::size_t i = 0; i < soloOut.size(); ++i)
        ASSERT_NEAR (soloOut[i], aloneOut[i], 1.0e-6) << i;
}

TEST_P (Path, HarmonizeModesChooseTheRatio)
{
    struct Case
    {
        uint8_t modeA, modeB;
        bool groupB;     // morph fully to group B
        double ratio;    // of partial 2 with own ratios 1.25 (A) and 1.75 (B), partial 0 at 1.5 (A) and 0.5 (B)
    };

    // The tested partial has index k = 2, so mode 1 gives 3 and mode 2 gives 5. Mode 3 uses
    // partial 0 of the same group: 2 x 1.5 + 1 = 4 in A and 2 x 0.5 + 1 = 2 in B. The rows with
    // different modes in A and B show that each group follows its own.
    const Case cases[] = {
        { 0, 0, false, 1.25 },
        { 1, 0, false, 3.0 },   // k + 1
        { 2, 0, false, 5.0 },   // 2k + 1
        { 3, 0, false, 4.0 },   // k x ratio of partial 0 + 1
        { 4, 0, false, 1.25 },  // above 3: as mode 0
        { 255, 0, false, 1.25 },
        { 0, 0, true, 1.75 },
        { 3, 1, true, 3.0 },
        { 0, 2, true, 5.0 },
        { 0, 3, true, 2.0 },
        { 1, 9, true, 1.75 },
    };

    for (const auto& c : cases)
    {
        auto program = defaultProgram();
        program->harmonize[0] = c.modeA;
        program->harmonize[1] = c.modeB;
        program->partials[2].ratio[0] = 1.25f;
        program->partials[2].ratio[1] = 1.75f;
        program->partials[0].ratio[0] = 1.5f;
        program->partials[0].ratio[1] = 0.5f;
        Rig rig (std::move (program), sse());
        rig.wheel = c.groupB ? 1.0f : 0.0f;  // the default whlToMorph 128 moves the morph all the way
        rig.solo = 1;
        rig.soloIndex = 2;
        rig.noteOn (69);
        EXPECT_NEAR (measureFrequency (rig.renderLeft (44100), sampleRate), 440.0 * c.ratio, 0.01)
            << "modes " << (int) c.modeA << ", " << (int) c.modeB << (c.groupB ? " group B" : " group A");

        // Several turns per chunk at these ratios: the phase is brought back into one turn.
        EXPECT_GE (rig.voice->partialPhase[2], 0.0);
        // At ratio 5 the partial runs at 2,200 Hz, about 6.4 turns in 128 samples, so subtracting
        // a single turn per chunk would not be enough.
        EXPECT_LT (rig.voice->partialPhase[2], twoPi);
    }
}

TEST_P (Path, PartialsAtTheNyquistFrequencyAreSkippedAndTaperedBelowIt)
{
    // Ratio 25.05682 at note 69 is 11,025 Hz, half the Nyquist frequency: cos(pi/4).
    struct Case
    {
        float ratio;
        double gain;
    };

    // The gain is cos(pi/2 x frequency / Nyquist). Ratio 50.2 gives 22,088 Hz, just above the
    // 22,050 Hz limit, so that partial must be silent; ratio 200 is far beyond it.
    const Case cases[] = { { 1.0f, std::cos (twoPi * 440.0 / 44100.0 / 2.0) }, { 25.056818f, std::sqrt (0.5) }, { 50.2f, 0.0 }, { 200.0f, 0.0 } };
    double unity = 0.0;

    for (const auto& c : cases)
    {
        auto program = singlePartialProgram();
        program->partials[0].ratio[0] = program->partials[0].ratio[1] = c.ratio;
        Rig rig (std::move (program), sse());
        rig.noteOn (69);
        const double phaseBefore = rig.voice->partialPhase[0];
        const auto out = rig.renderLeft (44100);

        // Even the ratio 1 partial is slightly tapered, to about 0.9995, so its own gain is
        // divided out to get the untapered level. This row must stay first.
        if (c.ratio == 1.0f)
            unity = rms (out) / c.gain;

        EXPECT_NEAR (rms (out) / unity, c.gain, 0.002) << "ratio " << c.ratio;

        if (c.gain == 0.0)
        {
            EXPECT_EQ (rig.voice->partialPhase[0], phaseBefore);  // silent partials keep their phase
        }
    }
}

// Phase smear and ensemble draw random numbers at note on, so the comparison depends on both rigs
// starting from the same random state and striking the same note.
TEST_P (Path, SseAndScalarPathsAgree)
{
    auto program = defaultProgram();
    program->filterEnable[0] = program->filterEnable[1] = 1;
    program->filterB.type = 2;
    program->phaseSmear = 128;
    program->ensemble = 20;
    auto copy = std::make_unique<ProgramData> (*program);

    Rig a (std::move (program), true);
    Rig b (std::move (copy), false);
    a.noteOn (48);
    b.noteOn (48);
    std::vector<float> al, ar, bl, br;
    // Spans of 300 samples are not a multiple of the 128-sample chunk, so chunks are also split
    // across render calls.
    a.render (al, ar, 20000, 300);
    b.render (bl, br, 20000, 300);

    const double level = peak (al);
    EXPECT_GT (level, 0.05);

    for (std::size_t i = 0; i < al.size(); ++i)
    {
        // The tolerance follows the peak level, because rounding differences between the two paths
        // grow with the signal.
        ASSERT_NEAR (al[i], bl[i], 2.0e-4 * level) << i;
        ASSERT_NEAR (ar[i], br[i], 2.0e-4 * level) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (BothOscillatorPaths, Path, ::testing::Values (true, false), pathName);

//==============================================================================
// Frames

TEST (Voice, DefaultLoopWalksFrames128To447)
{
    Rig rig (defaultProgram());
    rig.noteOn (60);
    std::vector<int> played;

    // The frame is read before each render, so the list holds the frame about to be played. The
    // 1,200 entries are 448 for the first pass, two full loops of 320 and 112 frames of a third.
    for (int n = 0; n < 1200; ++n)
    {
        played.push_back (rig.voice->frame);
        rig.renderLeft (128, 128);
    }

    std::vector<int> expected;

    for (int f = 0; f < 448; ++f)
        expected.push_back (f);

    while (expected.size() < played.size())
        for (int f = 128; f < 448 && expected.size() < played.size(); ++f)
            expected.push_back (f);

    EXPECT_EQ (played, expected);
    EXPECT_EQ (rig.voice->currentFrameLength, 128);
}

TEST (Voice, StretchEnvelopeBendsTheFrameLength)
{
    struct Case
    {
        float level;
        int frameLength;
        int expected;
    };

    // A level of 0.5 leaves the length alone. Higher levels pull it towards 0 and lower ones
    // towards 4096, so 2048 becomes 1024 at 0.75 and 3072 at 0.25. The result is then limited to
    // 128 to 4096, which also catches lengths of 50, 10000 and -7.
    const Case cases[] = {
        { 0.5f, 128, 128 }, { 0.5f, 1000, 1000 }, { 1.0f, 1024, 128 }, { 0.0f, 128, 4096 },
        { 0.75f, 2048, 1024 }, { 0.25f, 2048, 3072 }, { 0.5f, 50, 128 }, { 0.5f, 10000, 4096 }, { 0.5f, -7, 128 },
    };

    for (const auto& c : cases)
    {
        auto program = defaultProgram();
        holdEnvelope (program->envelopes[envStretch], c.level);
        program->frameLength[0] = program->frameLength[1] = c.frameLength;
        Rig rig (std::move (program));
        rig.noteOn (60);
        // One sample is enough, since the length is worked out when the frame starts.
        rig.renderLeft (1, 1);
        EXPECT_EQ (rig.voice->currentFrameLength, c.expected) << "level " << c.level << " length " << c.frameLength;
    }
}

TEST (Voice, GroupsInterpolateTheFrameLength)
{
    auto program = defaultProgram();
    program->frameLength[0] = 200;
    program->frameLength[1] = 1000;
    Rig rig (std::move (program));
    rig.wheel = 0.5f;  // whlToMorph 128: morph (128/128)^2 x 0.5
    rig.noteOn (60);
    rig.renderLeft (1, 1);
    // Half way between the groups: 200 + 0.5 x (1000 - 200) = 600.
    EXPECT_EQ (rig.voice->currentFrameLength, 600);
}

TEST (Voice, MonoRetriggerPlaysFrameZeroTwice)
{
    auto program = defaultProgram();
    program->playMode = playMono;
    Rig rig (std::move (program));
    rig.noteOn (60);
    // The flag is set even by the first note of a mono voice. It makes the first frame advance
    // land on 0 again and is then cleared, which gives the 0, 0, 1, 2 below.
    EXPECT_EQ (rig.voice->frameRestart, 1);

    std::vector<int> played;

    for (int n = 0; n < 4; ++n)
    {
        played.push_back (rig.voice->frame);
        rig.renderLeft (128, 128);
    }

    EXPECT_EQ (played, (std::vector<int> { 0, 0, 1, 2 }));
    EXPECT_EQ (rig.voice->frameRestart, 0);
}

//==============================================================================
// Notes and envelopes

TEST (Voice, NoteOnStartsPhasesDetunesAndEnvelopes)
{
    struct Case
    {
        uint8_t smear, ensemble;
    };

    const Case cases[] = { { 0, 0 }, { 128, 0 }, { 0, 128 }, { 64, 64 } };

    for (const auto& c : cases)
    {
        auto program = defaultProgram();
        program->phaseSmear = c.smear;
        program->ensemble = c.ensemble;

        for (int k = 0; k < numPartials; ++k)
        {
            // The phases differ from partial to partial, so a voice that used one partial's phase
            // for another would be caught.
            program->partials[k].phase[0] = (float) ((k * 37) % 100) / 100.0f;
            program->partials[k].phase[1] = 0.9f;
        }

        // Both amounts are squared: a byte of 64 gives 0.25, so the smear adds less than a quarter
        // turn and the detune stays below 0.25.
        const float smearTurns = ((float) c.smear / 128.0f) * ((float) c.smear / 128.0f);
        const float spread = ((float) c.ensemble / 128.0f) * ((float) c.ensemble / 128.0f);
        Rig rig (std::move (program));
        rig.noteOn (60);

        float lowest = 1.0f, highest = 0.0f;

        for (int k = 0; k < numPartials; ++k)
        {
            // A fresh voice's morphBase is 0: the start phase is group A's.
            const double start = (double) rig.program->partials[k].phase[0] * twoPi;
            const double offset = rig.voice->partialPhase[k] - start;

            if (c.smear == 0)
            {
                ASSERT_EQ (rig.voice->partialPhase[k], start);
            }
            else
            {
                // Smear only ever adds to the start phase, and the sum is not wrapped into one
                // turn at note on, so the plain difference is the random offset.
                ASSERT_GE (offset, 0.0);
                ASSERT_LT (offset, smearTurns * twoPi + 1.0e-12);
            }

            const float detune = rig.voice->partialDetune[k];
            ASSERT_GE (detune, 0.0f);
            ASSERT_LT (detune, spread + 1.0e-7f);
            lowest = std::min (lowest, detune);
            highest = std::max (highest, detune);
        }

        // At full spread the detunes should cover nearly the whole range from 0 to 1. This catches
        // a generator stuck on one value, which the range checks alone would let through.
        if (c.ensemble == 128)
        {
            EXPECT_LT (lowest, 0.05f);
            EXPECT_GT (highest, 0.95f);
        }

        EXPECT_TRUE (rig.voice->isActive());
        EXPECT_EQ (rig.voice->resetSmoothing, 1);

        for (const auto& g : rig.voice->generators)
        {
            EXPECT_EQ (g.gate, 1);
            EXPECT_EQ (g.point, 1);
            EXPECT_EQ (g.timeScale, sampleRate);
        }
    }
}

TEST (Voice, SecondNoteOnRestartsEnvelopesOnlyWhenMonoOrReleased)
{
    struct Case
    {
        uint8_t playMode;
        bool releasedFirst;
        bool restarts;
    };

    // A voice still held restarts its envelopes only in mono mode; once released, it restarts in
    // all three modes.
    const Case cases[] = {
        { playPoly, false, false }, { playLegato, false, false }, { playMono, false, true },
        { playPoly, true, true }, { playLegato, true, true }, { playMono, true, true },
    };

    for (const auto& c : cases)
    {
        auto program = defaultProgram();
        program->playMode = c.playMode;
        Rig rig (std::move (program));
        rig.noteOn (60);
        rig.renderLeft (5000);

        if (c.releasedFirst)
        {
            rig.voice->noteOff();
            // Ten samples fall inside the 44-sample release, so the voice is released but still
            // active when the second note arrives.
            rig.renderLeft (10);
        }

        ASSERT_TRUE (rig.voice->isActive());
        // Taken as a copy because the second note changes the generator in place; the later
        // reference reads the new state.
        const EnvelopeGenerator before = rig.voice->generators[envAmplitude];
        const double phaseBefore = rig.voice->partialPhase[5];
        // Cleared by hand so that the checks below see only what the second note does to the flag.
        rig.voice->frameRestart = 0;

        rig.noteOn (64, 90, 60, c.releasedFirst ? 255 : 60);
        const EnvelopeGenerator& after = rig.voice->generators[envAmplitude];

        EXPECT_EQ (rig.voice->note, 64);
        EXPECT_EQ (rig.voice->velocity, 90.0f / 128.0f);
        EXPECT_EQ (rig.voice->partialPhase[5], phaseBefore);  // phases are kept
        EXPECT_EQ (after.value, before.value);                // no jump

        if (c.restarts)
        {
            EXPECT_EQ (after.point, 1) << "play mode " << (int) c.playMode;
            EXPECT_EQ (after.gate, 1);
            EXPECT_EQ (after.sampleCount, 0);
            EXPECT_EQ (rig.voice->frameRestart, 1);
        }
        else
        {
            EXPECT_EQ (after.point, before.point) << "play mode " << (int) c.playMode;
            EXPECT_EQ (after.sampleCount, before.sampleCount);
            EXPECT_EQ (rig.voice->frameRestart, 0);
        }
    }
}

TEST (Voice, ReleaseEndsTheVoiceMidSpan)
{
    Rig rig (defaultProgram());
    rig.noteOn (60);
    rig.renderLeft (3000);
    rig.voice->noteOff();

    // Note off closes the gate of every generator at once, before anything more is rendered.
    for (const auto& g : rig.voice->generators)
        EXPECT_EQ (g.gate, 0);

    // The release takes 44 samples; the rest of the span adds the final value, 0.
    std::vector<float> left (1000, 0.0f), right (1000, 0.0f);
    rig.voice->renderBlock (left.data(), right.data(), 1000, sampleRate, 0, 0, *rig.bank, true);
    EXPECT_FALSE (rig.voice->isActive());
    // The release must fade rather than cut: some sound is still expected in its first 20 samples.
    EXPECT_GT (peak (std::vector<float> (left.begin(), left.begin() + 20)), 0.0);

    // Starting at 60 leaves a margin after the 44 samples of release.
    for (std::size_t i = 60; i < left.size(); ++i)
        ASSERT_LT (std::fabs (left[i]), 1.0e-5f) << i;

    // An idle voice adds nothing at all.
    std::vector<float> untouched (256, 0.25f), alsoUntouched (256, 0.25f);
    rig.voice->renderBlock (untouched.data(), alsoUntouched.data(), 256, sampleRate, 0, 0, *rig.bank);

    for (float v : untouched)
        ASSERT_EQ (v, 0.25f);
}

// Two identical rigs play the same note, one into silence and one into buffers preset to 1 and -1.
// The opposite offsets would also expose left and right being swapped.
TEST (Voice, RenderAddsToTheOutput)
{
    Rig a (defaultProgram());
    Rig b (defaultProgram());
    a.noteOn (60);
    b.noteOn (60);
    std::vector<float> alone (300, 0.0f), aloneRight (300, 0.0f), added (300, 1.0f), addedRight (300, -1.0f);
    a.voice->renderBlock (alone.data(), aloneRight.data(), 300, sampleRate, 0, 0, *a.bank);
    b.voice->renderBlock (added.data(), addedRight.data(), 300, sampleRate, 0, 0, *b.bank);

    for (std::size_t i = 0; i < alone.size(); ++i)
    {
        ASSERT_FLOAT_EQ (added[i], 1.0f + alone[i]);
        ASSERT_FLOAT_EQ (addedRight[i], -1.0f + aloneRight[i]);
    }
}

TEST (Voice, VoiceGainFollowsGainAndVelocitySense)
{
    struct Case
    {
        uint8_t gain, sense;
        int velocity;
        double factor;
    };

    // Gain 104 is unity and each step is half a decibel, so 124 is +10 dB, a factor of 10^0.5.
    // With s = sense / 128 the velocity factor is 1 - s + s x velocity / 128: sense 64 at velocity
    // 64 gives 0.5 + 0.5 x 0.5 = 0.75.
    const Case cases[] = {
        { 104, 0, 100, 1.0 }, { 104, 0, 1, 1.0 }, { 104, 0, 127, 1.0 },
        { 104, 128, 64, 0.5 }, { 104, 128, 127, 127.0 / 128.0 }, { 104, 64, 64, 0.75 },
        { 124, 0, 100, std::pow (10.0, 0.5) }, { 84, 0, 100, std::pow (10.0, -0.5) }, { 106, 0, 100, std::pow (10.0, 0.05) },
    };

    double unity = 0.0;

    for (const auto& c : cases)
    {
        auto program = singlePartialProgram();
        program->gain = c.gain;
        program->ampToVelSense = c.sense;
        Rig rig (std::move (program));
        rig.noteOn (69, c.velocity);
        const double level = rms (rig.renderLeft (4096));

        // The first row has factor 1 and sets the reference for the rest, so it must stay first.
        if (unity == 0.0)
            unity = level;

        EXPECT_NEAR (level / unity, c.factor, 1.0e-5 * c.factor) << "gain " << (int) c.gain << " sense " << (int) c.sense;
    }
}

TEST (Voice, SpectralCurveAttenuatesWhenInUse)
{
    // Partial 0 at note 69 sits at x = (440 / 22050)^0.25 x 128 = 48.1 on the
    // curve; 40 bytes (20 dB) at points 48 and 49 attenuate it tenfold.
    auto program = singlePartialProgram();
    // Copied before the curve is edited, so this rig keeps the flat curve and serves as the
    // reference.
    Rig plain (std::make_unique<ProgramData> (*program));
    // Both neighbours of 48.1 get the same value, so interpolating between them still gives
    // exactly 40.
    program->spectralCurve.point[48][0] = program->spectralCurve.point[49][0] = 40;
    Rig curved (std::move (program));

    plain.noteOn (69);
    curved.noteOn (69);
    EXPECT_EQ (plain.voice->curveInUse, 0);
    // The flag is settled at note on, before any rendering; a curve left flat keeps it at 0.
    EXPECT_EQ (curved.voice->curveInUse, 1);
    EXPECT_NEAR (rms (curved.renderLeft (8192)) / rms (plain.renderLeft (8192)), 0.1, 1.0e-5);
}

TEST (Voice, FilterRouting)
{
    // A held amplitude envelope at 1 and unity gain leave the filtered
    // partial sum as the output, so the voice's filters can be replayed on
    // the unfiltered output.
    struct Case
    {
        uint8_t routing;
        uint8_t enableA, enableB;
    };

    const Case cases[] = {
        { routingSerial, 0, 0 }, { routingSerial, 1, 0 }, { routingSerial, 0, 1 }, { routingSerial, 1, 1 },
        { routingParallel, 0, 0 }, { routingParallel, 1, 0 }, { routingParallel, 0, 1 }, { routingParallel, 1, 1 },
        { 7, 1, 1 },  // any routing byte but 0 is parallel
    };

    auto base = defaultProgram();
    holdEnvelope (base->envelopes[envAmplitude], 1.0f);
    base->ampToVelSense = 0;
    base->filterA.type = 0;   // LPF
    base->filterA.cutoff = 40;
    base->filterA.resonance = 30;
    base->filterB.type = 2;   // BP1
    base->filterB.cutoff = 90;
    base->filterB.resonance = 100;

    // The dry signal relies on the default program having both filters switched off. It is
    // rendered once and serves as the filter input for all rows.
    Rig dry (std::make_unique<ProgramData> (*base));
    dry.noteOn (57);
    const auto x = dry.renderLeft (6000);

    for (const auto& c : cases)
    {
        auto program = std::make_unique<ProgramData> (*base);
        program->filterRouting = c.routing;
        program->filterEnable[0] = c.enableA;
        program->filterEnable[1] = c.enableB;
        Rig rig (std::move (program));
        rig.noteOn (57);
        const auto y = rig.renderLeft (6000);

        // The cutoff byte is scaled and squared, then multiplied by the Nyquist frequency: 40
        // gives 0.0977 x 22,050, about 2,153 Hz. The squaring is done in float and widened
        // afterwards, since a different order could change the last bits and fail the exact
        // comparison.
        float cutoffA = 40.0f / 128.0f, cutoffB = 90.0f / 128.0f;
        cutoffA *= cutoffA;
        cutoffB *= cutoffB;
        // Filters carry state from sample to sample, so each row needs new ones to match a voice
        // that has just started.
        VoiceFilter a, b;
        a.setParameters (LPF, (double) cutoffA * 22050.0, sampleRate, (double) (30.0f / 128.0f));
        b.setParameters (BP1, (double) cutoffB * 22050.0, sampleRate, (double) (100.0f / 128.0f));

        for (std::size_t i = 0; i < x.size(); ++i)
        {
            float expected = x[i];

            // In series, filter A's output feeds B and a disabled filter passes its input on
            // unchanged.
            if (c.routing == routingSerial)
            {
                if (c.enableA)
                    expected = (float) a.process (expected, 0);

                if (c.enableB)
                    expected = (float) b.process (expected, 0);
            }
            else
            {
                // In parallel both filters read the dry sample. With A off, the dry signal takes
                // its place, so B alone gives x + B(x); with B off, nothing is added.
                if (c.enableA)
                    expected = (float) a.process (x[i], 0);

                if (c.enableB)
                    expected += (float) b.process (x[i], 0);
            }

            // Exact equality is possible because the replay takes the same steps as the voice,
            // including the rounding to float after each filter.
            ASSERT_EQ (y[i], expected) << "routing " << (int) c.routing << " A " << (int) c.enableA
                                       << " B " << (int) c.enableB << " sample " << i;
        }
    }
}
