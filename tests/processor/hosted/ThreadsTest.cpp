// The built VST 3 with every thread a host runs at once: the audio thread
// playing notes with MIDI program changes, a host thread writing and reading
// parameters (the framework's hosting hands the writes to the plug-in on the
// message thread while the host does not play, on the audio thread while it
// does), and on the message thread the state saved and restored and the
// editor open with its timer, the Envelopes page's play-heads and the FFT
// page's spectrum picture. Under ThreadSanitizer (tools/test.sh) any
// unordered access among them is a failure; in the other builds this checks
// that nothing breaks, goes silent or turns to NaN while they run together.
#include <gtest/gtest.h>

// The X11 headers come after the test framework's, whose names they clash with.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginHost.h"
#include "ProgramData.h"
#include "TestSupport.h"
#include "XServer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace juce
{
    // The framework's own step of its message loop on Linux.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 256;

    // A program block of the defaults with a gain and every effect switched
    // on, so that the effect chain reads its bytes in every block.
    void writeProgram (const juce::File& file, uint8_t gain, uint8_t partials)
    {
        auto program = std::make_unique<ProgramData>();
        resetProgramData (*program);
        program->gain = gain;
        program->partialCount[0] = program->partialCount[1] = partials;
        program->distActive = program->phaserActive = program->flangerActive = program->eqActive = 1;
        program->compActive = program->chorusActive = program->delayActive = program->reverbActive = 1;

        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.truncate();
        juce::GZIPCompressorOutputStream gzip (out, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (program.get(), sizeof (ProgramData));
    }

    // Clicks sent straight to the plug-in's window under a point of the host
    // window, as X events of the X server: the shared pointer is left alone,
    // so tests that move it meanwhile are not disturbed.
    class Clicker
    {
    public:
        Clicker() : x11 (juce::X11Symbols::getInstance()), display (x11->xOpenDisplay (nullptr)) {}

        ~Clicker()
        {
            if (display != nullptr)
                x11->xCloseDisplay (display);
        }

        bool isReady() const { return display != nullptr; }

        // (x, y) in the coordinates of the host window `top`.
        void click (::Window top, int x, int y)
        {
            // Down to the innermost window at that point: the plug-in's own.
            ::Window window = top;

            for (int depth = 0; depth < 8; ++depth)
            {
                ::Window child = None;
                int childX = 0, childY = 0;

                if (! x11->xTranslateCoordinates (display, window, window, x, y, &childX, &childY, &child) || child == None)
                    break;

                x11->xTranslateCoordinates (display, window, child, x, y, &childX, &childY, &child);
                window = child == None ? window : child;
                x = childX;
                y = childY;
            }

            for (const bool down : { true, false })
            {
                XEvent event {};
                event.xbutton.type = down ? ButtonPress : ButtonRelease;
                event.xbutton.display = display;
                event.xbutton.window = window;
                event.xbutton.root = x11->xDefaultRootWindow (display);
                event.xbutton.x = x;
                event.xbutton.y = y;
                event.xbutton.button = Button1;
                event.xbutton.state = down ? 0 : Button1Mask;
                event.xbutton.same_screen = True;
                event.xbutton.time = CurrentTime;
                x11->xSendEvent (display, window, True, down ? ButtonPressMask : ButtonReleaseMask, &event);
            }

            x11->xSync (display, False);
        }

        // The screen's pixels in a rectangle, row by row.
        std::vector<juce::uint32> grab (juce::Rectangle<int> area) { return testsupport::grabScreen (display, area); }

    private:
        juce::X11Symbols* x11;
        ::Display* display;
    };

    void settle (int milliseconds)
    {
        testsupport::runMessageLoopFor (milliseconds);
    }
}

TEST (HostedThreads, AudioParametersStateAndTheOpenEditorRunTogether)
{
    if (! testsupport::prepareXServer() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    Clicker clicker;
    if (! clicker.isReady())
        GTEST_SKIP() << "cannot open the X display";

    // Two programs that a MIDI program change reaches, told apart by their gain.
    const auto bank = testsupport::applicationDataFolder().getChildFile ("Banks/Threads");
    ASSERT_TRUE (bank.createDirectory().wasOk());
    writeProgram (bank.getChildFile ("1 Loud.kpf"), 120, 48);
    writeProgram (bank.getChildFile ("2 Quiet.kpf"), 40, 16);

    juce::String error;
    auto plugin = kestrinhost::loadVst3 (KESTRIN_VST3_PATH, rate, blockSize, error);
    ASSERT_NE (plugin.instance, nullptr) << error;
    auto& instance = *plugin.instance;

    auto* gain = kestrinhost::findParameter (instance, "Gain");
    auto* cutoff = kestrinhost::findParameter (instance, "FltA Cutoff");
    auto* count = kestrinhost::findParameter (instance, "NumOperators A");
    auto* reverbMix = kestrinhost::findParameter (instance, "Reverb Mix");
    ASSERT_TRUE (gain != nullptr && cutoff != nullptr && count != nullptr && reverbMix != nullptr);

    instance.prepareToPlay (rate, blockSize);
    juce::MemoryBlock firstState;
    instance.getStateInformation (firstState);
    ASSERT_GT (firstState.getSize(), 0u);

    // The editor, in the top-right corner (other tests of the run open their
    // windows at the top-left and the bottom-right of the same X server).
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    editor->setTopLeftPosition (juce::jmax (0, screen.getRight() - 880 - 10), 10);
    editor->addToDesktop (0);
    editor->setVisible (true);
    settle (300);
    ASSERT_NE (editor->getPeer(), nullptr);
    const auto window = (::Window) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFinite { 0 }, parameterRounds { 0 }, restores { 0 }, outOfRange { 0 };
    std::atomic<float> loudest { 0.0f };

    // The audio thread: notes that keep sounding, and a program change every
    // 16 blocks between the two programs of the bank.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; ! stop; ++b)
        {
            midi.clear();

            if (b % 16 == 0)
                midi.addEvent (juce::MidiMessage::programChange (1, (b / 16) % 2), 7);
            if (b % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (b / 8) % 24, (juce::uint8) 100), 20);
            if (b % 8 == 5)
                midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (b / 8) % 24), 3);

            buffer.clear();
            instance.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float x = buffer.getSample (c, i);
                    if (! std::isfinite (x))
                        ++nonFinite;
                    else if (std::abs (x) > loudest)
                        loudest = std::abs (x);
                }

            // About the pace of a host's audio callback (a block lasts 5.8 ms).
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
        }
    });

    // A host thread: automation writes and the reads and texts of a host's
    // parameter view.
    std::thread parameters ([&]
    {
        for (int r = 0; ! stop; ++r)
        {
            gain->setValue ((float) (r % 129) / 128.0f);
            cutoff->setValue ((float) ((r * 7) % 129) / 128.0f);
            count->setValue ((float) (8 + r % 56) / 256.0f);
            reverbMix->setValue ((float) ((r * 3) % 129) / 128.0f);

            // The texts wait for the message thread: only now and then.
            for (auto* p : { gain, cutoff, count, reverbMix })
            {
                const float v = p->getValue();
                if (! (v >= 0.0f && v <= 1.0f) || (r % 4 == 0 && p->getCurrentValueAsText().isEmpty()))
                    ++outOfRange;
            }

            ++parameterRounds;
            std::this_thread::yield();
        }
    });

    // The message thread: the project saved and restored (a host makes those
    // calls there), and the editor's timer and paints, on the Envelopes page
    // (the play-heads follow the voices) and on the FFT page (the spectrum
    // picture is rebuilt after each program change).
    // A part of the graph that no other test's window covers: it shows the
    // envelope on one page and the spectrum picture on the other.
    const juce::Rectangle<int> graphPart (editor->getScreenX() + 500, editor->getScreenY() + 100, 200, 140);
    std::vector<juce::uint32> shown[2];

    juce::MemoryBlock saved;
    const auto end = juce::Time::getMillisecondCounter() + 3000;

    for (int page = 0; page < 4 || (page < 8 && juce::Time::getMillisecondCounter() < end); ++page)
    {
        if (page % 2 == 0)
            clicker.click (window, 94, 81);   // page Envelopes
        else
            clicker.click (window, 38, 69);   // page FFT
        settle (150);

        if (page < 2)
            shown[page] = clicker.grab (graphPart);

        // A slow build paints later: the second page has its turn to show,
        // within ten seconds.
        for (int wait = 0; page == 1 && wait < 100 && shown[1] == shown[0]; ++wait)
        {
            settle (100);
            shown[1] = clicker.grab (graphPart);
        }

        instance.getStateInformation (saved);
        const auto& restore = page % 2 == 0 ? saved : firstState;
        instance.setStateInformation (restore.getData(), (int) restore.getSize());
        ++restores;
        settle (150);
    }

    // A slow build (valgrind's, a sanitizer's) plays fewer blocks in that
    // time: the threads go on together until the audio thread has played
    // enough of them, within a minute.
    const auto latest = juce::Time::getMillisecondCounter() + 60000;
    while ((blocks.load() <= 64 || parameterRounds.load() <= 4) && juce::Time::getMillisecondCounter() < latest)
        settle (50);

    // The parameter texts lock the message thread: keep it running until
    // the other threads have finished.
    stop = true;
    std::atomic<int> running { 2 };
    std::thread joiner ([&]
    {
        audio.join();
        parameters.join();
        running = 0;
    });

    while (running != 0)
        settle (10);

    joiner.join();
    settle (100);

    // The clicks reached the editor: the two pages showed different graphs.
    ASSERT_EQ (shown[0].size(), shown[1].size());
    EXPECT_NE (shown[0], shown[1]) << "the page buttons did not change the page";

    EXPECT_GT (blocks.load(), 64);
    EXPECT_GT (parameterRounds.load(), 4);
    EXPECT_GE (restores.load(), 4);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (outOfRange.load(), 0);
    EXPECT_GT (loudest.load(), 0.0f) << "the notes were never heard";

    // The program changes reached the plug-in, on the audio thread.
    const auto log = testsupport::readLog();
    EXPECT_TRUE (log.contains ("Setting program 1 loading from " + bank.getChildFile ("2 Quiet.kpf").getFullPathName()));

    editor.reset();
    settle (50);
    instance.releaseResources();
    plugin.instance.reset();
    bank.getParentDirectory().deleteRecursively();
}
