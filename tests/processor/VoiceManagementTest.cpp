// Which voice plays a note, and what released keys, the pedal and the two
// all-off controllers do to the voices.
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <memory>

#include <utility>
#include <vector>

namespace
{
    using Playing = std::vector<std::pair<int, int>>;  // (voice, note) of every active voice

    // Goes through the voices in ascending index, so the pairs come out sorted by voice and one
    // comparison checks both the sounding and the idle ones. A released voice is still listed
    // while its tail makes isActive() true.
    Playing playing (const Kestrin& k)
    {
        Playing result;

        for (int i = 0; i < Kestrin::numVoices; ++i)
            if (k.voices[i]->isActive())
                result.emplace_back (i, (int) k.voices[i]->note);

        return result;
    }

    // Reads the gate of the amplitude envelope, which stays open while a key or the pedal holds
    // the voice. False therefore means released, not silent; silence shows in playing().
    bool held (const Kestrin& k, int voice)
    {
        return k.voices[voice]->generators[envAmplitude].gate != 0;
    }

    // Sends one MIDI message through the block call, in a short block.
    void midi (Kestrin& k, juce::uint8 status, juce::uint8 data1, juce::uint8 data2)
    {
        juce::AudioBuffer<float> buffer (2, 16);
        juce::MidiBuffer events;
        const juce::uint8 bytes[] = { status, data1, data2 };
        // The event sits at sample 0 and the length is fixed at 3, so this helper suits only
        // messages with two data bytes.
        events.addEvent (bytes, 3, 0);
        k.processBlock (buffer, events);
    }

    struct VoiceManagement : ::testing::Test
    {
        // The owner has to stay above the reference: members are initialised in declaration order,
        // and k is bound through kOwned.
        std::unique_ptr<Kestrin> kOwned = std::make_unique<Kestrin>();
        Kestrin& k = *kOwned;
    };
}

TEST_F (VoiceManagement, PolyEightTakesVoicesInOrderAndANinthNoteTakesVoiceZero)
{
    // The rest of the test rests on these defaults; with another polyphony the ninth note would
    // not be the first to find every voice busy.
    ASSERT_EQ (k.program.polyphony, 8);
    ASSERT_EQ (k.program.playMode, playPoly);

    for (int i = 0; i < 8; ++i)
        k.handleNoteOn (60 + i, 100);

    EXPECT_EQ (playing (k), (Playing { { 0, 60 }, { 1, 61 }, { 2, 62 }, { 3, 63 }, { 4, 64 }, { 5, 65 }, { 6, 66 }, { 7, 67 } }));

    // Voices 0 to 7 are all busy, so 72 replaces 60 on voice 0 and the other seven keep their
    // notes.
    k.handleNoteOn (72, 100);
    EXPECT_EQ (playing (k), (Playing { { 0, 72 }, { 1, 61 }, { 2, 62 }, { 3, 63 }, { 4, 64 }, { 5, 65 }, { 6, 66 }, { 7, 67 } }));
    EXPECT_EQ (k.lastNote, 72);
    EXPECT_EQ (k.lastVelocity, 100);
}

TEST_F (VoiceManagement, PolyZeroSendsEveryNoteToVoiceZero)
{
    k.program.polyphony = 0;

    for (int note : { 60, 64, 67 })
    {
        k.handleNoteOn (note, 90);
        // One pair after each note: the new note replaces the one before it and is not dropped.
        EXPECT_EQ (playing (k), (Playing { { 0, note } }));
    }
}

TEST_F (VoiceManagement, APolyphonyAboveSixteenNeverSearchesPastTheLastVoice)
{
    k.program.polyphony = 200;

    // Notes 40 to 55 fill voices 0 to 15, although the polyphony of 200 would allow a search far
    // beyond the array.
    for (int i = 0; i < 16; ++i)
        k.handleNoteOn (40 + i, 100);

    EXPECT_EQ (playing (k).size(), 16u);
    // With no voice free the answer is 0, the same index as for a free voice 0, so callers can't
    // tell the two cases apart by the result.
    EXPECT_EQ (k.findFreeVoice(), 0);

    k.handleNoteOn (90, 100);
    EXPECT_EQ (k.voices[0]->note, 90);
    // 40 + 15 = 55: the last voice still has the note it got before voice 0 was taken over.
    EXPECT_EQ (k.voices[15]->note, 55);
}

TEST_F (VoiceManagement, AnIdleVoiceIsReusedBeforeVoiceZero)
{
    for (int note : { 60, 62, 64 })
        k.handleNoteOn (note, 100);

    k.allSoundOff();
    k.handleNoteOn (70, 100);
    EXPECT_EQ (playing (k), (Playing { { 0, 70 } }));

    k.handleNoteOn (71, 100);
    // Setting the envelope point by hand saves rendering until the tail has ended; at point 0 the
    // voice counts as idle.
    k.voices[0]->generators[envAmplitude].point = 0;  // voice 0 fell silent
    EXPECT_EQ (k.findFreeVoice(), 0);
    // Voice 0 is busy again and voice 1 plays 71, so the first idle voice is 2.
    k.voices[0]->generators[envAmplitude].point = 3;
    EXPECT_EQ (k.findFreeVoice(), 2);
}

TEST_F (VoiceManagement, LegatoAndMonoReturnToTheHeldKeyWithTheLaterVelocity)
{
    for (const auto mode : { playLegato, playMono })
    {
        // A fresh instance for each mode, so no held key or sounding voice carries over from the
        // mode before.
        auto mOwned = std::make_unique<Kestrin>();
        Kestrin& m = *mOwned;
        m.program.playMode = mode;

        m.handleNoteOn (60, 100);
        m.handleNoteOn (64, 40);
        EXPECT_EQ (playing (m), (Playing { { 0, 64 } })) << (int) mode;

        m.handleNoteOff (64);
        EXPECT_EQ (playing (m), (Playing { { 0, 60 } })) << (int) mode;
        // The voice goes back to note 60 but keeps the velocity of the later key, 40, not the 100
        // that 60 was struck with. 40 / 128 = 0.3125 is exact in a float, so plain equality works.
        EXPECT_EQ (m.voices[0]->velocity, 40.0f / 128.0f) << (int) mode;
        EXPECT_TRUE (held (m, 0)) << (int) mode;
        EXPECT_EQ (m.lastNote, 60) << (int) mode;

        m.handleNoteOff (60);
        // With no key left the gate closes, yet the voice keeps note 60 for its tail.
        EXPECT_FALSE (held (m, 0)) << (int) mode;
        EXPECT_EQ (m.voices[0]->note, 60) << (int) mode;
    }
}

TEST_F (VoiceManagement, LegatoReleasingAKeyBelowTheSoundingOneChangesNothing)
{
    k.program.playMode = playLegato;

    k.handleNoteOn (60, 100);
    k.handleNoteOn (64, 90);
    k.handleNoteOn (67, 80);

    const Voice& v = *k.voices[0];
    // Copies, not references: v shows the voice's later state, and these hold the state before the
    // key is released.
    const float pitch = v.pitch, velocity = v.velocity, distance = v.glideDistance;

    k.handleNoteOff (64);

    EXPECT_EQ (playing (k), (Playing { { 0, 67 } }));
    EXPECT_TRUE (held (k, 0));
    EXPECT_EQ (v.pitch, pitch);
    EXPECT_EQ (v.velocity, velocity);
    EXPECT_EQ (v.glideDistance, distance);
    EXPECT_EQ (k.lastNote, 67);
}

TEST_F (VoiceManagement, PedalUpReleasesExactlyTheVoicesOfReleasedKeys)
{
    // 1 is tried beside 127 because it lies below the middle of the controller's range and must
    // hold the voices just the same.
    for (int pedal : { 127, 1 })
    {
        auto pOwned = std::make_unique<Kestrin>();
        Kestrin& p = *pOwned;

        for (int note : { 60, 64, 67 })
            midi (p, 0x90, (juce::uint8) note, 100);

        midi (p, 0xb0, 64, (juce::uint8) pedal);
        EXPECT_EQ (p.sustain, pedal);

        // Both messages clear the key flags at once, while the pedal keeps the gates of these
        // voices open.
        midi (p, 0x80, 60, 0);
        midi (p, 0x90, 64, 0);  // velocity 0 counts as a note-off

        EXPECT_FALSE (p.keyDown[60]);
        EXPECT_FALSE (p.keyDown[64]);
        EXPECT_TRUE (held (p, 0) && held (p, 1) && held (p, 2)) << pedal;

        // Raising the pedal closes the gates of voices 0 and 1, whose keys are up; key 67 is still
        // down, so voice 2 stays held.
        midi (p, 0xb0, 64, 0);
        EXPECT_FALSE (held (p, 0)) << pedal;
        EXPECT_FALSE (held (p, 1)) << pedal;
        EXPECT_TRUE (held (p, 2)) << pedal;
        EXPECT_EQ (playing (p).size(), 3u);  // the released two sound their tails
    }
}

TEST_F (VoiceManagement, AllSoundOffSilencesAtOnceAndAllNotesOffReleases)
{
    for (int note : { 60, 64 })
        midi (k, 0x90, (juce::uint8) note, 100);
    midi (k, 0xb0, 64, 100);

    // Controller 120 also resets the pedal, from 100 to 0, and clears the key flags.
    midi (k, 0xb0, 120, 0);
    EXPECT_TRUE (playing (k).empty());
    EXPECT_EQ (k.sustain, 0);
    EXPECT_FALSE (k.keyDown[60]);
    EXPECT_FALSE (k.keyDown[64]);

    for (int note : { 62, 65 })
        midi (k, 0x90, (juce::uint8) note, 100);
    midi (k, 0xb0, 64, 100);

    // Controller 123 leaves the pedal value at 100, but the gates close all the same: the pedal
    // does not hold these voices. They stay active for their tails.
    midi (k, 0xb0, 123, 0);
    EXPECT_EQ (playing (k), (Playing { { 0, 62 }, { 1, 65 } }));
    EXPECT_FALSE (held (k, 0));
    EXPECT_FALSE (held (k, 1));
    EXPECT_EQ (k.sustain, 100);
    EXPECT_FALSE (k.keyDown[62]);
    EXPECT_FALSE (k.keyDown[65]);
}

TEST_F (VoiceManagement, ANoteOffForAKeyNobodyPlaysChangesOnlyTheKeyFlag)
{
    k.handleNoteOn (60, 100);
    // Marks key 50 as down without giving it a voice; key 51 was never down at all.
    k.keyDown[50] = true;

    k.handleNoteOff (50);
    k.handleNoteOff (51);

    EXPECT_FALSE (k.keyDown[50]);
    EXPECT_TRUE (k.keyDown[60]);
    EXPECT_EQ (playing (k), (Playing { { 0, 60 } }));
    EXPECT_TRUE (held (k, 0));
}
