// A MIDI program change loads a program of the bank library by flat index,
// inside the block call, before the rest of the block is rendered.
#include "BankTestSupport.h"
#include "Analysis.h"
#include "Kestrin.h"
#include "programs/WorstCaseProgram.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    class MidiProgramChange : public testsupport::BankFolders
    {
    };

    // A block with a program change to `index` (none for -1); `pause`: as
    // long as the block lasts at 44.1 kHz, afterwards.
    void programChange (Kestrin& k, int index, int position = 0, bool pause = false)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        if (index >= 0)
            midi.addEvent (juce::MidiMessage::programChange (3, index), position);
        k.processBlock (buffer, midi);
        if (pause)
            std::this_thread::sleep_for (std::chrono::microseconds (1451));
    }

    // Blocks, in real time, until `done` holds (at most 20 s worth).
    template <typename Done>
    bool blocksUntil (Kestrin& k, Done&& done)
    {
        for (int block = 0; block < 14000; ++block)
        {
            if (done())
                return true;
            programChange (k, -1, 0, true);
        }
        return done();
    }
}

TEST_F (MidiProgramChange, LoadsTheProgramOfThatFlatIndexAndIgnoresOneBeyond)
{
    // The flat index runs on across banks: Alpha is 0, Beta 1 and Gamma, in the second bank, 2.
    // The last argument picks the byte pattern that patternedProgram gives for the same number,
    // which is how a test tells which program was loaded.
    program ("Keys", "Alpha", 11);
    program ("Keys", "Beta", 12);
    program ("Pads", "Gamma", 13);
    BankLibrary::rescan();
    ASSERT_EQ (BankLibrary::getNumPrograms(), 3);

    auto kOwned = std::make_unique<Kestrin>();

    Kestrin& k = *kOwned;
    // Construction has already loaded program 0, so the change to 2 below has something to
    // replace.
    ASSERT_EQ (k.currentProgram, 0);

    programChange (k, 2, 17);
    EXPECT_EQ (k.currentProgram, 2);
    EXPECT_STREQ (k.programName, "Gamma");
    EXPECT_TRUE (testsupport::sameBytes (k.program, *testsupport::patternedProgram (13)));

    // 3 is the first index past the library and 127 the largest a MIDI program change can carry.
    // Both must leave Gamma in place.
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
    // Whatever construction left pending is delivered first; otherwise its log lines could land
    // after the position taken below and be counted as the block's.
    testsupport::dispatchPendingMessages();
    k->deliverAudioThreadNotes();

    const auto before = testsupport::readLog().length();
    // Cleared so that the 1 expected after the block can only come from the program change.
    k->guiDirty = 0;
    programChange (*k, 1, 30);

    // The block itself writes nothing to the log.
    EXPECT_EQ (testsupport::logSince (before), "");
    EXPECT_EQ (k->guiDirty.load(), 1);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (22)));

    // The two log lines appear only with this call, which does by hand what the message thread
    // does in a running plugin.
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
    // The last 8 bytes of gzip data are the CRC and then the length. Flipping one bit at size - 8
    // changes the stored CRC alone, so the data still unpacks in full and only the checksum gives
    // the damage away.
    damaged[damaged.getSize() - 8] = (char) (damaged[damaged.getSize() - 8] ^ 0x01);
    testsupport::writeBytes (beta, damaged);
    BankLibrary::rescan();
    // Kept to show later that the refused change altered nothing in the bank folders.
    const auto content = testsupport::banksContent();

    auto k = std::make_unique<Kestrin>();
    k->deliverAudioThreadNotes();
    ASSERT_EQ (k->currentProgram, 0);

    const auto before = testsupport::readLog().length();
    programChange (*k, 1);
    // A refusal has to be complete: index, name and bytes all still belong to Alpha.
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_STREQ (k->programName, "Alpha");
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (31)));

    k->deliverAudioThreadNotes();
    EXPECT_TRUE (testsupport::logSince (before).endsWith ("Kestrin> Program file " + beta.getFullPathName()
                                                          + " is damaged, program left as it was\r\n"));
    EXPECT_EQ (testsupport::banksContent(), content);

    // Saved again from the editor, the program change finds the new bytes.
    k->program = *testsupport::patternedProgram (33);
    // No rescan follows this save, so the program change below must find the new bytes without
    // one.
    k->saveProgramFile (beta);
    // Pattern 31 goes back in after the save. Without it the processor would still hold pattern
    // 33, and the last check would pass even if nothing were loaded.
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

    // Runs on its own thread so that a block stuck on the lock becomes a failed check after 20
    // seconds instead of a hanging test.
    auto block = std::async (std::launch::async, [&] { programChange (*k, 1); });
    const bool finished = block.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    // The lock is released before any check, so even a block that did wait can finish and both
    // threads can be joined. Waiting for the block also keeps the reads of the processor below
    // from racing with it.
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
    // These hundred files unpack to 5 bytes each, far from a whole program. They give every rescan
    // more to read while the programs at index 0 and 1 stay the same.
    for (int i = 0; i < 100; ++i)
        testsupport::writeBytes (bank ("More").getChildFile ("P" + juce::String (i) + ".kpf"),
                                 testsupport::gzipOf ("short", 5));
    BankLibrary::rescan();
    const auto content = testsupport::banksContent();
    auto k = std::make_unique<Kestrin>();

    {
        // Lives only in this inner scope, so it is gone before the final notes are delivered and
        // the folders are compared.
        const testsupport::RescanningThread rescanner;

        // Goes on until there have been at least 60 changes and at least 3 rescans, so slow
        // rescans lengthen the loop rather than weaken the test.
        for (int change = 0; change < 60 || rescanner.count() < 3; ++change)
        {
            // The lowest bit alternates between Alpha (pattern 51) and Beta (pattern 52), so each
            // change must replace the other program completely. Bytes mixed from both would fail
            // the comparison.
            programChange (*k, change & 1);
            ASSERT_EQ (k->currentProgram, change & 1);
            ASSERT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (51 + (unsigned) (change & 1))));
            // Notes are delivered after changes 0, 16, 32 and so on, so they pile up in between as
            // they can when the message thread is late.
            if ((change & 15) == 0)
                k->deliverAudioThreadNotes();
        }
    }

    k->deliverAudioThreadNotes();
    EXPECT_EQ (testsupport::banksContent(), content);
}

TEST_F (MidiProgramChange, ProgramsBeyondTheMemoryCapAreLoadedOffTheAudioThreadAtALaterBlock)
{
    program ("Keys", "Alpha", 61);
    const auto beta = program ("Keys", "Beta", 62);

    // Room for Alpha's content only.
    BankLibrary::setProgramMemoryCap (sizeof (ProgramData) + 4096);
    BankLibrary::rescan();
    BankLibrary::setProgramMemoryCap (BankLibrary::defaultProgramMemoryCap);

    auto k = std::make_unique<Kestrin>();
    k->deliverAudioThreadNotes();

    // The block with the change still plays Alpha; the loader thread reads
    // Beta and a later block takes it in, with its name and index.
    const auto before = testsupport::readLog().length();
    programChange (*k, 1);
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (61)));

    EXPECT_TRUE (blocksUntil (*k, [&] { return k->currentProgram == 1; }));
    EXPECT_STREQ (k->programName, "Beta");
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (62)));

    // Logged from the loader thread.
    const auto path = beta.getFullPathName();
    EXPECT_EQ (testsupport::logLinesSince (before),
               (juce::StringArray { "Kestrin> Plugin: Setting program 1 loading from " + path,
                                    "Kestrin> Loading program from file " + path + "..." }));

    programChange (*k, 0);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (61)));

    // A program change that comes after one past the cap wins, however
    // late the loader is (it may have read Beta already: the block drops it).
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, 1), 10);
        midi.addEvent (juce::MidiMessage::programChange (1, 0), 20);
        k->processBlock (buffer, midi);
    }

    for (int i = 0; i < 300; ++i)
        programChange (*k, -1, 0, true);
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_STREQ (k->programName, "Alpha");
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (61)));
    k->deliverAudioThreadNotes();
}

TEST_F (MidiProgramChange, AGzipBombIsRefusedOnceAndNotInflatedAgainUntilItsFileChanges)
{
    program ("Keys", "Alpha", 81);
    const auto bomb = testsupport::writeBytes (bank ("Keys").getChildFile ("Bomb.kpf"), testsupport::gzipBomb (64 << 20));
    ASSERT_LT (bomb.getSize(), 1 << 20);

    // The scan checks it once: a program's content is one block at most.
    const auto beforeScan = ProgramInflater::membersInflated();
    BankLibrary::rescan();
    EXPECT_EQ (ProgramInflater::membersInflated() - beforeScan, 2u);   // Alpha, the bomb

    auto k = std::make_unique<Kestrin>();   // program 0 is loaded from its file
    k->deliverAudioThreadNotes();
    const auto before = testsupport::readLog().length();
    const auto checks = ProgramInflater::membersInflated();

    for (int i = 0; i < 5; ++i)
    {
        programChange (*k, 1);
        EXPECT_EQ (k->currentProgram, 0);
        EXPECT_STREQ (k->programName, "Alpha");
        EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (81)));
    }

    // Neither the audio thread nor the loader thread (which only looks at
    // the file's state) inflates it again, nor does a rescan.
    for (int i = 0; i < 50; ++i)
        programChange (*k, -1, 0, true);
    BankLibrary::rescan();
    EXPECT_EQ (ProgramInflater::membersInflated(), checks);

    k->deliverAudioThreadNotes();
    const auto damagedLine = "Kestrin> Program file " + bomb.getFullPathName() + " is damaged, program left as it was";
    int refusals = 0;
    for (const auto& line : testsupport::logLinesSince (before))
        refusals += line == damagedLine ? 1 : 0;
    EXPECT_EQ (refusals, 5);

    // Rewritten with a good program, it is checked again: the next program
    // change to it is still refused in its own block, and the program takes
    // effect a few blocks later; from then on the library holds it.
    testsupport::writeProgram (bomb, *testsupport::patternedProgram (82));
    programChange (*k, 1);
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_TRUE (blocksUntil (*k, [&] { return k->currentProgram == 1; }));
    EXPECT_STREQ (k->programName, "Bomb");
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (82)));

    programChange (*k, 0);
    programChange (*k, 1);
    EXPECT_EQ (k->currentProgram, 1);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (82)));
    k->deliverAudioThreadNotes();
}

TEST (ProgramInflater, ALibraryCheckRefusesTheFirstByteBeyondOneBlock)
{
    const auto content = testsupport::patternedProgram (91);
    juce::MemoryBlock longer (sizeof (ProgramData) + 1);
    longer.copyFrom (content.get(), 0, sizeof (ProgramData));

    struct Case { const char* what; juce::MemoryBlock member; ProgramInflater::Beyond beyond; ProgramInflater::Outcome outcome; };
    const Case cases[] = {
        { "one block, refusing", testsupport::gzipOf (content.get(), sizeof (ProgramData)), ProgramInflater::Beyond::refuse, ProgramInflater::Outcome::intact },
        { "one byte more, refusing", testsupport::gzipOf (longer.getData(), longer.getSize()), ProgramInflater::Beyond::refuse, ProgramInflater::Outcome::damaged },
        { "one byte more, checking", testsupport::gzipOf (longer.getData(), longer.getSize()), ProgramInflater::Beyond::check, ProgramInflater::Outcome::intact },
        { "a bomb, refusing", testsupport::gzipBomb (64 << 20), ProgramInflater::Beyond::refuse, ProgramInflater::Outcome::damaged },
        { "a bomb, checking", testsupport::gzipBomb (64 << 20), ProgramInflater::Beyond::check, ProgramInflater::Outcome::damaged },
    };

    const auto inflater = std::make_unique<ProgramInflater>();
    const auto out = std::make_unique<ProgramData>();

    for (const auto& c : cases)
    {
        const auto result = inflater->inflate (c.member.getData(), c.member.getSize(), *out, c.beyond);
        EXPECT_EQ (result.outcome, c.outcome) << c.what;
        if (c.outcome == ProgramInflater::Outcome::intact)
        {
            EXPECT_TRUE (testsupport::sameBytes (*out, *content)) << c.what;
        }
    }
}

TEST_F (MidiProgramChange, AProgramChangeDuringAnImportGetsTheImportWithItsOwnNameAndIndex)
{
    program ("Factory", "Breathy Flute", 102);
    program ("Factory", "Glass Bell", 101);
    BankLibrary::rescan();
    auto k = std::make_unique<Kestrin>();
    k->selectProgram (1);
    ASSERT_STREQ (k->programName, "Glass Bell");

    // The import's own analysis of a recording, into group B.
    std::vector<float> recording ((size_t) shortestAnalysedLength);
    for (size_t i = 0; i < recording.size(); ++i)
        recording[i] = 0.5f * std::sin (0.0627f * (float) i) + 0.25f * std::sin (0.1881f * (float) i);

    const auto analyse = [&recording] (ProgramData& target)
    {
        auto samples = recording;
        analyseAudioIntoGroup (target, groupB, false, samples.data(), samples.size(), 44100.0, 1, 2);
    };

    // Breathy Flute arrives by MIDI while the analysis runs.
    int fills = 0;
    const bool imported = k->replaceProgram ([&] (ProgramData& scratch)
    {
        if (fills++ == 0)
            std::async (std::launch::async, [&] { programChange (*k, 0); }).wait();

        analyse (scratch);
        return true;
    });

    EXPECT_TRUE (imported);
    EXPECT_EQ (fills, 2);
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_STREQ (k->programName, "Breathy Flute");
    EXPECT_EQ (k->getProgramDisplayName (k->currentProgram), "Breathy Flute");

    // The sound is Breathy Flute with the import, not Glass Bell with it.
    auto expected = testsupport::patternedProgram (102);
    analyse (*expected);
    EXPECT_TRUE (testsupport::sameBytes (k->program, *expected));
    k->deliverAudioThreadNotes();
}

TEST_F (MidiProgramChange, ProgramChangesThatKeepLandingWinOverAReplacement)
{
    program ("Keys", "Alpha", 111);
    program ("Keys", "Beta", 112);
    BankLibrary::rescan();
    auto k = std::make_unique<Kestrin>();

    int fills = 0;
    const bool replaced = k->replaceProgram ([&] (ProgramData& scratch)
    {
        std::async (std::launch::async, [&] { programChange (*k, (fills + 1) & 1); }).wait();
        ++fills;
        std::memset (&scratch, 0, 64);
        return true;
    },
    [&] { k->currentProgram = 7; });

    EXPECT_FALSE (replaced);
    EXPECT_EQ (fills, Kestrin::replaceAttempts);
    const int last = Kestrin::replaceAttempts & 1;
    EXPECT_EQ (k->currentProgram, last);
    EXPECT_STREQ (k->programName, last == 1 ? "Beta" : "Alpha");
    EXPECT_TRUE (testsupport::sameBytes (k->program, *testsupport::patternedProgram (111 + (unsigned) last)));
    k->deliverAudioThreadNotes();
}

TEST_F (MidiProgramChange, AnImportWithAProgramChangeOnTheWayKeepsNameIndexAndSoundTogether)
{
    program ("Factory", "Breathy Flute", 122);
    program ("Factory", "Glass Bell", 121);
    BankLibrary::rescan();

    // A recording long enough for the analysis to take a while.
    const auto wav = testsupport::banksFolder().getSiblingFile ("Recording.wav");
    {
        juce::AudioBuffer<float> buffer (1, 4 * shortestAnalysedLength);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.4f * std::sin (0.05f * (float) i) + 0.2f * std::sin (0.37f * (float) i));

        wav.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (wav);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    auto k = std::make_unique<Kestrin>();
    k->selectProgram (1);
    ASSERT_STREQ (k->programName, "Glass Bell");
    k->selectedGroup = groupB;
    const auto before = testsupport::readLog().length();

    // One program change, sent as soon as the import has begun.
    std::thread audio ([&]
    {
        const auto start = std::chrono::steady_clock::now();
        while (! testsupport::logSince (before).contains ("Scanning file")
               && std::chrono::steady_clock::now() - start < std::chrono::seconds (20))
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        programChange (*k, 0);
    });

    k->importFile (wav);
    audio.join();

    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_STREQ (k->programName, "Breathy Flute");

    // What the same import makes of Breathy Flute.
    auto reference = std::make_unique<Kestrin>();
    ASSERT_STREQ (reference->programName, "Breathy Flute");
    reference->selectedGroup = groupB;
    reference->importFile (wav);
    EXPECT_TRUE (testsupport::sameBytes (k->program, reference->program));
    wav.deleteFile();
    k->deliverAudioThreadNotes();
}

TEST_F (MidiProgramChange, VoicesPlayTheNewProgramAndEditsFromTheSameSampleWithTheirFrameCopies)
{
    // Voices read a copy of the program's values for their frames while the
    // block cannot have changed: a program change inside a block and an
    // in-place edit between blocks must reach them exactly where they reach
    // voices that read the program every chunk.
    auto first = std::make_unique<ProgramData>();
    auto second = std::make_unique<ProgramData>();
    benchprograms::makeWorstCaseProgram (*first);
    benchprograms::makeWorstCaseProgram (*second);

    // Makes Second differ from First: the groupA amplitudes are scaled by 0.25, 0.75 and 1.25 in
    // turn, for k % 3 of 0, 1 and 2.
    for (int k = 0; k < numPartials; ++k)
        for (auto& pair : second->partials[k].frameAmplitude)
            pair[groupA] *= 0.25f + 0.5f * (float) (k % 3);

    testsupport::writeProgram (bank ("Keys").getChildFile ("First.kpf"), *first);
    testsupport::writeProgram (bank ("Keys").getChildFile ("Second.kpf"), *second);
    BankLibrary::rescan();
    ASSERT_EQ (BankLibrary::getNumPrograms(), 2);

    // Plays the same notes and events each time, so two results can differ only through the two
    // flags. The result holds 8 blocks, each as 256 left and then 256 right samples, 4096 floats
    // in all.
    const auto render = [&] (bool keepCopies, bool change)
    {
        constexpr int block = 256;
        auto k = std::make_unique<Kestrin>();
        k->setRateAndBufferSizeDetails (44100.0, block);
        k->prepareToPlay (44100.0, block);
        k->keepFramePairCopies = keepCopies ? 1 : 0;
        std::memcpy (&k->program, first.get(), sizeof (ProgramData));

        for (int i = 0; i < 16; ++i)
            k->handleNoteOn (24 + i, 100 - i);

        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, block);

        for (int b = 0; b < 8; ++b)
        {
            juce::MidiBuffer midi;

            // Moves the pitch wheel every 16 samples, through values from 8192 to 11776. At b = 2
            // and position 96 the step is (2 + 6) % 8 = 0, which gives 8192 again.
            for (int position = 0; position < block; position += 16)
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + 512 * ((b + position / 16) % 8)), position);

            // Sample 100 lies between the wheel events at 96 and 112, so the switch to Second
            // falls on neither, in the middle of the third block.
            if (change && b == 2)
                midi.addEvent (juce::MidiMessage::programChange (1, 1), 100);

            // This edit happens in all three renders; the change flag governs only the MIDI event
            // above.
            if (b == 5)  // single-value stores between blocks, as an editor or host makes them
                for (int p = 0; p < numPartials; p += 2)
                    k->program.partials[p].amplitude[groupB] *= 0.5f;

            k->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
        }

        EXPECT_EQ (k->currentProgram, change ? 1 : 0);
        return out;
    };

    const auto withCopies = render (true, true);
    const auto withoutCopies = render (false, true);
    ASSERT_EQ (withCopies.size(), withoutCopies.size());
    // Compares bits, with no tolerance: a change that arrived even one sample late would show. The
    // sizes are asserted first because memcmp reads both buffers to the length of one.
    EXPECT_EQ (std::memcmp (withCopies.data(), withoutCopies.data(), sizeof (float) * withCopies.size()), 0);

    // The change and the edits are heard: without them the output differs.
    const auto unchanged = render (true, false);
    EXPECT_NE (std::memcmp (withCopies.data(), unchanged.data(), sizeof (float) * withCopies.size()), 0);
    // Two silent renders would also be equal, so the output has to reach an audible level.
    float loudest = 0.0f;
    for (const float v : withCopies)
        loudest = std::max (loudest, std::fabs (v));
    EXPECT_GT (loudest, 1.0e-3f);
}
