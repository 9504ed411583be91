// Page painting: every widget of the current page over the background that
// the editor has drawn, at the places of the layout table, in this order:
// repairs, group/link/page buttons, the EDIT panel (Partials and FFT pages),
// the current page's widgets and graph, the top strip and right column, the
// filter, routing, morphing and effect panels (all pages but FFT), then the
// wheels, play mode and glide.
//
// The program is read without a lock while the audio thread renders and
// while a damaged program file may hold any value: every index into an
// array is held to the array, and every float-to-int conversion saturates.
#include "Kestrin.h"

#include "PageGraphs.h"
#include "SaturatingCast.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace
{
    using gui::Control;
    using gui::Part;

    // Both counts come from the enumerator with the highest value, so `filter2Enable` has to stay
    // the last Control and `readout` the last Part. One added behind either would index past the
    // end of the table below.
    constexpr int numControls = (int) Control::filter2Enable + 1;
    constexpr int numParts = (int) Part::readout + 1;

    // The layout table by control and part, looked up once.
    const gui::Widget* widgetOf (Control control, Part part)
    {
        // Built on the first call and kept. The slots point at the elements of `gui::widgets()`,
        // so those elements must stay where they are for as long as anything is painted.
        static const auto table = []
        {
            // The empty braces set every slot to null, which the loop below takes as "not filled
            // yet" and the painters take as "no such widget".
            std::array<std::array<const gui::Widget*, numParts>, numControls> result {};

            for (const auto& w : gui::widgets())
            {
                auto& slot = result[(size_t) w.control][(size_t) w.part];

                // Where the layout lists the same control and part twice, the first entry wins.
                if (slot == nullptr)
                    slot = &w;
            }

            return result;
        }();

        const auto* w = table[(size_t) control][(size_t) part];
        // A pair that the layout lacks stops a debug build here. A release build returns null, and
        // each Painter method then leaves its widget out instead of reading a place from it.
        jassert (w != nullptr);
        return w;
    }

    // The painter of one paint: the processor's widget helpers at the
    // table's places.
    struct Painter
    {
        // Both members are references, so a Painter must not outlive the paint call that made it.
        // Being references, they also let the const methods below, and the page functions that
        // take a const Painter, call non-const members of the processor.
        Kestrin& k;
        juce::Graphics& g;

        void toggle (Control c, bool on) const
        {
            if (const auto* w = widgetOf (c, Part::toggle))
                k.drawToggleButton (g, w->drawn.x, w->drawn.y, on);
        }

        void push (Control c) const
        {
            // The pressed look is derived, not passed in: the button shows as held while the
            // running GUI command is the one its layout entry names.
            if (const auto* w = widgetOf (c, Part::push))
                k.drawPushButton (g, w->drawn.x, w->drawn.y, k.guiCommand == w->command);
        }

        void lamp (Control c, bool lit) const
        {
            if (const auto* w = widgetOf (c, Part::lamp))
                k.drawLamp (g, w->drawn.x, w->drawn.y, lit);
        }

        void led (Control c, bool lit) const
        {
            if (const auto* w = widgetOf (c, Part::led))
                k.drawLed (g, w->drawn.x, w->drawn.y, lit);
        }

        void smallKnob (Control c, int frame) const
        {
            if (const auto* w = widgetOf (c, Part::smallKnob))
                k.drawSmallKnob (g, w->drawn.x, w->drawn.y, frame);
        }

        void largeKnob (Control c, int frame) const
        {
            // Unlike the other helpers this one hands over just the x position; the entry's y has
            // no effect on where a large knob is drawn.
            if (const auto* w = widgetOf (c, Part::largeKnob))
                k.drawLargeKnob (g, w->drawn.x, frame);
        }

        void wheel (Control c, int frame) const
        {
            if (const auto* w = widgetOf (c, Part::wheel))
                k.drawWheel (g, w->drawn.x, w->drawn.y, frame);
        }

        // The control's value field, in its number of cells.
        void text (Control c, const char* value) const
        {
            if (const auto* w = widgetOf (c, Part::field))
                k.drawFixedText (g, w->drawn.x, w->drawn.y, value, w->cells);
        }

        // The arguments go through C varargs, so nothing but the pattern gives their types: bytes
        // arrive as int for %d, and floats as double for %f. A new call has to keep pattern and
        // arguments in step.
        template <typename... Args>
        void format (Control c, const char* pattern, Args... args) const
        {
            // A longer result is cut to 79 characters and still terminated. The field's own cell
            // count limits what is shown after that.
            char buffer[80];
            std::snprintf (buffer, sizeof (buffer), pattern, args...);
            text (c, buffer);
        }

        // A push of several radio toggles: toggle i is on when value == i.
        template <size_t n>
        void radio (const Control (&controls)[n], int value) const
        {
            // A value outside 0 to n - 1 matches no index and leaves the whole group off, so a
            // damaged setting needs no check before it comes here. The array order is therefore
            // the meaning of the value.
            for (size_t i = 0; i < n; ++i)
                toggle (controls[i], value == (int) i);
        }
    };

    // Any non-zero selection counts as the second group, so the result can index the two-element
    // arrays whatever the stored value is.
    int groupOf (const Kestrin& k) { return k.selectedGroup != 0 ? 1 : 0; }
    int partialOf (const Kestrin& k) { return juce::jlimit (0, numPartials - 1, k.selectedPartial); }
    // A selection past the last envelope falls back to envelope 0, not to the nearest one, whereas
    // the partial and point helpers hold theirs to the closest end.
    int envelopeOf (const Kestrin& k) { return k.selectedEnvelope < numEnvelopes ? (int) k.selectedEnvelope : 0; }
    int pointOf (const Kestrin& k) { return juce::jlimit (0, numEnvelopePoints - 1, k.selectedPoint); }

    //==========================================================================
    // 1. Repairs of a program the editor is about to show.
    // The voices read both values: a repair, which only a damaged program
    // needs, is an edit under the program lock like any other.
    void repair (Kestrin& k)
    {
        // May be null, which is why each use below tests it first.
        auto* envelope = k.getSelectedEnvelope();

        // Tested before the edit so that painting an intact program, the usual case, does not
        // enter `editProgram` at all.
        if ((envelope != nullptr && envelope->loopEnd <= envelope->loopStart) || k.program.polyphony == 0)
        {
            k.editProgram ([&] (ProgramData& program)
            {
                // Tested again because a polyphony of 0 alone also leads here, and a good loop
                // must then stay as it is. A loop from 3 to 2 becomes 3 to 4: the start is kept
                // and the end moves just behind it.
                if (envelope != nullptr && envelope->loopEnd <= envelope->loopStart)
                    envelope->loopEnd = (uint8_t) (envelope->loopStart + 1);

                if (program.polyphony == 0)
                    program.polyphony = 1;
            });
        }

        // The selection belongs to the editor and not to the program, so it is corrected outside
        // the edit. `lastPoint` is an index, not a count: with `lastPoint` 4, a selection of 9
        // becomes 4.
        if (envelope != nullptr && k.selectedPoint > (int) envelope->lastPoint)
            k.selectedPoint = envelope->lastPoint;
    }

    // 2. Group, link and page buttons.
    void paintGroupAndPages (const Painter& p)
    {
        const auto& k = p.k;
        p.lamp (Control::groupA, groupOf (k) == 0);
        p.lamp (Control::groupB, groupOf (k) == 1);
        p.toggle (Control::link, k.groupLink == 1);
        p.toggle (Control::pagePartialsButton, k.editorPage == pagePartials);
        p.toggle (Control::pageEnvelopesButton, k.editorPage == pageEnvelopes);
        p.toggle (Control::pageFftButton, k.editorPage == pageFft);
        p.toggle (Control::pageFormantButton, k.editorPage == pageFormant);
    }

    // 3. The EDIT panel and the OPTIONS Partials row (Partials and FFT pages).
    void paintPartialEdit (const Painter& p)
    {
        const auto& k = p.k;
        const int g = groupOf (k);
        // The index is held to the array here, while the partial's own knob and number below show
        // the selection as stored.
        const Partial& partial = k.program.partials[partialOf (k)];
        // Each value is read once, so that a row's knob and its text agree even if the program
        // changes during the paint.
        const float phase = partial.phase[g], amplitude = partial.amplitude[g];
        const float ratio = partial.ratio[g], pan = partial.pan[g];

        // Two partials share a knob frame, and the text counts from 1: index 101 gives frame 50
        // and "102".
        p.smallKnob (Control::editPartial, k.selectedPartial / 2);
        p.format (Control::editPartial, "%d", k.selectedPartial + 1);

        // A full turn is 1.0: a phase of 0.25 gives frame 32 and "90.0".
        p.smallKnob (Control::editPhase, truncToInt (phase * 128.0f));
        p.format (Control::editPhase, "%.1f", (double) (phase * 360.0f));

        p.smallKnob (Control::editAmp, truncToInt (amplitude * 128.0f));
        // The logarithm needs a positive argument, so zero, negative and NaN amplitudes take the
        // other branch. An amplitude of 0.5 reads "-6.0 dB".
        if (amplitude > 0.0f)
            p.format (Control::editAmp, "%.1f dB", 20.0 * std::log10 ((double) amplitude));
        else
            p.text (Control::editAmp, "-inf dB");

        // The knob is linear in the ratio with 0.64 frames a unit: x100 stands at frame 64, while
        // x1 still truncates to frame 0. The text carries the fine differences.
        p.smallKnob (Control::editFreq, truncToInt (ratio / 1.5625f));
        p.format (Control::editFreq, "x%.3f", (double) ratio);

        p.smallKnob (Control::editPanning, truncToInt (pan * 128.0f));
        // The stored pan has its centre at 0.5 and the text has it at zero: 0.5 reads "0.0%", 0
        // reads "-50.0%" and 1 reads "50.0%".
        p.format (Control::editPanning, "%.1f%%", (double) (pan * 100.0f - 50.0f));

        const int count = k.program.partialCount[g];
        p.smallKnob (Control::optionsPartials, count / 2);
        p.format (Control::optionsPartials, "%d", count);

        p.lamp (Control::solo, k.soloPartial == 1);
    }

    // 4. The pages' own widgets; each page's graph follows them.
    void paintPartialsPage (const Painter& p)
    {
        const auto& k = p.k;
        const auto& program = k.program;
        p.toggle (Control::viewPhaseButton, k.partialView == viewPhase);
        p.toggle (Control::viewAmpButton, k.partialView == viewAmp);
        p.toggle (Control::viewFreqButton, k.partialView == viewFreq);
        p.toggle (Control::viewPanningButton, k.partialView == viewPanning);
        p.push (Control::copyPartials);
        p.push (Control::pastePartials);

        p.smallKnob (Control::optionsDephs, program.phaseSmear);
        p.format (Control::optionsDephs, "%d", program.phaseSmear);
        p.smallKnob (Control::optionsEns, program.ensemble);
        p.format (Control::optionsEns, "%d", program.ensemble);
        p.smallKnob (Control::optionsTune, program.finetune);
        // The byte is an offset in whole hertz from 376, so 64 reads "440 Hz". The knob takes the
        // byte without the offset.
        p.format (Control::optionsTune, "%d Hz", program.finetune + 376);
    }

    void paintEnvelopesPage (const Painter& p)
    {
        const auto& k = p.k;
        // The order is that of the program's `envelopes` array, since the same selection picks
        // both the button and the data. A selection past the end lights no button, while the
        // fields below show envelope 0.
        const Control envelopes[] = { Control::envelopeCutoff1, Control::envelopeCutoff2, Control::envelopePitch,
                                      Control::envelopeAmplitude, Control::envelopeMorphing, Control::envelopeStretch };
        p.radio (envelopes, k.selectedEnvelope);
        p.push (Control::copyEnvelope);
        p.push (Control::pasteEnvelope);
        p.push (Control::resetEnvelope);

        const EnvelopeData& e = k.program.envelopes[envelopeOf (k)];
        const int point = pointOf (k);

        // Multiplied before the integer division to keep the precision: index 7 gives 896 / 15 =
        // 59, and index 15 gives 128.
        p.smallKnob (Control::pointIndex, k.selectedPoint * 128 / 15);
        p.format (Control::pointIndex, "%d", k.selectedPoint + 1);
        // One second is frame 128, so half a second is 64. The text has no such scale and shows a
        // longer time in full.
        p.smallKnob (Control::pointDelta, truncToInt (e.time[point] * 128.0f));
        p.format (Control::pointDelta, "%.3f sec", (double) e.time[point]);
        p.smallKnob (Control::pointValue, truncToInt (e.level[point] * 128.0f));
        p.format (Control::pointValue, "%.1f%%", (double) (e.level[point] * 100.0f));
        p.smallKnob (Control::pointSlope, truncToInt (e.curve[point] * 128.0f));
        p.format (Control::pointSlope, "%.1f%%", (double) (e.curve[point] * 100.0f));
        // Point numbers are stored from 0 and shown from 1, at eight frames a point: a stored 0
        // gives frame 8 and "1", a stored 15 gives frame 128 and "16". The loop end and the total
        // follow the same rule.
        p.smallKnob (Control::pointLoopStart, (e.loopStart + 1) * 8);
        p.format (Control::pointLoopStart, "%d", e.loopStart + 1);
        p.smallKnob (Control::pointLoopEnd, (e.loopEnd + 1) * 8);
        p.format (Control::pointLoopEnd, "%d", e.loopEnd + 1);
        p.smallKnob (Control::pointTotal, (e.lastPoint + 1) * 8);
        p.format (Control::pointTotal, "%d", e.lastPoint + 1);
    }

    void paintFftPage (const Painter& p)
    {
        auto& k = p.k;
        const int g = groupOf (k);
        p.toggle (Control::displayAmpButton, k.spectrumDisplay == Kestrin::displayAmp);
        p.toggle (Control::displayFreqButton, k.spectrumDisplay == Kestrin::displayFreq);

        for (auto c : { Control::hfadeUp, Control::hfadeDown, Control::boost,
                        Control::vfadeUp, Control::vfadeDown, Control::cut })
            p.push (c);

        // Widened to 64 bits so that the product with 128 in the next line cannot overflow for any
        // 32-bit length.
        const long long frameLength = k.program.frameLength[g];
        // Lengths from 128 to 4096 map to frames 0 to 128, with 2112 in the middle at 64. Anything
        // outside stops one frame beyond the end it passed: a length of 0 works out as -4 and
        // becomes -1.
        p.smallKnob (Control::frameLength, limitInt ((frameLength - 128) * 128 / 3968, -1, 129));
        // Converted to double before multiplying. At a rate of 44100 a length of 441 reads
        // "5.120"; the figure changes with the effective sample rate though the stored length does
        // not.
        p.format (Control::frameLength, "%.3f", (double) frameLength * 512.0 / k.getEffectiveSampleRate());

        const Control harmonize[] = { Control::harmonizeOff, Control::harmonizeOn,
                                      Control::harmonizeOdd, Control::harmonizeFundamental };
        p.radio (harmonize, k.program.harmonize[g]);
    }

    void paintFormantPage (const Painter& p)
    {
        p.push (Control::copyFormant);
        p.push (Control::pasteFormant);
        p.push (Control::resetFormant);
    }

    // 5. The top strip and the right column.
    void paintTopAndRight (const Painter& p)
    {
        auto& k = p.k;
        const auto& program = k.program;

        {
            // The name as the PROGRAM field shows it: its first 62 characters,
            // of which the 16-cell field shows the first 16.
            const auto name = k.getProgramDisplayName (k.currentProgram).substring (0, 62);
            // `toRawUTF8` points into the string's own storage, so the name has to be held in a
            // local until the field is drawn.
            p.text (Control::program, name.toRawUTF8());
        }

        // The FFT graph does not use the zoom, so its page shows no zoom buttons. On the other
        // pages a zoom outside 0 to 3 lights none of them, although the graphs hold it to that
        // range.
        if (k.editorPage != pageFft)
        {
            const Control zoom[] = { Control::zoom1x, Control::zoom2x, Control::zoom4x, Control::zoom8x };
            p.radio (zoom, k.zoom);
        }

        p.toggle (Control::highQuality, k.highQuality == 1);

        p.smallKnob (Control::gain, program.gain);
        // Half a decibel a step with 104 as unity: 128 reads "12.0 dB" and 0 reads "-52.0 dB".
        p.format (Control::gain, "%.1f dB", (program.gain - 104) * 0.5);
        // Eight frames a voice, so 16 voices stand at frame 128.
        p.smallKnob (Control::voices, program.polyphony * 8);
        p.format (Control::voices, "%d", program.polyphony);
        p.smallKnob (Control::pitchEnvRange, program.pitchEnvRange);
        p.format (Control::pitchEnvRange, "%d St", program.pitchEnvRange);
        p.smallKnob (Control::pitchBendRange, program.pitchBendRange);
        // The byte counts quarter semitones: 8 reads "2.00 St".
        p.format (Control::pitchBendRange, "%.2f St", program.pitchBendRange * 0.25);

        for (auto c : { Control::open, Control::save, Control::reset, Control::import, Control::frequencyPairing })
            p.push (c);

        // Value 0 is the lower left button (Bartlett).
        const Control windows[] = { Control::windowBartlett, Control::windowHann,
                                    Control::windowHamming, Control::windowBlackman };
        p.radio (windows, k.fftWindow);

        const Control sizes[] = { Control::size1024, Control::size2048, Control::size4096, Control::size8192 };
        p.radio (sizes, k.fftSize);

        const Control shapes[] = { Control::oscSaw, Control::oscSquare, Control::oscTriangle,
                                   Control::osc2xSaw, Control::osc2xSquare, Control::osc2xTriangle };
        p.radio (shapes, k.oscillatorShape);

        // 32 frames a unit: a detune of 0.5 gives frame 16, and 4.0 gives frame 128.
        p.smallKnob (Control::detune, truncToInt (k.oscillatorDetune * 32.0f));
        p.format (Control::detune, "%.3f", (double) k.oscillatorDetune);
    }

    // 6. Filters, routing, morphing and effects (every page but FFT).
    const char* filterTypeName (int type)
    {
        static const char* const names[] = { " LPF  ", " HPF  ", " BP1  ", " BP2  ", " NTF  ", " PKF  " };
        // The type comes from the program and can be any number, so it is checked before it
        // indexes the names. The dashes have the same six characters as a name.
        return type >= 0 && type < 6 ? names[type] : " ---  ";
    }

    void paintFilters (const Painter& p)
    {
        const auto& program = p.k.program;

        // One filter's settings paired with the controls that show them, so that a single loop
        // draws both filters alike. `settings` refers into the program, so a Column is valid only
        // while that program is.
        struct Column
        {
            const FilterSettings& settings;
            Control type, enable, cutoff, q, velToCut, whlToCut, kbdToCut, velToRes, whlToRes;
            int enabled;
        };

        // The initialisers follow the member order of Column. The controls all have one type, so
        // two that are swapped still compile and merely draw each other's value.
        const Column columns[] = {
            { program.filterA, Control::filter1Type, Control::filter1Enable, Control::filter1Cutoff, Control::filter1Q,
              Control::filter1VelToCut, Control::filter1WhlToCut, Control::filter1KbdToCut,
              Control::filter1VelToRes, Control::filter1WhlToRes, program.filterEnable[0] },
            { program.filterB, Control::filter2Type, Control::filter2Enable, Control::filter2Cutoff, Control::filter2Q,
              Control::filter2VelToCut, Control::filter2WhlToCut, Control::filter2KbdToCut,
              Control::filter2VelToRes, Control::filter2WhlToRes, program.filterEnable[1] }
        };

        for (const auto& c : columns)
        {
            p.text (c.type, filterTypeName (c.settings.type));
            p.toggle (c.enable, c.enabled != 0);
            p.largeKnob (c.cutoff, c.settings.cutoff);
            p.largeKnob (c.q, c.settings.resonance);
            p.smallKnob (c.velToCut, c.settings.velToCut);
            p.smallKnob (c.whlToCut, c.settings.whlToCut);
            p.smallKnob (c.kbdToCut, c.settings.kbdToCut);
            p.smallKnob (c.velToRes, c.settings.velToRes);
            p.smallKnob (c.whlToRes, c.settings.whlToRes);
        }

        // Values other than the two known routings show dashes. All three texts fill eight
        // characters.
        const char* routing = program.filterRouting == routingSerial ? " Serial "
                            : program.filterRouting == routingParallel ? "Parallel" : "  ----  ";
        p.text (Control::routing, routing);

        p.smallKnob (Control::morphVelocity, program.velToMorph);
        p.smallKnob (Control::morphWheel, program.whlToMorph);
        p.smallKnob (Control::velToAmp, program.ampToVelSense);
    }

    // One effect value row: its knob frame (the raw byte) and its text.
    struct EffectRow
    {
        // These defaults describe an unused row: no knob and an empty text. A row counts as used
        // once `setRow` has filled it.
        bool used = false;
        int frame = 0;
        char text[48] {};
    };

    template <typename... Args>
    void setRow (EffectRow& row, int byte, const char* pattern, Args... args)
    {
        row.used = true;
        // The knob follows the stored byte even where the text shows a value worked out from it.
        row.frame = byte;
        std::snprintf (row.text, sizeof (row.text), pattern, args...);
    }

    // A row that shows its byte as it is: "Label:%d".
    struct PlainRow
    {
        // Counted from 0, and given explicitly so that an effect can leave a gap for a row with
        // its own format.
        int row;
        const char* label;
        // A pointer to member, so the table can be constant and is applied to whichever program is
        // being painted.
        uint8_t ProgramData::* byte;
    };

    using P = ProgramData;

    // Indexed by effect number, in the same order as the cases of `fillEffectRows` and the button
    // list of `paintEffects`. Entries not written out are zeroed, and their null label makes the
    // reader skip them. The notes inside count rows from 1 where the `row` values count from 0:
    // the phaser's "row 5" is the missing index 4.
    const PlainRow plainRows[][8] = {
        // Distortion
        { { 0, "Drive", &P::distDrive }, { 1, "Gain ", &P::distGain }, { 2, "Mix  ", &P::distMix } },
        // Flanger
        { { 0, "Delay", &P::flangerDelay }, { 1, "LFORa", &P::flangerLfoRate }, { 2, "LFOAm", &P::flangerLfoDepth },
          { 3, "Fdbck", &P::flangerFeedback }, { 4, "Mix  ", &P::flangerMix } },
        // Phaser (row 5, the stage count, is not plain)
        { { 0, "Dgree", &P::phaserDegree }, { 1, "LFORa", &P::phaserLfoRate }, { 2, "LFOAm", &P::phaserLfoDepth },
          { 3, "Fdbck", &P::phaserFeedback }, { 5, "Trckn", &P::phaserTracking }, { 6, "TrkSp", &P::phaserTrkSpd },
          { 7, "Mix  ", &P::phaserMix } },
        // Equalizer and compressor: none
        {},
        {},
        // Chorus
        { { 0, "Delay", &P::chorusDelay }, { 1, "LFORa", &P::chorusLfoRate }, { 2, "LFOAm", &P::chorusLfoDepth },
          { 3, "Fdbck", &P::chorusFeedback }, { 4, "Dephs", &P::chorusDephase }, { 5, "Mix  ", &P::chorusMix } },
        // Delay (rows 6 and 7, the switches, are not plain)
        { { 0, "Dly L", &P::delayLeft }, { 1, "Dly R", &P::delayRight }, { 2, "Fdl L", &P::delayFeedbackL },
          { 3, "Fdk R", &P::delayFeedbackR }, { 4, "Mix  ", &P::delayMix } },
        // Reverb
        { { 0, "Room ", &P::reverbRoom }, { 1, "Width", &P::reverbWidth }, { 2, "Damp ", &P::reverbDamp },
          { 3, "Mix  ", &P::reverbMix } }
    };

    void fillEffectRows (const ProgramData& pr, int effect, EffectRow (&rows)[8])
    {
        // Without a valid effect every row stays unused, so the panel shows blank fields and no
        // knobs.
        if (effect < 0 || effect >= 8)
            return;

        for (const auto& r : plainRows[effect])
            if (r.label != nullptr)
                setRow (rows[r.row], pr.*r.byte, "%s:%d", r.label, pr.*r.byte);

        // Adds the rows that need their own format. Their indices must be those the plain table
        // leaves free, as a second `setRow` would replace the first.
        switch (effect)
        {
            case 2:
                // The byte holds eight times the number shown: 32 reads "Ntaps:4", with the knob
                // at frame 32.
                setRow (rows[4], pr.phaserStages, "Ntaps:%d", pr.phaserStages / 8);
                break;

            case 3:
            {
                static const char* const bands[] = { "80 Hz", "160Hz", "320Hz", "640Hz",
                                                     "1.2kH", "2.5kH", "5.1kH", "10 kH" };

                // Quarter decibels around 64: 64 reads "0.0 dB", 0 reads "-16.0 dB" and 128 reads
                // "16.0 dB".
                for (int b = 0; b < 8; ++b)
                    setRow (rows[b], pr.eqBand[b], "%s:%.1f dB", bands[b], (pr.eqBand[b] - 64) * 0.25);
                break;
            }

            case 4:
            {
                // s = (b / 128)^2: the threshold level, the ratio 1:x, the
                // attack and release times and the make-up gain.
                auto s = [] (uint8_t b) { const double v = b / 128.0; return v * v; };
                // The added 0.01 keeps the logarithm finite at byte 0, which reads "-40.0 dB".
                // Byte 128 gives 1.01 and so reads "0.1 dB".
                setRow (rows[0], pr.compThreshold, "Thrsh:%.1f dB", 20.0 * std::log10 (s (pr.compThreshold) + 0.01));
                setRow (rows[1], pr.compRatio, "Rtio1:%.1f", 19.0 * s (pr.compRatio) + 1.0);
                // The constant is the shortest time and the factor the rest of the range: byte 0
                // reads "0.1 ms" and 128 reads "200.0 ms". The release below runs from 50.0 to
                // 3000.0 ms in the same way.
                setRow (rows[2], pr.compAttack, "Attck:%.1f ms", 199.9 * s (pr.compAttack) + 0.1);
                setRow (rows[3], pr.compRelease, "Relea:%.1f ms", 2950.0 * s (pr.compRelease) + 50.0);
                // The added 1 makes byte 0 a gain of one, "0.0 dB"; byte 128 is a gain of five,
                // "14.0 dB".
                setRow (rows[4], pr.compGain, "Gain :%.1f dB", 20.0 * std::log10 (4.0 * s (pr.compGain) + 1.0));
                break;
            }

            case 6:
                setRow (rows[5], pr.delayCross, "Cross:%s", pr.delayCross != 0 ? "On" : "Off");
                setRow (rows[6], pr.delaySync, "Sync :%s", pr.delaySync != 0 ? "On" : "Off");
                break;

            default:
                break;
        }
    }

    void paintEffects (const Painter& p)
    {
        const auto& k = p.k;
        const auto& pr = k.program;
        p.toggle (Control::effectsMaster, k.effectsOn != 0);

        // This list, `active` below and the effect numbers in `fillEffectRows` share one order; a
        // change to one has to be made in all.
        const Control buttons[] = { Control::effectDistortion, Control::effectFlanger, Control::effectPhaser,
                                    Control::effectEqualizer, Control::effectCompressor, Control::effectChorus,
                                    Control::effectDelay, Control::effectReverb };
        const uint8_t active[] = { pr.distActive, pr.flangerActive, pr.phaserActive, pr.eqActive,
                                   pr.compActive, pr.chorusActive, pr.delayActive, pr.reverbActive };

        for (int e = 0; e < 8; ++e)
        {
            // The toggle marks the effect whose rows are on view and the LED whether that effect
            // is active. The two are independent: an inactive effect can be selected and its rows
            // still show.
            p.toggle (buttons[e], k.selectedEffect == e);
            p.led (buttons[e], active[e] != 0);
        }

        EffectRow rows[8];
        fillEffectRows (pr, k.selectedEffect, rows);

        const Control rowControls[] = { Control::effectRow1, Control::effectRow2, Control::effectRow3,
                                        Control::effectRow4, Control::effectRow5, Control::effectRow6,
                                        Control::effectRow7, Control::effectRow8 };

        // Knobs only for the rows the effect uses; then every text field,
        // blank for the unused rows.
        for (int r = 0; r < 8; ++r)
            if (rows[r].used)
                p.smallKnob (rowControls[r], rows[r].frame);

        for (int r = 0; r < 8; ++r)
            p.text (rowControls[r], rows[r].text);
    }

    // 7. Wheels, play mode, glide.
    void paintPlayControls (const Painter& p)
    {
        const auto& k = p.k;
        // Truncated, so a position of 0.5 gives frame 63 and 1.0 gives frame 127.
        p.wheel (Control::pitchWheel, truncToInt (k.pitchBend * 127.0f));
        p.wheel (Control::modWheel, truncToInt (k.modWheel * 127.0f));

        const Control modes[] = { Control::playPoly, Control::playLegato, Control::playMono };
        p.radio (modes, k.program.playMode);

        p.smallKnob (Control::glide, k.program.glide);
        p.led (Control::autoGlide, k.program.autoGlide != 0);
    }
}

void Kestrin::paintGui (juce::Graphics& g)
{
    // Comes first because the painting below reads the values it corrects, such as the polyphony,
    // the loop end and the selected point.
    repair (*this);

    const Painter p { *this, g };
    // Read once, so that the tests in this function agree on the page from start to end.
    const int page = editorPage;

    paintGroupAndPages (p);

    if (page == pagePartials || page == pageFft)
        paintPartialEdit (p);

    // Each page draws its widgets before its graph. A page number outside the four draws neither,
    // and the parts common to all pages still appear.
    switch (page)
    {
        case pagePartials:  paintPartialsPage (p);  pagegraphs::paintPartialsGraph (*this, g); break;
        case pageEnvelopes: paintEnvelopesPage (p); pagegraphs::paintEnvelopesGraph (*this, g); break;
        case pageFft:       paintFftPage (p);       pagegraphs::paintFftGraph (*this, g); break;
        case pageFormant:   paintFormantPage (p);   pagegraphs::paintFormantGraph (*this, g); break;
        default:            break;
    }

    paintTopAndRight (p);

    if (page != pageFft)
    {
        paintFilters (p);
        paintEffects (p);
    }

    paintPlayControls (p);
}
