// A MIDI program change loads a program of the bank library by flat index,
// inside the block call, before the rest of the block is rendered.
#include "BankTestSupport.h"
#include "Kestrin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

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

TEST_F (MidiProgramChange, LogsAndNotifiesFromTheMessageThreadAfterTheBlock)
{
    program ("Keys", "Alpha", 21);
    const auto beta = program ("Keys", "Beta", 22);
    BankLibrary::rescan();
    auto k = std::make_unique<Kestrin>();
    testsupport::dispatchPendingMessages();
    k->deliverAudioThreadNotes();

    const auto before = testsupport::readLog().length();
    k->guiDirty = 0;
    programChange (*k, 1, 30);

    // The block itself writes nothing to the log.
    EXPECT_EQ (testsupport::logSince (before), "");
    EXPECT_EQ (k->guiDirty.load(), 1);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (22)));

    k->deliverAudioThreadNotes();
    const auto path = beta.getFullPathName();
    EXPECT_EQ (testsupport::logLinesSince (before),
               (juce::StringArray { "Kestrin> Plugin: Setting program 1 loading from " + path,
                                    "Kestrin> Loading program from file " + path + "..." }));
}

TEST_F (MidiProgramChange, DamagedOrChangedFilesInTheLibrary)
{
    program ("Keys", "Alpha", 31);
    const auto beta = program ("Keys", "Beta", 32);

    // Beta is damaged when the library is read: a program change to it is
    // refused, and says so once the message thread gets to it.
    auto damaged = testsupport::gzipOf (testsupport::patternedProgram (32).get(), sizeof (ProgramData));
    damaged[damaged.getSize() - 8] = (char) (damaged[damaged.getSize() - 8] ^ 0x01);
    testsupport::writeBytes (beta, damaged);
    BankLibrary::rescan();
    const auto content = testsupport::banksContent();

    auto k = std::make_unique<Kestrin>();
    k->deliverAudioThreadNotes();
    ASSERT_EQ (k->currentProgram, 0);

    const auto before = testsupport::readLog().length();
    programChange (*k, 1);
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_STREQ (k->programName, "Alpha");
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (31)));

    k->deliverAudioThreadNotes();
    EXPECT_TRUE (testsupport::logSince (before).endsWith ("Kestrin> Program file " + beta.getFullPathName()
                                                          + " is damaged, program left as it was\r\n"));
    EXPECT_EQ (testsupport::banksContent(), content);

    // Saved again from the editor, the program change finds the new bytes.
    k->program = *testsupport::patternedProgram (33);
    k->saveProgramFile (beta);
    k->program = *testsupport::patternedProgram (31);
    programChange (*k, 1);
    EXPECT_EQ (k->currentProgram, 1);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (33)));
}

TEST_F (MidiProgramChange, NeverWaitsForTheBankLock)
{
    program ("Keys", "Alpha", 41);
    program ("Keys", "Beta", 42);
    BankLibrary::rescan();
    auto k = std::make_unique<Kestrin>();

    // Another thread holds the lock (an open menu, a look-up, a swap): the
    // block with the program change still finishes.
    std::promise<void> held, release;
    std::thread holder ([&]
    {
        const juce::ScopedLock lock (BankLibrary::bankLock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    auto block = std::async (std::launch::async, [&] { programChange (*k, 1); });
    const bool finished = block.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    release.set_value();
    holder.join();
    block.wait();

    EXPECT_TRUE (finished) << "the block waited for the bank lock";
    EXPECT_EQ (k->currentProgram, 1);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (42)));
}

TEST_F (MidiProgramChange, ProgramChangesDuringRescansLoadWholePrograms)
{
    program ("Keys", "Alpha", 51);
    program ("Keys", "Beta", 52);
    for (int i = 0; i < 100; ++i)
        testsupport::writeBytes (bank ("More").getChildFile ("P" + juce::String (i) + ".kpf"),
                                 testsupport::gzipOf ("short", 5));
    BankLibrary::rescan();
    const auto content = testsupport::banksContent();
    auto k = std::make_unique<Kestrin>();

    {
        const testsupport::RescanningThread rescanner;

        for (int change = 0; change < 60 || rescanner.count() < 3; ++change)
        {
            programChange (*k, change & 1);
            ASSERT_EQ (k->currentProgram, change & 1);
            ASSERT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (51 + (unsigned) (change & 1))));
            if ((change & 15) == 0)
                k->deliverAudioThreadNotes();
        }
    }

    k->deliverAudioThreadNotes();
    EXPECT_EQ (testsupport::banksContent(), content);
}

TEST_F (MidiProgramChange, ProgramsBeyondTheMemoryCapAreReadFromTheirFiles)
{
    program ("Keys", "Alpha", 61);
    const auto beta = program ("Keys", "Beta", 62);

    // Room for Alpha's bytes only.
    BankLibrary::setProgramMemoryCap (sizeof (ProgramData) + 4096);
    BankLibrary::rescan();
    BankLibrary::setProgramMemoryCap (BankLibrary::defaultProgramMemoryCap);

    auto k = std::make_unique<Kestrin>();
    k->deliverAudioThreadNotes();

    const auto before = testsupport::readLog().length();
    programChange (*k, 1);
    EXPECT_EQ (k->currentProgram, 1);
    EXPECT_STREQ (k->programName, "Beta");
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (62)));

    // Read as before, with its log lines at once.
    const auto path = beta.getFullPathName();
    EXPECT_EQ (testsupport::logLinesSince (before),
               (juce::StringArray { "Kestrin> Plugin: Setting program 1 loading from " + path,
                                    "Kestrin> Loading program from file " + path + "..." }));

    programChange (*k, 0);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (61)));
    k->deliverAudioThreadNotes();
}
