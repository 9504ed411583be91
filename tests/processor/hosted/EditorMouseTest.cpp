// The built VST 3 with its editor open in the framework's hosting, under a
// real X server: the mouse moved and clicked by the X server itself (the
// XTest extension), as a user would, and what the host and the screen then
// show.
#include <gtest/gtest.h>

// This test talks to the X server itself (the X11 headers come after the test
// framework's, whose names they clash with).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XServer.h"

#include "PluginHost.h"
#include "TestSupport.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // The pointer and buttons of the X server, moved by XTest, each move
    // and press followed by the host's loop taking the events.
    class FakeMouse
    {
    public:
        bool isReady() const { return pointer.isReady(); }

        void moveTo (juce::Point<int> p)
        {
            pointer.moveTo (p);
            letEventsThrough();
        }

        void press (bool down)
        {
            pointer.press (down);
            letEventsThrough();
        }

        // The screen's pixels in a rectangle, as 0xRRGGBB values row by row.
        std::vector<juce::uint32> grab (juce::Rectangle<int> area) { return pointer.grab (area); }

    private:
        static void letEventsThrough()
        {
            // Let the plug-in's windows take the events through the host's loop.
            for (int i = 0; i < 10; ++i)
            {
                testsupport::dispatchPendingMessages();
                juce::Thread::sleep (5);
            }
        }

        testsupport::XTestPointer pointer;
    };

    struct GestureRecorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }

        std::vector<int> changed, begun, ended;
    };

    void settle (int milliseconds)
    {
        testsupport::runMessageLoopFor (milliseconds);
    }
}

TEST (HostedEditor, ClicksAndDragsInTheOpenEditorReachTheProgramAndTheHost)
{
    if (! testsupport::prepareXServer())
        GTEST_SKIP() << "no X server";

    FakeMouse mouse;
    if (! mouse.isReady())
        GTEST_SKIP() << "no XTest extension";

    juce::String error;
    auto plugin = kestrinhost::loadVst3 (KESTRIN_VST3_PATH, 44100.0, 512, error);
    ASSERT_NE (plugin.instance, nullptr) << error;
    auto& instance = *plugin.instance;

    auto* phaseSmear = kestrinhost::findParameter (instance, "Phase Smear");
    auto* gain = kestrinhost::findParameter (instance, "Gain");
    ASSERT_NE (phaseSmear, nullptr);
    ASSERT_NE (gain, nullptr);

    GestureRecorder host;
    instance.addListener (&host);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // Other tests of the run open their windows at the top-left of the same
    // X server, and the fake pointer goes to whatever window lies under it:
    // this one keeps to the bottom-right corner.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    editor->setTopLeftPosition (juce::jmax (0, screen.getRight() - 880 - 10), juce::jmax (0, screen.getBottom() - 500 - 10));
    editor->addToDesktop (0);
    editor->setVisible (true);
    settle (500);
    EXPECT_EQ (editor->getWidth(), 880);
    EXPECT_EQ (editor->getHeight(), 500);

    const auto origin = editor->getScreenPosition();
    auto at = [origin] (int x, int y) { return origin + juce::Point<int> (x, y); };

    auto drag = [&] (juce::Point<int> from, int up)
    {
        editor->toFront (false);
        mouse.moveTo (from);
        mouse.press (true);
        for (int i = 1; i <= up; ++i)
            mouse.moveTo (from - juce::Point<int> (0, i));
        mouse.press (false);
        settle (100);
    };

    auto click = [&] (juce::Point<int> p)
    {
        editor->toFront (false);
        mouse.moveTo (p);
        mouse.press (true);
        mouse.press (false);
        settle (100);
    };

    // The Partials page shows the Dephs knob ("Phase Smear") at (34, 346);
    // the FFT page has its Length knob there, which is no host parameter.
    const auto knob = at (34, 346);
    phaseSmear->setValueNotifyingHost (0.5f);
    settle (50);
    host.changed.clear();
    host.begun.clear();
    host.ended.clear();

    drag (knob, 8);
    EXPECT_FLOAT_EQ (phaseSmear->getValue(), 72.0f / 128.0f);
    ASSERT_FALSE (host.begun.empty());
    EXPECT_EQ (host.begun.front(), phaseSmear->getParameterIndex());
    EXPECT_EQ (host.ended.size(), host.begun.size());

    // What the window shows in the graph area: the Partials graph, then the
    // FFT page's spectrum, then the Partials graph again.
    const juce::Rectangle<int> graph (origin.x + 188, origin.y + 80, 512, 172);
    const auto partialsPicture = mouse.grab (graph);
    ASSERT_EQ (partialsPicture.size(), (size_t) (512 * 172));

    // The window repaints through the host's event loop: give a busy
    // machine a moment.
    auto differingPixels = [&]
    {
        const auto now = mouse.grab (graph);
        int n = 0;
        for (size_t i = 0; i < now.size() && i < partialsPicture.size(); ++i)
            n += now[i] != partialsPicture[i] ? 1 : 0;
        return n;
    };

    auto waitFor = [] (auto&& condition)
    {
        for (int t = 0; t < 2000 && ! condition(); t += 50)
            settle (50);
        return condition();
    };

    click (at (38, 69));  // page FFT
    EXPECT_TRUE (waitFor ([&] { return differingPixels() > 512 * 172 / 10; }));

    drag (knob, 8);
    EXPECT_FLOAT_EQ (phaseSmear->getValue(), 72.0f / 128.0f);

    click (at (38, 81));  // page Partials
    EXPECT_TRUE (waitFor ([&] { return differingPixels() == 0; }));
    drag (knob, 4);
    EXPECT_FLOAT_EQ (phaseSmear->getValue(), 76.0f / 128.0f);

    // The Gain knob of the top strip, on every page.
    const float gainBefore = gain->getValue();
    click (at (94, 81));  // page Envelopes
    drag (at (405, 27), 6);
    EXPECT_FLOAT_EQ (gain->getValue(), juce::jmin (1.0f, gainBefore + 6.0f / 128.0f));

    editor.reset();
    settle (50);
    instance.removeListener (&host);
}

namespace
{
    // What the host hears of one parameter, in order: "begin", "change",
    // "end".
    struct ParameterLog : juce::AudioProcessorListener
    {
        explicit ParameterLog (int watched) : index (watched) {}

        void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float) override { add (i, "change"); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { add (i, "begin"); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { add (i, "end"); }

        void add (int i, const char* what)
        {
            if (i == index)
                events.push_back (what);
            else if (std::string (what) != "change")
                otherGestures.push_back (i);
        }

        std::string text() const
        {
            std::string t;
            for (const auto& e : events)
                t += e + " ";
            return t;
        }

        int count (const std::string& what) const { return (int) std::count (events.begin(), events.end(), what); }

        // One begin first, one end last, and only changes between.
        bool isOneGesture() const
        {
            return events.size() >= 2 && events.front() == "begin" && events.back() == "end"
                && count ("begin") == 1 && count ("end") == 1;
        }

        int index;
        std::vector<std::string> events;
        std::vector<int> otherGestures;
    };
}

TEST (HostedEditor, ADragOfAKnobAndAHeldSpinArrowAreEachOneGestureTheHostSeesOpenThroughout)
{
    if (! testsupport::prepareXServer())
        GTEST_SKIP() << "no X server";

    FakeMouse mouse;
    if (! mouse.isReady())
        GTEST_SKIP() << "no XTest extension";

    juce::String error;
    auto plugin = kestrinhost::loadVst3 (KESTRIN_VST3_PATH, 44100.0, 512, error);
    ASSERT_NE (plugin.instance, nullptr) << error;
    auto& instance = *plugin.instance;

    auto* phaseSmear = kestrinhost::findParameter (instance, "Phase Smear");
    auto* gain = kestrinhost::findParameter (instance, "Gain");
    ASSERT_NE (phaseSmear, nullptr);
    ASSERT_NE (gain, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    editor->setTopLeftPosition (juce::jmax (0, screen.getRight() - 880 - 10), juce::jmax (0, screen.getBottom() - 500 - 10));
    editor->addToDesktop (0);
    editor->setVisible (true);
    settle (500);

    const auto origin = editor->getScreenPosition();
    auto at = [origin] (int x, int y) { return origin + juce::Point<int> (x, y); };

    // The Partials page, with the Dephs knob ("Phase Smear") at (34, 346).
    editor->toFront (false);
    mouse.moveTo (at (38, 81));
    mouse.press (true);
    mouse.press (false);
    settle (100);

    {
        ParameterLog host (phaseSmear->getParameterIndex());
        phaseSmear->setValueNotifyingHost (0.5f);
        settle (50);
        instance.addListener (&host);

        // Eight one-pixel moves up, each its own drag event; the gesture is
        // open from the press on and still open before the release.
        const auto knob = at (34, 346);
        editor->toFront (false);
        mouse.moveTo (knob);
        mouse.press (true);
        EXPECT_EQ (host.events, std::vector<std::string> { "begin" });

        for (int i = 1; i <= 8; ++i)
            mouse.moveTo (knob - juce::Point<int> (0, i));

        settle (100);  // timer ticks while the button is held change nothing
        EXPECT_EQ (host.count ("begin"), 1);
        EXPECT_EQ (host.count ("end"), 0);
        mouse.press (false);
        settle (100);

        EXPECT_TRUE (host.isOneGesture()) << host.text();
        EXPECT_EQ (host.count ("change"), 8);
        EXPECT_FLOAT_EQ (phaseSmear->getValue(), 72.0f / 128.0f);
        EXPECT_TRUE (host.otherGestures.empty());
        instance.removeListener (&host);
    }

    {
        // The Gain field's down arrow, held: one step at the press, one at
        // every tick from the 34th on, all in one gesture.
        ParameterLog host (gain->getParameterIndex());
        gain->setValueNotifyingHost (0.5f);
        settle (50);
        instance.addListener (&host);

        editor->toFront (false);
        mouse.moveTo (at (469, 30));
        mouse.press (true);
        settle (1200);

        // A slow build (valgrind's, a sanitizer's) ticks less often: hold on
        // until the repeats have begun, within half a minute.
        for (int wait = 0; wait < 300 && host.count ("change") <= 5; ++wait)
            settle (100);

        EXPECT_EQ (host.count ("begin"), 1);
        EXPECT_EQ (host.count ("end"), 0);
        mouse.press (false);
        settle (100);

        EXPECT_TRUE (host.isOneGesture()) << host.text();
        const int steps = host.count ("change");
        EXPECT_GT (steps, 5);  // the press's step and the repeats after about 680 ms
        EXPECT_FLOAT_EQ (gain->getValue(), (64.0f - (float) steps) / 128.0f);
        EXPECT_TRUE (host.otherGestures.empty());
        instance.removeListener (&host);
    }

    {
        // The window closes mid-drag, before any release: the gesture ends
        // with it.
        ParameterLog host (phaseSmear->getParameterIndex());
        instance.addListener (&host);
        const auto knob = at (34, 346);
        editor->toFront (false);
        mouse.moveTo (knob);
        mouse.press (true);
        mouse.moveTo (knob - juce::Point<int> (0, 2));
        EXPECT_EQ (host.count ("end"), 0);

        editor.reset();
        settle (50);
        mouse.press (false);
        settle (50);

        EXPECT_TRUE (host.isOneGesture()) << host.text();
        EXPECT_EQ (host.count ("change"), 1);  // one drag event, two steps
        EXPECT_FLOAT_EQ (phaseSmear->getValue(), 74.0f / 128.0f);
        instance.removeListener (&host);
    }
}
