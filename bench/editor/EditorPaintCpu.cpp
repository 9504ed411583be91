// kestrin-editor-cpu: how much of a core the editor costs the host's message
// thread while voices sound, page by page.
//
// Loads the built VST 3 bundle through the framework's VST 3 hosting, opens
// its editor in a real window (an X server is needed; a bare Xvfb will do),
// loads the worst-case program (16 voices, looping envelopes, so every voice
// keeps moving its play-head), plays and holds 16 notes on an audio thread of
// its own that renders block by block in real time, selects each page with
// the X server's own pointer (XTest) and then measures the CPU time of the message
// thread (this program's main thread, which runs the host's event loop as a
// host does) over a stretch of wall-clock time per page.
//
//   kestrin-editor-cpu [--seconds N] [--together] [--program file.kpf] [--screenshots folder] [bundle.vst3]
//
// --together starts the 16 notes at once, so that their play-heads move as
// one line; by default they start 93 ms apart and stand across the graphs.
//
// With --screenshots, the window as the X server shows it at the end of each
// page's stretch goes to <folder>/<page>.png. Prints one line per page:
// "<page>: <percent> % of a core (<cpu ms> ms in
// <wall ms> ms)". A measurement, not a test: the figures depend on the
// machine and on what else runs on it.

// The X11 declarations of the framework come before its other headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "GuiLayout.h"
#include "PluginHost.h"
#include "XServer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <time.h>

namespace juce
{
    // The framework's own step of its message loop on Linux.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;

    double threadCpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    double wallSeconds()
    {
        using namespace std::chrono;
        return duration<double> (steady_clock::now().time_since_epoch()).count();
    }

    // Runs the host's event loop (blocking on the system queue as the
    // framework's own loop does) for a stretch of wall-clock time.
    void runEventLoop (double seconds)
    {
        const double end = wallSeconds() + seconds;

        while (wallSeconds() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    // The X server's pointer, moved and clicked through XTest, each event
    // followed by a stretch of the host's event loop.
    class Pointer
    {
    public:
        bool isReady() const { return pointer.isReady(); }

        void click (juce::Point<int> p)
        {
            pointer.moveTo (p);
            runEventLoop (0.05);
            pointer.press (true);
            runEventLoop (0.05);
            pointer.press (false);
            runEventLoop (0.05);
        }

        // The screen's pixels in a rectangle, as the X server shows them.
        juce::Image grab (juce::Rectangle<int> area)
        {
            juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
            const auto pixels = pointer.grab (area);

            if (pixels.empty())
                return picture;

            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                    picture.setPixelAt (x, y, juce::Colour (pixels[(size_t) (y * area.getWidth() + x)] | 0xff000000));

            return picture;
        }

    private:
        testsupport::XTestPointer pointer;
    };

    // Renders the instance block by block at the pace of real time, 16 notes
    // held from the first block on.
    class AudioThread
    {
    public:
        AudioThread (juce::AudioPluginInstance& p, int blocksBetweenNotes) : notePitch (blocksBetweenNotes), plugin (p)
        {
            thread = std::thread ([this] { run(); });
        }

        ~AudioThread()
        {
            stop = true;
            thread.join();
        }

        int blocks() const { return rendered.load(); }

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (juce::jmax (2, plugin.getTotalNumOutputChannels()), blockSize);
            juce::MidiBuffer midi;

            const auto period = std::chrono::duration<double> (blockSize / sampleRate);
            auto next = std::chrono::steady_clock::now();

            while (! stop)
            {
                // One note every notePitch blocks (8 blocks are 93 ms).
                const int block = rendered.load();
                for (int note = 0; note < 16; ++note)
                    if (block == note * notePitch)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 24 + note, (juce::uint8) 100), 0);

                buffer.clear();
                plugin.processBlock (buffer, midi);
                midi.clear();
                ++rendered;

                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                std::this_thread::sleep_until (next);
            }
        }

        const int notePitch;
        juce::AudioPluginInstance& plugin;
        std::atomic<bool> stop { false };
        std::atomic<int> rendered { 0 };
        std::thread thread;
    };

    juce::Point<int> centreOf (gui::Control control)
    {
        const auto* w = gui::find (control);
        const auto& h = w->hit;
        return { (h.x0 + h.x1) / 2, (h.y0 + h.y1) / 2 };
    }

    int run (const juce::StringArray& args)
    {
        double seconds = 20.0;
        juce::String bundle = KESTRIN_VST3_PATH;
        juce::File program (KESTRIN_WORST_CASE_PROGRAM);
        juce::File screenshots;
        bool together = false;

        for (int i = 0; i < args.size(); ++i)
        {
            if (args[i] == "--seconds" && i + 1 < args.size())
                seconds = args[++i].getDoubleValue();
            else if (args[i] == "--together")
                together = true;
            else if (args[i] == "--screenshots" && i + 1 < args.size())
                screenshots = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
            else if (args[i] == "--program" && i + 1 < args.size())
                program = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
            else
                bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[i]).getFullPathName();
        }

        if (seconds <= 0.0)
        {
            std::fprintf (stderr, "kestrin-editor-cpu: --seconds needs a positive number\n");
            return 2;
        }

        if (! testsupport::prepareXServer())
        {
            std::fprintf (stderr, "kestrin-editor-cpu: no X server (run it under xvfb-run)\n");
            return 1;
        }

        Pointer pointer;

        if (! pointer.isReady())
        {
            std::fprintf (stderr, "kestrin-editor-cpu: the X server has no XTest extension\n");
            return 1;
        }

        juce::String error;
        auto loaded = kestrinhost::loadVst3 (bundle, sampleRate, blockSize, error);

        if (loaded.instance == nullptr)
        {
            std::fprintf (stderr, "kestrin-editor-cpu: %s\n", error.toRawUTF8());
            return 1;
        }

        auto& instance = *loaded.instance;

        if (! kestrinhost::loadProgramFile (instance, program, error))
        {
            std::fprintf (stderr, "kestrin-editor-cpu: %s\n", error.toRawUTF8());
            return 1;
        }

        instance.prepareToPlay (sampleRate, blockSize);

        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

        if (editor == nullptr)
        {
            std::fprintf (stderr, "kestrin-editor-cpu: the plug-in made no editor\n");
            return 1;
        }

        editor->setTopLeftPosition (20, 20);
        editor->addToDesktop (0);
        editor->setVisible (true);
        runEventLoop (0.5);

        std::printf ("%s, %d voices %s, %.0f s a page\n", bundle.toRawUTF8(), 16,
                     together ? "started together" : "started 93 ms apart", seconds);

        {
            AudioThread audio (instance, together ? 0 : 8);
            runEventLoop (2.0);  // every note started

            const struct { const char* name; gui::Control button; } pages[] = {
                { "Partials", gui::Control::pagePartialsButton },
                { "Envelopes", gui::Control::pageEnvelopesButton },
                { "FFT", gui::Control::pageFftButton },
                { "Formant", gui::Control::pageFormantButton }
            };

            for (const auto& page : pages)
            {
                editor->toFront (false);
                pointer.click (editor->getScreenPosition() + centreOf (page.button));
                // The page switch repaints the whole window once: measure
                // the steady state after it.
                runEventLoop (1.0);

                const double cpu0 = threadCpuSeconds(), wall0 = wallSeconds();
                const int blocks0 = audio.blocks();
                runEventLoop (seconds);
                const double cpu = threadCpuSeconds() - cpu0, wall = wallSeconds() - wall0;
                const int blocks = audio.blocks() - blocks0;

                std::printf ("%s: %.2f %% of a core (%.0f ms in %.0f ms; %d blocks rendered, %.0f %% of real time)\n",
                             page.name, 100.0 * cpu / wall, 1000.0 * cpu, 1000.0 * wall, blocks,
                             100.0 * blocks * blockSize / sampleRate / wall);
                std::fflush (stdout);

                if (screenshots != juce::File())
                {
                    screenshots.createDirectory();
                    const auto picture = pointer.grab (editor->getScreenBounds());
                    const auto file = screenshots.getChildFile (juce::String (page.name) + ".png");
                    file.deleteFile();
                    juce::FileOutputStream out (file);
                    juce::PNGImageFormat png;

                    if (! out.openedOk() || ! png.writeImageToStream (picture, out))
                        std::fprintf (stderr, "kestrin-editor-cpu: cannot write %s\n", file.getFullPathName().toRawUTF8());
                }
            }
        }

        editor.reset();
        runEventLoop (0.2);
        instance.releaseResources();
        return 0;
    }
}

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return run (args);
}
