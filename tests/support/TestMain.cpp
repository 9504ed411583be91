// Test entry for everything that needs the framework: a message manager for
// the whole run, and HOME pointed at a fresh temporary folder so that the
// log, the application data folder and the banks never touch the user's own.
#include "TemporaryHome.h"
#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
    class FrameworkEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            // Before the framework meets the X server: its window manager
            // atoms are looked up once (see XServer.h).
            testsupport::prepareXServer();
            framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }
        void TearDown() override { framework.reset(); }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    };
}

namespace juce
{
    // The framework's own step of its message loop on Linux.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace testsupport
{
    void dispatchPendingMessages()
    {
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    juce::File temporaryHome()
    {
        return juce::File (juce::String (std::getenv ("HOME")));
    }

    juce::File applicationDataFolder()
    {
        return temporaryHome().getChildFile ("Documents").getChildFile ("Tamblerk").getChildFile ("Kestrin");
    }

    juce::String readLog()
    {
        return applicationDataFolder().getChildFile ("Log.txt").loadFileAsString();
    }
}

int main (int argc, char** argv)
{
    // A death-test child re-runs this binary: it gets its own temporary home.
    testsupport::useTemporaryHome ("kestrin-test-home");

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::GTEST_FLAG (death_test_style) = "threadsafe";
    ::testing::AddGlobalTestEnvironment (new FrameworkEnvironment());
    return RUN_ALL_TESTS();
}
