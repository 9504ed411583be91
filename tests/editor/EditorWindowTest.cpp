// The editor window as a component: its size, the 20 ms timer's sequence of
// repaints and auto-repeat counts, change messages, file drops, the mouse
// forwarding, the process-wide look-and-feel and the closing order.
#include "AudioHeaderBytes.h"
#include "GuiLayout.h"
#include "Kestrin.h"
#include "KestrinEditor.h"
#include "KestrinLookAndFeel.h"
#include "TestSupport.h"
#include "Watchdog.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    // An editor that records its repaint requests instead of painting; its
    // timer ticks only when the test calls timerCallback.
    class WatchedEditor : public CKestrinEditor
    {
    public:
        // The editor's own 20 ms timer is stopped as soon as it is built. Otherwise a real tick
        // could arrive while a test pumps the message queue, adding repaint requests and moving
        // the repeat count behind the test's back.
        explicit WatchedEditor (Kestrin& k) : CKestrinEditor (k) { stopTimer(); }

        // Requests are kept in order and unmerged, so two requests for the same area stay two
        // entries and can be counted.
        std::vector<juce::Rectangle<int>> repaints;

        // Counts the requests that match the window bounds exactly. Smaller areas that together
        // cover the window do not count.
        int fullRepaints() const
        {
            int n = 0;
            for (const auto& r : repaints)
                n += r == getLocalBounds() ? 1 : 0;
            return n;
        }

        // Works like fullRepaints, but compares with the playhead area. That area is not the size
        // of the window, so no request is counted by both.
        int playheadRepaints() const
        {
            int n = 0;
            for (const auto& r : repaints)
                n += r == playheadArea() ? 1 : 0;
            return n;
        }

        // The record is emptied before the callback, so afterwards it holds the requests of this
        // one tick and nothing from earlier messages or mouse events.
        void tick()
        {
            repaints.clear();
            timerCallback();
        }

        // Whether the pointer's button is down as the window system says.
        bool buttonDown = true;

    protected:
        void requestRepaint (juce::Rectangle<int> area) override { repaints.push_back (area); }
        bool isReleasePending() const override { return ! buttonDown; }
    };

    // A processor with one watched editor on it, brought to rest. The editor is built on a
    // reference to the processor, so the processor has to be created first and destroyed last.
    struct EditorRig
    {
        std::unique_ptr<Kestrin> kestrin = std::make_unique<Kestrin>();
        std::unique_ptr<WatchedEditor> editor;

        EditorRig()
        {
            // The queue is emptied twice: first of whatever building the processor posted, then of
            // whatever building the editor posted. Only then is the record cleared, so a test
            // starts with no requests and none on their way.
            testsupport::dispatchPendingMessages();
            editor = std::make_unique<WatchedEditor> (*kestrin);
            testsupport::dispatchPendingMessages();
            editor->repaints.clear();
        }

        ~EditorRig()
        {
            // The editor goes before the processor it refers to.
            editor.reset();
            kestrin.reset();
        }
    };

    // Builds a mouse event without a real mouse. The position also serves as the mouse-down
    // position, with one click and the dragged flag false, so a handler given this event sees no
    // distance moved since the press.
    juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (source, position, mods, juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                                 &target, &target, now, position, now, 1, false);
    }

    // The content is a single letter: enough for checks on name and existence, but not a file that
    // could be decoded.
    juce::File makeFile (const juce::File& folder, const juce::String& name)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText ("x");
        return file;
    }

    // A second of a 440 Hz sine at 44,100 Hz, 16 bits.
    void writeSineWav (const juce::File& file)
    {
        // A JUCE file output stream appends to a file that already exists, so an old one has to go
        // first or the new header would land behind the old data.
        file.deleteFile();
        juce::AudioBuffer<float> audio (1, 44100);
        // The amplitude of 0.5 stays well inside the 16-bit range, so nothing clips. One period is
        // 44100 / 440, about 100 samples.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 44100.0f));

        auto stream = file.createOutputStream();
        // A failed ASSERT returns from this helper only, which is why it returns void. The calling
        // test is marked as failed but runs on.
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        // Once a writer exists, it owns the stream and deletes it. Releasing before the null check
        // would leak the stream when no writer was made; not releasing at all would delete it
        // twice.
        stream.release();
        // The WAV header gets its final length when the writer is destroyed at the end of this
        // function, so the file can be read only after the return.
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }
}

//==============================================================================
TEST (EditorWindow, IsAFixed880By500WindowThatTheProcessorCreates)
{
    auto kestrin = std::make_unique<Kestrin>();
    EXPECT_TRUE (kestrin->hasEditor());

    // createEditor hands ownership to the caller. Being declared after the processor, the editor
    // is destroyed before it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (kestrin->createEditor());
    // This has to stop the test on failure, because the static casts below rely on the type.
    ASSERT_NE (dynamic_cast<CKestrinEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 880);
    EXPECT_EQ (editor->getHeight(), 500);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_FALSE (editor->getWantsKeyboardFocus());
    // The window has no child components: the controls are drawn and hit-tested from the layout
    // table, not built as JUCE widgets.
    EXPECT_EQ (editor->getNumChildComponents(), 0);
    EXPECT_TRUE (static_cast<CKestrinEditor*> (editor.get())->isTimerRunning());
    EXPECT_EQ (static_cast<CKestrinEditor*> (editor.get())->getTimerInterval(), 20);
}

// Follows the repeat count through a press. A tick that finds the dirty flag set repaints and does
// not count; a tick that finds it clear adds one. At 20 ms a tick, the first repeat step comes
// about 680 ms after the press, and later ones follow every 20 ms.
TEST (EditorWindow, TheTimerRepaintsWhenDirtyAndStartsTheAutoRepeatOnThe34thTickAfterAPress)
{
    EditorRig rig;
    auto& k = *rig.kestrin;
    auto& e = *rig.editor;
    k.guiDirty = 0;

    // What a press leaves behind.
    k.repeatTicks = 0;
    k.guiDirty = 1;

    // Tick 1: the whole window, nothing counted.
    e.tick();
    EXPECT_EQ (e.fullRepaints(), 1);
    // The tick takes the flag down itself, so one change leads to one repaint and the next tick is
    // free to count.
    EXPECT_EQ (k.guiDirty.load(), 0);
    EXPECT_EQ (k.repeatTicks, 0);

    // Ticks 2 to 33 count to 32 and repaint nothing on the Partials page.
    for (int tick = 2; tick <= 33; ++tick)
    {
        e.tick();
        // One behind the tick number, because tick 1 went to the repaint: tick 2 leaves 1 and tick
        // 33 leaves 32.
        EXPECT_EQ (k.repeatTicks, tick - 1);
        EXPECT_TRUE (e.repaints.empty()) << "tick " << tick;
    }

    // Tick 34 and every tick after it run one repeat step: the count goes to
    // 33 and back to 32 each time.
    for (int tick = 34; tick <= 40; ++tick)
    {
        e.tick();
        // The 33 exists only inside the callback. Between ticks the count rests at 32, so the next
        // tick reaches 33 again.
        EXPECT_EQ (k.repeatTicks, 32);
    }

    // Set at every tick (continuous automation), the dirty flag holds the
    // count back.
    k.repeatTicks = 5;
    // Fifty ticks are more than enough to show a leak: counting on from 5, the 28th tick would
    // already reach 33.
    for (int tick = 0; tick < 50; ++tick)
    {
        // Each tick clears the flag, so it has to be set again for every pass.
        k.guiDirty = 1;
        e.tick();
        EXPECT_EQ (e.fullRepaints(), 1);
    }
    EXPECT_EQ (k.repeatTicks, 5);
}

TEST (EditorWindow, WhileVoicesSoundTheEnvelopesAndFftPagesRepaintOnlyThePlayheadArea)
{
    EditorRig rig;
    auto& k = *rig.kestrin;
    auto& e = *rig.editor;
    k.guiDirty = 0;
    k.repeatTicks = 0;

    const int pages[] = { pagePartials, pageEnvelopes, pageFft, pageFormant };

    for (int page : pages)
    {
        k.editorPage = page;

        // Idle: nothing at all.
        e.tick();
        EXPECT_TRUE (e.repaints.empty()) << "page " << page;

        // Three voices sounding: requests inside the play-head area only
        // (the framework merges them), and only on the pages with play-heads.
        for (int v : { 2, 7, 11 })
            k.voices[v]->generators[envAmplitude].point = 1;

        e.tick();
        const bool animated = page == pageEnvelopes || page == pageFft;
        EXPECT_EQ (e.repaints.empty(), ! animated) << "page " << page;
        for (const auto& r : e.repaints)
            EXPECT_TRUE (CKestrinEditor::playheadArea().contains (r)) << "page " << page;
        EXPECT_EQ (e.fullRepaints(), 0);

        // A sounding voice without a placed line: its first line's column is
        // known only to the paint, so the whole area is asked for.
        k.playheadX[7] = Kestrin::noPlayheadLine;
        e.tick();
        EXPECT_EQ (e.playheadRepaints(), animated ? 1 : 0) << "page " << page;
        k.playheadX[7] = -1;

        for (auto& voice : k.voices)
            voice->generators[envAmplitude].point = 0;
    }

    EXPECT_EQ (CKestrinEditor::playheadArea(), juce::Rectangle<int> (188, 80, 512, 512));
}

namespace
{
    // What the window showed before the editor kept a picture of its page:
    // the page drawn from scratch with its play-head overlay. The overlay
    // moves the remembered places on; they are put back, so that the editor
    // then paints from the same state.
    juce::Image paintedFromScratch (Kestrin& k, juce::Image::PixelFormat format)
    {
        int places[Kestrin::numVoices];
        std::memcpy (places, k.playheadX, sizeof (places));

        juce::Image image (format, CKestrinEditor::editorWidth, CKestrinEditor::editorHeight, true);
        juce::Graphics g (image);
        Kestrin::drawImageCell (g, 0, 0, CKestrinEditor::editorWidth, CKestrinEditor::editorHeight, 0, 0,
                                k.guiImages[Kestrin::slotPartialsPage + k.editorPage]);
        k.paintGui (g);

        if (k.editorPage == pageEnvelopes)
            k.paintEnvelopePlayheads (g);
        else if (k.editorPage == pageFft)
            k.paintSpectrumPlayheads (g);

        std::memcpy (k.playheadX, places, sizeof (places));
        return image;
    }

    // The window's pixels as the framework keeps them: each paint draws only
    // inside what the editor asked to repaint since the last one.
    void paintRequested (WatchedEditor& e, juce::Image& screen)
    {
        if (e.repaints.empty())
            return;

        juce::RectangleList<int> region;
        for (const auto& r : e.repaints)
            region.add (r.getIntersection (e.getLocalBounds()));

        juce::Graphics g (screen);
        if (g.reduceClipRegion (region))
            e.paint (g);

        e.repaints.clear();
    }

    // The first differing pixel, or "" when the two images are the same.
    std::string firstDifference (const juce::Image& a, const juce::Image& b)
    {
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                    return juce::String::formatted ("(%d, %d) ", x, y).toStdString()
                           + (da.getPixelColour (x, y).toString() + " instead of " + db.getPixelColour (x, y).toString()).toStdString();
        return {};
    }
}

TEST (EditorWindow, WhatTheWindowShowsWhileVoicesMoveIsWhatPaintingTheWholePageEachTickShowed)
{
    for (const auto format : { juce::Image::RGB, juce::Image::ARGB })
        for (const int page : { pagePartials, pageEnvelopes, pageFft, pageFormant })
        {
            EditorRig rig;
            auto& k = *rig.kestrin;
            auto& e = *rig.editor;
            k.editorPage = page;
            k.guiDirty = 0;
            k.selectedEnvelope = envCutoff1;
            k.program.envelopes[envCutoff1].time[0] = 0.0f;
            k.program.envelopes[envCutoff1].time[1] = 1.0f;

            juce::Image screen (format, CKestrinEditor::editorWidth, CKestrinEditor::editorHeight, true);
            e.repaints.push_back (e.getLocalBounds());
            paintRequested (e, screen);

            // Voice v sits at frame 40 v + 3 t at tick t (the Envelopes page:
            // at 0.05 v + 0.01 t s into point 2); voice 1 stands still, voice
            // 2 ends at tick 6, voice 5 starts at tick 4, voice 3's followed
            // envelope ends at tick 8, and at tick 9 the selected partial
            // changes, which only a whole-window repaint shows.
            for (int t = 0; t < 14; ++t)
            {
                for (int v = 0; v < 6; ++v)
                {
                    auto& voice = *k.voices[v];
                    const bool sounding = ! (v == 2 && t >= 6) && ! (v == 5 && t < 4);
                    const int moved = v == 1 ? 0 : t;
                    voice.generators[envAmplitude].point = sounding ? 1 : 0;
                    voice.frame = 40 * v + 3 * moved;
                    auto& generator = voice.generators[envCutoff1];
                    generator.point = v == 3 && t >= 8 ? 0 : 2;
                    generator.timeScale = 44100.0f;
                    generator.sampleCount = (int) (44100.0 * (0.05 * v + 0.01 * moved));
                }

                if (t == 9)
                {
                    k.selectedPartial = 7;
                    k.guiDirty = 1;
                }

                e.timerCallback();
                const auto expected = paintedFromScratch (k, format);
                paintRequested (e, screen);
                EXPECT_EQ (firstDifference (screen, expected), "") << "page " << page << ", tick " << t
                                                                   << (format == juce::Image::RGB ? ", RGB" : ", ARGB");
            }
        }
}

TEST (EditorWindow, AChangeMessageRepaintsTheWholeWindow)
{
    EditorRig rig;
    // A change message is only posted here. The editor hears of it when the queue is dispatched on
    // the next line.
    rig.kestrin->sendChangeMessage();
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (rig.editor->fullRepaints(), 1);
}

TEST (EditorWindow, HostAutomationOffTheMessageThreadPostsNoMessageAndLeavesTheRepaintToTheTimer)
{
    EditorRig rig;
    auto& k = *rig.kestrin;
    k.guiDirty = 0;

    // An automation ramp from the audio thread.
    std::thread audio ([&k]
    {
        // Dividing by 999 makes the ramp run from exactly 0 to exactly 1 in 1,000 writes.
        for (int i = 0; i < 1000; ++i)
            k.setParameter (0, (float) i / 999.0f);
    });
    // The thread must have ended before the flag and the record are read, so that all its writes
    // are in.
    audio.join();

    testsupport::dispatchPendingMessages();
    // The queue has just been dispatched, so an empty record shows that the writes posted nothing
    // to the editor.
    EXPECT_TRUE (rig.editor->repaints.empty());
    EXPECT_EQ (k.guiDirty.load(), 1);

    rig.editor->tick();
    // A thousand writes end in a single repaint, since they all set the same flag.
    EXPECT_EQ (rig.editor->fullRepaints(), 1);

    // On the message thread a write still sends its change message.
    rig.editor->repaints.clear();
    // No tick follows this write, so the repaint can only come from the message.
    k.setParameter (0, 0.5f);
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (rig.editor->fullRepaints(), 1);
}

//==============================================================================
TEST (EditorWindow, TheMouseIsForwardedAndOnlyTheLeftButtonReleasesACommand)
{
    EditorRig rig;
    auto& k = *rig.kestrin;
    auto& e = *rig.editor;

    // The releases field only adds a word to the failure text. The expected results are the same
    // for all four button combinations.
    struct Case { juce::ModifierKeys mods; bool releases; };
    const Case cases[] = {
        { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), true },
        { juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), false },
        { juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier), false },
        { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::rightButtonModifier), true }
    };

    for (const auto& c : cases)
    {
        // The press and the drag repaint the window; a release repaints it
        // whatever the button.
        e.repaints.clear();
        e.mouseDown (mouseEvent (e, { 3.0f, 3.0f }, c.mods));
        e.mouseDrag (mouseEvent (e, { 4.0f, 3.0f }, c.mods));
        EXPECT_EQ (e.fullRepaints(), 2);

        // The command is set by hand, so the check does not depend on where the gain knob lies in
        // the layout.
        k.guiCommand = commandGainKnob;
        e.repaints.clear();
        e.mouseUp (mouseEvent (e, { 4.0f, 3.0f }, c.mods));
        EXPECT_EQ (e.fullRepaints(), 1);
        // Any release ends the press, so that no arrow keeps repeating after
        // a right-click; only the left button runs the release command.
        EXPECT_EQ (k.guiCommand, (int) commandNone) << c.mods.getRawFlags() << (c.releases ? " left" : "");
    }
}

namespace
{
    // What the processor tells its listeners (the host wrapper among them),
    // in order: "begin 3", "change 3", "end 3".
    struct HostLog : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { add ("change", index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add ("begin", index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add ("end", index); }

        void add (const char* what, int index) { events.push_back (std::string (what) + " " + std::to_string (index)); }

        std::vector<std::string> events;
    };

    // The "Gain" parameter, whose knob, field and spin arrows are in the
    // top strip of every page.
    constexpr int hostGain = 11;

    std::vector<std::string> heldGestureOf (int index, int changes)
    {
        std::vector<std::string> events { "begin " + std::to_string (index) };
        for (int i = 0; i < changes; ++i)
            events.push_back ("change " + std::to_string (index));
        events.push_back ("end " + std::to_string (index));
        return events;
    }
}

TEST (EditorWindow, APressOnAHostParametersControlHoldsOneGestureUntilItEnds)
{
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    const juce::Point<float> gainKnob { 405.0f, 27.0f }, gainDown { 469.0f, 30.0f }, partialsPage { 38.0f, 81.0f };

    // How the press ends: a left or right release, a release lost to
    // another window (the pointer is up at the next tick), the next press,
    // or the window closing.
    enum class End { leftRelease, rightRelease, lostRelease, nextPress, windowCloses };

    for (const End end : { End::leftRelease, End::rightRelease, End::lostRelease, End::nextPress, End::windowCloses })
    {
        EditorRig rig;
        auto& k = *rig.kestrin;
        HostLog host;
        k.addListener (&host);
        k.getParameters()[hostGain]->setValueNotifyingHost (0.5f);
        host.events.clear();

        // A drag of the Gain knob by three pixels, one at a time.
        rig.editor->mouseDown (mouseEvent (*rig.editor, gainKnob, left));
        for (int i = 1; i <= 3; ++i)
            rig.editor->mouseDrag (mouseEvent (*rig.editor, gainKnob - juce::Point<float> (0.0f, (float) i), left));

        // Still held between the events of the drag.
        rig.editor->tick();
        auto open = heldGestureOf (hostGain, 3);
        open.pop_back();
        EXPECT_EQ (host.events, open);

        switch (end)
        {
            case End::leftRelease:  rig.editor->mouseUp (mouseEvent (*rig.editor, gainKnob, left)); break;
            case End::rightRelease: rig.editor->mouseUp (mouseEvent (*rig.editor, gainKnob, right)); break;
            case End::lostRelease:
                // The press is over: its control no longer repeats.
                rig.editor->buttonDown = false;
                rig.editor->tick();
                EXPECT_EQ (k.guiCommand, (int) commandNone);
                break;
            case End::nextPress:    rig.editor->mouseDown (mouseEvent (*rig.editor, partialsPage, left)); break;
            case End::windowCloses: rig.editor.reset(); break;
        }

        EXPECT_EQ (host.events, heldGestureOf (hostGain, 3)) << (int) end;
        EXPECT_FLOAT_EQ (k.getParameters()[hostGain]->getValue(), 67.0f / 128.0f);
        EXPECT_EQ (k.heldGesture, -1);
        k.removeListener (&host);
    }
}

TEST (EditorWindow, AHeldSpinArrowsStepsAndItsPressStepAreOneGesture)
{
    EditorRig rig;
    auto& k = *rig.kestrin;
    auto& e = *rig.editor;
    HostLog host;
    k.addListener (&host);
    k.getParameters()[hostGain]->setValueNotifyingHost (0.5f);
    k.guiDirty = 0;
    host.events.clear();

    // The press steps once; after the first tick's repaint and 32 counting
    // ticks every tick steps.
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    e.mouseDown (mouseEvent (e, { 469.0f, 30.0f }, left));
    for (int tick = 0; tick < 33 + 5; ++tick)
        e.tick();
    e.mouseUp (mouseEvent (e, { 469.0f, 30.0f }, left));

    EXPECT_EQ (host.events, heldGestureOf (hostGain, 1 + 5));
    EXPECT_FLOAT_EQ (k.getParameters()[hostGain]->getValue(), 58.0f / 128.0f);

    // A knob's drag outside any press (no gesture held) is a gesture of its
    // own, as before.
    host.events.clear();
    k.guiCommand = commandGainKnob;
    k.handleGuiMouseDrag (k.lastMouseX, k.lastMouseY - 1);
    EXPECT_EQ (host.events, heldGestureOf (hostGain, 1));
    k.removeListener (&host);
}

//==============================================================================
TEST (EditorWindow, ADragIsAcceptedForOneExistingFileWithOneOfTheTenExtensions)
{
    EditorRig rig;
    auto& e = *rig.editor;
    const auto folder = testsupport::temporaryHome().getChildFile ("drops");
    folder.createDirectory();

    const auto extensions = CKestrinEditor::acceptedExtensions();
    // Ten entries in all, together with the ten different ones found below, prove that the list
    // holds exactly these.
    EXPECT_EQ (extensions.size(), 10);
    for (const char* x : { ".kpf", ".png", ".jpg", ".bmp", ".wav", ".bwf", ".aiff", ".aif", ".ogg", ".flac" })
        EXPECT_TRUE (extensions.contains (x)) << x;

    // The mixed-case names show that case is ignored, and "a.kpf.txt" that only the last extension
    // counts.
    struct Case { const char* name; bool accepted; };
    const Case files[] = {
        { "a.kpf", true }, { "a.png", true }, { "a.jpg", true }, { "a.bmp", true }, { "a.wav", true },
        { "a.bwf", true }, { "a.aiff", true }, { "a.aif", true }, { "a.ogg", true }, { "a.flac", true },
        { "CAPS.WAV", true }, { "Bank.KPF", true }, { "mixed.FlAc", true },
        { "a.jpeg", false }, { "a.tif", false }, { "a.aifc", false }, { "a.mp3", false },
        { "a.kpf.txt", false }, { "noextension", false }
    };

    // Each file is created before it is offered, so a refusal can only be due to its name.
    for (const auto& c : files)
        EXPECT_EQ (e.isInterestedInFileDrag ({ makeFile (folder, c.name).getFullPathName() }), c.accepted) << c.name;

    // Each of the two would be accepted alone, so it is the number of files that gets them refused
    // together.
    const auto wav = makeFile (folder, "one.wav"), kpf = makeFile (folder, "two.kpf");
    // A folder with a sound file's name: it exists and its extension fits, but it is not a file.
    const auto directory = folder.getChildFile ("folder.wav");
    directory.createDirectory();

    EXPECT_FALSE (e.isInterestedInFileDrag ({ wav.getFullPathName(), kpf.getFullPathName() }));
    EXPECT_FALSE (e.isInterestedInFileDrag ({ directory.getFullPathName() }));
    EXPECT_FALSE (e.isInterestedInFileDrag ({ folder.getChildFile ("missing.wav").getFullPathName() }));
    EXPECT_FALSE (e.isInterestedInFileDrag ({ juce::String() }));
    // A bare name is no absolute path, so it does not say which file is meant.
    EXPECT_FALSE (e.isInterestedInFileDrag ({ "relative.wav" }));
    EXPECT_FALSE (e.isInterestedInFileDrag (juce::StringArray()));
}

TEST (EditorWindow, ADroppedProgramLoadsAndADroppedSoundIsImportedWithAChangeMessage)
{
    EditorRig rig;
    auto& k = *rig.kestrin;
    auto& e = *rig.editor;
    const auto folder = testsupport::temporaryHome().getChildFile ("dropped");
    folder.createDirectory();

    // A program file with a gain of its own.
    k.program.gain = 99;
    const auto program = folder.getChildFile ("Dropped Program.KPF");
    k.saveProgramFile (program);
    // The gain is changed after saving, so the 99 expected below can only come from the file.
    k.program.gain = 104;

    e.filesDropped ({ program.getFullPathName() }, 10, 10);
    EXPECT_EQ (k.program.gain, 99);
    // The display name is the file name without its extension, whose capitals did not keep the
    // file from loading.
    EXPECT_EQ (k.getProgramDisplayName (k.currentProgram), "Dropped Program");

    // A sound: the selected group is analysed; the window hears of it.
    k.selectedGroup = 1;
    // A copy of the whole program, so the byte comparison below notices a change in any field. It
    // lives on the heap because of its size.
    const auto before = std::make_unique<ProgramData> (k.program);
    const auto sound = folder.getChildFile ("Sine.WAV");
    writeSineWav (sound);
    // Loading the program may have left messages in the queue. They are delivered and forgotten
    // here, so the repaint counted later belongs to the sound.
    testsupport::dispatchPendingMessages();
    e.repaints.clear();

    e.filesDropped ({ sound.getFullPathName() }, 0, 0);
    EXPECT_NE (std::memcmp (before.get(), &k.program, sizeof (ProgramData)), 0);
    // The selected group is 1, so entry 0 must keep its ratio.
    EXPECT_EQ (k.program.partials[0].ratio[0], before->partials[0].ratio[0]);
    testsupport::dispatchPendingMessages();
    // At least one, since an import may announce itself more than once.
    EXPECT_GE (e.fullRepaints(), 1);

    // Two files, or another extension: nothing.
    const auto same = std::make_unique<ProgramData> (k.program);
    // Both files were taken singly above, so only their number can be the reason that nothing
    // happens.
    e.filesDropped ({ sound.getFullPathName(), program.getFullPathName() }, 0, 0);
    e.filesDropped ({ makeFile (folder, "picture.jpeg").getFullPathName() }, 0, 0);
    EXPECT_EQ (std::memcmp (same.get(), &k.program, sizeof (ProgramData)), 0);
}

// Drops through the window's own drag-and-drop handling, as the platform
// hands them on: a drag moving over the window, then the drop, delivered by
// the message loop. A refused file must not spoil the next good one.
TEST (EditorWindow, AFileTheWindowRefusesLeavesTheNextDropWorking)
{
    if (! testsupport::prepareXServer() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    auto kestrin = std::make_unique<Kestrin>();
    auto editor = std::make_unique<CKestrinEditor> (*kestrin);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    testsupport::dispatchPendingMessages();
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    const auto folder = testsupport::temporaryHome().getChildFile ("window-drops");
    folder.createDirectory();
    const auto first = folder.getChildFile ("first.wav"), second = folder.getChildFile ("second.WAV");
    writeSineWav (first);
    writeSineWav (second);
    const auto text = makeFile (folder, "notes.txt");

    // One drag and drop of `file` at (x, y); true when the window took it and
    // the import ran.
    auto drop = [&] (const juce::File& file, int x, int y)
    {
        juce::ComponentPeer::DragInfo info;
        info.files = { file.getFullPathName() };
        info.position = { x, y };
        const int logBefore = testsupport::readLog().length();

        peer->handleDragMove (info);
        testsupport::dispatchPendingMessages();
        info.position += juce::Point<int> (3, 2);
        peer->handleDragMove (info);
        const bool taken = peer->handleDragDrop (info);
        testsupport::dispatchPendingMessages();

        const bool imported = testsupport::readLog().substring (logBefore).contains ("Scanning file " + file.getFullPathName());
        EXPECT_EQ (taken, imported) << file.getFileName();
        return imported;
    };

    EXPECT_TRUE (drop (first, 400, 300));
    EXPECT_FALSE (drop (text, 400, 300));
    EXPECT_TRUE (drop (second, 400, 300));

    // Also when the refused file is dropped where the next one goes.
    EXPECT_FALSE (drop (text, 100, 100));
    EXPECT_TRUE (drop (first, 103, 102));
    EXPECT_FALSE (drop (text, 200, 200));
    EXPECT_FALSE (drop (text, 200, 200));
    EXPECT_TRUE (drop (second, 600, 50));

    // A sound whose samples the reader cannot read is taken and refused by
    // the import, which leaves the program as it was.
    const auto wide = folder.getChildFile ("2000 channels.wav");
    const auto bytes = audiobytes::wavWith2000ChannelsOf32Bits();
    ASSERT_TRUE (wide.replaceWithData (bytes.data(), bytes.size()));
    const auto before = std::make_unique<ProgramData> (kestrin->program);
    const int logBefore = testsupport::readLog().length();

    {
        const testsupport::Watchdog watchdog ("the drop of " + wide.getFileName());
        EXPECT_TRUE (drop (wide, 300, 300));
    }

    EXPECT_EQ (std::memcmp (before.get(), &kestrin->program, sizeof (ProgramData)), 0);
    EXPECT_TRUE (testsupport::readLog().substring (logBefore).contains ("Kestrin> Plugin: Cannot read the file's samples: "));
    EXPECT_TRUE (drop (first, 300, 300));

    editor.reset();
    testsupport::dispatchPendingMessages();
}

//==============================================================================
TEST (EditorWindow, OneLookAndFeelServesEveryEditorAndIsTheDefault)
{
    auto first = std::make_unique<Kestrin>();
    auto second = std::make_unique<Kestrin>();
    auto& lookAndFeel = KestrinLookAndFeel::getInstance();

    {
        std::unique_ptr<juce::AudioProcessorEditor> a (first->createEditor());
        EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), &lookAndFeel);

        // Someone else takes the default; the next editor takes it back.
        juce::LookAndFeel_V4 other;
        // The stand-alone look-and-feel is the default only until the next editor is created, so
        // nothing uses it any more when it is destroyed at the end of the block.
        juce::Desktop::getInstance().setDefaultLookAndFeel (&other);
        std::unique_ptr<juce::AudioProcessorEditor> b (second->createEditor());
        EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), &lookAndFeel);
        EXPECT_EQ (&KestrinLookAndFeel::getInstance(), &lookAndFeel);
    }

    // The editors are gone; the look-and-feel stays the default.
    EXPECT_EQ (&juce::Desktop::getInstance().getDefaultLookAndFeel(), &lookAndFeel);
}

TEST (EditorWindow, ClosingTheWindowDismissesAnOpenMenuFirst)
{
    // A popup menu opens a desktop window of its own, so without a display the test is skipped,
    // not failed.
    if (! testsupport::prepareXServer() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    auto kestrin = std::make_unique<Kestrin>();
    auto editor = std::make_unique<WatchedEditor> (*kestrin);

    juce::PopupMenu menu;
    menu.addItem (1, "Program");
    // Neither the item's ID nor the 0 that JUCE reports for a dismissed menu, so -1 means that the
    // callback has not run yet.
    int result = -1;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 10, 10, 10, 10 }),
                        [&result] (int chosen) { result = chosen; });
    testsupport::dispatchPendingMessages();
    ASSERT_EQ (result, -1);

    editor.reset();
    // The menu's callback arrives through the message queue, so it has to be dispatched before the
    // result is read.
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (result, 0);
    // The call returns true if it found a menu to close, so false shows that none was left open.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

// Shutting JUCE down would pull it away from the other tests of this process, hence the child. It
// exits with 0 only if the default was handed back and then taken again, and with 3 otherwise. The
// DeathTest suffix makes GoogleTest run this test before the ordinary ones.
TEST (EditorWindowDeathTest, TheLookAndFeelOutlivesAFrameworkShutdownAndAStartAgain)
{
    // In a child process, as a host does it: the framework's shutdown (what
    // the last instance of the library does before the host unloads it)
    // hands the default back; a new start makes it the default again; after
    // the last shutdown the process ends and destroys the instance.
    EXPECT_EXIT (
        {
            auto openAndClose = []
            {
                // Both objects end with the lambda, the editor first, so no editor is open when
                // the framework shuts down.
                auto kestrin = std::make_unique<Kestrin>();
                std::unique_ptr<juce::AudioProcessorEditor> editor (kestrin->createEditor());
            };

            openAndClose();
            auto* first = &juce::Desktop::getInstance();
            juce::shutdownJuce_GUI();
            juce::initialiseJuce_GUI();

            auto& desktop = juce::Desktop::getInstance();
            const bool handedBack = &desktop.getDefaultLookAndFeel() != &KestrinLookAndFeel::getInstance();

            openAndClose();
            const bool defaultAgain = &desktop.getDefaultLookAndFeel() == &KestrinLookAndFeel::getInstance();

            juce::shutdownJuce_GUI();
            std::exit (handedBack && defaultAgain && first != nullptr ? 0 : 3);
        },
        ::testing::ExitedWithCode (0), "");
}
