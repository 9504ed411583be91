// The whole editor in a real host: the built VST 3 in the framework's VST 3
// hosting with its editor window open under the X server, a click on Import
// whose file dialog is answered through the plug-in's answer file with a
// sound that the test writes, and the partials found drawn on the Partials
// page.
#include "GuiLayout.h"
#include "PluginHost.h"
#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>

// After the test framework's headers, whose names the X11 macros clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace
{
    constexpr int editorWidth = 880, editorHeight = 500;

    // The test's own connection to the X server, for the clicks and the
    // screenshots; open for the whole run.
    Display* testDisplay()
    {
        static Display* const display = testsupport::prepareXServer() ? XOpenDisplay (nullptr) : nullptr;
        return display;
    }

    // Runs the host's message loop (and with it the plug-in's, which the
    // host runs through its run loop) for `ms` milliseconds, or until `done`.
    bool pump (int ms, const std::function<bool()>& done = nullptr)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

        while (juce::Time::getMillisecondCounter() < end)
        {
            testsupport::dispatchPendingMessages();
            XSync (testDisplay(), False);

            if (done && done())
                return true;

            juce::Thread::sleep (5);
        }

        return done == nullptr;
    }

    // The plug-in's own window: a viewable window of the editor's size two
    // levels below the host's window (which has that size too), inside the
    // host's embedding window. 0 until the plug-in has put it there.
    Window findEditorWindow (Display* d, Window top)
    {
        Window found = 0;
        std::function<void (Window, int)> visit = [&] (Window w, int depth)
        {
            XWindowAttributes a {};

            if (XGetWindowAttributes (d, w, &a) == 0 || a.map_state != IsViewable
                || a.width != editorWidth || a.height != editorHeight)
                return;

            if (depth == 2)
            {
                found = w;
                return;
            }

            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (d, w, &root, &parent, &children, &count) != 0)
            {
                for (unsigned int i = 0; i < count && found == 0; ++i)
                    visit (children[i], depth + 1);

                if (children != nullptr)
                    XFree (children);
            }
        };

        visit (top, 0);
        return found;
    }

    // A left click at (x, y) of the window, sent to it straight: other tests
    // may open windows on the same server at the same time, over this one.
    void click (Display* d, Window w, int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates (d, w, DefaultRootWindow (d), x, y, &rootX, &rootY, &child);

        auto send = [&] (int type, unsigned int state)
        {
            XEvent e {};
            e.xbutton.type = type;
            e.xbutton.display = d;
            e.xbutton.window = w;
            e.xbutton.root = DefaultRootWindow (d);
            e.xbutton.time = CurrentTime;
            e.xbutton.x = x;
            e.xbutton.y = y;
            e.xbutton.x_root = rootX;
            e.xbutton.y_root = rootY;
            e.xbutton.state = state;
            e.xbutton.button = Button1;
            e.xbutton.same_screen = True;
            XSendEvent (d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
            XSync (d, False);
        };

        send (ButtonPress, 0);
        pump (100);
        send (ButtonRelease, Button1Mask);
    }

    // The window's pixels as it drew them, whatever lies over it on the
    // screen: the window's top-level is redirected to a picture of its own.
    struct Screenshot
    {
        Screenshot (Display* d, Window w)
        {
            Window top = w, root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            while (XQueryTree (d, top, &root, &parent, &children, &count) != 0)
            {
                if (children != nullptr)
                    XFree (children);
                if (parent == root || parent == 0)
                    break;
                top = parent;
            }

            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates (d, w, top, 0, 0, &x, &y, &child);

            const Pixmap pixmap = XCompositeNameWindowPixmap (d, top);
            image = XGetImage (d, pixmap, x, y, editorWidth, editorHeight, AllPlanes, ZPixmap);
            XFreePixmap (d, pixmap);
        }

        ~Screenshot()
        {
            if (image != nullptr)
                XDestroyImage (image);
        }

        juce::Colour at (int x, int y) const
        {
            const unsigned long p = XGetPixel (image, x, y);
            return juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                 (juce::uint8) (p & 0xff));
        }

        XImage* image = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Screenshot)
    };

    // The Partials graph draws one bar every 2 pixels at the first zoom, from
    // its bottom row up; the partials that sound (up to the group's count)
    // in light colours, the others in a dark blue.
    struct PartialBars
    {
        explicit PartialBars (const Screenshot& shot)
        {
            const auto* graph = gui::find (gui::Control::partialsGraph);
            const auto area = graph != nullptr ? graph->drawn : gui::Box { 188, 80, 512, 173 };
            const int bottom = area.bottom() - 1;
            const auto background = shot.at (area.x + 1, area.y);   // the gap column, at the top

            for (int i = 0; i < area.width / 2; ++i)
            {
                const int x = area.x + 2 * i;
                lit.push_back (shot.at (x, bottom).getBlue() > 0x80);

                int h = 0;
                while (h < area.height && shot.at (x, bottom - h) != background)
                    ++h;
                heights.push_back (h);
            }
        }

        int litCount() const
        {
            int n = 0;
            while (n < (int) lit.size() && lit[(size_t) n])
                ++n;
            return n;
        }

        bool noneLitFrom (int first) const
        {
            for (size_t i = (size_t) first; i < lit.size(); ++i)
                if (lit[i])
                    return false;
            return true;
        }

        std::vector<bool> lit;
        std::vector<int> heights;
    };

    // Two seconds of three sines (440, 880 and 1,320 Hz) as a 16-bit WAV.
    juce::File writeChord (const juce::File& file)
    {
        constexpr double rate = 44100.0;
        juce::AudioBuffer<float> audio (1, 88200);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            double v = 0.0;
            for (double f : { 440.0, 880.0, 1320.0 })
                v += 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * f * i / rate);
            audio.setSample (0, i, (float) v);
        }

        juce::String error;
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (kestrinhost::writeWav (audio, rate, 16, file, error)) << error;
        return file;
    }

    struct ScopedAnswerFile
    {
        explicit ScopedAnswerFile (const juce::String& content)
        {
            file.replaceWithText (content);
            setenv ("KESTRIN_DIALOG_ANSWERS", file.getFullPathName().toRawUTF8(), 1);
        }

        ~ScopedAnswerFile()
        {
            unsetenv ("KESTRIN_DIALOG_ANSWERS");
            file.deleteFile();
        }

        juce::File file = testsupport::temporaryHome().getChildFile ("hosted-dialog-answers.txt");
    };
}

TEST (HostedEditor, AClickOnImportAnsweredWithASoundShowsItsPartialsOnThePartialsPage)
{
    Display* const d = testDisplay();
    if (d == nullptr)
        GTEST_SKIP() << "no X server (run under xvfb-run)";

    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE (XCompositeQueryExtension (d, &eventBase, &errorBase)) << "the X server has no Composite";

    const auto sound = writeChord (testsupport::temporaryHome().getChildFile ("sounds/chord.wav"));
    const ScopedAnswerFile answers ("file " + sound.getFullPathName() + "\n");

    juce::String error;
    auto plugin = kestrinhost::loadVst3 (KESTRIN_VST3_PATH, 44100.0, 512, error);
    ASSERT_NE (plugin.instance, nullptr) << error;
    ASSERT_TRUE (plugin.instance->hasEditor());

    auto* countA = kestrinhost::findParameter (*plugin.instance, "NumOperators A");
    ASSERT_NE (countA, nullptr);
    EXPECT_EQ (countA->getValue(), 64.0f / 256.0f);   // the default program

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    Window window = 0;
    ASSERT_TRUE (pump (60000, [&]
    {
        auto* peer = editor->getPeer();
        window = peer != nullptr ? findEditorWindow (d, (Window) peer->getNativeHandle()) : 0;
        return window != 0;
    })) << "the plug-in's editor window did not appear";
    XCompositeRedirectWindow (d, (Window) editor->getPeer()->getNativeHandle(), CompositeRedirectAutomatic);
    pump (500);   // its first paint

    {
        const Screenshot before (d, window);
        ASSERT_NE (before.image, nullptr);
        const PartialBars bars (before);
        EXPECT_EQ (bars.litCount(), 64);
        EXPECT_TRUE (bars.noneLitFrom (64));
    }

    const auto* import = gui::find (gui::Control::import);
    ASSERT_NE (import, nullptr);
    const int before = testsupport::readLog().length();
    click (d, window, (import->hit.x0 + import->hit.x1) / 2, (import->hit.y0 + import->hit.y1) / 2);

    // The answer comes through the plug-in's message loop, then the import.
    // (The waits are generous for a run under valgrind; they end as soon as
    // what they wait for has happened.)
    ASSERT_TRUE (pump (120000, [&] { return countA->getValue() == 3.0f / 256.0f; }))
        << "no import; the log says:\n" << testsupport::readLog().substring (before);

    const auto log = testsupport::readLog().substring (before);
    EXPECT_TRUE (log.contains ("Kestrin> Plugin: Dialog \"Kestrin - Wave Resynthesis (Group 'A')\" answered from "
                               + answers.file.getFullPathName()))
        << log;
    EXPECT_TRUE (log.contains ("Kestrin> Plugin: Scanning file " + sound.getFullPathName() + "...")) << log;

    // The editor repaints on the change message and its timer.
    bool shown = false;
    pump (30000, [&]
    {
        const Screenshot after (d, window);
        const PartialBars bars (after);
        shown = bars.litCount() == 3 && bars.noneLitFrom (3);
        return shown;
    });

    const Screenshot after (d, window);
    const PartialBars bars (after);
    EXPECT_TRUE (shown) << "lit bars: " << bars.litCount();

    // The three partials in rising ratio: each bar higher than the one before.
    EXPECT_LT (bars.heights[0], bars.heights[1]);
    EXPECT_LT (bars.heights[1], bars.heights[2]);

    editor.reset();
    pump (200);
    plugin.instance.reset();
}
