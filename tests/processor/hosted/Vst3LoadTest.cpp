// The built VST 3 bundle, loaded the way a host loads it.
#include "PluginHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
    // A failed load is recorded here without ending the test, so callers check the instance
    // themselves.
    kestrinhost::LoadedPlugin loadKestrin()
    {
        juce::String error;
        auto plugin = kestrinhost::loadVst3 (KESTRIN_VST3_PATH, 44100.0, 512, error);
        EXPECT_NE (plugin.instance, nullptr) << error;
        return plugin;
    }
}

TEST (HostedVst3, DescribesItselfAsTheKestrinInstrument)
{
    const auto plugin = loadKestrin();
    ASSERT_NE (plugin.instance, nullptr);

    const auto& d = plugin.description;
    // These values come from the description returned with the load, which is how a host
    // identifies the plug-in.
    EXPECT_EQ (d.name, "Kestrin");
    EXPECT_EQ (d.manufacturerName, "Tamblerk");
    EXPECT_EQ (d.version, "3.7.0");
    EXPECT_EQ (d.category, "Instrument|Synth");
    EXPECT_TRUE (d.isInstrument);

    auto& instance = *plugin.instance;
    EXPECT_TRUE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    // The argument true asks for input buses, false for output buses: an instrument with no audio
    // input and one stereo output.
    EXPECT_EQ (instance.getBusCount (true), 0);
    // Must stop the test on failure, since the lines below dereference bus 0.
    ASSERT_EQ (instance.getBusCount (false), 1);
    EXPECT_EQ (instance.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST (HostedVst3, OneHostProgramAndAStateThatRoundTrips)
{
    const auto plugin = loadKestrin();
    ASSERT_NE (plugin.instance, nullptr);
    auto& instance = *plugin.instance;

    // With a single program the wrapper offers no program list at all.
    EXPECT_LE (instance.getNumPrograms(), 1);

    juce::MemoryBlock state;
    instance.getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    // The instance gets its own state back and is asked for it again. Comparing the two blocks
    // byte for byte needs no knowledge of the format, but any value lost or altered on the way in
    // shows up.
    instance.setStateInformation (state.getData(), (int) state.getSize());

    juce::MemoryBlock again;
    instance.getStateInformation (again);
    EXPECT_EQ (state, again);

    // Read only after the calls above, as saving and loading the state write the last two of these
    // lines.
    const auto log = testsupport::readLog();
    EXPECT_TRUE (log.contains ("Kestrin> Plugin: Opening plugin...\r\n"));
    EXPECT_TRUE (log.contains ("Kestrin> Plugin: Saving internal state information...\r\n"));
    EXPECT_TRUE (log.contains ("Kestrin> Plugin: Loading internal state information...\r\n"));
}
