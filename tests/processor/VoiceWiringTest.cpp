/*
 * Builds a whole processor and checks that its sixteen idle voices point at that processor's own
 * program, pitch bend and modulation wheel, then starts one voice directly, without the
 * processor's note handling, and renders it through the shared oscillator bank to hear that it
 * sounds.
 */
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

TEST (ProcessorVoices, SixteenIdleVoicesReadTheProcessor)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;

    for (int i = 0; i < Kestrin::numVoices; ++i)
    {
        ASSERT_NE (k.voices[i], nullptr);
        const Voice& v = *k.voices[i];
        EXPECT_EQ (v.owner, static_cast<VoiceOwner*> (&k));
        EXPECT_EQ (v.program, &k.program);
        EXPECT_EQ (v.bendSource, &k.pitchBend);
        EXPECT_EQ (v.wheelSource, &k.modWheel);
        EXPECT_FALSE (v.isActive());
        EXPECT_EQ (v.note, 60);
        EXPECT_EQ (v.pitch, 60.0f);
        EXPECT_EQ (v.filters[0].type, LPF);
    }
}

TEST (ProcessorVoices, AVoicePlaysTheWorkingProgramThroughTheProcessorsBank)
{
    auto processor = std::make_unique<Kestrin>();
    Kestrin& k = *processor;
    Voice& v = *k.voices[5];

    v.noteOn (69, 69, 100, 255, 44100.0f);
    ASSERT_TRUE (v.isActive());

    std::vector<float> left (2048, 0.0f), right (2048, 0.0f);
    v.renderBlock (left.data(), right.data(), 2048, 44100.0f, 0, 0, k.oscillatorBank);

    double energy = 0.0;

    for (float x : left)
        energy += (double) x * x;

    // A sum of squares above 1 over 2048 samples means an RMS level above about 0.022, so a few
    // stray tiny values would not pass.
    EXPECT_GT (energy, 1.0);
}
