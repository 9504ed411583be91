/*
 * Drives the processor through the calls a host makes: construction, queries, reset, and saving
 * and restoring its state. The state tests take a block from getStateInformation, change bytes in
 * it where needed and hand it to setStateInformation. Afterwards they compare the whole
 * ProgramData, the index and the name with what was there before. Bad sound data must leave the
 * program alone, while a bad index or name in the header is replaced and the rest still loads.
 */
#include "BankTestSupport.h"
#include "Kestrin.h"
#include "Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <memory>

using testsupport::BankFolders;

namespace
{
    // Compares raw memory, so reserved fields and any padding count too, and floats must match bit
    // for bit.
    bool sameProgram (const ProgramData& a, const ProgramData& b)
    {
        return std::memcmp (&a, &b, sizeof (ProgramData)) == 0;
    }

    // Takes the expected defaults from resetProgramData, so the tests need no list of values of
    // their own.
    std::unique_ptr<ProgramData> resetCopy()
    {
        auto p = std::make_unique<ProgramData>();
        resetProgramData (*p);
        return p;
    }
}

TEST (Processor, ConstructionAndDestructionAreLogged)
{
    const auto before = testsupport::readLog().length();

    {
        auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
        // Looks anywhere in the new text because construction may log more after this line. The
        // closing line below must be the last one.
        EXPECT_TRUE (testsupport::readLog().substring (before).contains ("Kestrin> Plugin: Opening plugin...\r\n"));
    }

    EXPECT_TRUE (testsupport::readLog().substring (before).endsWith ("Kestrin> Plugin: Closing plugin...\r\n"));
}

TEST (Processor, StartsWithTheResetProgramAndRuntimeDefaults)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    EXPECT_TRUE (sameProgram (k.program, *resetCopy()));
    // -1 means that no program of the library is selected.
    EXPECT_EQ (k.currentProgram, -1);
    EXPECT_EQ (k.programName[0], 0);
    EXPECT_EQ (k.effectsOn, 1);
    EXPECT_EQ (k.highQuality, 1);
    EXPECT_EQ (k.partialView, 2);
    EXPECT_EQ (k.fftWindow, 3);
    EXPECT_EQ (k.fftSize, 2);
    // The literals here are floats on purpose: values such as 1.01 and 0.1 are not exact in
    // binary, and a stored float would not equal the double of the same name.
    EXPECT_EQ (k.oscillatorDetune, 1.01f);
    EXPECT_EQ (k.lastNote, 60);
    EXPECT_EQ (k.pitchBend, 0.5f);
    EXPECT_EQ (k.curveGainTable[0], 1.0f);
    EXPECT_EQ (k.curveGainTable[40], 0.1f);
    EXPECT_EQ (k.partialClipboard[2][9], 10.0f);
    EXPECT_EQ (k.playheadX[15], -1);
    EXPECT_EQ (k.importFolder, getApplicationDataFolder().getChildFile ("Banks"));
    EXPECT_EQ (k.spectrumImage.getWidth(), 512);
    EXPECT_EQ (k.spectrumImage.getHeight(), 256);
    EXPECT_EQ (k.spectrumImage.getFormat(), juce::Image::RGB);
}

TEST (Processor, HostFacingAnswers)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    EXPECT_EQ (k.getName(), "Kestrin");
    EXPECT_TRUE (k.acceptsMidi());
    EXPECT_FALSE (k.producesMidi());
    EXPECT_EQ (k.getTailLengthSeconds(), 0.0);
    // The host sees a single program called Init, whatever index it asks for. The programs of the
    // bank library are not offered to it here.
    EXPECT_EQ (k.getNumPrograms(), 1);
    EXPECT_EQ (k.getCurrentProgram(), 0);
    for (int i : { -1, 0, 5 })
        EXPECT_EQ (k.getProgramName (i), "Init");

    // Selecting another program is accepted and has no effect.
    k.setCurrentProgram (3);
    EXPECT_EQ (k.getCurrentProgram(), 0);

    EXPECT_EQ (k.getOutputChannelName (1), "1");
    EXPECT_EQ (k.getInputChannelName (0), "0");
    EXPECT_TRUE (k.isOutputChannelStereoPair (0));
    EXPECT_FALSE (k.isInputChannelStereoPair (0));

    EXPECT_EQ (k.getBusCount (true), 0);
    ASSERT_EQ (k.getBusCount (false), 1);
    EXPECT_EQ (k.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (k.getTotalNumOutputChannels(), 2);

    // Neither layout has an input bus and they differ only in the output's channel set, so that
    // alone decides the answers.
    juce::AudioProcessor::BusesLayout stereo, mono;
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (k.isBusesLayoutSupported (stereo));
    EXPECT_FALSE (k.isBusesLayoutSupported (mono));
}

TEST (Processor, ResetProgramRestoresDefaultsAndClearsTheName)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    k.program.gain = 3;
    k.program.partials[17].ratio[1] = 99.0f;
    k.currentProgram = 4;
    std::strcpy (k.programName, "Pad");

    k.resetProgram();

    EXPECT_TRUE (sameProgram (k.program, *resetCopy()));
    EXPECT_EQ (k.currentProgram, -1);
    // Goes through the whole array, so old text left behind the first zero would fail as well.
    for (char c : k.programName)
        EXPECT_EQ (c, 0);
}

TEST (ProcessorState, RoundTripRestoresTheWholeBlockNameAndIndex)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    k.program.distDrive = 77;
    k.program.partials[200].frameDeviation[300][1] = -0.25f;
    // Even a reserved field has to survive, because the block is stored as a whole.
    k.program.reserved2[10] = 9;
    k.currentProgram = 12;
    std::strcpy (k.programName, "Glass Bells");
    const auto saved = std::make_unique<ProgramData> (k.program);

    const auto before = testsupport::readLog().length();
    juce::MemoryBlock state;
    k.getStateInformation (state);
    // 76 bytes is the header alone: the name starts at offset 12 and takes 64. Anything above that
    // is the stored program.
    EXPECT_GT (state.getSize(), 76u);

    k.resetProgram();
    // Makes sure the reset really changed the program; otherwise the comparison after loading
    // would prove nothing.
    ASSERT_FALSE (sameProgram (k.program, *saved));

    k.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_TRUE (sameProgram (k.program, *saved));
    EXPECT_EQ (k.currentProgram, -1);   // index 12 names no program of the empty library
    EXPECT_STREQ (k.programName, "Glass Bells");

    const auto logged = testsupport::readLog().substring (before);
    EXPECT_TRUE (logged.contains ("Kestrin> Plugin: Saving internal state information...\r\n"));
    EXPECT_TRUE (logged.contains ("Kestrin> Plugin: Loading internal state information...\r\n"));
}

TEST (ProcessorState, EmptyShortOrDamagedStateLeavesTheProgramAndLogsOneLine)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    juce::MemoryBlock good;
    k.getStateInformation (good);

    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    juce::MemoryBlock corrupted (good);
    // Starts at 100, beyond the 76-byte header, so only the compressed program is damaged.
    for (size_t i = 100; i < corrupted.getSize(); i += 7)
        corrupted[i] = (char) (corrupted[i] ^ 0x5a);
    juce::MemoryBlock badCrc (good), badLength (good);
    // The last 8 bytes hold the CRC and then the length, 4 bytes each. One flipped bit in either
    // leaves the compressed data itself intact, so only the check at the end can catch it.
    badCrc[good.getSize() - 8] = (char) (badCrc[good.getSize() - 8] ^ 0x01);
    badLength[good.getSize() - 4] = (char) (badLength[good.getSize() - 4] ^ 0x01);
    const std::string foreignText = "not a state at all, just some bytes from elsewhere in the host....";
    juce::MemoryBlock foreign (foreignText.data(), foreignText.size());

    struct Case { const char* what; const void* data; int size; };
    const Case cases[] = {
        { "empty", nullptr, 0 },
        { "short", good.getData(), 20 },
        { "truncated", truncated.getData(), (int) truncated.getSize() },
        { "corrupted", corrupted.getData(), (int) corrupted.getSize() },
        { "bad CRC", badCrc.getData(), (int) badCrc.getSize() },
        { "bad length", badLength.getData(), (int) badLength.getSize() },
        { "foreign", foreign.getData(), (int) foreign.getSize() },
    };

    for (const auto& c : cases)
    {
        // Set again for each case, to values that neither a reset nor the saved state would give,
        // so a partial load cannot go unnoticed.
        k.program.gain = 42;
        k.currentProgram = 3;
        const auto kept = std::make_unique<ProgramData> (k.program);
        const auto before = testsupport::readLog().length();

        k.setStateInformation (c.data, c.size);

        EXPECT_TRUE (sameProgram (k.program, *kept)) << c.what;
        EXPECT_EQ (k.currentProgram, 3) << c.what;

        // Exactly two lines are allowed: the usual loading line and one that gives the reason.
        const auto lines = juce::StringArray::fromLines (testsupport::readLog().substring (before).trimEnd());
        ASSERT_EQ (lines.size(), 2) << c.what;
        EXPECT_EQ (lines[0], "Kestrin> Plugin: Loading internal state information...") << c.what;
        EXPECT_TRUE (lines[1].startsWith ("Kestrin> Plugin: State information is")) << c.what;
        EXPECT_TRUE (lines[1].endsWith ("program left as it was")) << c.what;
    }
}

namespace
{
    // A state as getStateInformation writes it, with the header's index and
    // name bytes replaced.
    juce::MemoryBlock stateWithHeader (Kestrin& k, int index, const void* name)
    {
        juce::MemoryBlock state;
        k.getStateInformation (state);
        // The index is stored with its lowest byte first on any machine: 1 becomes 01 00 00 00 and
        // -1 becomes ff ff ff ff.
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint32) index);
        state.copyFrom (&littleEndian, 8, 4);
        // Always copies 64 bytes, into offsets 12 to 75, so name must point to an array of that
        // size.
        state.copyFrom (name, 12, 64);
        return state;
    }
}

TEST_F (BankFolders, StateHeaderIndexAndNameAreChecked)
{
    program ("Bank", "One", 1);
    program ("Bank", "Two", 2);
    BankLibrary::rescan();
    auto k = std::make_unique<Kestrin>();
    // Pattern 3 belongs to neither library program. Finding it after each load shows that the
    // sound comes from the state and not from the bank file that the index names.
    k->program = *testsupport::patternedProgram (3);

    char plain[64] {};
    std::strcpy (plain, "Glass Bells");
    char ff[64];
    std::memset (ff, 0xff, sizeof (ff));
    char unterminated[64];
    std::memset (unterminated, 'x', sizeof (unterminated));
    // Holds three kinds of bad UTF-8: a lead byte followed by a space, a three-byte character cut
    // after two, and an encoded surrogate. Every bad byte becomes one replacement character, so
    // the expected name has 1, 2 and 3 of them.
    char broken[64] {};
    std::strcpy (broken, "Pad \xc3 \xe2\x82 ok\xed\xa0\x80");

    // U+FFFD takes three bytes in UTF-8. 21 of them fill 63 bytes and leave the last of the 64 for
    // the zero, which is why the 0xFF name shrinks to 21 characters.
    const juce::String replacement = juce::String::charToString (0xfffd);
    struct Case { const char* what; int index; const char* name; int storedIndex; juce::String storedName; };
    // The library holds indices 0 and 1, so 2 is the first one past it. Any index that names no
    // program is stored as -1, while the name is kept.
    const Case cases[] = {
        { "valid", 1, plain, 1, "Glass Bells" },
        { "no program", -1, plain, -1, "Glass Bells" },
        { "index past the library", 2, plain, -1, "Glass Bells" },
        { "largest index", INT_MAX, plain, -1, "Glass Bells" },
        { "negative index", -5, plain, -1, "Glass Bells" },
        { "smallest index", INT_MIN, plain, -1, "Glass Bells" },
        { "name of 0xFF bytes", 0, ff, 0, juce::String::repeatedString (replacement, 21) },
        { "name without its zero", 0, unterminated, 0, juce::String::repeatedString ("x", 62) },
        { "broken UTF-8", 0, broken, 0, "Pad " + replacement + " " + replacement + replacement + " ok"
                                             + replacement + replacement + replacement },
    };

    for (const auto& c : cases)
    {
        const auto state = stateWithHeader (*k, c.index, c.name);
        k->currentProgram = 0;
        // No case expects this name, so one that was left untouched fails.
        std::strcpy (k->programName, "Before");

        k->setStateInformation (state.getData(), (int) state.getSize());

        EXPECT_EQ (k->currentProgram, c.storedIndex) << c.what;
        EXPECT_EQ (juce::String::fromUTF8 (k->programName), c.storedName) << c.what;
        // A long name must be cut between characters, not inside one, and the last byte must
        // remain zero.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (k->programName, (int) sizeof (k->programName))) << c.what;
        EXPECT_EQ (k->programName[63], 0) << c.what;
        EXPECT_TRUE (sameProgram (k->program, *testsupport::patternedProgram (3))) << c.what;
    }
}
