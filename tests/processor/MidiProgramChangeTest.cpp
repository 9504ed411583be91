// A MIDI program change loads a program of the bank library by flat index,
// inside the block call, before the rest of the block is rendered.
#include "BankTestSupport.h"
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    class MidiProgramChange : public testsupport::BankFolders
    {
    };

    void programChange (Kestrin& k, int index, int position = 0)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (3, index), position);
        k.processBlock (buffer, midi);
    }
}

TEST_F (MidiProgramChange, LoadsTheProgramOfThatFlatIndexAndIgnoresOneBeyond)
{
    program ("Keys", "Alpha", 11);
    program ("Keys", "Beta", 12);
    program ("Pads", "Gamma", 13);
    BankLibrary::rescan();
    ASSERT_EQ (BankLibrary::getNumPrograms(), 3);

    auto kOwned = std::make_unique<Kestrin>();

    Kestrin& k = *kOwned;
    ASSERT_EQ (k.currentProgram, 0);

    programChange (k, 2, 17);
    EXPECT_EQ (k.currentProgram, 2);
    EXPECT_STREQ (k.programName, "Gamma");
    EXPECT_TRUE (testsupport::sameBytes (k.program, *testsupport::patternedProgram (13)));

    programChange (k, 3);
    programChange (k, 127);
    EXPECT_EQ (k.currentProgram, 2);
    EXPECT_TRUE (testsupport::sameBytes (k.program, *testsupport::patternedProgram (13)));

    programChange (k, 1);
    EXPECT_EQ (k.currentProgram, 1);
    EXPECT_TRUE (testsupport::sameBytes (k.program, *testsupport::patternedProgram (12)));
}
