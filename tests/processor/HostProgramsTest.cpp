// Host programs: the VST 3 form offers the bank library's programs as its
// program list, and a host program write selects that library program (on
// the message thread at once, from any other thread at the next block);
// every other form sees one program, "Init". A restored state is never
// replaced by a program write of the host's restore.
#include "BankTestSupport.h"
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace
{
    class HostPrograms : public testsupport::BankFolders
    {
    protected:
        void SetUp() override
        {
            testsupport::BankFolders::SetUp();
            program ("Keys", "Alpha", 31);
            program ("Keys", "Beta", 32);
            program ("Pads", "Gamma", 33);
            BankLibrary::rescan();
            ASSERT_EQ (BankLibrary::getNumPrograms(), 3);
        }

        // An instance as the given wrapper creates it.
        static std::unique_ptr<Kestrin> create (juce::AudioProcessor::WrapperType type)
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin (type);
            auto k = std::make_unique<Kestrin>();
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
            return k;
        }

        static void playOneBlock (Kestrin& k)
        {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            k.processBlock (buffer, midi);
        }

        static bool holds (const Kestrin& k, unsigned seed)
        {
            return testsupport::sameBytes (k.program, *testsupport::patternedProgram (seed));
        }
    };
}

TEST_F (HostPrograms, TheVst3FormListsTheLibraryAndEveryOtherFormOneInitProgram)
{
    const auto vst3 = create (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_EQ (vst3->getNumPrograms(), 3);
    EXPECT_EQ (vst3->getProgramName (0), "Alpha");
    EXPECT_EQ (vst3->getProgramName (1), "Beta");
    EXPECT_EQ (vst3->getProgramName (2), "Gamma");
    for (int outside : { -1, 3, 1000 })
        EXPECT_EQ (vst3->getProgramName (outside), "Init") << outside;
    EXPECT_EQ (vst3->getCurrentProgram(), 0);

    // The count is the one the instance was created with: another
    // instance's rescan does not change the list under the host.
    program ("Pads", "Delta", 34);
    BankLibrary::rescan();
    EXPECT_EQ (vst3->getNumPrograms(), 3);

    for (auto type : { juce::AudioProcessor::wrapperType_VST, juce::AudioProcessor::wrapperType_Undefined,
                       juce::AudioProcessor::wrapperType_Standalone })
    {
        const auto other = create (type);
        EXPECT_EQ (other->getNumPrograms(), 1) << (int) type;
        EXPECT_EQ (other->getProgramName (0), "Init") << (int) type;
        other->setCurrentProgram (2);
        EXPECT_EQ (other->currentProgram, 0) << (int) type;
        EXPECT_EQ (other->getCurrentProgram(), 0) << (int) type;
    }
}

TEST_F (HostPrograms, AWriteOnTheMessageThreadSelectsAtOnceAndOutsideTheListNothing)
{
    const auto k = create (juce::AudioProcessor::wrapperType_VST3);
    const auto before = testsupport::readLog().length();

    k->setCurrentProgram (2);
    EXPECT_EQ (k->currentProgram, 2);
    EXPECT_EQ (k->getCurrentProgram(), 2);
    EXPECT_STREQ (k->programName, "Gamma");
    EXPECT_TRUE (holds (*k, 33));
    EXPECT_TRUE (testsupport::logSince (before).contains ("Kestrin> Plugin: Setting program 2 loading from "));

    for (int outside : { -1, 3, 127 })
    {
        k->setCurrentProgram (outside);
        playOneBlock (*k);
        EXPECT_EQ (k->currentProgram, 2) << outside;
        EXPECT_TRUE (holds (*k, 33)) << outside;
    }

    // The program the host already has is no change: an edit stays.
    k->program.gain = (uint8_t) (k->program.gain ^ 0x55);
    const auto edited = *k->copyProgram();
    k->setCurrentProgram (2);
    playOneBlock (*k);
    EXPECT_TRUE (testsupport::sameBytes (k->program, edited));
}

TEST_F (HostPrograms, AWriteFromAnotherThreadIsTakenAtTheNextBlock)
{
    const auto k = create (juce::AudioProcessor::wrapperType_VST3);

    std::thread host ([&] { k->setCurrentProgram (1); });
    host.join();
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_TRUE (holds (*k, 31));

    playOneBlock (*k);
    EXPECT_EQ (k->currentProgram, 1);
    EXPECT_TRUE (holds (*k, 32));

    // Once: the next block loads nothing more.
    k->program.gain = (uint8_t) (k->program.gain ^ 0x55);
    const auto edited = *k->copyProgram();
    playOneBlock (*k);
    EXPECT_TRUE (testsupport::sameBytes (k->program, edited));
    k->deliverAudioThreadNotes();
}

TEST_F (HostPrograms, ARestoredStateWinsOverTheHostsProgramWritesUntilTheNextBlock)
{
    juce::MemoryBlock state;
    {
        const auto saved = create (juce::AudioProcessor::wrapperType_VST3);
        saved->setCurrentProgram (1);
        saved->program.gain = (uint8_t) (saved->program.gain ^ 0x55);
        saved->getStateInformation (state);
    }
    const auto savedProgram = [&]
    {
        const auto again = create (juce::AudioProcessor::wrapperType_VST3);
        again->setStateInformation (state.getData(), (int) state.getSize());
        return *again->copyProgram();
    }();

    const auto k = create (juce::AudioProcessor::wrapperType_VST3);

    // A write pending from before the restore (a host that sets its saved
    // program parameter first, from its own thread) is dropped by it.
    std::thread host ([&] { k->setCurrentProgram (2); });
    host.join();
    k->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (k->currentProgram, 1);
    EXPECT_EQ (k->getCurrentProgram(), 1);

    // Writes after it, from any thread, until the first block.
    for (int written : { 0, 2, 1 })
        k->setCurrentProgram (written);
    std::thread late ([&] { k->setCurrentProgram (2); });
    late.join();

    playOneBlock (*k);
    playOneBlock (*k);
    EXPECT_EQ (k->currentProgram, 1);
    EXPECT_TRUE (testsupport::sameBytes (k->program, savedProgram));

    // After the first block a write is a program change again.
    k->setCurrentProgram (2);
    EXPECT_EQ (k->currentProgram, 2);
    EXPECT_TRUE (holds (*k, 33));
}

TEST_F (HostPrograms, AWorkingProgramOutsideTheLibraryReadsAsProgramZero)
{
    const auto k = create (juce::AudioProcessor::wrapperType_VST3);
    k->setCurrentProgram (2);

    const auto outside = testsupport::writeProgram (testsupport::temporaryHome().getChildFile ("Outside.kpf"),
                                                    *testsupport::patternedProgram (40));
    k->loadProgramFile (outside);
    ASSERT_EQ (k->currentProgram, -1);
    EXPECT_EQ (k->getCurrentProgram(), 0);

    // So the host's write of 0 (what it was told) changes nothing, and any
    // other program is a change.
    k->setCurrentProgram (0);
    EXPECT_TRUE (holds (*k, 40));
    k->setCurrentProgram (1);
    EXPECT_EQ (k->currentProgram, 1);
    EXPECT_TRUE (holds (*k, 32));
}
