// Helpers shared by the tests that run with the framework.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace testsupport
{
    // The HOME folder of this test process (a fresh temporary folder).
    juce::File temporaryHome();

    // The application data folder that the plug-in uses under that HOME.
    juce::File applicationDataFolder();

    // The whole log file as text (empty when it does not exist yet).
    juce::String readLog();

    // Delivers every message waiting for the message thread (change messages,
    // async updates, callAsync), as the host's event loop would. Call it on
    // the message thread, which is the test's main thread.
    void dispatchPendingMessages();
    // Runs the message loop for that long, one message at a time.
    void runMessageLoopFor (int milliseconds);
}
