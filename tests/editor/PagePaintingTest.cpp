// The four pages as the editor paints them, rendered offscreen, checked by
// pixel probes at the places of the layout table: each widget's pixels must
// be those of the expected picture cell (knob frame, lit or unlit lamp, on or
// off button) or of the expected text in the bitmap font, over the page's
// background. Once for the reset program and once for a program and editor
// state with every field away from its default.
#include "GuiLayout.h"
#include "Kestrin.h"
#include "KestrinEditor.h"
#include "PageRender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using gui::Control;
    using gui::Part;


    // Compares a page with a picture that has just the size of `box`, so `a` is read at page
    // coordinates and `b` from 0, 0. A box at 188, 80 thus pairs page pixel 190, 85 with picture
    // pixel 2, 5. `where` is written on the first difference alone and keeps its old content when
    // the pixels agree.
    bool samePixels (const juce::Image& a, const juce::Image& b, const gui::Box& box, std::string& where)
    {
        // Row by row from the top, so the reported place is the topmost difference and, within
        // that row, the leftmost one.
        for (int y = 0; y < box.height; ++y)
            for (int x = 0; x < box.width; ++x)
                if (a.getPixelAt (box.x + x, box.y + y) != b.getPixelAt (x, y))
                {
                    where = "first difference at " + std::to_string (box.x + x) + ", " + std::to_string (box.y + y);
                    return false;
                }

        return true;
    }

    // What the page shows in `box` when `draw` paints over the background.
    juce::Image expected (const Kestrin& k, int page, const gui::Box& box, const std::function<void (juce::Graphics&)>& draw)
    {
        // The picture is just as large as the box and starts transparent; the background cell
        // drawn below must cover it before any widget goes on top.
        juce::Image image (juce::Image::ARGB, box.width, box.height, true);
        juce::Graphics g (image);
        // Shifting the origin by the box's corner lets the drawing code use page coordinates
        // unchanged: what it draws at box.x, box.y lands on pixel 0, 0, and the rest of the page
        // falls outside the image.
        g.setOrigin ({ -box.x, -box.y });
        // The background is found by adding the page index to the first page's slot, so the four
        // page pictures must sit in consecutive slots in page order.
        Kestrin::drawImageCell (g, 0, 0, guiWidth, guiHeight, 0, 0, k.guiImages[Kestrin::slotPartialsPage + page]);

        // An empty function is allowed and means that the bare background is expected here.
        if (draw)
            draw (g);

        return image;
    }

    // One probe: a control's part and what it must show. For buttons, lamps
    // and LEDs `value` is 1 for on or lit; for knobs and wheels the frame (-1:
    // no knob drawn, the background shows); for fields the text.
    struct Probe
    {
        Control control;
        Part part;
        int value = 0;
        // On a probe that is not a field, a text that is not empty asks for a second comparison,
        // at the field of the same control.
        std::string text;
    };

    // Shorthands for the tables below. `on` and `off` mean a toggle unless another part is named,
    // so a push button, lamp or LED must pass its part.
    Probe on (Control c, Part p = Part::toggle) { return { c, p, 1, {} }; }
    Probe off (Control c, Part p = Part::toggle) { return { c, p, 0, {} }; }
    Probe knob (Control c, int frame) { return { c, Part::smallKnob, frame, {} }; }
    Probe large (Control c, int frame) { return { c, Part::largeKnob, frame, {} }; }
    Probe wheel (Control c, int frame) { return { c, Part::wheel, frame, {} }; }
    Probe text (Control c, std::string t) { return { c, Part::field, 0, std::move (t) }; }
    // A knob and its text in one probe: the frame is checked at the control's small knob, the text
    // at its field.
    Probe row (Control c, int frame, std::string t) { return { c, Part::smallKnob, frame, std::move (t) }; }

    // Turns a probe into the draw call that should have made the page's pixels. `value` is passed
    // apart from `p.value` so that `check` can ask for the opposite state as well. The returned
    // function holds `k` by reference and must not outlive it; the place is copied.
    std::function<void (juce::Graphics&)> drawingOf (const Kestrin& k, const gui::Widget& w, const Probe& p, int value)
    {
        const auto d = w.drawn;

        switch (p.part)
        {
            case Part::toggle:    return [&k, d, value] (juce::Graphics& g) { k.drawToggleButton (g, d.x, d.y, value != 0); };
            case Part::push:      return [&k, d, value] (juce::Graphics& g) { k.drawPushButton (g, d.x, d.y, value != 0); };
            case Part::lamp:      return [&k, d, value] (juce::Graphics& g) { k.drawLamp (g, d.x, d.y, value != 0); };
            case Part::led:       return [&k, d, value] (juce::Graphics& g) { k.drawLed (g, d.x, d.y, value != 0); };
            case Part::wheel:     return [&k, d, value] (juce::Graphics& g) { k.drawWheel (g, d.x, d.y, value); };
            // The large knob's draw call takes no y, unlike those of the other parts.
            case Part::largeKnob: return [&k, d, value] (juce::Graphics& g) { k.drawLargeKnob (g, d.x, value); };
            case Part::smallKnob:
                // Frame -1 gives an empty function, which `expected` turns into plain background.
                // A knob left over in a blank effect row then shows up as a difference.
                if (value < 0)
                    return {};
                return [&k, d, value] (juce::Graphics& g) { k.drawSmallKnob (g, d.x, d.y, value); };
            // Fields end up here, but `check` draws their text itself and does not ask for them.
            default:
                return {};
        }
    }

    // Compares each probe's box of the page with a freshly drawn picture. `pageIndex` must be the
    // page that `page` was rendered from, since it selects the background under every expected
    // picture.
    void check (const Kestrin& k, const juce::Image& page, int pageIndex, const std::vector<Probe>& probes)
    {
        for (const auto& p : probes)
        {
            const std::string name = "control " + std::to_string ((int) p.control) + " part " + std::to_string ((int) p.part);
            const auto* w = gui::find (p.control, p.part);
            // A control without this part in the layout table ends the whole call, because a fatal
            // assertion returns from the function it stands in. The remaining probes are then not
            // looked at, but the calling test goes on.
            ASSERT_NE (w, nullptr) << name;
            std::string where;

            if (p.part != Part::field)
            {
                const auto picture = expected (k, pageIndex, w->drawn, drawingOf (k, *w, p, p.value));
                EXPECT_TRUE (samePixels (page, picture, w->drawn, where)) << name << " value " << p.value << ": " << where;

                // The probe tells the states apart: the other state (or the
                // end frames) must not match where its pixels differ.
                if (p.part == Part::toggle || p.part == Part::push || p.part == Part::lamp || p.part == Part::led)
                {
                    // 1 - value swaps 0 and 1, so these parts must be given no other value. If
                    // both states were drawn alike, the first comparison would prove nothing; this
                    // second one then fails.
                    const auto other = expected (k, pageIndex, w->drawn, drawingOf (k, *w, p, 1 - p.value));
                    EXPECT_FALSE (samePixels (page, other, w->drawn, where)) << name << " shows the other state";
                }
            }

            // An empty text on a knob probe means that its text field is not compared. A probe of
            // the field itself is compared even when its text is empty.
            const bool hasText = p.part == Part::field || ! p.text.empty();

            if (hasText)
            {
                // The field has its own box, apart from the knob's, so it is looked up again by
                // control.
                const auto* field = gui::find (p.control, Part::field);
                ASSERT_NE (field, nullptr) << name;
                const auto box = field->drawn;
                const std::string t = p.text;
                // The layout's own cell count goes into the draw call, so the expected text is
                // laid out over the same number of cells as the field has.
                const auto picture = expected (k, pageIndex, box, [&k, box, t, cells = field->cells] (juce::Graphics& g)
                {
                    k.drawFixedText (g, box.x, box.y, t.c_str(), cells);
                });
                EXPECT_TRUE (samePixels (page, picture, box, where)) << name << " text \"" << t << "\": " << where;
            }
        }
    }

    //==========================================================================
    std::vector<Probe> framePartialsPage (bool nonDefault)
    {
        // The page buttons are given as they look on the Partials page; `pageProbes` sets them
        // anew for the page in hand. The rest follows the editor state: group and link.
        if (! nonDefault)
            return { on (Control::groupA, Part::lamp), off (Control::groupB, Part::lamp), off (Control::link),
                     on (Control::pagePartialsButton), off (Control::pageEnvelopesButton),
                     off (Control::pageFftButton), off (Control::pageFormantButton) };

        // Group 1 selected and the link set, as `setNonDefault` leaves them.
        return { off (Control::groupA, Part::lamp), on (Control::groupB, Part::lamp), on (Control::link),
                 on (Control::pagePartialsButton), off (Control::pageEnvelopesButton),
                 off (Control::pageFftButton), off (Control::pageFormantButton) };
    }

    // The panel of the selected partial, which the Partials and FFT pages share.
    std::vector<Probe> editPanel (bool nonDefault)
    {
        if (! nonDefault)
            return { row (Control::editPartial, 0, "1"), row (Control::editPhase, 0, "0.0"),
                     row (Control::editAmp, 128, "0.0 dB"), row (Control::editFreq, 0, "x1.000"),
                     row (Control::editPanning, 64, "0.0%"), row (Control::optionsPartials, 32, "64"),
                     off (Control::solo, Part::lamp) };

        // Partial 5 reads "6" since the text counts from one. Phase 0.25 gives frame 0.25 * 128 =
        // 32 and 90.0 degrees, amplitude 0.5 gives frame 64 and -6.0 dB, and pan 0.75 gives frame
        // 96 and 25.0%, measured from the middle at 0.5. A partial count of 100 turns its knob to
        // half of that, 50.
        return { row (Control::editPartial, 2, "6"), row (Control::editPhase, 32, "90.0"),
                 row (Control::editAmp, 64, "-6.0 dB"), row (Control::editFreq, 1, "x3.000"),
                 row (Control::editPanning, 96, "25.0%"), row (Control::optionsPartials, 50, "100"),
                 on (Control::solo, Part::lamp) };
    }

    // What stands at the top and the right of each page. `zoomShown` is false for the FFT page,
    // whose zoom buttons are then not probed.
    std::vector<Probe> topAndRight (bool nonDefault, bool zoomShown)
    {
        std::vector<Probe> p;

        if (! nonDefault)
        {
            // Several knobs run on a different scale than their text: 8 voices stand at frame 64,
            // eight frames a voice, and the pitch bend byte 8 reads "2.00 St", a quarter semitone
            // a step. A detune of 1.010 gives 1.010 * 32 = 32.32, cut to frame 32.
            p = { text (Control::program, "000 Memory"), on (Control::highQuality),
                  row (Control::gain, 104, "0.0 dB"), row (Control::voices, 64, "8"),
                  row (Control::pitchEnvRange, 12, "12 St"), row (Control::pitchBendRange, 8, "2.00 St"),
                  off (Control::open, Part::push), off (Control::save, Part::push), off (Control::reset, Part::push),
                  off (Control::import, Part::push), off (Control::frequencyPairing, Part::push),
                  off (Control::windowHann), off (Control::windowBartlett), on (Control::windowBlackman), off (Control::windowHamming),
                  off (Control::size1024), off (Control::size2048), on (Control::size4096), off (Control::size8192),
                  on (Control::oscSaw), off (Control::oscSquare), off (Control::oscTriangle),
                  off (Control::osc2xSaw), off (Control::osc2xSquare), off (Control::osc2xTriangle),
                  row (Control::detune, 32, "1.010") };

            if (zoomShown)
                for (auto c : { Control::zoom2x, Control::zoom4x, Control::zoom8x })
                    p.push_back (off (c));
            if (zoomShown)
                p.push_back (on (Control::zoom1x));
            return p;
        }

        // The name of twenty characters is cut to sixteen, and with program -1 no number stands
        // before it. Gain 110 is six half-decibel steps above 104, hence "3.0 dB"; detune 2.5
        // gives frame 2.5 * 32 = 80. Window value 0 lights Bartlett although Hann is listed first,
        // while size 3 lights the fourth button, 1024 * 2^3 = 8192.
        p = { text (Control::program, "A Twenty Char Na"), off (Control::highQuality),
              row (Control::gain, 110, "3.0 dB"), row (Control::voices, 40, "5"),
              row (Control::pitchEnvRange, 24, "24 St"), row (Control::pitchBendRange, 6, "1.50 St"),
              off (Control::windowHann), on (Control::windowBartlett), off (Control::windowBlackman), off (Control::windowHamming),
              off (Control::size1024), off (Control::size2048), off (Control::size4096), on (Control::size8192),
              off (Control::oscSaw), off (Control::oscSquare), off (Control::oscTriangle),
              off (Control::osc2xSaw), on (Control::osc2xSquare), off (Control::osc2xTriangle),
              row (Control::detune, 80, "2.500") };

        if (zoomShown)
        {
            // Zoom is kept as a power of two: the value 2 lights the 4x button.
            p.push_back (on (Control::zoom4x));
            for (auto c : { Control::zoom1x, Control::zoom2x, Control::zoom8x })
                p.push_back (off (c));
        }

        return p;
    }

    // The filter, routing, morph, effect and wheel probes, used on every page but the FFT page. An
    // effect has two independent marks: its toggle is lit when it is the selected effect, its LED
    // when it is active.
    std::vector<Probe> lowerPanels (bool nonDefault)
    {
        // With distortion selected but not active, its toggle is on and its LED off. Four of the
        // rows are blank from the fourth on in this list: frame -1 and no text.
        if (! nonDefault)
            return { text (Control::filter1Type, " LPF  "), text (Control::filter2Type, " LPF  "),
                     off (Control::filter1Enable), off (Control::filter2Enable),
                     large (Control::filter1Cutoff, 64), large (Control::filter1Q, 64),
                     knob (Control::filter1VelToCut, 64), knob (Control::filter1KbdToCut, 64),
                     text (Control::routing, " Serial "),
                     knob (Control::morphVelocity, 0), knob (Control::morphWheel, 128), knob (Control::velToAmp, 64),
                     on (Control::effectsMaster), on (Control::effectDistortion), off (Control::effectReverb),
                     off (Control::effectDistortion, Part::led), off (Control::effectReverb, Part::led),
                     row (Control::effectRow1, 0, "Drive:0"), row (Control::effectRow2, 128, "Gain :128"),
                     row (Control::effectRow3, 64, "Mix  :64"), row (Control::effectRow4, -1, ""),
                     row (Control::effectRow5, -1, ""), row (Control::effectRow8, -1, ""),
                     wheel (Control::pitchWheel, 63), wheel (Control::modWheel, 0),
                     on (Control::playPoly), off (Control::playLegato), off (Control::playMono),
                     knob (Control::glide, 0), off (Control::autoGlide, Part::led) };

        // The compressor is selected, so its toggle is lit and its values fill the rows, though
        // its LED stays dark; distortion, chorus and reverb are the active ones. The modulation
        // wheel at 0.5 gives 0.5 * 127 = 63.5, cut to frame 63.
        return { text (Control::filter1Type, " BP2  "), text (Control::filter2Type, " PKF  "),
                 off (Control::filter1Enable), on (Control::filter2Enable),
                 large (Control::filter1Cutoff, 100), large (Control::filter1Q, 30),
                 knob (Control::filter1VelToCut, 20), knob (Control::filter1WhlToCut, 40), knob (Control::filter1KbdToCut, 10),
                 knob (Control::filter1VelToRes, 50), knob (Control::filter1WhlToRes, 70),
                 large (Control::filter2Cutoff, 5), large (Control::filter2Q, 120),
                 knob (Control::filter2VelToCut, 80), knob (Control::filter2WhlToCut, 110), knob (Control::filter2KbdToCut, 90),
                 knob (Control::filter2VelToRes, 15), knob (Control::filter2WhlToRes, 25),
                 text (Control::routing, "Parallel"),
                 knob (Control::morphVelocity, 33), knob (Control::morphWheel, 44), knob (Control::velToAmp, 55),
                 off (Control::effectsMaster),
                 off (Control::effectDistortion), off (Control::effectFlanger), off (Control::effectPhaser),
                 off (Control::effectEqualizer), on (Control::effectCompressor), off (Control::effectChorus),
                 off (Control::effectDelay), off (Control::effectReverb),
                 on (Control::effectDistortion, Part::led), off (Control::effectFlanger, Part::led),
                 off (Control::effectPhaser, Part::led), off (Control::effectEqualizer, Part::led),
                 off (Control::effectCompressor, Part::led), on (Control::effectChorus, Part::led),
                 off (Control::effectDelay, Part::led), on (Control::effectReverb, Part::led),
                 // The texts are cut after 10 characters.
                 row (Control::effectRow1, 64, "Thrsh:-11."), row (Control::effectRow2, 128, "Rtio1:20.0"),
                 row (Control::effectRow3, 0, "Attck:0.1 "), row (Control::effectRow4, 128, "Relea:3000"),
                 row (Control::effectRow5, 64, "Gain :6.0 "), row (Control::effectRow6, -1, ""),
                 row (Control::effectRow7, -1, ""), row (Control::effectRow8, -1, ""),
                 wheel (Control::pitchWheel, 127), wheel (Control::modWheel, 63),
                 off (Control::playPoly), off (Control::playLegato), on (Control::playMono),
                 knob (Control::glide, 77), on (Control::autoGlide, Part::led) };
    }

    // Puts together what one page must show, from the shared panels and the page's own controls.
    // `page` is also used as an array index, so it must be one of the four page numbers.
    std::vector<Probe> pageProbes (int page, bool nonDefault)
    {
        auto probes = framePartialsPage (nonDefault);

        for (auto& p : probes)
            if (p.control == Control::pagePartialsButton || p.control == Control::pageEnvelopesButton
                || p.control == Control::pageFftButton || p.control == Control::pageFormantButton)
            {
                // The order of this array must follow the page numbers, because the button at
                // index `page` is the one expected to be lit.
                const Control pageButtons[] = { Control::pagePartialsButton, Control::pageEnvelopesButton,
                                                Control::pageFftButton, Control::pageFormantButton };
                // Replaces the values from `framePartialsPage`, so that one page button is
                // expected lit and the other three dark.
                p.value = p.control == pageButtons[page] ? 1 : 0;
            }

        // Appends copies of the probes; the order does not matter to `check`, which takes them one
        // by one.
        auto add = [&probes] (const std::vector<Probe>& more) { probes.insert (probes.end(), more.begin(), more.end()); };

        if (page == pagePartials || page == pageFft)
            add (editPanel (nonDefault));

        add (topAndRight (nonDefault, page != pageFft));

        if (page != pageFft)
            add (lowerPanels (nonDefault));

        switch (page)
        {
            // The tune knob's middle, 64, reads 440 Hz and each step is one hertz, so byte 70
            // reads 446. In the changed state the pressed command is paste, which is why that push
            // button alone is on.
            case pagePartials:
                if (! nonDefault)
                    add ({ off (Control::viewPhaseButton), off (Control::viewAmpButton), on (Control::viewFreqButton),
                           off (Control::viewPanningButton), off (Control::copyPartials, Part::push),
                           off (Control::pastePartials, Part::push),
                           row (Control::optionsDephs, 0, "0"), row (Control::optionsEns, 0, "0"),
                           row (Control::optionsTune, 64, "440 Hz") });
                else
                    add ({ off (Control::viewPhaseButton), on (Control::viewAmpButton), off (Control::viewFreqButton),
                           off (Control::viewPanningButton), off (Control::copyPartials, Part::push),
                           on (Control::pastePartials, Part::push),
                           row (Control::optionsDephs, 20, "20"), row (Control::optionsEns, 30, "30"),
                           row (Control::optionsTune, 70, "446 Hz") });
                break;

            // The knobs here have three scales. The point index runs over sixteen places, so index
            // 2 gives 2 * 128 / 15 = 17. Loop points and total take eight frames a point, counted
            // from one: loop start 1 reads "2" at frame 16. Time, level and curve are multiplied
            // by 128, so 0.5 s stands at 64.
            case pageEnvelopes:
                if (! nonDefault)
                    // The cutoff 1 envelope's point 0: time 0, level and curve 0.5.
                    add ({ on (Control::envelopeCutoff1), off (Control::envelopeCutoff2), off (Control::envelopeAmplitude),
                           off (Control::copyEnvelope, Part::push), off (Control::resetEnvelope, Part::push),
                           row (Control::pointIndex, 0, "1"), row (Control::pointDelta, 0, "0.000 se"),
                           row (Control::pointValue, 64, "50.0%"), row (Control::pointSlope, 64, "50.0%"),
                           row (Control::pointLoopStart, 24, "3"), row (Control::pointLoopEnd, 40, "5"),
                           row (Control::pointTotal, 48, "6") });
                else
                    add ({ off (Control::envelopeCutoff1), on (Control::envelopeCutoff2), off (Control::envelopePitch),
                           off (Control::envelopeAmplitude), off (Control::envelopeMorphing), off (Control::envelopeStretch),
                           off (Control::copyEnvelope, Part::push), off (Control::pasteEnvelope, Part::push),
                           on (Control::resetEnvelope, Part::push),
                           row (Control::pointIndex, 17, "3"), row (Control::pointDelta, 64, "0.500 se"),
                           row (Control::pointValue, 32, "25.0%"), row (Control::pointSlope, 96, "75.0%"),
                           row (Control::pointLoopStart, 16, "2"), row (Control::pointLoopEnd, 32, "4"),
                           row (Control::pointTotal, 48, "6") });
                break;

            // The frame length is shown as the time of all frames together: 512 * 2048 / 44100 =
            // 23.777 s in the changed state.
            case pageFft:
                if (! nonDefault)
                    // 512 frames of 128 samples at 44,100 Hz.
                    add ({ on (Control::displayAmpButton), off (Control::displayFreqButton),
                           off (Control::hfadeUp, Part::push), off (Control::cut, Part::push),
                           row (Control::frameLength, 0, "1.486"),
                           on (Control::harmonizeOff), off (Control::harmonizeOn), off (Control::harmonizeOdd),
                           off (Control::harmonizeFundamental) });
                else
                    add ({ off (Control::displayAmpButton), on (Control::displayFreqButton),
                           off (Control::hfadeUp, Part::push), off (Control::hfadeDown, Part::push),
                           off (Control::boost, Part::push), off (Control::vfadeUp, Part::push),
                           off (Control::vfadeDown, Part::push), on (Control::cut, Part::push),
                           row (Control::frameLength, 61, "23.777"),
                           off (Control::harmonizeOff), off (Control::harmonizeOn), on (Control::harmonizeOdd),
                           off (Control::harmonizeFundamental) });
                break;

            // This page has few controls of its own, and just the paste button differs between the
            // two states. Its curve and readout are covered by the PageGraphs tests.
            case pageFormant:
                add ({ off (Control::copyFormant, Part::push), off (Control::resetFormant, Part::push),
                       nonDefault ? on (Control::pasteFormant, Part::push) : off (Control::pasteFormant, Part::push) });
                break;

            default:
                break;
        }

        return probes;
    }

    // Every field of the program and of the editor state away from its default.
    void setNonDefault (Kestrin& k, int page)
    {
        // The values below and the tables above belong together: a change here needs the matching
        // probe changed too. Editor state selects group 1, partial 5 and envelope 1, so the
        // program's fields must be written at just those indices, or the page would go on showing
        // defaults.
        auto& p = k.program;
        k.selectedGroup = 1;
        k.groupLink = 1;
        k.selectedPartial = 5;
        k.partialView = viewAmp;
        k.soloPartial = 1;
        k.zoom = 2;
        k.fftWindow = 0;
        k.fftSize = 3;
        k.oscillatorShape = 4;
        k.oscillatorDetune = 2.5f;
        k.selectedEffect = 4;
        k.effectsOn = 0;
        k.pitchBend = 1.0f;
        k.modWheel = 0.5f;
        k.highQuality = 0;
        k.selectedEnvelope = 1;
        k.selectedPoint = 2;
        k.spectrumDisplay = Kestrin::displayFreq;
        // Longer than the field on purpose, so that the page shows a cut name.
        k.setProgramName ("A Twenty Char Name!!");
        k.currentProgram = -1;

        // One command is held at a time, so each page gets the one whose button it has. The order
        // follows the page numbers: on the Envelopes page, for instance, reset is drawn pressed.
        const int pressed[] = { commandPastePartials, commandResetEnvelope, commandCut, commandPasteFormant };
        k.guiCommand = pressed[page];

        Partial& partial = p.partials[5];
        // Index 1 is the selected group, here and in the program's arrays below.
        partial.phase[1] = 0.25f;
        partial.amplitude[1] = 0.5f;
        partial.ratio[1] = 3.0f;
        partial.pan[1] = 0.75f;
        p.partialCount[1] = 100;
        // Samples per frame; the FFT page shows the length of all 512 frames instead.
        p.frameLength[1] = 2048;
        p.harmonize[1] = harmonizeOdd;

        p.phaseSmear = 20;
        p.ensemble = 30;
        p.finetune = 70;
        p.gain = 110;
        p.polyphony = 5;
        p.pitchEnvRange = 24;
        p.pitchBendRange = 6;
        // Read in the order type, cutoff, Q, keyboard to cutoff, velocity to cutoff, wheel to
        // cutoff, velocity to resonance, wheel to resonance. Keyboard comes before velocity,
        // unlike in the probe table. All values after the type differ within a filter, so a
        // swapped pair of knobs is noticed.
        p.filterA = { 3, 100, 30, 10, 20, 40, 50, 70 };
        p.filterB = { 5, 5, 120, 90, 80, 110, 15, 25 };
        p.filterEnable[0] = 0;
        p.filterEnable[1] = 1;
        p.filterRouting = routingParallel;
        p.velToMorph = 33;
        p.whlToMorph = 44;
        p.ampToVelSense = 55;
        // These five bytes belong to effect 4, the selected one, and are what the effect rows
        // show. Two of them sit at the end of the knob, 128, and the attack at 0.
        p.compThreshold = 64;
        p.compRatio = 128;
        p.compAttack = 0;
        p.compRelease = 128;
        p.compGain = 64;
        // The active flags light LEDs only. The three effects chosen are not the selected one, so
        // a page that mixed up the two marks would fail.
        p.distActive = 1;
        p.chorusActive = 1;
        p.reverbActive = 1;
        p.playMode = playMono;
        p.glide = 77;
        p.autoGlide = 1;

        // Envelope 1 is the selected one, and the selected point is 2. The last point is an index,
        // so 5 reads as a total of "6", and the loop from 1 to 3 reads "2" to "4".
        EnvelopeData& e = p.envelopes[1];
        e.lastPoint = 5;
        e.time[2] = 0.5f;
        e.level[2] = 0.25f;
        e.curve[2] = 0.75f;
        e.loopStart = 1;
        e.loopEnd = 3;
    }
}

//==============================================================================
TEST (PagePainting, TheResetProgramShowsItsValuesOnEveryPage)
{
    // Each page gets a new instance, because painting can write to it: it corrects values that are
    // out of range, as the test of the repairs shows.
    for (int page = 0; page < numEditorPages; ++page)
    {
        auto k = std::make_unique<Kestrin>();
        const auto image = testsupport::renderPage (*k, page);
        // Adds the page number to each failure message from here to the end of the loop's body.
        SCOPED_TRACE ("page " + std::to_string (page));
        check (*k, image, page, pageProbes (page, false));
    }
}

TEST (PagePainting, AProgramWithEveryFieldChangedShowsItsValuesOnEveryPage)
{
    for (int page = 0; page < numEditorPages; ++page)
    {
        auto k = std::make_unique<Kestrin>();
        // The state must be set before rendering; it depends on the page through the pressed
        // command.
        setNonDefault (*k, page);
        const auto image = testsupport::renderPage (*k, page);
        SCOPED_TRACE ("page " + std::to_string (page));
        check (*k, image, page, pageProbes (page, true));
    }
}

TEST (PagePainting, EachEffectFillsItsRowsAndBlanksTheOthers)
{
    // One expected text and knob frame for each of the eight rows. A row that the effect does not
    // use has an empty text and frame -1.
    struct Case { int effect; std::vector<std::string> texts; std::vector<int> frames; };

    // Effects 0 and 4 are missing because the two tests above already show them, as the default
    // and as the changed selection.
    const Case cases[] = {
        { 1, { "Delay:32", "LFORa:16", "LFOAm:12", "Fdbck:16", "Mix  :64", "", "", "" }, { 32, 16, 12, 16, 64, -1, -1, -1 } },
        // The stage count is the byte / 8; its knob shows the byte.
        { 2, { "Dgree:42", "LFORa:15", "LFOAm:98", "Fdbck:112", "Ntaps:12", "Trckn:64", "TrkSp:128", "Mix  :64" },
             { 42, 15, 98, 112, 96, 64, 128, 64 } },
        // The band name, the colon, 0.0 and one blank of the unit.
        { 3, { "80 Hz:0.0 ", "160Hz:0.0 ", "320Hz:0.0 ", "640Hz:0.0 ", "1.2kH:0.0 ", "2.5kH:0.0 ", "5.1kH:0.0 ", "10 kH:0.0 " },
             { 64, 64, 64, 64, 64, 64, 64, 64 } },
        { 5, { "Delay:48", "LFORa:24", "LFOAm:56", "Fdbck:0", "Dephs:34", "Mix  :64", "", "" }, { 48, 24, 56, 0, 34, 64, -1, -1 } },
        { 6, { "Dly L:8", "Dly R:12", "Fdl L:64", "Fdk R:64", "Mix  :64", "Cross:Off", "Sync :On", "" }, { 8, 12, 64, 64, 64, 0, 1, -1 } },
        { 7, { "Room :64", "Width:64", "Damp :64", "Mix  :32", "", "", "", "" }, { 64, 64, 64, 32, -1, -1, -1, -1 } }
    };

    const Control rows[] = { Control::effectRow1, Control::effectRow2, Control::effectRow3, Control::effectRow4,
                             Control::effectRow5, Control::effectRow6, Control::effectRow7, Control::effectRow8 };

    for (const auto& c : cases)
    {
        auto k = std::make_unique<Kestrin>();
        // Just the selection changes, so the rows show the reset program's values, whether the
        // effect is active or not.
        k->selectedEffect = c.effect;
        const auto image = testsupport::renderPage (*k, pagePartials);
        std::vector<Probe> probes;

        // Both lists of a case are read at all eight indices, so neither may be shorter.
        for (int r = 0; r < 8; ++r)
            probes.push_back (row (rows[r], c.frames[(size_t) r], c.texts[(size_t) r]));

        SCOPED_TRACE ("effect " + std::to_string (c.effect));
        check (*k, image, pagePartials, probes);
    }
}

TEST (PagePainting, RepairsAndEdgeValuesOfTheFields)
{
    auto k = std::make_unique<Kestrin>();
    // Values that the editor must correct while painting. The selected envelope is 1, with its
    // last point still at 5 from the reset program.
    k->program.polyphony = 0;
    k->selectedEnvelope = 1;
    k->selectedPoint = 9;
    k->program.envelopes[1].loopStart = 4;
    k->program.envelopes[1].loopEnd = 2;
    k->program.envelopes[1].time[5] = 1.25f;
    k->program.partials[0].amplitude[0] = 0.0f;
    k->program.partials[0].ratio[0] = 200.0f;
    k->program.partials[0].pan[0] = 0.0f;

    // Rendering has a lasting effect here: the corrected numbers are expected in the program and
    // the editor state afterwards, not just on the page.
    auto image = testsupport::renderPage (*k, pageEnvelopes);

    // Voices 0 becomes 1 and stays 1; point 9 past the last point 5 becomes
    // 5; a loop end not after its start moves to start + 1.
    EXPECT_EQ (k->program.polyphony, 1);
    EXPECT_EQ (k->selectedPoint, 5);
    // The loop starts at 4, so an end of 2 becomes 4 + 1 = 5.
    EXPECT_EQ (k->program.envelopes[1].loopEnd, 5);
    // The corrected index 5 gives knob frame 5 * 128 / 15 = 42 and reads "6". A time of 1.25 s is
    // beyond the knob's range, so the knob stops at 128 while the text still tells the true time.
    check (*k, image, pageEnvelopes, { row (Control::voices, 8, "1"), row (Control::pointIndex, 42, "6"),
                                       row (Control::pointDelta, 128, "1.250 se"), row (Control::pointLoopEnd, 48, "6") });

    // Amplitude 0 and a ratio of 200 turn the knobs to their ends; the pan
    // text reads -50.0 % at the left.
    image = testsupport::renderPage (*k, pagePartials);
    // Here too the knob is limited and the text is not: the ratio reads x200.000 with the knob at
    // its end.
    check (*k, image, pagePartials, { row (Control::editAmp, 0, "-inf dB"), row (Control::editFreq, 128, "x200.000"),
                                      row (Control::editPanning, 0, "-50.0%") });
}

//==============================================================================
// The graphs.

namespace
{
    // The packed value, for pixels that must match a colour exactly; blended pixels are compared
    // with `near` instead.
    juce::uint32 argbAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

    // Allows each channel, alpha included, to be off by a small amount, since blending translucent
    // colours rounds. The channels are bytes but are subtracted as int, so a negative difference
    // comes out right.
    bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
    }
}

TEST (PageGraphs, TheTallestBarOfACountedPartialHasTheLightenedBarColour)
{
    auto k = std::make_unique<Kestrin>();
    k->partialView = viewAmp;
    // Moves the selection away from the partials looked at first, because the selected bar has a
    // colour of its own.
    k->selectedPartial = 200;
    const auto image = testsupport::renderPage (*k, pagePartials);

    // Partial 1 (amplitude 1, counted): 172 pixels of 0xd48fb7e6 over the
    // graph's 0xff141926, from y 80 down to y 252.
    const auto expected = juce::Colour (0xff141926).overlaidWith (juce::Colour (0xd48fb7e6));
    // Top, middle and foot of the bar. At this zoom a partial takes two pixels, so index 1 begins
    // at 188 + 2 = 190, and the column after it is the gap.
    for (int y : { 80, 166, 252 })
        EXPECT_TRUE (near (image.getPixelAt (190, y), expected)) << y << ": " << image.getPixelAt (190, y).toString();

    EXPECT_EQ (argbAt (image, 191, 166), 0xff141926u);   // the gap between bars

    // Partial 100 (not counted) keeps the dark colour, the selected partial
    // 200 the light one, whatever its count.
    EXPECT_TRUE (near (image.getPixelAt (188 + 2 * 100, 200), juce::Colour (0xff142c4b)));
    // The subtraction works on the packed number: taking 0x00FEFEFF away once adds one to red,
    // green and blue and takes one from alpha. Done 43 times it turns 0xffd0d0d0 into 0xd4fbfbfb,
    // the same alpha as the other bars.
    const auto light = juce::Colour (0xff141926).overlaidWith (juce::Colour (0xffd0d0d0 - 43u * 0x00FEFEFFu));
    EXPECT_TRUE (near (image.getPixelAt (188 + 2 * 200, 200), light)) << image.getPixelAt (588, 200).toString();
}

TEST (PageGraphs, Zoom3ShowsThirtyTwoBarsAndTheScrollIsLimited)
{
    auto k = std::make_unique<Kestrin>();
    // At zoom 3 the graph shows 256 / 8 = 32 partials, 512 / 32 = 16 pixels each. The largest
    // scroll is therefore 256 - 32 = 224, and 250 lies beyond it.
    k->zoom = 3;
    k->partialScroll = 250;
    k->partialView = viewPhase;
    k->selectedPartial = 255;

    // With one phase for all partials every bar has the same height, so a single row of pixels can
    // count them.
    for (auto& partial : k->program.partials)
        partial.phase[0] = 0.5f;

    const auto image = testsupport::renderPage (*k, pagePartials);
    // The limit is written back to the editor state during painting.
    EXPECT_EQ (k->partialScroll, 224);

    // Row 200 crosses every bar: 32 bars of 15 pixels with one-pixel gaps.
    int bars = 0;
    // A bar is counted at its first column: a bar pixel whose left neighbour is background. At x
    // 188 the neighbour lies outside the graph and is not looked at.
    for (int x = 188; x < 700; ++x)
    {
        const bool bar = argbAt (image, x, 200) != 0xff141926u;
        if (bar && (x == 188 || argbAt (image, x - 1, 200) == 0xff141926u))
            ++bars;

        // Columns 0 to 14 of each 16 belong to the bar and column 15 is the gap, so a bar of the
        // wrong width fails even when the count is right.
        EXPECT_EQ (bar, (x - 188) % 16 != 15) << x;
    }
    EXPECT_EQ (bars, 32);

    // Half-height bars: 86 pixels above the base line, nothing above that.
    EXPECT_NE (argbAt (image, 190, 252 - 86), 0xff141926u);
    // The graph is 252 - 80 = 172 pixels high, so phase 0.5 reaches 86 pixels up.
    EXPECT_EQ (argbAt (image, 190, 252 - 87), 0xff141926u);

    // The thumb covers the last 32 of the 256 partials: x 636 to 699.
    const auto track = argbAt (image, 630, 258);
    EXPECT_NE (argbAt (image, 640, 258), track);
    EXPECT_NE (argbAt (image, 699, 258), track);
    EXPECT_EQ (argbAt (image, 635, 258), track);
}

TEST (PageGraphs, TheFrameStripHoldsLevelsAboveZeroDecibelsAtTheTopOfTheColourMap)
{
    auto k = std::make_unique<Kestrin>();

    // Frame 10 at +12 dB, frame 11 at 0 dB, frame 12 at -36.5 dB, frame 13
    // silent, then +inf and NaN.
    Partial& partial = k->program.partials[0];
    // The indices are frame and group. An amplitude of 4 is 20 * log10 (4), about 12 dB, which is
    // above the top of the strip.
    partial.frameAmplitude[10][0] = 4.0f;
    partial.frameAmplitude[11][0] = 1.0f;
    // The formula from decibels to amplitude, backwards from the level wanted. The half decibel
    // keeps the result away from the border between two rows.
    partial.frameAmplitude[12][0] = std::pow (10.0f, -36.5f / 20.0f);
    partial.frameAmplitude[13][0] = 0.0f;
    partial.frameAmplitude[14][0] = std::numeric_limits<float>::infinity();
    partial.frameAmplitude[15][0] = std::numeric_limits<float>::quiet_NaN();

    const auto image = testsupport::renderPage (*k, pageFft);
    // Read from the instance after rendering, so the test does not depend on the actual colours in
    // the map.
    const auto top = k->colourMap[0].getARGB();

    // Above 0 dB: the full strip in the first colour, and nothing above it.
    for (int f : { 10, 11, 14 })
    {
        // The strip has one column per frame, so frame f stands at x 188 + f, and one row per
        // decibel from y 336 to 407. Both ends have the same colour because a column is filled in
        // one colour over its height.
        EXPECT_EQ (argbAt (image, 188 + f, 336), top) << f;
        EXPECT_EQ (argbAt (image, 188 + f, 407), top) << f;
    }

    // -36.5 dB: from y 372 down, in map entry 383.
    EXPECT_EQ (argbAt (image, 200, 371), 0xff141926u);
    // 36.5 dB below the top is cut to 36 rows: 336 + 36 = 372 is the first filled row, and 371
    // above it is still background.
    EXPECT_EQ (argbAt (image, 200, 372), k->colourMap[383].getARGB());

    // Silence and NaN: nothing in the strip.
    for (int f : { 13, 15 })
        EXPECT_EQ (argbAt (image, 188 + f, 400), 0xff141926u) << f;
}

TEST (PageGraphs, TheFormantCurveStaysInsideItsGraph)
{
    auto k = std::make_unique<Kestrin>();

    // The byte counts pixels down from the graph's top at y 80, so 255 would end at 80 + 255 =
    // 335.
    for (auto& point : k->program.spectralCurve.point)
        point[0] = 255;

    const auto low = testsupport::renderPage (*k, pageFormant);

    // A byte of 255 would draw at y 335, over the filter panels: below the
    // readout band the page is as it is with a curve at the top.
    for (auto& point : k->program.spectralCurve.point)
        point[0] = 0;

    // The page to compare with: bytes of 0 put the curve at y 80, far from the rows compared
    // below.
    const auto top = testsupport::renderPage (*k, pageFormant);

    // The rows from just below the readout band to past y 335, where a curve that was not limited
    // would appear. The assertion stops at the first difference instead of reporting thousands.
    for (int y = 264; y <= 340; ++y)
        for (int x = 188; x < 700; ++x)
            ASSERT_EQ (low.getPixelAt (x, y), top.getPixelAt (x, y)) << x << ", " << y;

    // A curve inside the graph shows its white points.
    for (auto& point : k->program.spectralCurve.point)
        point[0] = 40;

    const auto mid = testsupport::renderPage (*k, pageFormant);
    // 40 pixels below the top at y 80 gives 120, and the column is 4 * 10 pixels into the graph.
    // This shows that the curve is drawn at all, without which the comparison above could not
    // fail.
    EXPECT_EQ (argbAt (mid, 188 + 4 * 10, 120), 0xffffffffu);
}

TEST (PageGraphs, TheFormantReadoutShowsThePointUnderTheMouse)
{
    auto k = std::make_unique<Kestrin>();
    // The readout belongs to drawing the curve with the mouse, so the test puts the editor into
    // that command first.
    k->guiCommand = commandDrawFormant;

    struct Case { int x, y; const char* frequency; const char* level; };
    // The first mouse place is the graph's upper left corner. The second lies far below the graph:
    // at the half decibel a pixel of the third case, 20 pixels for -10.0 dB, y 400 would give -160
    // dB, but the level stops at -84.0.
    const Case cases[] = { { 188, 80, " 0.0 Hz", "0.0 dB" }, { 700, 400, " 21369.0 Hz", "-84.0 dB" },
                           { 400, 100, " 648.1 Hz", "-10.0 dB" } };

    for (const auto& c : cases)
    {
        k->lastMouseX = c.x;
        k->lastMouseY = c.y;
        const auto image = testsupport::renderPage (*k, pageFormant);

        // The level text is drawn after the frequency and covers it from x 260.
        juce::Image picture (juce::Image::ARGB, guiWidth, guiHeight, true);
        juce::Graphics g (picture);
        // The order of the two calls matters, since the second text covers part of the first. From
        // 188 to 260 there are 72 pixels, or twelve cells of six, so the frequency still shows in
        // full.
        k->drawFixedText (g, 188, 252, c.frequency, 17);
        k->drawFixedText (g, 260, 252, c.level, 17);

        // Both fields start on the same 6-pixel grid: skip their gap columns.
        for (int x = 188; x < 260 + 17 * 6; ++x)
        {
            // The picture has no page background behind it, so columns not painted by a character
            // cell would differ from the page for no good reason.
            if ((x - 188) % 6 == 5)
                continue;

            for (int y = 252; y < 262; ++y)
                ASSERT_EQ (image.getPixelAt (x, y), picture.getPixelAt (x, y)) << c.frequency << " at " << x << ", " << y;
        }
    }
}

TEST (PageGraphs, AValueFromADamagedFileDrawsAsFarAsItGoesAndNeverCrashes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    auto k = std::make_unique<Kestrin>();
    auto& p = k->program;

    // Partial 0 gets NaN, 1 +inf, 2 -inf, 3 and 4 huge finite numbers, then the same again. The
    // checks at the end rely on which value partials 0 and 1 have.
    for (int i = 0; i < numPartials; ++i)
    {
        const float values[] = { nan, inf, -inf, 1e30f, -1e30f };
        const float v = values[i % 5];
        p.partials[i].phase[0] = v;
        p.partials[i].amplitude[0] = v;
        p.partials[i].ratio[0] = v;
        p.partials[i].pan[0] = v;
        // Partial i gets its bad value at frame i, so the values are spread over many frames and
        // most of the strip and picture stays ordinary.
        p.partials[i].frameAmplitude[i][0] = v;
        p.partials[i].frameDeviation[i][0] = v;
    }

    // The integer limits are chosen because a sum, difference or negation of them would overflow
    // in 32 bits unless it is limited or widened first.
    p.frameLength[0] = std::numeric_limits<int32_t>::max();
    p.frameLoopStart[0] = std::numeric_limits<int32_t>::min();
    p.frameLoopEnd[0] = std::numeric_limits<int32_t>::max();
    p.partialCount[0] = std::numeric_limits<int32_t>::min();
    p.filterA.type = 200;
    p.filterRouting = 9;

    for (auto& e : p.envelopes)
    {
        // Point and loop indices far beyond the arrays, with the loop's end before its start.
        e.lastPoint = 255;
        e.loopStart = 255;
        e.loopEnd = 200;
        for (int i = 0; i < numEnvelopePoints; ++i)
        {
            e.time[i] = i % 2 == 0 ? inf : nan;
            e.level[i] = 1e30f;
            e.curve[i] = nan;
        }
    }

    // One pair runs from the smallest to the largest int and the other backwards, so both the
    // sorting of the two ends and the width between them are put to the test.
    k->spectrumSelection[0] = std::numeric_limits<int>::min();
    k->spectrumSelection[1] = std::numeric_limits<int>::max();
    k->spectrumSelection[2] = std::numeric_limits<int>::max();
    k->spectrumSelection[3] = std::numeric_limits<int>::min();
    k->pitchBend = inf;
    k->modWheel = nan;
    k->oscillatorDetune = -inf;
    k->lastMouseX = std::numeric_limits<int>::min();
    k->lastMouseY = std::numeric_limits<int>::max();

    // Each voice gets a different mix: indices past the end or negative, a time scale of zero or
    // NaN, and frames at both integer limits.
    for (int v = 0; v < 4; ++v)
    {
        auto& voice = *k->voices[v];
        voice.generators[envAmplitude].point = v == 0 ? 1 : 99;
        voice.generators[envCutoff1].point = v == 1 ? -7 : 1000;
        voice.generators[envCutoff1].sampleCount = std::numeric_limits<int>::max();
        voice.generators[envCutoff1].timeScale = v == 2 ? 0.0f : nan;
        voice.frame = v == 3 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    }

    // All combinations of partial view and page, on one instance. Values corrected by the first
    // rendering stay corrected, so the very first round meets the raw ones.
    for (int view = 0; view < 4; ++view)
        for (int page = 0; page < numEditorPages; ++page)
        {
            k->partialView = view;
            k->spectrumDisplay = view % 2;
            // The command makes the Formant page print its readout for the extreme mouse place set
            // above.
            k->guiCommand = page == pageFormant ? commandDrawFormant : commandNone;
            const auto image = testsupport::renderPage (*k, page);
            // The real test is that rendering returns; what the pages look like with such values
            // is left open apart from the probes below.
            ASSERT_TRUE (image.isValid());
        }

    // The knobs of the selected partial 0 (phase NaN) and of partial 1
    // (phase +inf) show their ends; the wheels too.
    auto image = testsupport::renderPage (*k, pagePartials);
    // Probes without text, so just the limits of the knobs and wheels are checked: NaN and -inf
    // give the lowest frame and +inf the highest, which is 127 for a wheel and 128 for a knob.
    check (*k, image, pagePartials, { knob (Control::editPhase, 0), wheel (Control::pitchWheel, 127),
                                      wheel (Control::modWheel, 0), knob (Control::detune, 0) });
    k->selectedPartial = 1;
    image = testsupport::renderPage (*k, pageFft);
    check (*k, image, pageFft, { knob (Control::editPhase, 128), knob (Control::frameLength, 128) });
}

//==============================================================================
// The play-heads.

namespace
{
    // The overlay alone, over black.
    juce::Image overlay (Kestrin& k, bool envelopes)
    {
        // Calls one of the two play-head painters directly. It also changes `k`: each call draws
        // at the remembered places and then stores the new ones, so the number and order of calls
        // in a test is part of what it checks.
        juce::Image image (juce::Image::ARGB, guiWidth, guiHeight, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);

        if (envelopes)
            k.paintEnvelopePlayheads (g);
        else
            k.paintSpectrumPlayheads (g);

        return image;
    }

    // Collects the x of every pure white pixel in one row; over the black ground these are the
    // play-heads crossing that row.
    std::vector<int> whiteColumns (const juce::Image& image, int y)
    {
        std::vector<int> columns;
        for (int x = 0; x < guiWidth; ++x)
            if (argbAt (image, x, y) == 0xffffffffu)
                columns.push_back (x);
        return columns;
    }
}

TEST (Playheads, EachSoundingVoiceGetsALineWhereItWasAtThePreviousPaint)
{
    auto k = std::make_unique<Kestrin>();
    k->selectedEnvelope = envCutoff1;
    // Points 0 and 1 together take 0.5 s, so a voice on its way through point 2 starts from there.
    EnvelopeData& e = k->program.envelopes[envCutoff1];
    e.time[0] = 0.0f;
    e.time[1] = 0.5f;

    auto& voice = *k->voices[3];
    auto& generator = voice.generators[envCutoff1];
    // Point 0 of the amplitude envelope means that a voice is silent, so any other value is needed
    // for it to be drawn.
    voice.generators[envAmplitude].point = 1;
    generator.point = 2;
    generator.timeScale = 44100.0f;
    // 11025 / 44100 = 0.25 s into point 2, 0.75 s in all; at 128 pixels a second that is 96
    // pixels.
    generator.sampleCount = 11025;          // 0.5 + 0.25 s: x 188 + 96

    // The first paint places the voice; its remembered place (-1) is outside.
    auto image = overlay (*k, true);
    EXPECT_TRUE (whiteColumns (image, 150).empty());
    EXPECT_EQ (k->playheadX[3], 284);

    // Not moved: no line.
    image = overlay (*k, true);
    EXPECT_TRUE (whiteColumns (image, 150).empty());

    // Moved by 0.25 s: the line stands at the old place, from y 80 to 252.
    generator.sampleCount = 22050;
    image = overlay (*k, true);
    EXPECT_EQ (whiteColumns (image, 150), std::vector<int> { 284 });
    EXPECT_EQ (argbAt (image, 284, 80), 0xffffffffu);
    EXPECT_EQ (argbAt (image, 284, 252), 0xffffffffu);
    EXPECT_NE (argbAt (image, 284, 253), 0xffffffffu);
    EXPECT_NE (argbAt (image, 284, 79), 0xffffffffu);
    // The line was drawn at 284, and now the new place is remembered: 0.5 + 0.5 s is 128 pixels,
    // 188 + 128 = 316.
    EXPECT_EQ (k->playheadX[3], 316);

    // At zoom 2 (512 pixels a second) scrolled by 0.5 s, point 2 itself
    // (0.5 s) is the graph's left edge.
    k->zoom = 2;
    // The view changes as well as the voice. The old line is still drawn at the remembered pixel,
    // 316, and not converted to the new zoom and scroll.
    k->envelopeScroll = 0.5f;
    generator.sampleCount = 0;
    image = overlay (*k, true);
    EXPECT_EQ (whiteColumns (image, 150), std::vector<int> { 316 });
    EXPECT_EQ (k->playheadX[3], 188);

    // The followed envelope has ended: the voice is skipped, its place kept.
    generator.point = 0;
    // The voice still sounds, because its amplitude envelope is still at point 1; the cutoff
    // envelope alone has ended.
    image = overlay (*k, true);
    EXPECT_TRUE (whiteColumns (image, 150).empty());
    EXPECT_EQ (k->playheadX[3], 188);

    // The voice ends: one last line at its place, then none.
    voice.generators[envAmplitude].point = 0;
    image = overlay (*k, true);
    EXPECT_EQ (whiteColumns (image, 150), std::vector<int> { 188 });
    // The largest int marks a voice without a place. It lies outside the graph, so the next paint
    // draws nothing for it.
    EXPECT_EQ (k->playheadX[3], std::numeric_limits<int>::max());
    image = overlay (*k, true);
    EXPECT_TRUE (whiteColumns (image, 150).empty());
}

TEST (Playheads, TheFftPageMarksEachVoicesFrameFromTheTopOfThePictureToTheFrameStripsFoot)
{
    auto k = std::make_unique<Kestrin>();
    const int frames[] = { 100, 250, 511 };

    for (int i = 0; i < 3; ++i)
    {
        k->voices[i]->generators[envAmplitude].point = 1;
        // A frame is one pixel wide, so these stand at 188 + 100 = 288, 438 and 699, the last one
        // being the graph's right edge.
        k->voices[i]->frame = frames[i];
    }

    // The first paint just stores the places; the picture is not needed.
    overlay (*k, false);

    // Each voice moves on by one frame: the lines stand at the old frames.
    for (int i = 0; i < 3; ++i)
        ++k->voices[i]->frame;

    // The third voice now stands at frame 512, past the last column, yet its line still appears at
    // 699, where it was before.
    const auto image = overlay (*k, false);
    EXPECT_EQ (whiteColumns (image, 300), (std::vector<int> { 288, 438, 699 }));
    EXPECT_EQ (argbAt (image, 288, 80), 0xffffffffu);
    EXPECT_EQ (argbAt (image, 288, 408), 0xffffffffu);
    EXPECT_NE (argbAt (image, 288, 409), 0xffffffffu);

    // The Envelopes and FFT overlays share the remembered places.
    EXPECT_EQ (k->playheadX[0], 289);
}

TEST (Playheads, PaintingWhileTheAudioThreadPlaysNeverReadsOutsideTheProgram)
{
    auto k = std::make_unique<Kestrin>();
    // Must come before the thread starts, since the thread calls `processBlock` straight away.
    k->prepareToPlay (44100.0, 256);
    // Atomic because one thread writes it while the other reads it in its loop.
    std::atomic<bool> stop { false };

    // The thread uses `k` and `stop` by reference. Nothing between here and the join may leave the
    // test early: destroying a thread that is still joinable ends the whole program.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        int note = 40;

        while (! stop)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            // The note-off is eight notes behind the note-on, so several notes are held at once
            // while the run climbs from 40 to 90.
            midi.addEvent (juce::MidiMessage::noteOff (1, note - 8), 128);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, note), 200);
            note = note < 90 ? note + 1 : 40;
            k->processBlock (buffer, midi);
            // Changes the program while it is being painted: the index stays below 84, and the
            // value takes the steps 0, 1/6 and so on to 1.
            k->setParameter (note % 84, (float) (note % 7) / 6.0f);
        }
    });

    for (int i = 0; i < 60; ++i)
    {
        // Switches the envelope in every round, and the page alternates between the two that have
        // play-heads. No picture is compared, as it depends on how the threads happen to run; the
        // test is that painting gets through.
        k->selectedEnvelope = (uint8_t) (i % numEnvelopes);
        testsupport::renderPage (*k, i % 2 == 0 ? pageEnvelopes : pageFft);
    }

    // The flag must be set before the join, which would otherwise wait forever.
    stop = true;
    audio.join();
    // Comes after the join, when no block can be in progress any more.
    k->releaseResources();
}

TEST (PageGraphs, ASelectionLooksTheSameWhicheverWayItWasDraggedAndTheCountMarkerStaysInTheGraph)
{
    auto k = std::make_unique<Kestrin>();
    // The arguments are both x ends, then both y ends, in the order of the array, in frames and
    // partials and not in pixels.
    auto withSelection = [&k] (int x0, int x1, int y0, int y1)
    {
        k->spectrumSelection[0] = x0;
        k->spectrumSelection[1] = x1;
        k->spectrumSelection[2] = y0;
        k->spectrumSelection[3] = y1;
        return testsupport::renderPage (*k, pageFft);
    };

    // All ends outside the picture: nothing is selected, which gives the page to compare with.
    const auto none = withSelection (-5, -5, -5, -5);
    const auto forwards = withSelection (200, 300, 10, 40);
    const auto backwards = withSelection (300, 200, 40, 10);
    const gui::Box graph { 188, 80, 512, 256 };
    std::string where;
    // `samePixels` reads its second image from 0, 0, so that one is cut down to the graph first
    // while the other stays a whole page.
    EXPECT_TRUE (samePixels (forwards, backwards.getClippedImage ({ 188, 80, 512, 256 }), graph, where)) << where;

    // Border veiled once, inside twice: frame 250 at partial 25 (y 310) is
    // brighter than the border column at frame 200, which is brighter than
    // the picture outside.
    auto level = [] (const juce::Image& image, int x, int y)
    {
        // The sum of the three channels is enough as a measure of brightness, since the veil only
        // makes pixels lighter here.
        const auto c = image.getPixelAt (x, y);
        return c.getRed() + c.getGreen() + c.getBlue();
    };
    // Frames count from x 188 and partials upwards from row 335: frame 250 is x 438, frame 200 is
    // x 388, and partial 25 is y 310.
    EXPECT_GT (level (forwards, 438, 310), level (forwards, 388, 310));
    EXPECT_GT (level (forwards, 388, 310), level (none, 388, 310));
    // The column just left of the border must be untouched.
    EXPECT_EQ (argbAt (forwards, 387, 310), argbAt (none, 387, 310));

    // One frame wide: only its border column, veiled once.
    const auto column = withSelection (250, 250, 10, 40);
    EXPECT_GT (level (column, 438, 310), level (none, 438, 310));
    // Compares the gain in brightness rather than the colour: a single frame must be lightened by
    // as much as the border column of the wide selection, and not twice as its inside is.
    EXPECT_EQ (level (column, 438, 310) - level (none, 438, 310), level (forwards, 388, 310) - level (none, 388, 310));

    // A count of 256 puts the marker on row 79, outside the clip: the panel
    // above the graph is as without a marker.
    k->program.partialCount[0] = 256;
    // The same empty selection as for `none`, so the partial count is the one thing that differs.
    const auto full = withSelection (-5, -5, -5, -5);
    for (int x = 188; x < 700; ++x)
        ASSERT_EQ (argbAt (full, x, 79), argbAt (none, x, 79)) << x;
}
