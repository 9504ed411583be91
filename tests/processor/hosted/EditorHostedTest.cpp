// The editor of the built VST 3 bundle, opened by the framework's hosting in a
// real window, as a host opens it.
#include "PluginHost.h"
#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>

namespace
{
    // Runs the message loop for a while, as a host's event loop would.
    void runMessageLoop (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
        {
            testsupport::dispatchPendingMessages();
            juce::Thread::sleep (5);
        }
    }

    bool haveDisplay()
    {
        return testsupport::prepareXServer() && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }
}

TEST (HostedEditor, OpensAt880By500InAHostWindowAndClosesAgain)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    juce::String error;
    auto plugin = kestrinhost::loadVst3 (KESTRIN_VST3_PATH, 44100.0, 512, error);
    ASSERT_NE (plugin.instance, nullptr) << error;
    auto& instance = *plugin.instance;
    ASSERT_TRUE (instance.hasEditor());

    // Twice: a closed window opens again with a fresh editor.
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 880);
        EXPECT_EQ (editor->getHeight(), 500);

        juce::Component window;
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        runMessageLoop (300);

        EXPECT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getWidth(), 880);
        EXPECT_EQ (editor->getHeight(), 500);

        // Host automation while the window is open.
        auto* gain = kestrinhost::findParameter (instance, "Gain");
        ASSERT_NE (gain, nullptr);
        gain->setValueNotifyingHost (0.25f + 0.5f * (float) round);
        runMessageLoop (100);

        // Time to look at it, when asked (KESTRIN_EDITOR_HOLD_MS).
        if (round == 0)
            runMessageLoop (juce::SystemStats::getEnvironmentVariable ("KESTRIN_EDITOR_HOLD_MS", "0").getIntValue());

        window.removeChildComponent (editor.get());
        editor.reset();
        window.removeFromDesktop();
        runMessageLoop (50);
        EXPECT_EQ (instance.getActiveEditor(), nullptr);
    }
}

TEST (HostedEditor, AnInstanceClosedWithItsWindowOpenLeavesTheNextOneWorking)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    for (int round = 0; round < 2; ++round)
    {
        juce::String error;
        auto plugin = kestrinhost::loadVst3 (KESTRIN_VST3_PATH, 44100.0, 512, error);
        ASSERT_NE (plugin.instance, nullptr) << error;

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        juce::Component window;
        window.setSize (880, 500);
        window.addAndMakeVisible (*editor);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        runMessageLoop (200);
        EXPECT_TRUE (editor->isShowing());

        // The host deletes the editor and then the instance (which may
        // unload the module and shut its framework down).
        window.removeChildComponent (editor.get());
        editor.reset();
        plugin.instance.reset();
        runMessageLoop (50);
    }
}
