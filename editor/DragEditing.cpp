// Drags and auto-repeat steps of the control that a press stored in
// guiCommand. Knobs and fields follow the vertical movement, graphs are drawn
// along the mouse path, tabs and scroll bars follow the position; an arrow
// makes one step per repeat. Host parameters change through nudgeParameter,
// everything else is written directly. Message thread only.
#include "Kestrin.h"

#include "BankLibrary.h"
#include "ClampedAdd.h"
#include "EditorGeometry.h"
#include "HostParameters.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The host parameter behind a command code, by the widget of the layout
    // table that sets it, and which way its repeat steps.
    struct CommandParameter
    {
        // The defaults describe a code without a host parameter. The part is neither a knob, a
        // field nor an arrow, so drags and repeats both pass it by.
        int parameter = gui::noParameter;
        gui::Part part = gui::Part::area;
    };

    CommandParameter commandParameter (const Kestrin& k, int command)
    {
        const auto* w = gui::findCommand (command);

        if (w == nullptr)
            return {};

        // The parameter depends on the selected group and effect, so one command code can reach
        // different parameters. It has to be looked up again for each event and not kept from the
        // press.
        return { gui::widgetParameter (*w, k.selectedGroup, k.selectedEffect), w->part };
    }

    // The stored number of a host parameter, as the nudge adds to it.
    uint8_t storedByte (Kestrin& k, int parameter)
    {
        // getParameter gives a fraction of the range, and the product may land just below the
        // whole number. Rounding turns 28.999 into 29; cutting it off would give 28, and the nudge
        // would start one step too low.
        const float stored = k.getParameter (parameter) * (float) hostParameterRange (parameter);
        return (uint8_t) std::clamp ((int) std::lround (stored), 0, 255);
    }

    // Nudges the host parameter of a command code by delta; false when the
    // code has none (a row beyond the selected effect's count among them).
    bool nudgeCommandParameter (Kestrin& k, int command, int delta)
    {
        // The result tells handleGuiRepeat whether the code did anything; a drag ignores it.
        const auto target = commandParameter (k, command);

        if (target.parameter == gui::noParameter)
            return false;

        k.nudgeParameter (target.parameter, storedByte (k, target.parameter), delta, hostParameterRange (target.parameter));
        return true;
    }

    // The loop bytes of an envelope, kept in order: 0 <= loopStart <=
    // loopEnd <= lastPoint <= 15, so no edit stores -1 (255) or 16.
    void storeEnvelopeLoop (Kestrin& k, EnvelopeData& e, int loopStart, int loopEnd, int lastPoint)
    {
        // The order matters, as each limit uses the one settled before it: last point, then loop
        // end, then loop start. With start 8, end 9 and last 7, the last point stays 7, the end
        // drops to 7 and the start follows to 7. Callers may therefore pass -1 or 16.
        lastPoint = std::clamp (lastPoint, 0, numEnvelopePoints - 1);
        loopEnd = std::clamp (loopEnd, 0, lastPoint);
        loopStart = std::clamp (loopStart, 0, loopEnd);

        // All three bytes are written within one edit, so the loop is not stored half changed
        // between separate edits.
        k.editProgram ([&] (ProgramData&)
        {
            e.loopStart = (uint8_t) loopStart;
            e.loopEnd = (uint8_t) loopEnd;
            e.lastPoint = (uint8_t) lastPoint;
        });
    }

    // A partial count written by the editor: a host parameter ("NumOperators
    // A/B") that the editor sets directly, so the host is told afterwards.
    void storePartialCount (Kestrin& k, int count)
    {
        // At least one partial remains, so dragging the marker to the bottom row stores 1 and not
        // 0.
        k.program.partialCount[editorGroup (k.selectedGroup)] = std::clamp (count, 1, numPartials);
        k.announceParameterValues();
    }

    Partial& selectedPartialOf (Kestrin& k)
    {
        // The selection is limited again at each use, so a stray index cannot reach outside the
        // partial array.
        return k.program.partials[std::clamp (k.selectedPartial, 0, numPartials - 1)];
    }

    int selectedPointOf (const Kestrin& k)
    {
        return std::clamp (k.selectedPoint, 0, numEnvelopePoints - 1);
    }

    // The partial under column c of the Partials graph; a column beyond the
    // graph counts as its edge column.
    int partialAtColumn (const Kestrin& k, int c)
    {
        // The graph covers 512 columns from x 188, and each partial is two columns wide times the
        // zoom factor. At factor 1 and scroll 0, column 200 is partial (200 - 188) / 2 = 6, and
        // column 699 is partial 255.
        const int column = std::clamp (c, 188, 699);
        return std::clamp ((column - 188) / (2 * zoomFactor (k.zoom)) + k.partialScroll, 0, numPartials - 1);
    }

    void strokePartials (Kestrin& k, int x, int y)
    {
        // The position of the previous event: handleGuiMouseDrag replaces it only after the edit
        // has run.
        const int x0 = k.lastMouseX, y0 = k.lastMouseY;
        const int g = editorGroup (k.selectedGroup);

        // A purely vertical movement writes the one column under the mouse. The loop below would
        // make no pass at all, and its slope divides by x0 - x.
        if (x == x0)
        {
            const int partial = partialAtColumn (k, x);
            // The graph's floor is at y 252 and its top at y 80, 172 pixels higher, so the height
            // runs from 0 to 1 between them.
            writePartialView (k.program.partials[partial], g, k.partialView,
                              partialViewValue (k.partialView, (float) (252 - y) / 172.0f));
            k.selectedPartial = partial;
            return;
        }

        // From the previous column toward the current one, which is left
        // out, with heights on the line between the two positions.
        const int step = x > x0 ? 1 : -1;

        // `remaining` runs from x0 - x to 0 while c leaves the old column. From x 200, y 100 to x
        // 203, y 130 it takes -3, -2, -1 at columns 200, 201, 202, with heights of 152, 142 and
        // 132 pixels. The next event starts at 203, so joined strokes leave no gap.
        for (int remaining = x0 - x, c = x0; remaining != 0; remaining += step, c += step)
        {
            const int partial = partialAtColumn (k, c);
            const float h = (float) (252 - y + remaining * (y - y0) / (x0 - x)) / 172.0f;
            writePartialView (k.program.partials[partial], g, k.partialView, partialViewValue (k.partialView, h));
            k.selectedPartial = partial;
            // Called for each column, while its partial is the selected one. The single call after
            // the whole drag edit comes when only the last partial of the stroke is selected.
            k.applyGroupLink();
        }
    }

    void strokeFrames (Kestrin& k, int x, int y)
    {
        const int x0 = k.lastMouseX, y0 = k.lastMouseY;
        auto& partial = selectedPartialOf (k);
        const int g = editorGroup (k.selectedGroup);
        const int n = std::abs (x - x0);

        // Without sideways movement there is no line to follow, and the division by n below would
        // be by zero.
        if (n == 0)
        {
            writeFrameHeight (partial, g, k.spectrumDisplay, x - 188, (float) y);
            return;
        }

        // Left to right from the previous column, or from the current column
        // up to the one before the previous; only frames of the strip.
        const int firstX = std::min (x, x0);
        // The heights are swapped along with the ends, so fromY belongs to the leftmost column
        // whichever way the mouse moved.
        const float fromY = (float) (x > x0 ? y0 : y), toY = (float) (x > x0 ? y : y0);
        // Columns outside the strip are skipped by index, which leaves the slope of the line as it
        // was. With firstX 180 and n 20, i starts at 8, the column of frame 0, and its height is
        // still taken 8/20 of the way along the whole stroke.
        const int iStart = std::max (0, 188 - firstX), iEnd = std::min (n, 188 + numFrames - firstX);

        for (int i = iStart; i < iEnd; ++i)
            writeFrameHeight (partial, g, k.spectrumDisplay, firstX + i - 188,
                              fromY + (toY - fromY) * (float) i / (float) n);
    }

    void dragScrollBar (Kestrin& k, int x)
    {
        const int zoom = zoomFactor (k.zoom);

        if (k.editorPage == pagePartials)
        {
            // The thumb is 512 / zoom pixels wide, and taking off half of it centres it on the
            // mouse. At zoom 4 and x 444 this gives (444 - 64 - 188) * 256 / 512 = 96 as the first
            // visible partial. The largest scroll is 256 - 64 = 192, so the view stays full.
            const int halfThumb = 512 / (2 * zoom);
            k.partialScroll = std::clamp ((x - halfThumb - 188) * 256 / 512, 0, numPartials - numPartials / zoom);
        }
        else if (k.editorPage == pageEnvelopes)
        {
            const auto* e = k.getSelectedEnvelope();

            if (e == nullptr)
                return;

            // The envelope's length in seconds up to its last point; the index limit keeps the sum
            // inside the array.
            float total = 0.0f;
            for (int i = 0; i <= std::min ((int) e->lastPoint, numEnvelopePoints - 1); ++i)
                total += e->time[i];

            const float width = total * 128.0f * (float) zoom;
            // 262144 is 512 * 512: the thumb takes the share of the bar that the view takes of the
            // drawn width. Eight seconds at zoom 1 are 1024 pixels wide, so the thumb is 256, and
            // x 444 scrolls to (444 - 128 - 188) * 8 / 512 = 2 seconds. An envelope that fits has
            // a thumb as long as the bar.
            const int thumb = width > 512.0f ? (int) (262144.0f / width) : 512;
            const float scroll = (float) (x - thumb / 2 - 188) * total / 512.0f;
            // The scroll is in seconds, not pixels. A total that is not finite would spoil it, so
            // it falls back to 0.
            k.envelopeScroll = std::isfinite (scroll) ? std::max (0.0f, scroll) : 0.0f;
        }
    }

    void dragEnvelopePoint (Kestrin& k, int x, int y)
    {
        auto* e = k.getSelectedEnvelope();

        if (e == nullptr)
            return;

        const int i = selectedPointOf (k);
        // The time is the distance from the previous point, so a point never
        // passes its left neighbour; it stops on it.
        const float time = std::max (0.0f, ((float) (x - 188) - k.dragPointX) / envelopePixelsPerSecond (k.zoom));
        // The level is taken from the mouse height itself and not added up: y 166 is 86 / 172 =
        // 0.5.
        const float level = std::clamp ((float) (252 - y) / 172.0f, 0.0f, 1.0f);

        k.editProgram ([&] (ProgramData&)
        {
            // The first point has no left neighbour to measure from, so only its level follows the
            // mouse.
            if (k.dragPointKind != dragFirstPoint)
                e->time[i] = time;

            // The last point of the amplitude envelope keeps its level and moves in time only.
            if (k.dragPointKind != dragLastAmplitudePoint)
                e->level[i] = level;
        });
    }

    // The edit of one drag event, by the pressed control's code.
    void dragEdit (Kestrin& k, int x, int y, int d, float s)
    {
        const int g = editorGroup (k.selectedGroup);
        auto& p = selectedPartialOf (k);
        // May be null, so each case that uses the envelope tests it first and otherwise does
        // nothing.
        auto* e = k.getSelectedEnvelope();
        const int point = selectedPointOf (k);

        switch (k.guiCommand)
        {
            // Whole-number values move by d, one step per pixel, and fractions by s, 0.005 per
            // pixel, so that 200 pixels cover 0 to 1.
            case commandPartialKnob:  k.selectedPartial = addClampedInt (k.selectedPartial, d, 0, numPartials - 1); break;
            case commandPhaseKnob:    p.phase[g] = addClampedFloat (p.phase[g], s, 1.0f); break;
            case commandAmpKnob:      p.amplitude[g] = addClampedFloat (p.amplitude[g], s, 1.0f); break;
            case commandPanKnob:      p.pan[g] = addClampedFloat (p.pan[g], s, 1.0f); break;
            // A drag moves the ratio by whole numbers, from harmonic to harmonic, and keeps its
            // fraction. The arrows make the fine steps of 0.005.
            case commandFreqKnob:     p.ratio[g] = addClampedFloat (p.ratio[g], (float) d, 200.0f); break;
            case commandPartialCountKnob: storePartialCount (k, k.program.partialCount[g] + d); break;
            case commandVoicesKnob:   k.program.polyphony = addClampedByte (k.program.polyphony, d, 16); break;
            case commandGlideKnob:    k.program.glide = addClampedByte (k.program.glide, d, 128); break;

            case commandDetuneKnob:
                // The waveform is built from the detune, so it is generated again after the new
                // value is stored.
                k.oscillatorDetune = addClampedFloat (k.oscillatorDetune, 2.0f * s, 4.0f);
                k.generateOscillatorWaveform();
                break;

            case commandPointIndexKnob:
                k.selectedPoint = addClampedInt (k.selectedPoint, d, 0, numEnvelopePoints - 1);
                break;
            case commandPointDeltaKnob: if (e != nullptr) e->time[point] = addClampedFloat (e->time[point], s, 60.0f); break;
            case commandPointValueKnob: if (e != nullptr) e->level[point] = addClampedFloat (e->level[point], s, 1.0f); break;
            case commandPointSlopeKnob: if (e != nullptr) e->curve[point] = addClampedFloat (e->curve[point], s, 1.0f); break;

            case commandLoopStartKnob:
                // The start stops one point before the loop end. With the end at 0 this gives -1,
                // which storeEnvelopeLoop raises to 0.
                if (e != nullptr)
                    storeEnvelopeLoop (k, *e, std::min ((int) e->loopEnd - 1, std::max (0, e->loopStart + d)), e->loopEnd, e->lastPoint);
                break;
            case commandLoopEndKnob:
                // The end stops one point before the last. It may be pulled below the start, which
                // then comes down with it: start 3, end 4 and d -3 store 1 and 1.
                if (e != nullptr)
                    storeEnvelopeLoop (k, *e, e->loopStart, std::min ((int) e->lastPoint - 1, std::max (0, e->loopEnd + d)), e->lastPoint);
                break;
            case commandPointTotalKnob:
                if (e != nullptr)
                {
                    int last = std::clamp (e->lastPoint + d, 0, numEnvelopePoints - 1);
                    // The last point stays beyond the loop end, and the loop is not shortened to
                    // make room. With the end at 5, last 6 and d -3 the sum is 3, which becomes 6
                    // again. An end of 15 would give 16, which storeEnvelopeLoop limits to 15.
                    if (e->loopEnd >= last)
                        last = e->loopEnd + 1;
                    storeEnvelopeLoop (k, *e, e->loopStart, e->loopEnd, last);
                }
                break;

            // Both wheels move at double speed, so 100 pixels cover their range from 0 to 1.
            case commandPitchWheel:   k.pitchBend = addClampedFloat (k.pitchBend, 2.0f * s, 1.0f); break;
            case commandModWheel:     k.modWheel = addClampedFloat (k.modWheel, 2.0f * s, 1.0f); break;

            case commandDrawFormant:
                // Four columns share one curve point, and the stored byte counts downwards from
                // the top of the graph at y 80. The mouse at x 200, y 122 writes 42 to point 3.
                k.program.spectralCurve.point[std::clamp ((x - 188) / 4, 0, numCurvePoints - 1)][g]
                    = (uint8_t) std::clamp (y - 80, 0, 168);
                break;

            case commandLoopStartMarker:
                // Never before frame 0, also when the loop end is at 0.
                k.program.frameLoopStart[g] = std::max (0, std::min (std::max (x - 188, 0), k.program.frameLoopEnd[g] - 1));
                break;
            case commandLoopEndMarker:
                // The end stays at least one frame after the start, but the last frame is the
                // stronger limit. With the start at 10, the mouse over frame 2 stores 11; with the
                // start on the last frame both are equal.
                k.program.frameLoopEnd[g] = std::min (std::max (x - 188, k.program.frameLoopStart[g] + 1), numFrames - 1);
                break;
            case commandPartialCountMarker: storePartialCount (k, 335 - y); break;
            // Partials count upwards, one per pixel row: y 335 is partial 0 and y 80 partial 255.
            case commandSelectedPartialMarker: k.selectedPartial = std::clamp (335 - y, 0, numPartials - 1); break;
            case commandFrameLengthKnob:
                // Sixteen per pixel, so the range from 128 to 4096 takes 248 pixels; the arrows
                // change the length by 1.
                k.program.frameLength[g] = addClampedInt (k.program.frameLength[g], 16 * d, 128, 4096);
                break;

            case commandSelectRegion:
                // Only the dragged corner is written, as a frame column and a partial row.
                // Elements 0 and 2 are left as they were, and the new values are not limited here.
                k.spectrumSelection[1] = x - 188;
                k.spectrumSelection[3] = 335 - y;
                break;

            case commandScrollBar:         dragScrollBar (k, x); break;
            case commandDrawPartials:      strokePartials (k, x, y); break;
            case commandDragEnvelopePoint: dragEnvelopePoint (k, x, y); break;
            case commandDragEnvelopeCurve:
                // The curve follows the mouse height directly, while its knob adds to the stored
                // value.
                if (e != nullptr)
                    e->curve[point] = std::clamp ((float) (252 - y) / 172.0f, 0.0f, 1.0f);
                break;
            case commandDrawFrames:        strokeFrames (k, x, y); break;

            default:
            {
                // The knobs and fields of host parameters; the filter type
                // fields only cycle by repeat, and arrows have no drag.
                const auto target = commandParameter (k, k.guiCommand);
                const bool isKnobOrField = target.part == gui::Part::smallKnob || target.part == gui::Part::largeKnob
                                        || target.part == gui::Part::field;

                if (isKnobOrField && k.guiCommand != commandFilter1Type && k.guiCommand != commandFilter2Type)
                    nudgeCommandParameter (k, k.guiCommand, d);
                break;
            }
        }
    }
}

void Kestrin::handleGuiMouseDrag (int x, int y)
{
    // Without a pressed control nothing is edited, but the position below is still remembered.
    if (guiCommand != commandNone)
    {
        // Upward movement is positive, as y grows downwards. It counts from the previous event and
        // not from the press, so movement past a limit is lost and turning back takes effect at
        // once.
        const int d = lastMouseY - y;
        dragEdit (*this, x, y, d, 0.005f * (float) d);
        // The edit comes first, so that the group link works on the new values, and listeners are
        // told last.
        applyGroupLink();
        guiDirty = 1;
        sendChangeMessage();
    }

    // Stored only after the edit, because the two stroke functions draw their line from the old
    // position to the new one.
    lastMouseX = x;
    lastMouseY = y;
}

// Returns true when the command was handled, even if a limit left the value unchanged. The
// next-program and point-index steps are stricter and return false at the end of their range.
bool Kestrin::handleGuiRepeat()
{
    const int g = editorGroup (selectedGroup);
    auto& p = selectedPartialOf (*this);
    auto* e = getSelectedEnvelope();
    const int point = selectedPointOf (*this);
    // A full range of 0 to 1 takes 200 repeats, or 1000 for envelope values, where one repeat
    // moves a time by a millisecond.
    constexpr float step = 0.005f, envelopeStep = 0.001f;

    switch (guiCommand)
    {
        case commandPartialUp:   selectedPartial = addClampedInt (selectedPartial, 1, 0, numPartials - 1); return true;
        case commandPartialDown: selectedPartial = addClampedInt (selectedPartial, -1, 0, numPartials - 1); return true;
        case commandPhaseUp:     p.phase[g] = addClampedFloat (p.phase[g], step, 1.0f); return true;
        case commandPhaseDown:   p.phase[g] = addClampedFloat (p.phase[g], -step, 1.0f); return true;
        case commandAmpUp:       p.amplitude[g] = addClampedFloat (p.amplitude[g], step, 1.0f); return true;
        case commandAmpDown:     p.amplitude[g] = addClampedFloat (p.amplitude[g], -step, 1.0f); return true;
        case commandFreqUp:      p.ratio[g] = addClampedFloat (p.ratio[g], step, 200.0f); return true;
        case commandFreqDown:    p.ratio[g] = addClampedFloat (p.ratio[g], -step, 200.0f); return true;
        case commandPanUp:       p.pan[g] = addClampedFloat (p.pan[g], step, 1.0f); return true;
        case commandPanDown:     p.pan[g] = addClampedFloat (p.pan[g], -step, 1.0f); return true;
        case commandPartialCountUp:   storePartialCount (*this, program.partialCount[g] + 1); return true;
        case commandPartialCountDown: storePartialCount (*this, program.partialCount[g] - 1); return true;

        case commandNextProgram:
            if (currentProgram < BankLibrary::getNumPrograms() - 1)
            {
                // A negative program number counts as no selection, and either arrow then starts
                // at program 0.
                selectProgram (currentProgram < 0 ? 0 : currentProgram + 1);
                return true;
            }
            return false;

        case commandPreviousProgram:
            if (currentProgram < 0)
                selectProgram (0);
            else if (currentProgram > 0)
                selectProgram (currentProgram - 1);
            return true;

        case commandVoicesUp:    program.polyphony = addClampedByte (program.polyphony, 1, 16); return true;
        case commandVoicesDown:  program.polyphony = addClampedByte (program.polyphony, -1, 16); return true;

        case commandDetuneUp:
        case commandDetuneDown:
            oscillatorDetune = addClampedFloat (oscillatorDetune, guiCommand == commandDetuneUp ? step : -step, 4.0f);
            generateOscillatorWaveform();
            return true;

        case commandFilter1Type:
        case commandFilter2Type:
        {
            // Cycles through the six types, written directly; the host hears
            // of it through the announcement.
            auto& type = guiCommand == commandFilter1Type ? program.filterA.type : program.filterB.type;
            // The type wraps instead of stopping at a limit: 4 becomes 5, and 5 becomes 0.
            type = (uint8_t) ((type + 1) % 6);
            announceParameterValues();
            return true;
        }

        case commandPointIndexUp:
            // Tested before the step, so the last point answers false. The limits on the steps
            // here only repair an index that was already out of range: -5 goes to 0 on the way up,
            // and 20 to 15 on the way down.
            if (selectedPoint >= numEnvelopePoints - 1)
                return false;
            selectedPoint = std::max (0, selectedPoint + 1);
            return true;
        case commandPointIndexDown:
            if (selectedPoint <= 0)
                return false;
            selectedPoint = std::min (numEnvelopePoints - 1, selectedPoint - 1);
            return true;

        default:
            break;
    }

    // The range test relies on the point and loop commands having consecutive codes. It lets one
    // null test cover the whole inner switch, so a new envelope command has to lie between these
    // two codes.
    if (guiCommand >= commandPointDeltaUp && guiCommand <= commandPointTotalDown && e != nullptr)
    {
        switch (guiCommand)
        {
            case commandPointDeltaUp:   e->time[point] = addClampedFloat (e->time[point], envelopeStep, 60.0f); return true;
            case commandPointDeltaDown: e->time[point] = addClampedFloat (e->time[point], -envelopeStep, 60.0f); return true;
            case commandPointValueUp:   e->level[point] = addClampedFloat (e->level[point], envelopeStep, 1.0f); return true;
            case commandPointValueDown: e->level[point] = addClampedFloat (e->level[point], -envelopeStep, 1.0f); return true;
            case commandPointSlopeUp:   e->curve[point] = addClampedFloat (e->curve[point], envelopeStep, 1.0f); return true;
            case commandPointSlopeDown: e->curve[point] = addClampedFloat (e->curve[point], -envelopeStep, 1.0f); return true;
            case commandLoopStartUp:
                // No lower limit is needed here: a loop end of 0 gives -1, which storeEnvelopeLoop
                // turns into 0.
                storeEnvelopeLoop (*this, *e, std::min (e->loopEnd - 1, e->loopStart + 1), e->loopEnd, e->lastPoint);
                return true;
            case commandLoopStartDown:
                storeEnvelopeLoop (*this, *e, std::min (e->loopEnd - 1, std::max (0, e->loopStart - 1)), e->loopEnd, e->lastPoint);
                return true;
            case commandLoopEndUp:
                storeEnvelopeLoop (*this, *e, e->loopStart, std::min (e->lastPoint - 1, e->loopEnd + 1), e->lastPoint);
                return true;
            case commandLoopEndDown:
                storeEnvelopeLoop (*this, *e, e->loopStart, std::min (e->lastPoint - 1, std::max (0, e->loopEnd - 1)), e->lastPoint);
                return true;
            case commandPointTotalUp:
            case commandPointTotalDown:
            {
                int last = std::clamp (e->lastPoint + (guiCommand == commandPointTotalUp ? 1 : -1), 0, numEnvelopePoints - 1);
                // The same rule as for the knob: the down arrow has no effect once the last point
                // is next to the loop end.
                if (e->loopEnd >= last)
                    last = e->loopEnd + 1;
                storeEnvelopeLoop (*this, *e, e->loopStart, e->loopEnd, last);
                return true;
            }
            default:
                return false;
        }
    }

    if (guiCommand == commandFrameLengthUp || guiCommand == commandFrameLengthDown)
    {
        program.frameLength[g] = addClampedInt (program.frameLength[g], guiCommand == commandFrameLengthUp ? 1 : -1, 128, 4096);
        return true;
    }

    // The spin arrows of host parameters: one step of the stored number.
    const auto target = commandParameter (*this, guiCommand);

    // Only arrows repeat here. The code of a knob or field held still falls through to false, so
    // holding it does not change its value.
    if (target.part == gui::Part::upArrow || target.part == gui::Part::downArrow)
        return nudgeCommandParameter (*this, guiCommand, target.part == gui::Part::upArrow ? 1 : -1);

    return false;
}
