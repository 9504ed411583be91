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
        // Bounded in time too: in a slow build (a sanitizer's) a paint may
        // last longer than the editor's timer interval, and the queue then
        // never runs dry.
        const auto end = juce::Time::getMillisecondCounter() + 5000;

        for (int i = 0; i < 10000 && juce::Time::getMillisecondCounter() < end
                        && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    void runMessageLoopFor (int milliseconds)
    {
        // One message at a time, for the time given and no longer.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, milliseconds);

        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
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
