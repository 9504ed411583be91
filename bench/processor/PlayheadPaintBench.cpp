// The editor's play-head tick, without a window: the 20 ms timer's repaint
// requests, then a paint of just those rectangles into an ARGB image, each
// rectangle cleared first, the way the framework's Linux window paints. 16
// voices sound, their play-heads spread across the graph (range 0) or on
// one column (range 1), and each moves on by a frame a tick. Measures the
// editor's own share of a tick; the window system's blits and events come
// on top (bench/editor/EditorPaintCpu.cpp measures the whole).
#include "Kestrin.h"
#include "KestrinEditor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
    class TickedEditor : public CKestrinEditor
    {
    public:
        explicit TickedEditor (Kestrin& k) : CKestrinEditor (k) { stopTimer(); }

        std::vector<juce::Rectangle<int>> requests;

    protected:
        void requestRepaint (juce::Rectangle<int> area) override { requests.push_back (area); }
        bool isReleasePending() const override { return false; }
    };

    void paintTick (benchmark::State& state, int page)
    {
        auto k = std::make_unique<Kestrin>();
        k->editorPage = page;
        k->selectedEnvelope = envCutoff1;
        k->program.envelopes[envCutoff1].time[0] = 0.0f;
        k->program.envelopes[envCutoff1].time[1] = 0.25f;
        const bool spread = state.range (0) == 0;

        TickedEditor editor (*k);
        juce::Image screen (juce::Image::ARGB, CKestrinEditor::editorWidth, CKestrinEditor::editorHeight, true);
        int tick = 0;
        long long rectangles = 0, pixels = 0;

        for (auto _ : state)
        {
            for (int v = 0; v < Kestrin::numVoices; ++v)
            {
                auto& voice = *k->voices[v];
                const int at = (spread ? 30 * v : 0) + tick % 32;
                voice.generators[envAmplitude].point = 1;
                voice.frame = at;
                auto& generator = voice.generators[envCutoff1];
                generator.point = 2;
                generator.timeScale = 44100.0f;
                generator.sampleCount = at * 44100 / 128;
            }

            k->guiDirty = 0;
            editor.requests.clear();
            editor.timerCallback();

            if (! editor.requests.empty())
            {
                juce::RectangleList<int> region;
                for (const auto& r : editor.requests)
                    region.add (r.getIntersection (editor.getLocalBounds()));

                for (const auto& r : region)
                {
                    screen.clear (r);
                    ++rectangles;
                    pixels += r.getWidth() * (long long) r.getHeight();
                }

                juce::Graphics g (screen);
                if (g.reduceClipRegion (region))
                    editor.paint (g);
            }

            ++tick;
        }

        state.counters["rectangles/tick"] = benchmark::Counter ((double) rectangles / (double) tick);
        state.counters["pixels/tick"] = benchmark::Counter ((double) pixels / (double) tick);
    }

    void BM_PlayheadTickEnvelopes (benchmark::State& state) { paintTick (state, pageEnvelopes); }
    void BM_PlayheadTickFft (benchmark::State& state) { paintTick (state, pageFft); }
}

BENCHMARK (BM_PlayheadTickEnvelopes)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PlayheadTickFft)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
