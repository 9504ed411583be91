// The page graphs and the play-head overlays of the Envelopes and FFT pages.
//
// The graphs read the program, which a damaged file can fill with any value,
// and the overlays read the voices while the audio thread advances them:
// every value is read once into a local, indices are held to their arrays,
// positions to a range far outside the window, and float-to-int conversions
// saturate. A value read mid-update at most misplaces a line for one paint.
#include "PageGraphs.h"

#include "Kestrin.h"
#include "SaturatingCast.h"

#include <cmath>

namespace
{
    using gui::Control;
    using gui::Part;

    // Positions far outside the window, for values that only place drawing.
    constexpr int farAway = 1 << 16;
    constexpr int noLine = Kestrin::noPlayheadLine;

    constexpr juce::uint32 graphBackground = 0xff141926;
    constexpr juce::uint32 scrollTrack = 0xff244c6b, scrollTrackPressed = 0xff285080;
    constexpr juce::uint32 scrollThumb = 0xfe94accb, scrollThumbPressed = 0xfeb4cceb;

    gui::Box boxOf (Control control, Part part)
    {
        const auto* w = gui::find (control, part);
        jassert (w != nullptr);
        return w != nullptr ? w->drawn : gui::Box {};
    }

    // The places of the graphs, from the layout table.
    struct GraphPlaces
    {
        gui::Box partials = boxOf (Control::partialsGraph, Part::area);
        gui::Box partialsScroll = boxOf (Control::partialsScrollBar, Part::scrollBar);
        gui::Box envelope = boxOf (Control::envelopeGraph, Part::area);
        gui::Box spectrum = boxOf (Control::spectrum, Part::area);
        gui::Box frameStrip = boxOf (Control::frameStrip, Part::area);
        gui::Box frameBar = boxOf (Control::frameBar, Part::area);
        gui::Box formant = boxOf (Control::formantGraph, Part::area);
        gui::Box frequencyReadout = boxOf (Control::formantFrequencyReadout, Part::readout);
        gui::Box levelReadout = boxOf (Control::formantLevelReadout, Part::readout);
        int frequencyReadoutCells = gui::find (Control::formantFrequencyReadout, Part::readout)->cells;
        int levelReadoutCells = gui::find (Control::formantLevelReadout, Part::readout)->cells;
    };

    const GraphPlaces& places()
    {
        static const GraphPlaces p;
        return p;
    }

    void fill (juce::Graphics& g, const gui::Box& b, juce::uint32 colour)
    {
        Kestrin::fillRectangle (g, b.x, b.y, b.width, b.height, colour);
    }

    void reduceClip (juce::Graphics& g, const gui::Box& b)
    {
        g.reduceClipRegion (b.x, b.y, b.width, b.height);
    }

    int groupOf (const Kestrin& k) { return k.selectedGroup != 0 ? 1 : 0; }
    int zoomOf (const Kestrin& k) { return juce::jlimit (0, 3, k.zoom); }

    // Lowers the alpha and raises red, green and blue by m each, in 32-bit
    // arithmetic as the bar colours are defined.
    juce::uint32 lightened (juce::uint32 colour, int m)
    {
        return colour - (juce::uint32) m * 0x00FEFEFFu;
    }

    // White at 10 % opacity.
    juce::uint32 veilColour() { return juce::Colours::white.withAlpha (0.1f).getARGB(); }
}

//==============================================================================
void pagegraphs::paintPartialsGraph (Kestrin& k, juce::Graphics& g)
{
    const auto& area = places().partials;
    const int g0 = groupOf (k);
    const int bottom = area.bottom() - 1;           // y 252: level 0
    const int span = area.height - 1;               // 172 pixels from level 0 to 1

    const int pitch = 2 << zoomOf (k);              // 2, 4, 8 or 16 pixels a bar
    const int count = area.width / pitch;           // 256, 128, 64 or 32 bars
    k.partialScroll = juce::jlimit (0, numPartials - count, k.partialScroll);

    {
        const juce::Graphics::ScopedSaveState state (g);
        reduceClip (g, area);
        fill (g, area, graphBackground);

        const int counted = k.program.partialCount[g0];

        for (int i = 0; i < count; ++i)
        {
            const int index = k.partialScroll + i;
            const Partial& partial = k.program.partials[index];
            float v = 0.0f;

            switch (k.partialView)
            {
                case viewPhase:
                    v = partial.phase[g0];
                    break;

                case viewAmp:
                {
                    const float a = partial.amplitude[g0];
                    v = a > 0.0f ? std::log (a) / 6.9314718f + 1.0f : 0.0f;
                    break;
                }

                case viewFreq:
                {
                    const float q = partial.ratio[g0] / 172.0f;
                    v = q > 0.0f ? std::log (q) / 6.9314718f + 1.0f : 0.0f;
                    break;
                }

                case viewPanning:
                    v = partial.pan[g0];
                    break;

                default:
                    break;
            }

            // Beyond the graph a bar is clipped anyway: hold it to one pixel
            // more than the graph's height, and below its range to nothing.
            const int h = juce::jlimit (-1, span, truncToInt ((float) span * v));
            const int m = h / 4;
            juce::uint32 colour;

            if (index == k.selectedPartial)
                colour = lightened (0xffd0d0d0, m);
            else if (index < counted)
                colour = lightened (0xff648cbb, m);
            else
                colour = 0xff142c4b;

            const int x = area.x + i * pitch;
            Kestrin::fillRectangle (g, x, bottom - h, pitch - 1, h + 1, colour);

            if (k.partialView == viewPanning)
                Kestrin::fillRectangle (g, x, area.y + span / 2, pitch - 1, 1, 0xffe0f4e8);
        }
    }

    const bool scrolling = k.guiCommand == commandScrollBar;
    const auto& bar = places().partialsScroll;
    fill (g, bar, scrolling ? scrollTrackPressed : scrollTrack);
    Kestrin::drawScrollThumb (g, bar.x + 2 * k.partialScroll, 2 * count, scrolling ? scrollThumbPressed : scrollThumb);
}

//==============================================================================
void pagegraphs::paintEnvelopesGraph (Kestrin& k, juce::Graphics& g)
{
    fill (g, places().envelope, graphBackground);
    k.paintEnvelope (g, graphBackground);
}

//==============================================================================
void pagegraphs::paintFftGraph (Kestrin& k, juce::Graphics& g)
{
    const auto& pl = places();
    const auto& picture = pl.spectrum;              // 188, 80, 512 x 256
    const auto& strip = pl.frameStrip;              // 188, 336, 512 x 72
    const auto& bar = pl.frameBar;                  // 188, 409, 512 x 15
    const int g0 = groupOf (k);
    const int partialRow0 = picture.bottom() - 1;   // y 335 shows partial 0

    const int selected = juce::jlimit (0, numPartials - 1, k.selectedPartial);
    const int counted = juce::jlimit (-farAway, farAway, (int) k.program.partialCount[g0]);
    const int loopStart = juce::jlimit (-farAway, farAway, (int) k.program.frameLoopStart[g0]);
    const int loopEnd = juce::jlimit (-farAway, farAway, (int) k.program.frameLoopEnd[g0]);

    const juce::uint32 veil = veilColour();
    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (picture.x, picture.y, picture.width, bar.bottom() - picture.y);

    // 2. The picture.
    Kestrin::drawImageCell (g, picture.x, picture.y, picture.width, picture.height, 0, 0,
                            k.guiImages[Kestrin::slotSpectrum]);

    // 3. The selected partial: a wedge at the left edge and a veiled row.
    {
        const int y = partialRow0 - selected;

        for (int j = 0; j <= 4; ++j)
            Kestrin::fillRectangle (g, picture.x, y - 5 + j, j + 1, 1, veil);

        Kestrin::fillRectangle (g, picture.x, y, picture.width, 1, veil);
    }

    // 4. The partial count: a wedge and a dotted row.
    {
        const int y = partialRow0 - counted;
        const juce::uint32 colour = k.guiCommand == commandPartialCountMarker ? 0xfee0e4e8 : 0xffc0c4c8;

        for (int j = 0; j <= 5; ++j)
            Kestrin::fillRectangle (g, picture.x, y - 5 + j, j + 1, 1, colour);

        for (int i = 0; i <= 252; ++i)
            Kestrin::fillRectangle (g, picture.x + 7 + 2 * i, y, 1, 1, colour);
    }

    // 5. The frame bar, its loop part lighter.
    {
        struct Row { int y, height; juce::uint32 base, loop; };
        const Row rows[] = {
            { 409, 1, 0xff031c3b, 0xff233c4c }, { 410, 1, 0xff042c4b, 0xff244c5c },
            { 411, 1, 0xff143c5b, 0xff345c6c }, { 412, 8, 0xff244c6b, 0xff446c7c },
            { 420, 1, 0xff143c5b, 0xff345c6c }, { 421, 1, 0xff042c4b, 0xff244c5c },
            { 422, 1, 0xff031c3b, 0xff233c4c }, { 423, 1, 0xff020c2b, 0xff222c3c }
        };

        for (const auto& r : rows)
        {
            Kestrin::fillRectangle (g, bar.x, r.y, bar.width, r.height, r.base);
            Kestrin::fillRectangle (g, bar.x + loopStart, r.y, loopEnd - loopStart, r.height, r.loop);
        }
    }

    // 6. The loop tabs.
    Kestrin::drawMarkerTab (g, bar.x + loopStart - 10, k.guiCommand == commandLoopStartMarker, 0xffd0d4d8, ">");
    Kestrin::drawMarkerTab (g, bar.x + loopEnd, k.guiCommand == commandLoopEndMarker, 0xffd0d4d8, "<");

    // 7. The frame strip of the selected partial.
    {
        fill (g, strip, graphBackground);
        const Partial& partial = k.program.partials[selected];
        const int stripBottom = strip.bottom();     // y 408

        for (int f = 0; f < numFrames; ++f)
        {
            const int x = strip.x + f;

            if (k.spectrumDisplay == Kestrin::displayAmp)
            {
                // 0 to -72 dB, one pixel a dB. A level above 0 dB (only a
                // file holds one) shows as 0 dB: the column stays inside the
                // strip and the colour inside the map.
                const float a = partial.frameAmplitude[f][g0];
                float d = a >= 0.000001f ? 20.0f * std::log10 (a) : -72.0f;
                d = juce::jlimit (-72.0f, 0.0f, d);
                const int h = truncToInt (-d);
                const int index = juce::jlimit (0, 1279, truncToInt (-10.5f * d));
                Kestrin::fillRectangle (g, x, strip.y + h, 1, strip.height - h, k.colourMap[index].getARGB());
            }
            else if (k.spectrumDisplay == Kestrin::displayFreq)
            {
                // -1 draws nothing, 0 half the strip, +1 all of it; beyond
                // that range the column is held to the strip.
                const float deviation = partial.frameDeviation[f][g0];
                const int h = juce::jlimit (0, strip.height, truncToInt ((deviation + 1.0f) * 0.5f * 72.0f));
                Kestrin::fillRectangle (g, x, stripBottom - h, 1, h, 0xff808080u - (juce::uint32) h * 0x00FEFEFFu);
            }
        }
    }

    // 8. The loop columns, dotted on alternate rows.
    {
        const juce::uint32 startColour = k.guiCommand == commandLoopStartMarker ? 0xfee0e4e8 : 0xffc0c4c8;
        const juce::uint32 endColour = k.guiCommand == commandLoopEndMarker ? 0xfee0e4e8 : 0xffc0c4c8;

        for (int i = 0; i <= 163; ++i)
        {
            Kestrin::fillRectangle (g, picture.x + loopStart, picture.y + 2 * i, 1, 1, startColour);
            Kestrin::fillRectangle (g, picture.x + loopEnd, picture.y + 1 + 2 * i, 1, 1, endColour);
        }
    }

    // 9. The selection, its border veiled once and its inside twice.
    {
        const auto corner = [] (int v) { return juce::jlimit (-farAway, farAway, v); };
        const int x0 = corner (k.spectrumSelection[0]), x1 = corner (k.spectrumSelection[1]);
        const int y0 = corner (k.spectrumSelection[2]), y1 = corner (k.spectrumSelection[3]);
        const int xLo = juce::jmax (0, juce::jmin (x0, x1)), xHi = juce::jmin (numFrames - 1, juce::jmax (x0, x1));
        const int yLo = juce::jmax (0, juce::jmin (y0, y1)), yHi = juce::jmin (numPartials - 1, juce::jmax (y0, y1));

        Kestrin::fillRectangle (g, picture.x + xLo, partialRow0 - yHi, xHi - xLo + 1, yHi - yLo + 1, veil);
        Kestrin::fillRectangle (g, picture.x + 1 + xLo, partialRow0 + 1 - yHi, xHi - xLo - 1, yHi - yLo - 1, veil);
    }

    // 10.
    g.setColour (juce::Colours::black);
    g.setFont (juce::Font());
}

//==============================================================================
void pagegraphs::paintFormantGraph (Kestrin& k, juce::Graphics& g)
{
    const auto& pl = places();
    const auto& area = pl.formant;                  // 188, 80, 512 x 173
    const int g0 = groupOf (k);

    {
        // A curve byte reaches y 335: the curve is kept inside the graph.
        const juce::Graphics::ScopedSaveState state (g);
        reduceClip (g, area);
        fill (g, area, graphBackground);

        constexpr juce::uint32 grid = 0xff192232;

        for (int y = area.y; y <= 248; y += 24)
            Kestrin::fillRectangle (g, area.x, y, area.width, 1, grid);

        for (int t = 1; t <= 22; ++t)
            Kestrin::fillRectangle (g, area.x + t * t, area.y, 1, 168, grid);

        Kestrin::fillRectangle (g, area.right() - 1, area.y, 1, area.height, grid);

        const auto& curve = k.program.spectralCurve.point;

        for (int p = 0; p < numCurvePoints - 1; ++p)
        {
            const int y = area.y + curve[p][g0];
            Kestrin::drawLineSegment (g, area.x + 4 * p, y, area.x + 4 + 4 * p, area.y + curve[p + 1][g0], 0xff8090a0);
            Kestrin::fillRectangle (g, area.x + 4 * p, y, 1, 1, 0xffffffff);
        }
    }

    // The readout band under the graph.
    {
        struct Row { int y, height; juce::uint32 colour; };
        const Row rows[] = { { 250, 1, 0xff001050 }, { 251, 1, 0xff081858 }, { 252, 10, 0xff102060 },
                             { 262, 1, 0xff081858 }, { 263, 1, 0xff001050 } };

        for (const auto& r : rows)
            Kestrin::fillRectangle (g, area.x, r.y, area.width, r.height, r.colour);
    }

    if (k.guiCommand == commandDrawFormant)
    {
        const int point = juce::jlimit (0, numCurvePoints - 1, (k.lastMouseX - area.x) / 4);
        const int attenuation = juce::jlimit (0, 168, k.lastMouseY - area.y);
        const double frequency = std::pow (point / 128.0, 4.0) * 22050.0;

        const auto& f = pl.frequencyReadout;
        k.drawFixedTextFormatted (g, f.x, f.y, pl.frequencyReadoutCells, " %.1f Hz", frequency);

        const auto& l = pl.levelReadout;
        k.drawFixedTextFormatted (g, l.x, l.y, pl.levelReadoutCells, "%.1f dB",
                                  20.0 * std::log10 ((double) k.curveGainTable[attenuation]));
    }
}

//==============================================================================
// Play-heads: one white line per sounding voice, standing where the voice was
// at the previous paint. `playheadX` remembers each voice's last place.

namespace
{
    // The overlays' rule, for the lines of one paint: `line` gets each
    // line's column, and with `place` the voices' remembered places move on.
    template <typename Position, typename Line>
    void walkPlayheads (Kestrin& k, bool place, Position&& positionOf, Line&& line)
    {
        for (int v = 0; v < Kestrin::numVoices; ++v)
        {
            const Voice* voice = k.voices[v].get();

            if (voice == nullptr)
                continue;

            const int placed = k.playheadX[v];

            if (! voice->isActive())
            {
                if (placed != noLine)
                    line (placed);

                if (place)
                    k.playheadX[v] = noLine;

                continue;
            }

            int x = 0;

            if (! positionOf (*voice, x))
                continue;

            if (x != placed)
            {
                line (placed != noLine ? placed : x);

                if (place)
                    k.playheadX[v] = x;
            }
        }
    }

    template <typename Position>
    void paintPlayheads (Kestrin& k, juce::Graphics& g, float top, float bottom, Kestrin::PlayheadLines* drawn,
                         Position&& positionOf)
    {
        if (drawn != nullptr)
        {
            drawn->count = 0;
            drawn->top = (int) top;
            drawn->bottom = (int) bottom;
        }

        walkPlayheads (k, true, positionOf, [&] (int x)
        {
            g.drawVerticalLine (x, top, bottom);

            if (drawn != nullptr && drawn->count < Kestrin::numVoices)
                drawn->x[drawn->count++] = x;
        });
    }

    // The time axis of the Envelopes graph, read once for a paint.
    struct EnvelopeAxis
    {
        int envelopeIndex = 0;
        const EnvelopeData* envelope = nullptr;
        double rate = 44100.0;
        float scale = 128.0f;
        double scrolled = 0.0;
    };

    EnvelopeAxis envelopeAxisOf (Kestrin& k)
    {
        EnvelopeAxis a;
        a.envelopeIndex = k.selectedEnvelope < numEnvelopes ? (int) k.selectedEnvelope : 0;
        a.envelope = &k.program.envelopes[a.envelopeIndex];
        a.rate = k.getEffectiveSampleRate();
        a.scale = (float) (1 << zoomOf (k)) * 128.0f;
        a.scrolled = (double) (a.scale * k.envelopeScroll);
        return a;
    }

    // Where a voice's line belongs on the Envelopes graph; false when the
    // generator it follows has ended.
    bool envelopePlayheadX (const EnvelopeAxis& a, const Voice& voice, int& x)
    {
        // One read of each field the audio thread may be changing.
        const EnvelopeGenerator& generator = voice.generators[a.envelopeIndex];
        const int point = generator.point;
        const int samples = generator.sampleCount;
        const float timeScale = generator.timeScale;

        if (point == 0)
            return false;

        double elapsed = 0.0;

        for (int i = 0; i < juce::jlimit (0, numEnvelopePoints, point); ++i)
            elapsed += (double) a.envelope->time[i] * a.rate;

        elapsed += (double) samples * a.rate / (double) timeScale;
        const double t = elapsed / a.rate;

        x = limitInt ((long long) truncToInt (t * a.scale - a.scrolled) + places().envelope.x, -farAway, farAway);
        return true;
    }

    // Where a voice's line belongs on the FFT page: its frame's column.
    bool spectrumPlayheadX (const Voice& voice, int& x)
    {
        x = limitInt ((long long) voice.frame + places().spectrum.x, -farAway, farAway);
        return true;
    }
}

void Kestrin::paintEnvelopePlayheads (juce::Graphics& g, PlayheadLines* drawn)
{
    const auto& area = places().envelope;
    const juce::Graphics::ScopedSaveState state (g);
    g.setColour (juce::Colours::white);
    reduceClip (g, area);

    const auto axis = envelopeAxisOf (*this);
    paintPlayheads (*this, g, (float) area.y, (float) area.bottom(), drawn,
                    [&] (const Voice& voice, int& x) { return envelopePlayheadX (axis, voice, x); });
}

void Kestrin::paintSpectrumPlayheads (juce::Graphics& g, PlayheadLines* drawn)
{
    const auto& pl = places();
    const juce::Graphics::ScopedSaveState state (g);
    g.setColour (juce::Colours::white);

    paintPlayheads (*this, g, (float) pl.spectrum.y, (float) pl.frameStrip.bottom() + 1.0f, drawn, spectrumPlayheadX);
}

void Kestrin::predictPlayheadLines (PlayheadLines& next)
{
    next.count = 0;
    auto line = [&next] (int x)
    {
        if (next.count < numVoices)
            next.x[next.count++] = x;
    };

    if (editorPage == pageEnvelopes)
    {
        const auto axis = envelopeAxisOf (*this);
        walkPlayheads (*this, false, [&] (const Voice& voice, int& x) { return envelopePlayheadX (axis, voice, x); }, line);
    }
    else if (editorPage == pageFft)
    {
        walkPlayheads (*this, false, spectrumPlayheadX, line);
    }
}
