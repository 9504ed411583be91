#include "Kestrin.h"
#include "Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <memory>

namespace
{
    bool sameProgram (const ProgramData& a, const ProgramData& b)
    {
        return std::memcmp (&a, &b, sizeof (ProgramData)) == 0;
    }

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
        EXPECT_TRUE (testsupport::readLog().substring (before).contains ("Kestrin> Plugin: Opening plugin...\r\n"));
    }

    EXPECT_TRUE (testsupport::readLog().substring (before).endsWith ("Kestrin> Plugin: Closing plugin...\r\n"));
}

TEST (Processor, StartsWithTheResetProgramAndRuntimeDefaults)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    EXPECT_TRUE (sameProgram (k.program, *resetCopy()));
    EXPECT_EQ (k.currentProgram, -1);
    EXPECT_EQ (k.programName[0], 0);
    EXPECT_EQ (k.effectsOn, 1);
    EXPECT_EQ (k.highQuality, 1);
    EXPECT_EQ (k.partialView, 2);
    EXPECT_EQ (k.fftWindow, 3);
    EXPECT_EQ (k.fftSize, 2);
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
    EXPECT_EQ (k.getNumPrograms(), 1);
    EXPECT_EQ (k.getCurrentProgram(), 0);
    for (int i : { -1, 0, 5 })
        EXPECT_EQ (k.getProgramName (i), "Init");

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
    for (char c : k.programName)
        EXPECT_EQ (c, 0);
}

TEST (ProcessorState, RoundTripRestoresTheWholeBlockNameAndIndex)
{
    auto processor = std::make_unique<Kestrin>();  // several megabytes: never on the stack
    Kestrin& k = *processor;
    k.program.distDrive = 77;
    k.program.partials[200].frameDeviation[300][1] = -0.25f;
    k.program.reserved2[10] = 9;
    k.currentProgram = 12;
    std::strcpy (k.programName, "Glass Bells");
    const auto saved = std::make_unique<ProgramData> (k.program);

    const auto before = testsupport::readLog().length();
    juce::MemoryBlock state;
    k.getStateInformation (state);
    EXPECT_GT (state.getSize(), 76u);

    k.resetProgram();
    ASSERT_FALSE (sameProgram (k.program, *saved));

    k.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_TRUE (sameProgram (k.program, *saved));
    EXPECT_EQ (k.currentProgram, 12);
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
    for (size_t i = 100; i < corrupted.getSize(); i += 7)
        corrupted[i] = (char) (corrupted[i] ^ 0x5a);
    const std::string foreignText = "not a state at all, just some bytes from elsewhere in the host....";
    juce::MemoryBlock foreign (foreignText.data(), foreignText.size());

    struct Case { const char* what; const void* data; int size; };
    const Case cases[] = {
        { "empty", nullptr, 0 },
        { "short", good.getData(), 20 },
        { "truncated", truncated.getData(), (int) truncated.getSize() },
        { "corrupted", corrupted.getData(), (int) corrupted.getSize() },
        { "foreign", foreign.getData(), (int) foreign.getSize() },
    };

    for (const auto& c : cases)
    {
        k.program.gain = 42;
        k.currentProgram = 3;
        const auto kept = std::make_unique<ProgramData> (k.program);
        const auto before = testsupport::readLog().length();

        k.setStateInformation (c.data, c.size);

        EXPECT_TRUE (sameProgram (k.program, *kept)) << c.what;
        EXPECT_EQ (k.currentProgram, 3) << c.what;

        const auto lines = juce::StringArray::fromLines (testsupport::readLog().substring (before).trimEnd());
        ASSERT_EQ (lines.size(), 2) << c.what;
        EXPECT_EQ (lines[0], "Kestrin> Plugin: Loading internal state information...") << c.what;
        EXPECT_TRUE (lines[1].startsWith ("Kestrin> Plugin: State information is")) << c.what;
        EXPECT_TRUE (lines[1].endsWith ("program left as it was")) << c.what;
    }
}
