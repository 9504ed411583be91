// The VST 3 form's host programs: the bank library's programs as the program
// list, and the program-change parameter (the way VST 3 hosts deliver a MIDI
// program change) selecting them, without ever replacing a restored state.
#include "PluginHost.h"
#include "ProgramData.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    constexpr int gains[] = { 16, 64, 112 };
    const char* const names[] = { "Alpha", "Beta", "Gamma" };

    // Three programs in one bank that differ in their Gain byte.
    class HostedVst3Programs : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            bank = testsupport::applicationDataFolder().getChildFile ("Banks/Host Programs");
            ASSERT_TRUE (bank.createDirectory().wasOk());

            for (int i = 0; i < 3; ++i)
            {
                auto program = std::make_unique<ProgramData>();
                resetProgramData (*program);
                program->gain = (uint8_t) gains[i];

                juce::MemoryBlock bytes;
                {
                    juce::MemoryOutputStream out (bytes, false);
                    juce::GZIPCompressorOutputStream gzip (out, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
                    gzip.write (program.get(), sizeof (ProgramData));
                }

                ASSERT_TRUE (bank.getChildFile (juce::String (names[i]) + ".kpf").replaceWithData (bytes.getData(), bytes.getSize()));
            }
        }

        void TearDown() override
        {
            bank.getParentDirectory().deleteRecursively();
        }

        static kestrinhost::LoadedPlugin load()
        {
            juce::String error;
            auto plugin = kestrinhost::loadVst3 (KESTRIN_VST3_PATH, 44100.0, 512, error);
            EXPECT_NE (plugin.instance, nullptr) << error;
            return plugin;
        }

        // The Gain value the host has, once the plug-in's notifications
        // (sent from its own message thread) have had time to arrive: up to
        // five seconds for a value other than `unless`.
        static float gainOf (juce::AudioPluginInstance& instance, float unless = -1.0f)
        {
            auto* gain = kestrinhost::findParameter (instance, "Gain");

            for (int wait = 0; wait < 500; ++wait)
            {
                testsupport::dispatchPendingMessages();
                if (gain->getValue() != unless)
                    break;
                juce::Thread::sleep (10);
            }

            return gain->getValue();
        }

        // What the plug-in reports within a quarter of a second has arrived.
        static void settle()
        {
            testsupport::runMessageLoopFor (250);
        }

        // The log from `from` on, once it holds `text` (up to five seconds).
        static juce::String logOnceItHas (int from, const juce::String& text)
        {
            for (int wait = 0; wait < 500 && ! testsupport::readLog().substring (from).contains (text); ++wait)
                juce::Thread::sleep (10);

            return testsupport::readLog().substring (from);
        }

        static float gainOfProgram (int index) { return (float) gains[index] / 128.0f; }

        // One block through the plug-in, as a host's audio thread runs it.
        static void playOneBlock (juce::AudioPluginInstance& instance)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            instance.processBlock (buffer, midi);
        }

        // A host program change as hosts make it: the program-change
        // parameter, written to the edit controller and to the next block,
        // which the plug-in takes it in.
        static void chooseProgram (juce::AudioPluginInstance& instance, int index)
        {
            instance.setCurrentProgram (index);
            playOneBlock (instance);
        }

        juce::File bank;
    };
}

TEST_F (HostedVst3Programs, TheLibraryProgramsAreTheHostPrograms)
{
    const auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    auto& instance = *plugin.instance;

    ASSERT_EQ (instance.getNumPrograms(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (instance.getProgramName (i), names[i]);

    EXPECT_EQ (instance.getCurrentProgram(), 0);
    EXPECT_EQ (gainOf (instance), gainOfProgram (0));

    // The program-change parameter joins after the 84 parameters and Bypass:
    // the ids that host sessions hold are the same as before.
    const auto& parameters = instance.getParameters();
    ASSERT_GE (parameters.size(), 86);
    EXPECT_EQ (parameters[83]->getName (64), "Harmonize B");
    EXPECT_EQ (parameters[84]->getName (64), "Bypass");
    EXPECT_EQ (parameters[85]->getName (64), "Program");
}

TEST_F (HostedVst3Programs, TheProgramParameterSelectsALibraryProgram)
{
    const auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    auto& instance = *plugin.instance;
    instance.prepareToPlay (44100.0, 512);

    const auto before = testsupport::readLog().length();

    chooseProgram (instance, 2);
    EXPECT_EQ (gainOf (instance, gainOfProgram (0)), gainOfProgram (2));
    EXPECT_EQ (instance.getCurrentProgram(), 2);

    const auto gamma = bank.getChildFile ("Gamma.kpf").getFullPathName();
    const auto line = "Kestrin> Plugin: Setting program 2 loading from " + gamma + "\r\n";
    EXPECT_TRUE (logOnceItHas (before, line).contains (line));

    // The parameter itself, as a host lists it, and the way back.
    auto* program = kestrinhost::findParameter (instance, "Program");
    ASSERT_NE (program, nullptr);
    EXPECT_EQ (program->getValue(), 1.0f);
    program->setValueNotifyingHost (0.5f);
    playOneBlock (instance);
    EXPECT_EQ (gainOf (instance, gainOfProgram (2)), gainOfProgram (1));
    EXPECT_EQ (instance.getCurrentProgram(), 1);
    EXPECT_EQ (program->getValue(), 0.5f);

    instance.releaseResources();
}

TEST_F (HostedVst3Programs, ARestoredStateKeepsItsProgramWhatTheHostWritesBack)
{
    // A session: program 1 chosen, then edited.
    juce::MemoryBlock session;
    {
        const auto plugin = load();
        ASSERT_NE (plugin.instance, nullptr);
        auto& instance = *plugin.instance;

        instance.prepareToPlay (44100.0, 512);
        chooseProgram (instance, 1);
        ASSERT_EQ (gainOf (instance, gainOfProgram (0)), gainOfProgram (1));
        settle();

        kestrinhost::findParameter (instance, "Gain")->setValueNotifyingHost (100.0f / 128.0f);
        playOneBlock (instance);
        settle();
        ASSERT_EQ (gainOf (instance), 100.0f / 128.0f);
        instance.getStateInformation (session);
        instance.releaseResources();
    }

    const auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    auto& instance = *plugin.instance;
    instance.prepareToPlay (44100.0, 512);
    // A value written before the restore (a host that sets its saved
    // parameters first) is dropped by it, as is any written after it until
    // the first block: the values the host had, and ones that name another
    // program now (a library that changed since).
    const auto before = testsupport::readLog().length();
    instance.setCurrentProgram (2);
    instance.setStateInformation (session.getData(), (int) session.getSize());
    EXPECT_EQ (gainOf (instance, gainOfProgram (0)), 100.0f / 128.0f);
    EXPECT_EQ (instance.getCurrentProgram(), 1);

    for (const int written : { 1, 2, 0 })
        instance.setCurrentProgram (written);

    playOneBlock (instance);
    playOneBlock (instance);
    settle();
    EXPECT_EQ (gainOf (instance), 100.0f / 128.0f);

    const auto restoring = testsupport::readLog().substring (before);
    const juce::String restoredLine ("Kestrin> Plugin: Loading internal state information...\r\n");
    ASSERT_TRUE (restoring.contains (restoredLine));
    EXPECT_FALSE (restoring.fromFirstOccurrenceOf (restoredLine, false, false).contains ("Setting program"))
        << restoring;

    // The host is told the program it has again; a write after the first
    // block is a program change.
    for (int wait = 0; wait < 500 && instance.getCurrentProgram() != 1; ++wait)
    {
        testsupport::dispatchPendingMessages();
        juce::Thread::sleep (10);
    }
    EXPECT_EQ (instance.getCurrentProgram(), 1);
    chooseProgram (instance, 2);
    EXPECT_EQ (gainOf (instance, 100.0f / 128.0f), gainOfProgram (2));

    instance.releaseResources();
}

TEST_F (HostedVst3Programs, AStateWithoutALibraryProgramReadsAsProgramZero)
{
    juce::MemoryBlock session;
    {
        const auto plugin = load();
        ASSERT_NE (plugin.instance, nullptr);
        auto& instance = *plugin.instance;

        // A program file from outside the library.
        auto program = std::make_unique<ProgramData>();
        resetProgramData (*program);
        program->gain = 40;
        const auto outside = testsupport::temporaryHome().getChildFile ("Outside.kpf");
        juce::MemoryBlock bytes;
        {
            juce::MemoryOutputStream out (bytes, false);
            juce::GZIPCompressorOutputStream gzip (out, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            gzip.write (program.get(), sizeof (ProgramData));
        }
        ASSERT_TRUE (outside.replaceWithData (bytes.getData(), bytes.getSize()));

        juce::String error;
        ASSERT_TRUE (kestrinhost::loadProgramFile (instance, outside, error)) << error;
        ASSERT_EQ (gainOf (instance), 40.0f / 128.0f);
        EXPECT_EQ (instance.getCurrentProgram(), 0);
        instance.getStateInformation (session);
    }

    const auto plugin = load();
    ASSERT_NE (plugin.instance, nullptr);
    auto& instance = *plugin.instance;
    instance.prepareToPlay (44100.0, 512);
    instance.setStateInformation (session.getData(), (int) session.getSize());
    playOneBlock (instance);
    chooseProgram (instance, 0);
    settle();
    EXPECT_EQ (gainOf (instance, gainOfProgram (0)), 40.0f / 128.0f);
    EXPECT_EQ (instance.getCurrentProgram(), 0);

    // Any other program is a change.
    chooseProgram (instance, 2);
    EXPECT_EQ (gainOf (instance, 40.0f / 128.0f), gainOfProgram (2));
    instance.releaseResources();
}
