/*
 * Describes the editor as constant tables of widgets, panels and captions, and answers questions
 * about them. A builder turns compact calls into widget entries, each carrying its pages, drawn
 * box, hit rectangle, command or action, and host parameter. The tables are built on first use and
 * then stay fixed, so pointers into them remain valid. What varies at run time, such as marker
 * positions, selected group and selected effect, is passed to the query functions and combined
 * with the table entry there. Entry order matters, since the searches return the first match.
 */
#include "GuiLayout.h"

#include "BitmapFont.h"

#include <deque>

namespace gui
{
namespace
{
    // These sizes must agree with the cells that the drawing helpers copy, such as 13 by 10 for
    // buttons and 12 by 50 for wheels; otherwise the hit rectangles drift from the pictures.
    constexpr int buttonWidth = 13, buttonHeight = 10;
    constexpr int lampWidth = 24, lampHeight = 14;
    constexpr int ledSize = 6;
    constexpr int smallKnobSize = 12;
    constexpr int largeKnobSize = 24, largeKnobY = 325;
    constexpr int wheelWidth = 12, wheelHeight = 50;
    constexpr int cellWidth = BitmapFont::cellWidth, cellHeight = BitmapFont::cellHeight;

    // Host parameter indices of the parameters that widgets edit.
    enum : int
    {
        // The entries with an A suffix for the group are the Group A index, and Group B's follows
        // directly: 0 and 1 for the partial count, 82 and 83 for harmonize. Each filter type
        // starts a block of eight, 12..19 and 20..27.
        hostNumOperatorsA = 0, hostPhaseSmear = 2, hostFinetune = 3, hostFilterRouting = 4,
        hostPitchBendRange = 5, hostPitchEnvRange = 6, hostAmpToVelSense = 7, hostEnsemble = 8,
        hostVelToMorph = 9, hostWhlToMorph = 10, hostGain = 11, hostFilterAType = 12, hostFilterBType = 20,
        hostHarmonizeA = 82
    };

    // The Active switches and the value rows of the effects, in `selectedEffect`
    // order: Distortion, Flanger, Phaser, Equalizer, Compressor, Chorus,
    // Delay, Reverb. A row's parameters are consecutive from the first.
    constexpr int effectActiveParameters[8] = { 28, 41, 32, 47, 56, 62, 69, 77 };
    // Each effect's rows start right after its Active switch. The blocks are not in effect order:
    // Phaser's 32..40 comes before Flanger's 41..46.
    constexpr int effectFirstRowParameters[8] = { 29, 42, 33, 48, 57, 63, 70, 78 };
    // Rows above an effect's count have no parameter. Distortion has three, so its block is 28 for
    // the switch and 29..31 for the rows.
    constexpr int effectRowCounts[8] = { 3, 5, 8, 8, 5, 6, 7, 4 };

    // Gap between a widget and its label.
    constexpr int labelGap = 2;

    // The row of the font cell that sets a label beside a widget of this
    // part, relative to the widget's top: the capitals sit level with the
    // widget, and a knob's label level with the value text of its row.
    int labelRowOffset (Part part)
    {
        // A value row at line r puts its knob at r - 2, so the offset of 2 brings the label back
        // to r, level with the field. The small LED needs its label one pixel higher than its own
        // top.
        switch (part)
        {
            case Part::smallKnob: return 2;
            case Part::led:       return -1;
            case Part::lamp:      return 2;
            default:              return 0;
        }
    }

    // Hit rectangle of a widget drawn in `box`: both far edges belong to it.
    HitRect hitOf (const Box& box)
    {
        // The far edges are x + width and y + height, so the rectangle reaches one column and one
        // row past the drawn pixels: a 13 by 10 button answers on 14 by 11.
        return { box.x, box.y, box.x + box.width, box.y + box.height };
    }

    // A handle on a widget that is already in the builder's list. Its setters write straight into
    // that widget and return the handle for chaining; a copy of the handle refers to the same
    // widget. It must not be used after the builder is gone.
    class Entry
    {
    public:
        explicit Entry (Widget& w) : widget (w) {}

        Entry& action (Action a, int value = 0) { widget.action = a; widget.value = value; return *this; }
        Entry& command (int code) { widget.command = code; return *this; }
        // Replaces the hit rectangle alone. The drawn box keeps its place, so rows that shift
        // their arrows must move both.
        Entry& hit (HitRect rect) { widget.hit = rect; return *this; }
        Entry& anchor (Anchor a) { widget.anchor = a; return *this; }
        Entry& winsOverlap() { widget.winsOverlap = true; return *this; }
        // `index` is the final parameter for a fixed source and the Group A one for a per-group
        // source. An effect row passes noParameter, since its index depends on the selected
        // effect.
        Entry& parameter (int index, ParameterSource source = ParameterSource::fixed)
        {
            widget.parameterSource = source;
            widget.parameter = index;
            return *this;
        }

        // The label position is worked out here from the drawn box and part as they are now.
        // Moving the widget afterwards leaves the label behind.
        Entry& labelRight (const char* text)
        {
            return labelAt (text, widget.drawn.right() + labelGap, widget.drawn.y + labelRowOffset (widget.part), Align::left);
        }

        Entry& labelLeft (const char* text)
        {
            // With right alignment x is where the text ends, so a knob at x 247 has its label end
            // at 245 whatever the text's length.
            return labelAt (text, widget.drawn.x - labelGap, widget.drawn.y + labelRowOffset (widget.part), Align::right);
        }

        Entry& labelAbove (const char* text)
        {
            // Centres on the widget's middle column and leaves one blank row between the font cell
            // and the widget: a lamp at x 32, 24 wide, centres its letter on 44.
            return labelAt (text, widget.drawn.x + widget.drawn.width / 2, widget.drawn.y - cellHeight - 1, Align::centre);
        }

        Entry& labelBelow (const char* text)
        {
            // Unlike the side labels this takes no row offset from the part, just a fixed gap of
            // two below the bottom edge.
            return labelAt (text, widget.drawn.x + widget.drawn.width / 2, widget.drawn.bottom() + 2, Align::centre);
        }

        Entry& labelAt (const char* text, int x, int y, Align align)
        {
            // Overwrites a label set before, so the last label call in a chain counts.
            widget.label = { text, x, y, align };
            return *this;
        }

        Widget& widget;
    };

    // Collects widgets in the order of the calls. That order carries through to the finished table
    // and decides which entry a search finds first.
    class Builder
    {
    public:
        // A deque keeps the entries in place while later ones are added.
        std::deque<Widget> list;

        // Applies to the widgets added from here on, not to earlier ones, so each block of the
        // layout sets its mask before its first entry.
        void onPages (uint8_t mask) { pages = mask; }

        // The one place where widgets enter the list; the other helpers work out boxes and codes
        // and end up here.
        Entry add (Control control, Part part, Box drawn, HitRect hit, int command = commandNone)
        {
            Widget w;
            w.control = control;
            w.part = part;
            w.pages = pages;
            w.drawn = drawn;
            w.hit = hit;
            w.command = command;
            list.push_back (w);
            // Refers to the stored copy, not to the local `w`, so the chained setters change what
            // ends up in the table.
            return Entry (list.back());
        }

        // For parts with a fixed picture size: partSize gives the box and hitOf the press area.
        // Other parts get an empty box from partSize and must use add, field, arrow or area.
        Entry sized (Control control, Part part, int x, int y, int command = commandNone)
        {
            auto size = partSize (part);
            const Box box { x, y, size.width, size.height };
            return add (control, part, box, hitOf (box), command);
        }

        // Lamps, toggles and LEDs start with no command and get their effect from a chained
        // action. Pushes, knobs and wheels take a command code instead.
        Entry lamp (Control c, int x, int y)                 { return sized (c, Part::lamp, x, y); }
        Entry toggle (Control c, int x, int y)               { return sized (c, Part::toggle, x, y); }
        Entry push (Control c, int x, int y, int command)    { return sized (c, Part::push, x, y, command); }
        Entry led (Control c, int x, int y)                  { return sized (c, Part::led, x, y); }
        Entry smallKnob (Control c, int x, int y, int code)  { return sized (c, Part::smallKnob, x, y, code); }
        // Large knobs share one row, the same that drawLargeKnob paints at, so just x is given.
        Entry largeKnob (Control c, int x, int code)         { return sized (c, Part::largeKnob, x, largeKnobY, code); }
        Entry wheel (Control c, int x, int y, int code)      { return sized (c, Part::wheel, x, y, code); }

        // A value text of n cells; hit over its cells and the row below them.
        Entry field (Control c, int x, int y, int cells, int command = commandNone)
        {
            const Box box { x, y, cells * cellWidth, cellHeight };
            auto e = add (c, Part::field, box, hitOf (box), command);
            // The cell count is stored separately from the box, as the number of characters that
            // the text occupies.
            e.widget.cells = cells;
            return e;
        }

        // Like a field but for display: it has neither a command nor a press rectangle of its own
        // size.
        Entry readout (Control c, int x, int y, int cells)
        {
            auto e = add (c, Part::readout, { x, y, cells * cellWidth, cellHeight }, {});
            e.widget.cells = cells;
            return e;
        }

        Entry arrow (Control c, Part part, HitRect hit, int command)
        {
            // The glyph fills the hit rectangle but its far column and row.
            return add (c, part, { hit.x0, hit.y0, hit.x1 - hit.x0 + 1, hit.y1 - hit.y0 + 1 }, hit, command);
        }

        // For parts whose drawn box and press area differ or follow no common rule; both are
        // passed on as given.
        Entry area (Control c, Part part, Box drawn, HitRect hit, int command = commandNone)
        {
            return add (c, part, drawn, hit, command);
        }

        // A value row of the left panels at reference line r: knob (28, r - 2),
        // a field of n cells at (104, r) hit over x 104-152 or its own cells,
        // an up arrow x 90-97, y r-4 .. r+3 and a down arrow x 90-97, y r+4 .. r+11.
        // The three codes are knob (knob and field), up, down.
        struct Row
        {
            // The four handles of one value row, kept so that a caller can adjust a single part
            // after the row is built.
            Entry knob, field, up, down;

            // Gives the action to all four parts, so pressing the knob, the field or either arrow
            // has the same side effect, such as switching the partial view.
            Row& action (Action a, int value)
            {
                knob.action (a, value); field.action (a, value); up.action (a, value); down.action (a, value);
                return *this;
            }

            Row& parameter (int index, ParameterSource source = ParameterSource::fixed)
            {
                knob.parameter (index, source); field.parameter (index, source);
                up.parameter (index, source); down.parameter (index, source);
                return *this;
            }
        };

        // At r = 192 the knob sits at y 190, the field at 192, and the arrows answer on rows
        // 188..195 and 196..203. The knob goes in first, so find (control) returns the knob of a
        // row.
        Row valueRow (Control c, int r, int cells, int knobCode, const char* label, int fieldRight = -1)
        {
            auto knob = smallKnob (c, 28, r - 2, knobCode);
            knob.labelRight (label);
            auto text = field (c, 104, r, cells, knobCode);

            // A negative fieldRight keeps the hit area from the cell count. Otherwise the field
            // answers from x 104 to fieldRight and on rows r to r + 10.
            if (fieldRight >= 0)
                text.hit ({ 104, r, fieldRight, r + 10 });

            // The up and down codes are derived from the knob's, so the command constants must
            // keep each row's three codes consecutive in the order knob, up, down.
            auto up = arrow (c, Part::upArrow, { 90, r - 4, 97, r + 3 }, knobCode + 1);
            auto down = arrow (c, Part::downArrow, { 90, r + 4, 97, r + 11 }, knobCode + 2);
            return { knob, text, up, down };
        }

    private:
        // Mask for the next widgets; until onPages is called they belong to all pages.
        uint8_t pages = onAllPages;
    };

    // Fills the table page by page. Blocks with different masks reuse the same screen area, so a
    // widget added under the wrong mask would lie over another page's controls. Keep the order of
    // entries when editing, since searches by control or command stop at the first match.
    std::vector<Widget> buildWidgets()
    {
        Builder b;

        //----------------------------------------------------------------------
        // Every page, first block.
        b.onPages (onAllPages);
        // The action value is the group number, 0 for A and 1 for B, as used for per-group
        // parameters.
        b.lamp (Control::groupA, 32, 40).action (Action::selectGroup, 0).labelAbove ("A");
        b.lamp (Control::groupB, 72, 40).action (Action::selectGroup, 1).labelAbove ("B");
        b.toggle (Control::link, 114, 42).action (Action::toggleLink).labelRight ("Link");
        b.toggle (Control::pagePartialsButton, 32, 76).action (Action::selectPage, pagePartials).labelRight ("Partials");
        b.toggle (Control::pageEnvelopesButton, 88, 76).action (Action::selectPage, pageEnvelopes).labelRight ("Envelopes");
        b.toggle (Control::pageFftButton, 32, 64).action (Action::selectPage, pageFft).labelRight ("FFT");
        b.toggle (Control::pageFormantButton, 88, 64).action (Action::selectPage, pageFormant).labelRight ("Formant");
        b.toggle (Control::playPoly, 32, 439).action (Action::setPlayMode, 0).labelRight ("Poly");
        b.toggle (Control::playLegato, 32, 451).action (Action::setPlayMode, 1).labelRight ("Legato");
        b.toggle (Control::playMono, 32, 463).action (Action::setPlayMode, 2).labelRight ("Mono");
        b.smallKnob (Control::glide, 247, 450, commandGlideKnob).labelLeft ("Glide");
        // The press area, 250..258 by 469..477, is wider than the 6 pixel LED to make it easier to
        // hit.
        b.led (Control::autoGlide, 250, 469).hit ({ 250, 469, 258, 477 }).action (Action::toggleAutoGlide).labelLeft ("Auto");

        //----------------------------------------------------------------------
        // Partials and FFT pages: the EDIT panel and the OPTIONS Partials row.
        b.onPages (onPartialsAndFft);
        // The 122 cuts the field's hit area to fit a three-cell number; the eight-cell rows below
        // keep the width of their cells.
        b.valueRow (Control::editPartial, 192, 3, commandPartialKnob, "Partial", 122);
        // Besides its command, any part of this row carries the action that selects the matching
        // partial view. The Amp, Freq and Panning rows follow the same pattern.
        b.valueRow (Control::editPhase, 212, 8, commandPhaseKnob, "Phase").action (Action::setPartialView, viewPhase);
        b.valueRow (Control::editAmp, 232, 8, commandAmpKnob, "Amp").action (Action::setPartialView, viewAmp);
        b.valueRow (Control::editFreq, 252, 8, commandFreqKnob, "Freq").action (Action::setPartialView, viewFreq);
        b.valueRow (Control::editPanning, 272, 8, commandPanKnob, "Panning").action (Action::setPartialView, viewPanning);
        b.valueRow (Control::optionsPartials, 322, 3, commandPartialCountKnob, "Partials", 122)
            .parameter (hostNumOperatorsA, ParameterSource::perGroup);
        b.lamp (Control::solo, 130, 191).action (Action::toggleSolo).labelAbove ("Solo");

        //----------------------------------------------------------------------
        // Partials page.
        b.onPages (onPartials);
        // These toggles use the same action and values as the EDIT rows, so a view can be chosen
        // from either place.
        b.toggle (Control::viewPhaseButton, 32, 122).action (Action::setPartialView, viewPhase).labelRight ("Phase");
        b.toggle (Control::viewAmpButton, 32, 134).action (Action::setPartialView, viewAmp).labelRight ("Amp");
        b.toggle (Control::viewFreqButton, 88, 122).action (Action::setPartialView, viewFreq).labelRight ("Freq");
        b.toggle (Control::viewPanningButton, 88, 134).action (Action::setPartialView, viewPanning).labelRight ("Panning");
        b.push (Control::copyPartials, 32, 146, commandCopyPartials).labelRight ("Copy");
        b.push (Control::pastePartials, 88, 146, commandPastePartials).labelRight ("Paste");

        {
            // OPTIONS rows whose arrows sit two pixels further left.
            auto dephs = b.valueRow (Control::optionsDephs, 342, 3, commandPhaseSmearKnob, "Dephs", 122);
            // For Dephs this moves the up arrow two pixels left and two up: r = 342 would give
            // rows 338..345. The down arrow keeps its rows and moves left alone.
            dephs.up.hit ({ 88, 336, 95, 343 });
            dephs.down.hit ({ 88, 346, 95, 353 });
            auto ens = b.valueRow (Control::optionsEns, 362, 3, commandEnsembleKnob, "Ens", 122);
            // For Ens and Tune the rows equal those from valueRow; the change is two pixels in x.
            ens.up.hit ({ 88, 358, 95, 365 });
            ens.down.hit ({ 88, 366, 95, 373 });
            auto tune = b.valueRow (Control::optionsTune, 382, 8, commandFinetuneKnob, "Tune");
            tune.up.hit ({ 88, 378, 95, 385 });
            tune.down.hit ({ 88, 386, 95, 393 });

            // These three are fixed parameters, shared by both groups, unlike the partial count
            // above.
            dephs.parameter (hostPhaseSmear);
            ens.parameter (hostEnsemble);
            tune.parameter (hostFinetune);

            // hit() left the drawn boxes at the old place, so they are set again to 8 by 8 at the
            // new corner of each hit rectangle.
            for (auto* row : { &dephs, &ens, &tune })
                for (auto* e : { &row->up, &row->down })
                    e->widget.drawn = { e->widget.hit.x0, e->widget.hit.y0, 8, 8 };
        }

        // The bar is drawn on rows 254..261 and answers on 254..262. The Envelopes page has one
        // with the same rectangle and command.
        b.area (Control::partialsScrollBar, Part::scrollBar, { 188, 254, 512, 8 }, { 188, 254, 700, 262 }, commandScrollBar);
        b.area (Control::partialsGraph, Part::area, { 188, 80, 512, 173 }, { 188, 80, 700, 252 }, commandDrawPartials)
            .action (Action::pickPartial);

        //----------------------------------------------------------------------
        // Envelopes page.
        b.onPages (onEnvelopes);
        // The action value is the envelope's index in the program. Amplitude is 3, and the other
        // five are bipolar and get a centre line in the graph.
        b.toggle (Control::envelopeCutoff1, 32, 122).action (Action::selectEnvelope, 0).labelRight ("Cut 1");
        b.toggle (Control::envelopeCutoff2, 32, 134).action (Action::selectEnvelope, 1).labelRight ("Cut 2");
        b.toggle (Control::envelopePitch, 32, 146).action (Action::selectEnvelope, 2).labelRight ("Pitch");
        b.toggle (Control::envelopeAmplitude, 88, 122).action (Action::selectEnvelope, 3).labelRight ("Amplitude");
        b.toggle (Control::envelopeMorphing, 88, 134).action (Action::selectEnvelope, 4).labelRight ("Morphing");
        b.toggle (Control::envelopeStretch, 88, 146).action (Action::selectEnvelope, 5).labelRight ("Stretch");

        {
            // Rows are listed from top to bottom. The position fixes both the y of a row and its
            // command codes, so an entry cannot be moved without moving its commands.
            struct PointRow { Control control; const char* label; int cells; };
            const PointRow rows[] = {
                { Control::pointIndex, "Index", 3 },    { Control::pointDelta, "Delta", 8 },
                { Control::pointValue, "Value", 8 },    { Control::pointSlope, "Slope", 8 },
                { Control::pointLoopStart, "Loop S", 3 }, { Control::pointLoopEnd, "Loop E", 3 },
                { Control::pointTotal, "Total", 3 }
            };

            // The press handler then drops a Delta code while point 0 is
            // selected and a Value code at the envelope's last point.
            for (int k = 0; k < 7; ++k)
            {
                // Each row takes three codes from commandPointIndexKnob on: Value has k = 2, so it
                // stands at y 232 with offsets 6, 7 and 8 for knob, up and down.
                auto row = b.valueRow (rows[k].control, 192 + 20 * k, rows[k].cells,
                                       commandPointIndexKnob + 3 * k, rows[k].label, 152);

                if (rows[k].control == Control::pointDelta)
                {
                    // Drawn a pixel higher than its hit row.
                    row.knob.widget.drawn.y = 209;
                    row.field.widget.drawn.y = 211;
                    row.knob.widget.label.y = 211;
                }
            }
        }

        b.push (Control::copyEnvelope, 32, 356, commandCopyEnvelope).labelRight ("Copy");
        b.push (Control::pasteEnvelope, 32, 368, commandPasteEnvelope).labelRight ("Paste");
        b.push (Control::resetEnvelope, 32, 380, commandResetEnvelope).labelRight ("Reset");
        // Shares its command with the Partials bar. findCommand returns the Partials entry for it,
        // which has the same geometry.
        b.area (Control::envelopeScrollBar, Part::scrollBar, { 188, 254, 512, 8 }, { 188, 254, 700, 262 }, commandScrollBar);
        // Kestrin::beginEnvelopeDrag sets the point or curve-handle command
        // itself, and only inside this rectangle.
        b.area (Control::envelopeGraph, Part::area, { 188, 80, 512, 173 }, { 188, 80, 700, 252 })
            .action (Action::beginEnvelopeDrag);

        //----------------------------------------------------------------------
        // FFT page.
        b.onPages (onFft);
        // Fade, boost and cut are plain commands without an action or a host parameter.
        b.push (Control::hfadeUp, 32, 122, commandHfadeUp).labelRight ("Hfade +");
        b.push (Control::hfadeDown, 32, 134, commandHfadeDown).labelRight ("Hfade -");
        b.push (Control::boost, 32, 146, commandBoost).labelRight ("Boost");
        b.push (Control::vfadeUp, 88, 122, commandVfadeUp).labelRight ("Vfade +");
        b.push (Control::vfadeDown, 88, 134, commandVfadeDown).labelRight ("Vfade -");
        b.push (Control::cut, 88, 146, commandCut).labelRight ("Cut");
        // The tabs win over the spectrum, the frame strip over both.
        b.area (Control::spectrum, Part::area, { 188, 80, 512, 256 }, { 188, 80, 700, 336 }, commandSelectRegion)
            .action (Action::startSelection);
        b.area (Control::loopStartTab, Part::tab, { 178, 410, 12, 14 }, { 178, 410, 190, 424 }, commandLoopStartMarker)
            .anchor (Anchor::loopStart).winsOverlap();
        // The tab positions are those for frame 0, and the anchor shifts them by the marker's
        // frame: an end at frame 100 answers on x 288..300. The start tab covers the columns up to
        // 189 and the end tab begins at 188, so they extend to opposite sides of their frames.
        b.area (Control::loopEndTab, Part::tab, { 188, 410, 12, 14 }, { 188, 410, 200, 424 }, commandLoopEndMarker)
            .anchor (Anchor::loopEnd).winsOverlap();
        // The hit area is larger than the 6 pixel tab. It moves up one pixel per partial: a count
        // of 40 puts it on rows 286..296.
        b.area (Control::partialCountTab, Part::tab, { 188, 330, 6, 6 }, { 188, 326, 200, 336 }, commandPartialCountMarker)
            .anchor (Anchor::partialCount).winsOverlap();
        b.area (Control::selectedPartialTab, Part::tab, { 188, 330, 5, 5 }, { 188, 326, 200, 336 }, commandSelectedPartialMarker)
            .anchor (Anchor::selectedPartial).winsOverlap();

        {
            // Built by hand because the arrows stand apart, on rows 336..343 and 346..353, where
            // valueRow at 342 would start the upper one at 338.
            auto knob = b.smallKnob (Control::frameLength, 28, 340, commandFrameLengthKnob);
            knob.labelRight ("Length");
            b.field (Control::frameLength, 104, 342, 6, commandFrameLengthKnob);
            b.arrow (Control::frameLength, Part::upArrow, { 90, 336, 97, 343 }, commandFrameLengthUp);
            b.arrow (Control::frameLength, Part::downArrow, { 90, 346, 97, 353 }, commandFrameLengthDown);
        }

        b.area (Control::frameStrip, Part::area, { 188, 336, 512, 72 }, { 188, 336, 700, 408 }, commandDrawFrames)
            .action (Action::drawFrame).winsOverlap();
        // Has a drawn box but an empty hit rectangle, so it serves for drawing and not for
        // presses.
        b.area (Control::frameBar, Part::area, { 188, 409, 512, 15 }, {});
        {
            // The four buttons set one parameter to 0..3, and widgetParameter picks 82 or 83 for
            // it by the selected group.
            const auto group = ParameterSource::perGroup;
            b.toggle (Control::harmonizeOff, 32, 388).action (Action::setHarmonize, 0).labelRight ("Off").parameter (hostHarmonizeA, group);
            b.toggle (Control::harmonizeOn, 32, 400).action (Action::setHarmonize, 1).labelRight ("On").parameter (hostHarmonizeA, group);
            b.toggle (Control::harmonizeOdd, 88, 388).action (Action::setHarmonize, 2).labelRight ("Odd").parameter (hostHarmonizeA, group);
            b.toggle (Control::harmonizeFundamental, 88, 400).action (Action::setHarmonize, 3).labelRight ("1-2").parameter (hostHarmonizeA, group);
        }
        // The hit rectangle lies one pixel further left than the one derived from the drawn box,
        // which would be 253..266.
        b.toggle (Control::displayAmpButton, 253, 46).hit ({ 252, 46, 265, 56 }).action (Action::setSpectrumDisplay, 0).labelRight ("Amp");
        b.toggle (Control::displayFreqButton, 312, 46).action (Action::setSpectrumDisplay, 1).labelRight ("Freq");

        //----------------------------------------------------------------------
        // Formant page.
        b.onPages (onFormant);
        // The same three positions hold other buttons on the Partials and FFT pages; the page mask
        // keeps them apart.
        b.push (Control::copyFormant, 32, 122, commandCopyFormant).labelRight ("Copy");
        b.push (Control::pasteFormant, 32, 134, commandPasteFormant).labelRight ("Paste");
        b.push (Control::resetFormant, 32, 146, commandResetFormant).labelRight ("Reset");
        b.area (Control::formantGraph, Part::area, { 188, 80, 512, 173 }, { 188, 80, 700, 252 }, commandDrawFormant)
            .action (Action::drawFormant);
        // Both readouts lie just under the graph, and take no part in pressing.
        b.readout (Control::formantFrequencyReadout, 188, 252, 17);
        b.readout (Control::formantLevelReadout, 260, 252, 17);

        //----------------------------------------------------------------------
        // Every page, second block: wheels, top strip, right column.
        b.onPages (onAllPages);
        // The two labels grow away from each other, one ending at x 126 and the other starting at
        // 133, so neither runs into its neighbour.
        b.wheel (Control::pitchWheel, 113, 425, commandPitchWheel)
            .labelAt ("Bend", 126, 479, Align::right);
        b.wheel (Control::modWheel, 133, 425, commandModWheel)
            .labelAt ("Mod", 133, 479, Align::left);
        b.toggle (Control::highQuality, 508, 46).action (Action::toggleHighQuality).labelRight ("HQ");
        b.arrow (Control::program, Part::upArrow, { 262, 19, 269, 26 }, commandNextProgram);
        b.arrow (Control::program, Part::downArrow, { 262, 28, 269, 35 }, commandPreviousProgram);
        // The program menu sets no command; the tests after it run once it has closed.
        b.field (Control::program, 276, 22, 16).hit ({ 270, 19, 370, 33 }).action (Action::programMenu);

        b.onPages (onAllButFft);
        // The value is the power of two of the zoom, so 3 stands for 8x. On the FFT page the Amp
        // and Freq buttons take this strip, hence the mask.
        b.toggle (Control::zoom1x, 264, 46).action (Action::setZoom, 0).labelRight ("1x");
        b.toggle (Control::zoom2x, 294, 46).action (Action::setZoom, 1).labelRight ("2x");
        b.toggle (Control::zoom4x, 324, 46).action (Action::setZoom, 2).labelRight ("4x");
        b.toggle (Control::zoom8x, 354, 46).action (Action::setZoom, 3).labelRight ("8x");

        b.onPages (onAllPages);
        {
            // The top strip's value rows: knob, label, spin arrows, field.
            struct TopRow { Control control; int knobX, knobY, arrowX, upY, fieldX, fieldY, cells, code; const char* label; int parameter; };
            // The columns follow TopRow: knob x and y, arrow x, top of the up arrow, field x and
            // y, cells, and the knob's code.
            const TopRow rows[] = {
                { Control::gain,           399, 21, 466, 18, 481, 22, 8, commandGainKnob,           "Gain",     hostGain },
                { Control::voices,         399, 44, 466, 43, 481, 46, 3, commandVoicesKnob,         "Voices",   noParameter },
                { Control::pitchEnvRange,  547, 21, 614, 18, 629, 22, 8, commandPitchEnvRangeKnob,  "PEnv Rng", hostPitchEnvRange },
                { Control::pitchBendRange, 547, 44, 614, 43, 629, 46, 8, commandPitchBendRangeKnob, "PBnd Rng", hostPitchBendRange }
            };

            for (const auto& row : rows)
            {
                // Voices has no host parameter. Marking its source as none makes widgetParameter
                // answer noParameter without looking at the index.
                const auto source = row.parameter != noParameter ? ParameterSource::fixed : ParameterSource::none;
                b.smallKnob (row.control, row.knobX, row.knobY, row.code).labelRight (row.label).parameter (row.parameter, source);
                // The field answers on two rows more than valueRow's 10, so it has to set its own
                // rectangle.
                b.field (row.control, row.fieldX, row.fieldY, row.cells, row.code)
                    .hit ({ row.fieldX, row.fieldY, row.fieldX + row.cells * cellWidth, row.fieldY + 12 })
                    .parameter (row.parameter, source);
                // The up arrow spans upY to upY + 7 and the down arrow starts at upY + 9, leaving
                // one row between them that belongs to neither. As in valueRow, the codes are the
                // knob's plus 1 and plus 2.
                b.arrow (row.control, Part::upArrow, { row.arrowX, row.upY, row.arrowX + 7, row.upY + 7 }, row.code + 1)
                    .parameter (row.parameter, source);
                b.arrow (row.control, Part::downArrow, { row.arrowX, row.upY + 9, row.arrowX + 7, row.upY + 16 }, row.code + 2)
                    .parameter (row.parameter, source);
            }
        }

        // File commands that run once per press; no value or parameter goes with them.
        b.push (Control::open, 734, 22, commandOpen).labelRight ("Open");
        b.push (Control::save, 734, 34, commandSave).labelRight ("Save");
        b.push (Control::reset, 734, 46, commandReset).labelRight ("Reset");
        b.push (Control::import, 734, 89, commandImport).labelRight ("Import");
        b.push (Control::frequencyPairing, 734, 101, commandFrequencyPairing).labelRight ("Frequency Pairing");
        // The values do not follow the order on screen: Bartlett is 0, Hann 1, Hamming 2 and
        // Blackman 3.
        b.toggle (Control::windowHann, 734, 139).action (Action::setFftWindow, 1).labelRight ("Hann");
        b.toggle (Control::windowBartlett, 734, 151).action (Action::setFftWindow, 0).labelRight ("Bartlett");
        b.toggle (Control::windowBlackman, 794, 139).action (Action::setFftWindow, 3).labelRight ("Blackman");
        b.toggle (Control::windowHamming, 794, 151).action (Action::setFftWindow, 2).labelRight ("Hamming");
        // The size is 1024 shifted left by the value, from 0 for 1024 to 3 for 8192.
        b.toggle (Control::size1024, 734, 171).action (Action::setFftSize, 0).labelRight ("1024");
        b.toggle (Control::size2048, 734, 183).action (Action::setFftSize, 1).labelRight ("2048");
        b.toggle (Control::size4096, 794, 171).action (Action::setFftSize, 2).labelRight ("4096");
        b.toggle (Control::size8192, 794, 183).action (Action::setFftSize, 3).labelRight ("8192");
        // Values 0..2 are the single shapes, and the 2X version of a shape is its value plus 3.
        b.toggle (Control::oscSaw, 734, 221).action (Action::setOscillatorShape, 0).labelRight ("Saw");
        b.toggle (Control::oscSquare, 734, 233).action (Action::setOscillatorShape, 1).labelRight ("Square");
        b.toggle (Control::oscTriangle, 734, 245).action (Action::setOscillatorShape, 2).labelRight ("Triangle");
        b.toggle (Control::osc2xSaw, 794, 221).action (Action::setOscillatorShape, 3).labelRight ("2X Saw");
        b.toggle (Control::osc2xSquare, 794, 233).action (Action::setOscillatorShape, 4).labelRight ("2X Square");
        b.toggle (Control::osc2xTriangle, 794, 245).action (Action::setOscillatorShape, 5).labelRight ("2X Triangle");
        // Laid out by hand, since the right column does not use valueRow's x positions. No
        // parameter is attached to any of its four parts.
        b.smallKnob (Control::detune, 734, 266, commandDetuneKnob).labelRight ("Detune");
        b.field (Control::detune, 811, 267, 5, commandDetuneKnob).hit ({ 811, 267, 859, 279 });
        b.arrow (Control::detune, Part::upArrow, { 796, 263, 803, 270 }, commandDetuneUp);
        b.arrow (Control::detune, Part::downArrow, { 796, 272, 803, 279 }, commandDetuneDown);

        //----------------------------------------------------------------------
        // Every page but FFT: filters, routing, morphing, effects.
        b.onPages (onAllButFft);

        // What differs between the two filters: controls, x positions and the first code and
        // parameter. Rows and spacing are common and stand in the loop, so both columns stay
        // aligned.
        struct FilterColumn
        {
            Control type, cutoff, q, velToCut, whlToCut, kbdToCut, velToRes, whlToRes;
            int typeField, typeText, arrowX, cutoffX, qX, typeCode, codeBase;
            int typeParameter;  // the filter's parameters follow in FilterSettings order
        };

        // Each row gives, after the controls, the hit x and text x of the type field, the arrows,
        // cutoff knob and Q knob, then type code, first code of the run, and first parameter.
        const FilterColumn filters[] = {
            { Control::filter1Type, Control::filter1Cutoff, Control::filter1Q, Control::filter1VelToCut,
              Control::filter1WhlToCut, Control::filter1KbdToCut, Control::filter1VelToRes, Control::filter1WhlToRes,
              269, 271, 261, 241, 311, commandFilter1Type, commandFilter1TypeUp, hostFilterAType },
            { Control::filter2Type, Control::filter2Cutoff, Control::filter2Q, Control::filter2VelToCut,
              Control::filter2WhlToCut, Control::filter2KbdToCut, Control::filter2VelToRes, Control::filter2WhlToRes,
              517, 518, 508, 488, 558, commandFilter2Type, commandFilter2TypeUp, hostFilterBType }
        };

        for (const auto& f : filters)
        {
            // Type, cutoff, resonance, keyboard, velocity and wheel to cutoff,
            // velocity and wheel to resonance.
            const int p = f.typeParameter;
            // The text starts a pixel or two inside the press area, which has a fixed width of 40
            // whatever the cell count.
            b.field (f.type, f.typeText, 299, 6, f.typeCode).hit ({ f.typeField, 295, f.typeField + 40, 311 }).parameter (p);
            b.arrow (f.type, Part::upArrow, { f.arrowX, 296, f.arrowX + 7, 303 }, f.codeBase).parameter (p);
            b.arrow (f.type, Part::downArrow, { f.arrowX, 305, f.arrowX + 7, 312 }, f.codeBase + 1).parameter (p);
            // From here on the codes run upwards from codeBase while the parameters count from p,
            // and the two orders differ further down.
            b.largeKnob (f.cutoff, f.cutoffX, f.codeBase + 2).labelBelow ("Cutoff").parameter (p + 1);
            b.largeKnob (f.q, f.qX, f.codeBase + 3).labelBelow ("Q").parameter (p + 2);
            // Centres the 12 pixel knobs under the 24 pixel ones: (24 - 12) / 2 = 6.
            const int smallCutoffX = f.cutoffX + 6, smallQX = f.qX + 6;
            b.smallKnob (f.velToCut, smallCutoffX, 377, f.codeBase + 4).labelLeft ("Velocity").parameter (p + 4);
            b.smallKnob (f.whlToCut, smallCutoffX, 397, f.codeBase + 5).labelLeft ("Mod Whl").parameter (p + 5);
            // Keyboard is third among the small knobs by code, codeBase + 6, but comes first by
            // parameter, p + 3: 15 for filter 1 and 23 for filter 2. Do not derive one from the
            // other.
            b.smallKnob (f.kbdToCut, smallCutoffX, 417, f.codeBase + 6).labelLeft ("Keyboard").parameter (p + 3);
            // The resonance knobs carry no label of their own; they stand on the Velocity and Mod
            // Whl rows of the cutoff column.
            b.smallKnob (f.velToRes, smallQX, 377, f.codeBase + 7).parameter (p + 6);
            b.smallKnob (f.whlToRes, smallQX, 397, f.codeBase + 8).parameter (p + 7);
        }

        // A press on the text toggles the routing, so the field needs no command code.
        b.field (Control::routing, 369, 321, 8).hit ({ 369, 321, 417, 333 }).action (Action::toggleFilterRouting)
            .parameter (hostFilterRouting);
        b.smallKnob (Control::morphVelocity, 405, 377, commandMorphVelocity).labelLeft ("Velocity").parameter (hostVelToMorph);
        b.smallKnob (Control::morphWheel, 405, 397, commandMorphWheel).labelLeft ("Mod Whl").parameter (hostWhlToMorph);
        b.smallKnob (Control::velToAmp, 405, 417, commandVelToAmp).labelLeft ("Vel > Amp").parameter (hostAmpToVelSense);
        b.toggle (Control::effectsMaster, 628, 308).action (Action::toggleEffectsOn).labelBelow ("Master");

        {
            // The order is that of the selected effect's index and of the parameter tables at the
            // top, since `e` is used for both.
            const Control effects[] = { Control::effectDistortion, Control::effectFlanger, Control::effectPhaser,
                                        Control::effectEqualizer, Control::effectCompressor, Control::effectChorus,
                                        Control::effectDelay, Control::effectReverb };
            const char* names[] = { "Distortion", "Flanger", "Phaser", "Equalizer", "Compressor", "Chorus", "Delay", "Reverb" };

            for (int e = 0; e < 8; ++e)
            {
                // Two columns of four: effect 5, Chorus, gets x 765 and y 330.
                const int x = e < 4 ? 661 : 765, y = 318 + 12 * (e % 4);
                auto button = b.toggle (effects[e], x, y).action (Action::selectEffect, e);
                // The LED has the same control as the button but its own action and parameter.
                // find (control) returns the button, so the LED has to be looked up with
                // Part::led.
                auto lamp = b.led (effects[e], x + 19, y + 2).action (Action::toggleEffectActive, e)
                                .parameter (effectActiveParameters[e]);
                // The effect's name follows its LED.
                button.labelAt (names[e], lamp.widget.drawn.right() + 4, y, Align::left);
            }

            const Control rows[] = { Control::effectRow1, Control::effectRow2, Control::effectRow3, Control::effectRow4,
                                     Control::effectRow5, Control::effectRow6, Control::effectRow7, Control::effectRow8 };

            for (int n = 1; n <= 8; ++n)
            {
                // Rows 1..4 fill the left column and 5..8 the right. Row 6 has its knob at (752,
                // 397), arrows at x 768 and field at x 783.
                const int knobX = n <= 4 ? 648 : 752, arrowX = knobX + 16, fieldX = knobX + 31;
                const int y = 377 + 20 * ((n - 1) % 4);
                const auto row = ParameterSource::effectRow;
                // The eight rows serve whichever effect is selected. The parameter is left open
                // here and worked out by widgetParameter on each query.
                b.smallKnob (rows[n - 1], knobX, y, commandEffectRow1 + n - 1).parameter (noParameter, row);
                b.field (rows[n - 1], fieldX, y + 1, 10, commandEffectRow1 + n - 1).parameter (noParameter, row);
                // The knob codes are consecutive over the rows, but the arrows use pairs of their
                // own: row 3 has 88 for up and 89 for down. The numbers must match the command
                // constants.
                b.arrow (rows[n - 1], Part::upArrow, { arrowX, y - 3, arrowX + 7, y + 4 }, 82 + 2 * n).parameter (noParameter, row);
                b.arrow (rows[n - 1], Part::downArrow, { arrowX, y + 6, arrowX + 7, y + 13 }, 83 + 2 * n).parameter (noParameter, row);
            }
        }

        b.toggle (Control::filter1Enable, 198, 307).action (Action::toggleFilterEnable, 0).labelRight ("Enable");
        b.toggle (Control::filter2Enable, 445, 307).action (Action::toggleFilterEnable, 1).labelRight ("Enable");

        // Copies the finished entries into one vector in the order they were added. The builder
        // and its handles end here, so changes must be made before this point.
        return { b.list.begin(), b.list.end() };
    }

    // The same rectangle may appear several times with different titles, as at { 20, 100, 148, 63
    // }; their page masks must not overlap, or two panels would be shown in one place. The last
    // flag is set for the three panels that surround a graph.
    std::vector<Panel> buildPanels()
    {
        // Left column x 20-167, top strip and graph x 176-711, right column x 720-871.
        return {
            { onAllPages, { 20, 8, 148, 86 }, "KESTRIN", false },
            { onAllPages, { 176, 8, 536, 58 }, nullptr, false },
            { onPartials | onEnvelopes, { 176, 72, 536, 198 }, nullptr, true },
            { onFormant, { 176, 72, 536, 198 }, nullptr, true },
            { onFft, { 176, 72, 536, 359 }, nullptr, true },

            { onAllPages, { 720, 8, 152, 56 }, "FILE", false },
            { onAllPages, { 720, 70, 152, 47 }, "RESYNTHESIZER", false },
            { onAllPages, { 720, 123, 152, 77 }, "FFT", false },
            { onAllPages, { 720, 206, 152, 78 }, "OSCILLATOR", false },

            { onPartials, { 20, 100, 148, 63 }, "PARTIALS", false },
            { onEnvelopes, { 20, 100, 148, 63 }, "ENVELOPES", false },
            { onFft, { 20, 100, 148, 63 }, "FFT", false },
            { onFormant, { 20, 100, 148, 63 }, "EDIT", false },

            { onPartialsAndFft, { 20, 169, 148, 120 }, "EDIT", false },
            { onPartials, { 20, 295, 148, 104 }, "OPTIONS", false },
            { onFft, { 20, 295, 148, 65 }, "OPTIONS", false },
            { onFft, { 20, 366, 148, 51 }, "HARMONIZE", false },
            { onEnvelopes, { 20, 169, 148, 160 }, "POINTS", false },
            { onEnvelopes, { 20, 337, 148, 60 }, "EDIT", false },

            { onAllPages, { 20, 419, 148, 74 }, "PLAY MODE", false },
            { onAllPages, { 176, 442, 112, 51 }, nullptr, false },

            { onAllButFft, { 176, 288, 170, 149 }, "FILTER 1", false },
            { onAllButFft, { 350, 288, 82, 57 }, "ROUTING", false },
            { onAllButFft, { 350, 351, 82, 86 }, "MORPHING", false },
            { onAllButFft, { 436, 288, 162, 149 }, "FILTER 2", false },
            { onAllButFft, { 602, 288, 270, 169 }, "EFFECTS", false }
        };
    }

    // Texts that belong to no widget. They are right aligned, so x is where each ends, just before
    // the controls it introduces. ZOOM and EDIT share the strip and have page masks that exclude
    // each other.
    std::vector<Caption> buildCaptions()
    {
        return {
            { onAllPages, { "PROGRAM", 258, 22, Align::right } },
            { onAllButFft, { "ZOOM", 259, 46, Align::right } },
            { onFft, { "EDIT", 248, 46, Align::right } }
        };
    }
}

// Built on the first call and constant afterwards. The find functions and widgetsOnPage hand out
// pointers into this vector, and these stay valid because nothing adds to it later.
const std::vector<Widget>& widgets()
{
    static const std::vector<Widget> table = buildWidgets();
    return table;
}

const std::vector<Panel>& panels()
{
    static const std::vector<Panel> table = buildPanels();
    return table;
}

const std::vector<Caption>& captions()
{
    static const std::vector<Caption> table = buildCaptions();
    return table;
}

// Keeps the table's order, so overlapping widgets are still met in the order they were added. The
// pointers refer to the shared table and must not be deleted.
std::vector<const Widget*> widgetsOnPage (int page)
{
    std::vector<const Widget*> result;

    for (const auto& w : widgets())
        if (w.isOnPage (page))
            result.push_back (&w);

    return result;
}

// Tells apart widgets that share a control, such as the knob, field and arrows of a value row.
// Returns null if the control has no such part.
const Widget* find (Control control, Part part)
{
    for (const auto& w : widgets())
        if (w.control == control && w.part == part)
            return &w;

    return nullptr;
}

// Returns the first part added for the control: the knob for a value row, the toggle for an
// effect. Callers must allow for null.
const Widget* find (Control control)
{
    for (const auto& w : widgets())
        if (w.control == control)
            return &w;

    return nullptr;
}

// Several widgets can share a code, as a knob and its field do, and the first one added is
// returned. commandNone is not treated specially and matches the first widget without a command,
// the Group A lamp.
const Widget* findCommand (int command)
{
    for (const auto& w : widgets())
        if (w.command == command)
            return &w;

    return nullptr;
}

// `effect` counts from 0 and `row` from 1. Phaser, effect 2, row 8 gives 33 + 8 - 1 = 40, while
// row 4 of Distortion exceeds its three rows and gives noParameter.
int effectRowParameter (int effect, int row) noexcept
{
    if (effect < 0 || effect >= 8 || row < 1 || row > effectRowCounts[effect])
        return noParameter;

    return effectFirstRowParameters[effect] + row - 1;
}

// Gives 1..8 for the effect rows and 0 for other controls, a row that effectRowParameter rejects.
// This needs the eight row controls to be consecutive in the enumeration.
int effectRowOf (const Widget& widget) noexcept
{
    const int first = (int) Control::effectRow1, c = (int) widget.control;
    return c >= first && c < first + 8 ? c - first + 1 : 0;
}

// Resolves the parameter for the current selection, so it must be asked again after the group or
// effect changes. Harmonize gives 82 for Group A and 83 for Group B; an effect row that the
// selected effect lacks gives noParameter.
int widgetParameter (const Widget& widget, int selectedGroup, int selectedEffect) noexcept
{
    switch (widget.parameterSource)
    {
        case ParameterSource::none:      return noParameter;
        case ParameterSource::fixed:     return widget.parameter;
        case ParameterSource::perGroup:  return widget.parameter + (selectedGroup == 1 ? 1 : 0);
        case ParameterSource::effectRow: return effectRowParameter (selectedEffect, effectRowOf (widget));
    }

    return noParameter;
}

namespace
{
    // Turns a marker's value into a shift of its widget. Frames move it to the right; partials
    // move it up, hence the minus sign, as y grows downwards.
    void anchorOffset (const Widget& widget, const MarkerPositions& markers, int& dx, int& dy) noexcept
    {
        dx = dy = 0;

        switch (widget.anchor)
        {
            case Anchor::none:            break;
            case Anchor::loopStart:       dx = markers.frameLoopStart; break;
            case Anchor::loopEnd:         dx = markers.frameLoopEnd; break;
            case Anchor::partialCount:    dy = -markers.partialCount; break;
            case Anchor::selectedPartial: dy = -markers.selectedPartial; break;
        }
    }
}

// The press area at its current place. Compare presses with this and not with widget.hit, which
// for the tabs holds the position at marker value 0.
HitRect placedHit (const Widget& widget, const MarkerPositions& markers) noexcept
{
    int dx, dy;
    anchorOffset (widget, markers, dx, dy);
    // An empty rectangle is returned unmoved, so a widget that cannot be pressed stays that way.
    return widget.hit.isEmpty() ? widget.hit : widget.hit.translated (dx, dy);
}

// Applies the same shift as placedHit, so a tab's picture and press area move together.
Box placedBox (const Widget& widget, const MarkerPositions& markers) noexcept
{
    int dx, dy;
    anchorOffset (widget, markers, dx, dy);
    return { widget.drawn.x + dx, widget.drawn.y + dy, widget.drawn.width, widget.drawn.height };
}

// Just the size counts; x and y are 0. Parts without a fixed size, such as fields, arrows and
// areas, give a default box.
Box partSize (Part part) noexcept
{
    switch (part)
    {
        case Part::lamp:      return { 0, 0, lampWidth, lampHeight };
        case Part::toggle:
        case Part::push:      return { 0, 0, buttonWidth, buttonHeight };
        case Part::led:       return { 0, 0, ledSize, ledSize };
        case Part::smallKnob: return { 0, 0, smallKnobSize, smallKnobSize };
        case Part::largeKnob: return { 0, 0, largeKnobSize, largeKnobSize };
        case Part::wheel:     return { 0, 0, wheelWidth, wheelHeight };
        default:              return {};
    }
}

// Converts the anchor x to the text's left edge. Centring halves with integer division, so a width
// of 15 at x 44 starts at 37, with the spare pixel on the right.
int labelLeft (const Label& label) noexcept
{
    const int width = BitmapFont::textWidth (label.text != nullptr ? label.text : "");

    switch (label.align)
    {
        case Align::left:   return label.x;
        case Align::centre: return label.x - width / 2;
        case Align::right:  return label.x - width;
    }

    return label.x;
}

// The empty check comes first, so labels without text never reach the width measurement below.
Box labelBox (const Label& label) noexcept
{
    if (label.isEmpty())
        return {};

    return { labelLeft (label), label.y, BitmapFont::textWidth (label.text), cellHeight };
}

// The frame around a value text: two pixels more at the left, top and bottom but one at the right,
// since the width grows by 3 from a start two further left. A field at (104, 192) gets a box from
// (102, 190).
Box valueBox (const Box& field) noexcept
{
    return { field.x - 2, field.y - 2, field.width + 3, field.height + 4 };
}
}
