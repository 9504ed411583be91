// Editing with the mouse through the processor's press, drag and repeat
// handlers: every hit rectangle of the layout table, the immediate actions,
// the drag and repeat arithmetic, strokes across the graphs, envelope point
// hits and drags, the standard waveforms, the host gestures and the program
// arrows and the program menu over a real bank library, the auto-repeat
// driven by the editor window's timer.
#include "../processor/BankTestSupport.h"
#include "EditorGeometry.h"
#include "GuiLayout.h"
#include "LayoutHits.h"
#include "HostParameters.h"
#include "Kestrin.h"
#include "KestrinEditor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
    using testsupport::lastHit;
    using gui::Control;
    using gui::Part;
    using gui::Widget;

    // Preset before a press, it tells a press that leaves guiCommand alone from one that sets
    // commandNone.
    constexpr int untouched = -12345;  // a guiCommand no press sets

    std::string describe (const Widget& w)
    {
        return "control " + std::to_string ((int) w.control) + " part " + std::to_string ((int) w.part);
    }

    struct Point { int x, y; };

    // The middle of the widget's hit rectangle as the table holds it, before any marker moves it;
    // the tests therefore press the FFT tabs by explicit coordinates. Integer division rounds
    // down, which stays inside the rectangle. An unknown widget fails the test but gives (0, 0),
    // because a fatal assertion cannot be used in a function that returns a value.
    Point centreOf (Control control, Part part)
    {
        const auto* w = gui::find (control, part);
        EXPECT_NE (w, nullptr) << (int) control;
        return w == nullptr ? Point { 0, 0 } : Point { (w->hit.x0 + w->hit.x1) / 2, (w->hit.y0 + w->hit.y1) / 2 };
    }

    // For controls where it does not matter which part is pressed: takes the part of the widget
    // that gui::find gives for the control alone. If there is none, the area part is passed on so
    // that the other overload reports the failure.
    Point centreOf (Control control)
    {
        const auto* w = gui::find (control);
        return centreOf (control, w != nullptr ? w->part : Part::area);
    }

    // A snapshot for the selected group. The tabs move with these values, so it must be taken
    // again after an edit that changes one of them, or placedHit tests the old positions.
    gui::MarkerPositions markersOf (const Kestrin& k)
    {
        const int g = k.selectedGroup;
        return { k.program.frameLoopStart[g], k.program.frameLoopEnd[g], k.program.partialCount[g], k.selectedPartial };
    }


    // The last hit that sets a command, which is what guiCommand keeps.
    int commandAt (int page, int x, int y, const gui::MarkerPositions& markers)
    {
        // A hit without a command is passed over and does not clear an earlier one, so the result
        // can come from a widget below the one that lastHit returns. Untouched means that no hit
        // at the point has a command.
        int command = untouched;

        for (const auto* w : gui::widgetsOnPage (page))
            if (gui::placedHit (*w, markers).contains (x, y) && w->command != commandNone)
                command = w->command;

        return command;
    }

    // Gestures and values that reach the processor's listeners (the host).
    struct HostRecorder : juce::AudioProcessorListener
    {
        // Each recorded callback adds one line of text in the order of arrival, so a test can
        // compare a whole exchange with one vector: for a drag of one knob, the begin, the value
        // and the end.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            events.push_back ("value " + std::to_string (index) + " " + juce::String (value, 6).toStdString());
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            events.push_back ("begin " + std::to_string (index));
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            events.push_back ("end " + std::to_string (index));
        }

        std::vector<std::string> events;
    };

    // Formats exactly as HostRecorder does, with six decimals; both must change together, or an
    // expected value would no longer match the recorded one.
    std::string value (int index, float v)
    {
        return "value " + std::to_string (index) + " " + juce::String (v, 6).toStdString();
    }

    class MouseEditing : public ::testing::Test
    {
    protected:
        // The library is emptied before the processor is made, because a new instance starts with
        // program 0 of the library when there is one; the tests of this fixture rely on the start
        // values of an instance without banks.
        void SetUp() override
        {
            BankLibrary::clear();
            owned = std::make_unique<Kestrin>();
            k = owned.get();
        }

        void TearDown() override
        {
            if (recorder != nullptr)
                k->removeListener (recorder.get());
            owned.reset();
        }

        HostRecorder& record()
        {
            // Attaches to the processor that k points to now. Call it once in a test, and after
            // any replacement of the processor: a second call would destroy a recorder that is
            // still registered.
            recorder = std::make_unique<HostRecorder>();
            k->addListener (recorder.get());
            return *recorder;
        }

        // A press, drags through the given points and the end of the press.
        void stroke (Point from, std::initializer_list<Point> through)
        {
            // Goes through the handlers directly, without a window or events. With no points it is
            // a plain click: press and release at one place.
            k->handleGuiMouseDown (from.x, from.y);
            for (const auto& p : through)
                k->handleGuiMouseDrag (p.x, p.y);
            // Released without a release command: the press's gesture ends.
            k->endHeldGesture();
            // A press on the background or on a page button leaves the command as it was, so a
            // command kept here would still be in effect for the next drag or repeat.
            k->guiCommand = commandNone;
        }

        // Leaves the button held: handleGuiRepeat can follow, and a test that goes on to another
        // press sets guiCommand to commandNone itself.
        void press (Point p) { k->handleGuiMouseDown (p.x, p.y); }

        std::unique_ptr<Kestrin> owned;
        Kestrin* k = nullptr;
        std::unique_ptr<HostRecorder> recorder;
    };
}

//==============================================================================
TEST_F (MouseEditing, EveryHitRectangleTakesItsCornersAndNotThePixelsBeyond)
{
    // Presses move the values that place the FFT tabs (arrows step at the
    // press, the graph picks a partial): each press starts from these.
    auto restore = [this]
    {
        k->selectedGroup = 0;
        k->selectedPartial = 10;
        k->program.partialCount[0] = 64;
        k->program.frameLoopStart[0] = 128;
        k->program.frameLoopEnd[0] = 448;
        // Delta and Value rows keep their codes with an inner point selected.
        k->selectedPoint = 1;
        k->selectedEnvelope = 0;
    };

    restore();
    // Taken once for all presses, which holds only because restore() puts back the same values
    // before each of them.
    const auto markers = markersOf (*k);
    int checked = 0;

    for (int page = 0; page < numEditorPages; ++page)
    {
        for (const auto* w : gui::widgetsOnPage (page))
        {
            if (! w->isHitTested())
                continue;

            const auto r = gui::placedHit (*w, markers);
            const Point corners[] = { { r.x0, r.y0 }, { r.x1, r.y0 }, { r.x0, r.y1 }, { r.x1, r.y1 } };
            // One pixel outside each of the four sides, since x1 and y1 still belong to the
            // rectangle.
            const Point beyond[] = { { r.x0 - 1, r.y0 }, { r.x1 + 1, r.y1 }, { r.x0, r.y0 - 1 }, { r.x1, r.y1 + 1 } };

            for (const auto& p : corners)
            {
                // The corner is this widget's, or a later one's that wins the overlap.
                const auto* owner = lastHit (page, p.x, p.y, markers);
                ASSERT_NE (owner, nullptr);
                // A later widget may cover a corner only if the table marks it as winning
                // overlaps; this finds rectangles that meet by accident.
                EXPECT_TRUE (owner == w || owner->winsOverlap) << "page " << page << " " << describe (*w);

                restore();
                k->editorPage = page;
                k->guiCommand = untouched;
                k->handleGuiMouseDown (p.x, p.y);
                const int expected = commandAt (page, p.x, p.y, markers);

                // Only the envelope graph's hit test sets a command of its own.
                if (w->action != gui::Action::beginEnvelopeDrag)
                {
                    EXPECT_EQ (k->guiCommand, expected) << "page " << page << " " << describe (*w) << " at " << p.x << ", " << p.y;
                }

                // Where the widget owns the corner, its own command must stand; where it is
                // covered or has no command, the comparison with the last command in test order is
                // all that is checked.
                if (w->command != commandNone && owner == w)
                {
                    EXPECT_EQ (k->guiCommand, w->command) << "page " << page << " " << describe (*w);
                }

                ++checked;
            }

            for (const auto& p : beyond)
            {
                if (p.x < 0 || p.y < 0 || p.x >= guiWidth || p.y >= guiHeight)
                    continue;

                restore();
                k->editorPage = page;
                k->guiCommand = untouched;
                k->handleGuiMouseDown (p.x, p.y);

                // Outside, only a neighbour can set a command.
                const auto* neighbour = lastHit (page, p.x, p.y, markers);
                EXPECT_NE (neighbour, w) << "page " << page << " " << describe (*w);

                if (neighbour == nullptr)
                {
                    EXPECT_EQ (k->guiCommand, untouched) << "page " << page << " " << describe (*w) << " at " << p.x << ", " << p.y;
                }
                else if (neighbour->action != gui::Action::beginEnvelopeDrag)
                {
                    EXPECT_EQ (k->guiCommand, commandAt (page, p.x, p.y, markers)) << "page " << page << " " << describe (*w);
                }
            }
        }
    }

    // Four corners for each rectangle and page, so this asks for more than 250 rectangles. It
    // fails if the table is empty or shrinks, where the loops alone would pass.
    EXPECT_GT (checked, 1000);
}

TEST_F (MouseEditing, OverlapsGoToTheLaterHit)
{
    // Loop 128..448, 64 partials, partial 10 selected, on the FFT page.
    k->editorPage = pageFft;
    k->selectedPartial = 10;

    struct Case { int x, y, command; };
    const Case cases[] = {
        { 194, 270, commandPartialCountMarker },    // count tab (y 262-272) over the spectrum
        { 194, 320, commandSelectedPartialMarker }, // selected tab (y 316-326) over the spectrum
        { 201, 270, commandSelectRegion },          // beside the tab: the spectrum
        { 400, 336, commandDrawFrames },            // the strip over the spectrum's last row
        { 194, 336, commandDrawFrames },            // the strip over the tabs too
        { 310, 415, commandLoopStartMarker },       // loop start tab x 306-318
        { 640, 415, commandLoopEndMarker },         // loop end tab x 636-648
    };

    for (const auto& c : cases)
    {
        k->guiCommand = untouched;
        k->handleGuiMouseDown (c.x, c.y);
        EXPECT_EQ (k->guiCommand, c.command) << c.x << ", " << c.y;
    }

    // The tabs follow the program: with 200 partials the count tab sits higher.
    k->program.partialCount[0] = 200;
    // The tab moves up one row for each partial: 64 puts its last row at y 336 - 64 = 272, so 200
    // puts it at 136, and y 130 is inside.
    k->guiCommand = untouched;
    k->handleGuiMouseDown (194, 130);
    EXPECT_EQ (k->guiCommand, commandPartialCountMarker);
}

TEST_F (MouseEditing, PressesActAtOnce)
{
    struct Case
    {
        const char* what;
        int page, x, y;
        std::function<int (const Kestrin&)> read;
        int expected;
    };

    // The graphs start at x 188. The partial graph has two pixels for each partial: column 300
    // gives 112 / 2 = 56, and column 700 gives 256, limited to 255. The formant graph has four for
    // each point: 700 gives 128, limited to 127, with the value 252 - 80 = 172. The spectrum case
    // packs two results into one number: 400 - 188 = 212 and 335 - 300 = 35 give 212035.
    const Case cases[] = {
        { "group B", pagePartials, 80, 45, [] (const Kestrin& p) { return p.selectedGroup; }, 1 },
        { "link", pagePartials, 120, 47, [] (const Kestrin& p) { return p.groupLink; }, 1 },
        { "page Envelopes", pagePartials, 94, 80, [] (const Kestrin& p) { return p.editorPage; }, pageEnvelopes },
        { "page FFT", pageFormant, 38, 70, [] (const Kestrin& p) { return p.editorPage; }, pageFft },
        { "Legato", pagePartials, 38, 455, [] (const Kestrin& p) { return (int) p.program.playMode; }, playLegato },
        { "Auto", pageFft, 254, 473, [] (const Kestrin& p) { return (int) p.program.autoGlide; }, 1 },
        { "Amp row", pagePartials, 130, 236, [] (const Kestrin& p) { return p.partialView; }, viewAmp },
        { "Panning view", pagePartials, 94, 140, [] (const Kestrin& p) { return p.partialView; }, viewPanning },
        { "Solo", pageFft, 140, 198, [] (const Kestrin& p) { return p.soloPartial; }, 1 },
        { "graph column 700", pagePartials, 700, 100, [] (const Kestrin& p) { return p.selectedPartial; }, 255 },
        { "graph column 300", pagePartials, 300, 100, [] (const Kestrin& p) { return p.selectedPartial; }, 56 },
        { "Stretch", pageEnvelopes, 94, 150, [] (const Kestrin& p) { return (int) p.selectedEnvelope; }, envStretch },
        { "spectrum", pageFft, 400, 300, [] (const Kestrin& p) { return p.spectrumSelection[0] * 1000 + p.spectrumSelection[3]; }, 212035 },
        { "Freq display", pageFft, 318, 50, [] (const Kestrin& p) { return p.spectrumDisplay; }, 1 },
        { "formant at 700, 252", pageFormant, 700, 252, [] (const Kestrin& p) { return (int) p.program.spectralCurve.point[127][0]; }, 172 },
        { "formant at 190, 100", pageFormant, 190, 100, [] (const Kestrin& p) { return (int) p.program.spectralCurve.point[0][0]; }, 20 },
        { "HQ", pageEnvelopes, 512, 50, [] (const Kestrin& p) { return (int) p.highQuality; }, 0 },
        { "zoom 4x", pageFormant, 330, 50, [] (const Kestrin& p) { return p.zoom; }, 2 },
        { "no zoom on FFT", pageFft, 330, 50, [] (const Kestrin& p) { return p.zoom; }, 0 },
        { "Hamming", pagePartials, 800, 155, [] (const Kestrin& p) { return (int) p.fftWindow; }, 2 },
        { "8192", pagePartials, 800, 187, [] (const Kestrin& p) { return (int) p.fftSize; }, 3 },
        { "effects master", pagePartials, 634, 312, [] (const Kestrin& p) { return p.effectsOn; }, 0 },
        { "Chorus button", pageFormant, 770, 335, [] (const Kestrin& p) { return p.selectedEffect; }, 5 },
        { "filter 2 enable", pagePartials, 450, 312, [] (const Kestrin& p) { return p.selectedEnvelope * 10 + p.program.filterEnable[1]; }, 10 + 1 },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, so that no case builds on the selection, page or switch
        // an earlier one left. Filter 2 is switched off first to make its toggle end at 1.
        owned = std::make_unique<Kestrin>();
        k = owned.get();
        k->program.filterEnable[1] = 0;
        k->editorPage = c.page;
        k->handleGuiMouseDown (c.x, c.y);
        EXPECT_EQ (c.read (*k), c.expected) << c.what;
    }
}

TEST_F (MouseEditing, APressOnBackgroundKeepsTheCommandAndMarksTheEditor)
{
    k->guiCommand = commandGainKnob;
    k->repeatTicks = 20;
    k->guiDirty = 0;
    // No widget lies at (5, 5): the result is false and the old command stays, yet the press is
    // not ignored. It resets the repeat count, stores the mouse position and marks the editor
    // dirty.
    EXPECT_FALSE (k->handleGuiMouseDown (5, 5));
    EXPECT_EQ (k->guiCommand, commandGainKnob);
    EXPECT_EQ (k->repeatTicks, 0);
    EXPECT_EQ (k->lastMouseX, 5);
    EXPECT_EQ (k->lastMouseY, 5);
    EXPECT_EQ (k->guiDirty.load(), 1);

    // A page button sets no command.
    k->guiCommand = commandNone;
    press (centreOf (Control::pageFormantButton));
    EXPECT_EQ (k->guiCommand, commandNone);
    EXPECT_EQ (k->editorPage, pageFormant);
}

TEST_F (MouseEditing, TheFirstTimeAndTheLastLevelAreNotEditedThroughThePointRows)
{
    k->editorPage = pageEnvelopes;
    const int last = k->program.envelopes[0].lastPoint;

    struct Case { int point; Control row; Part part; int expected; };
    // The first point's delta and the last point's value are the two rows that give no command.
    // The field cases show that the other row of the same point still has one.
    const Case cases[] = {
        { 0, Control::pointDelta, Part::smallKnob, commandNone },
        { 0, Control::pointDelta, Part::upArrow, commandNone },
        { 0, Control::pointValue, Part::field, commandPointValueKnob },
        { last, Control::pointValue, Part::smallKnob, commandNone },
        { last, Control::pointValue, Part::downArrow, commandNone },
        { last, Control::pointDelta, Part::field, commandPointDeltaKnob },
    };

    for (const auto& c : cases)
    {
        k->selectedPoint = c.point;
        k->guiCommand = commandNone;
        const float time = k->program.envelopes[0].time[c.point];
        press (centreOf (c.row, c.part));
        EXPECT_EQ (k->guiCommand, c.expected) << c.point << " " << (int) c.row;
        // With no command in effect, neither a drag of 20 pixels nor five repeats may move the
        // point; the time read before the press is the one compared.
        k->handleGuiMouseDrag (k->lastMouseX, k->lastMouseY - 20);
        for (int i = 0; i < 5; ++i)
            k->handleGuiRepeat();
        if (c.expected == commandNone)
        {
            EXPECT_EQ (k->program.envelopes[0].time[c.point], time);
        }
    }
}

//==============================================================================
TEST_F (MouseEditing, KnobsOfHostParametersMoveTheHostWithAGesture)
{
    // Each knob with the parameter it drives, by name.
    struct Case { Control control; const char* name; };
    const Case cases[] = {
        { Control::gain, "Gain" },
        { Control::pitchEnvRange, "PitchEnv Range" },
        { Control::pitchBendRange, "PitchBnd Range" },
        { Control::optionsDephs, "Phase Smear" },
        { Control::optionsEns, "Ensemble" },
        { Control::optionsTune, "Finetune" },
        { Control::filter1Cutoff, "FltA Cutoff" },
        { Control::filter1Q, "FltA Resonance" },
        { Control::filter1VelToCut, "FltA VelToCut" },
        { Control::filter1WhlToCut, "FltA WhlToCut" },
        { Control::filter1KbdToCut, "FltA KbdToCut" },
        { Control::filter1VelToRes, "FltA VelToRes" },
        { Control::filter1WhlToRes, "FltA WhlToRes" },
        { Control::filter2Cutoff, "FltB Cutoff" },
        { Control::filter2KbdToCut, "FltB KbdToCut" },
        { Control::filter2WhlToRes, "FltB WhlToRes" },
        { Control::morphVelocity, "Vel To Morph" },
        { Control::morphWheel, "Whl To Morph" },
        { Control::velToAmp, "AmpToVel Sense" },
    };

    auto& host = record();

    for (const auto& c : cases)
    {
        int index = -1;
        // The index is looked up by the name the processor reports, so the table above does not
        // depend on the order of the parameters; an unknown name ends the test.
        for (int i = 0; i < numHostParameters; ++i)
            if (k->getParameterName (i) == c.name)
                index = i;
        ASSERT_GE (index, 0) << c.name;

        k->editorPage = pagePartials;
        // Starts 8 steps below the limit, so that a drag of 10 pixels has to be cut off at 128.
        // The events are cleared afterwards because setting the parameter may itself reach the
        // recorder.
        k->setParameter (index, 120.0f / 128.0f);
        host.events.clear();

        // A byte at 120 dragged up by 10 pixels stores 128 and sends 1.0.
        const auto at = centreOf (c.control);
        stroke (at, { { at.x, at.y - 10 } });
        EXPECT_EQ (k->getParameter (index), 1.0f) << c.name;
        EXPECT_EQ (host.events, (std::vector<std::string> { "begin " + std::to_string (index), value (index, 1.0f),
                                                             "end " + std::to_string (index) }))
            << c.name;

        // Down by 3 pixels in two events: 125.
        stroke (at, { { at.x, at.y + 1 }, { at.x, at.y + 3 } });
        // One step for each pixel down from 128, added up over both drags: 1, then 2 more. Divided
        // by 128 the result is an exact float, so the comparison needs no tolerance.
        EXPECT_EQ (k->getParameter (index), 125.0f / 128.0f) << c.name;
    }
}

TEST_F (MouseEditing, NudgeLimitsBeforeItConverts)
{
    auto& host = record();

    struct Case { int index, current, delta, scale; float sent; };
    // The limit applies to the sum before it is scaled: 126 + 5 is cut to 128 and sent as 1.0, and
    // 2 - 3 stops at 0, where a byte would wrap to 255. With a scale of 5, 3 - 1 = 2 is sent as
    // 0.4.
    const Case cases[] = {
        { 11, 126, 5, 128, 1.0f },
        { 11, 2, -3, 128, 0.0f },
        { 75, 0, 1, 1, 1.0f },      // Delay Cross, a switch
        { 12, 5, 1, 5, 1.0f },      // FltA Type stops at 5
        { 12, 3, -1, 5, 0.4f },
    };

    for (const auto& c : cases)
    {
        host.events.clear();
        k->nudgeParameter (c.index, (uint8_t) c.current, c.delta, c.scale);
        EXPECT_EQ (host.events, (std::vector<std::string> { "begin " + std::to_string (c.index), value (c.index, c.sent),
                                                             "end " + std::to_string (c.index) }));
        EXPECT_EQ (k->getParameter (c.index), c.sent);
    }

    // Announcing afterwards sends nothing again: the host has the value.
    host.events.clear();
    k->announceParameterValues();
    EXPECT_TRUE (host.events.empty());
}

TEST_F (MouseEditing, DragsMoveTheirValues)
{
    struct Case
    {
        const char* what;
        int page;
        Control control;
        // Pixels from the press to the drag; negative is up, which raises the value.
        int dy;
        std::function<void (Kestrin&)> before;
        std::function<float (const Kestrin&)> read;
        float expected;
    };


    // The step for each pixel differs: 1 for Freq, Voices and Glide, 0.005 for Phase (0.5 + 3 x
    // 0.005 = 0.515) and the point slope (0.5 - 10 x 0.005 = 0.45), 0.01 for Detune and the mod
    // wheel, 16 for Length (256 + 2 x 16 = 288). The long drags run past a limit and must stop
    // there.
    const Case cases[] = {
        { "Freq up 3", pagePartials, Control::editFreq, -3, [] (Kestrin& p) { p.program.partials[4].ratio[0] = 5.0f; p.selectedPartial = 4; },
          [] (const Kestrin& p) { return p.program.partials[4].ratio[0]; }, 8.0f },
        { "Phase up 3", pagePartials, Control::editPhase, -3, [] (Kestrin& p) { p.program.partials[0].phase[0] = 0.5f; },
          [] (const Kestrin& p) { return p.program.partials[0].phase[0]; }, 0.515f },
        { "Pan stops at 1", pagePartials, Control::editPanning, -300, [] (Kestrin&) {},
          [] (const Kestrin& p) { return p.program.partials[0].pan[0]; }, 1.0f },
        { "Partial down 2", pageFft, Control::editPartial, 2, [] (Kestrin& p) { p.selectedPartial = 7; },
          [] (const Kestrin& p) { return (float) p.selectedPartial; }, 5.0f },
        { "partial count stops at 256", pagePartials, Control::optionsPartials, -400, [] (Kestrin&) {},
          [] (const Kestrin& p) { return (float) p.program.partialCount[0]; }, 256.0f },
        { "partial count at least 1", pagePartials, Control::optionsPartials, 400, [] (Kestrin&) {},
          [] (const Kestrin& p) { return (float) p.program.partialCount[0]; }, 1.0f },
        { "Voices up 5", pagePartials, Control::voices, -5, [] (Kestrin& p) { p.program.polyphony = 8; },
          [] (const Kestrin& p) { return (float) p.program.polyphony; }, 13.0f },
        { "Voices stop at 16", pagePartials, Control::voices, -50, [] (Kestrin&) {},
          [] (const Kestrin& p) { return (float) p.program.polyphony; }, 16.0f },
        { "Glide up 7", pageFormant, Control::glide, -7, [] (Kestrin& p) { p.program.glide = 10; },
          [] (const Kestrin& p) { return (float) p.program.glide; }, 17.0f },
        { "Detune up 10", pagePartials, Control::detune, -10, [] (Kestrin& p) { p.oscillatorDetune = 1.0f; },
          [] (const Kestrin& p) { return p.oscillatorDetune; }, 1.1f },
        { "Length up 2", pageFft, Control::frameLength, -2, [] (Kestrin& p) { p.program.frameLength[0] = 256; },
          [] (const Kestrin& p) { return (float) p.program.frameLength[0]; }, 288.0f },
        { "Length at least 128", pageFft, Control::frameLength, 100, [] (Kestrin&) {},
          [] (const Kestrin& p) { return (float) p.program.frameLength[0]; }, 128.0f },
        { "mod wheel up 20", pagePartials, Control::modWheel, -20, [] (Kestrin& p) { p.modWheel = 0.0f; },
          [] (const Kestrin& p) { return p.modWheel; }, 0.2f },
        { "point index up 3", pageEnvelopes, Control::pointIndex, -3, [] (Kestrin& p) { p.selectedPoint = 1; },
          [] (const Kestrin& p) { return (float) p.selectedPoint; }, 4.0f },
        { "point slope down 10", pageEnvelopes, Control::pointSlope, 10, [] (Kestrin& p) { p.selectedPoint = 2; },
          [] (const Kestrin& p) { return p.program.envelopes[0].curve[2]; }, 0.45f },
    };

    for (const auto& c : cases)
    {
        owned = std::make_unique<Kestrin>();
        k = owned.get();
        k->editorPage = c.page;
        c.before (*k);
        const auto at = centreOf (c.control);
        stroke (at, { { at.x, at.y + c.dy } });
        EXPECT_NEAR (c.read (*k), c.expected, 1.0e-5f) << c.what;
    }
}

TEST_F (MouseEditing, EffectRowsEditTheSelectedEffectsParameters)
{
    // Row parameters by name, as the host lists them.
    const std::vector<std::vector<std::string>> rows = {
        { "Dist Drive", "Dist Gain", "Dist Mix" },
        { "Flanger Delay", "Flanger LfoRate", "Flanger LfoDepth", "Flanger Feedback", "Flanger Mix" },
        { "Phaser Degree", "Phaser LfoRate", "Phaser LfoDepth", "Phaser Feedback", "Phaser Stages", "Phaser Tracking", "Phaser TrkSpd", "Phaser Mix" },
        { "Eq 80 Hz", "Eq 160 Hz", "Eq 320 Hz", "Eq 640 Hz", "Eq 1280 Hz", "Eq 2560 Hz", "Eq 5120 Hz", "Eq 10240 Hz" },
        { "Comp Threshold", "Comp Ratio", "Comp Attck", "Comp Release", "Comp Gain" },
        { "Chorus Delay", "Chorus Lfo Rate", "Chorus Lfo Depth", "Chorus Feedback", "Chorus Dephase", "Chorus Mix" },
        { "Delay Left", "Delay Right", "Delay Feedback L", "Delay Feedback R", "Delay Mix", "Delay Cross", "Delay Sync" },
        { "Reverb Room", "Reverb Width", "Reverb Damp", "Reverb Mix" },
    };

    for (int effect = 0; effect < 8; ++effect)
    {
        // Rows count from 1 and the name lists from 0. A row past the effect's last parameter must
        // give noParameter; its control can still be pressed but has nothing to edit.
        for (int row = 1; row <= 8; ++row)
        {
            const int index = gui::effectRowParameter (effect, row);

            if (row > (int) rows[(size_t) effect].size())
            {
                EXPECT_EQ (index, gui::noParameter) << effect << " " << row;
                continue;
            }

            ASSERT_GE (index, 0);
            EXPECT_EQ (k->getParameterName (index).toStdString(), rows[(size_t) effect][(size_t) row - 1]);
        }
    }

    // The Delay row 6 ("Delay Cross") arrows switch it on and off, and so does a drag.
    const Control rowControls[] = { Control::effectRow1, Control::effectRow2, Control::effectRow3, Control::effectRow4,
                                    Control::effectRow5, Control::effectRow6, Control::effectRow7, Control::effectRow8 };
    k->selectedEffect = 6;
    k->program.delayCross = 0;
    press (centreOf (Control::effectRow6, Part::upArrow));
    EXPECT_EQ (k->program.delayCross, 1);
    k->guiCommand = commandNone;
    press (centreOf (Control::effectRow6, Part::downArrow));
    EXPECT_EQ (k->program.delayCross, 0);
    k->guiCommand = commandNone;
    const auto knob = centreOf (Control::effectRow6, Part::smallKnob);
    stroke (knob, { { knob.x, knob.y - 1 } });
    EXPECT_EQ (k->program.delayCross, 1);

    // Reverb row 2 ("Reverb Width") up arrow: one step; a row beyond the
    // Distortion's three does nothing.
    k->selectedEffect = 7;
    k->program.reverbWidth = 40;
    press (centreOf (rowControls[1], Part::upArrow));
    EXPECT_EQ (k->program.reverbWidth, 41);
    EXPECT_TRUE (k->handleGuiRepeat());
    EXPECT_EQ (k->program.reverbWidth, 42);
    k->guiCommand = commandNone;

    k->selectedEffect = 0;
    // A full copy of the program, compared byte by byte at the end, shows that an unused row
    // changes nothing anywhere, and not only in the effect's own values.
    const auto before = *k->copyProgram();
    press (centreOf (rowControls[3], Part::upArrow));
    EXPECT_FALSE (k->handleGuiRepeat());
    const auto row4 = centreOf (rowControls[3], Part::smallKnob);
    stroke (row4, { { row4.x, row4.y - 30 } });
    EXPECT_TRUE (testsupport::sameBytes (before, k->program));
}

TEST_F (MouseEditing, ArrowsStepAtThePressAndStopAtTheirLimits)
{
    struct Case
    {
        const char* what;
        int page;
        Control control;
        Part part;
        std::function<void (Kestrin&)> before;
        std::function<float (const Kestrin&)> read;
        float afterPress, afterTenMore;
    };

    // An arrow steps more finely than a drag for some controls: Freq by 0.005 and Length by 1. The
    // second number follows from ten more steps and the limit: Voices 9 + 10 is cut to 16. The
    // filter type field does not stop at 5 but wraps to 0, so ten steps from 0 end at 10 - 6 = 4.
    const Case cases[] = {
        { "Voices up from 8", pagePartials, Control::voices, Part::upArrow, [] (Kestrin& p) { p.program.polyphony = 8; },
          [] (const Kestrin& p) { return (float) p.program.polyphony; }, 9.0f, 16.0f },
        { "Panning up stops at 1", pagePartials, Control::editPanning, Part::upArrow, [] (Kestrin& p) { p.program.partials[0].pan[0] = 0.99f; },
          [] (const Kestrin& p) { return p.program.partials[0].pan[0]; }, 0.995f, 1.0f },
        { "Freq up stops at 200", pagePartials, Control::editFreq, Part::upArrow, [] (Kestrin& p) { p.program.partials[0].ratio[0] = 199.99f; },
          [] (const Kestrin& p) { return p.program.partials[0].ratio[0]; }, 199.995f, 200.0f },
        { "filter 1 type up stops at 5", pagePartials, Control::filter1Type, Part::upArrow, [] (Kestrin& p) { p.program.filterA.type = 3; },
          [] (const Kestrin& p) { return (float) p.program.filterA.type; }, 4.0f, 5.0f },
        { "filter 2 type down stops at 0", pageEnvelopes, Control::filter2Type, Part::downArrow, [] (Kestrin& p) { p.program.filterB.type = 2; },
          [] (const Kestrin& p) { return (float) p.program.filterB.type; }, 1.0f, 0.0f },
        { "filter type field cycles", pagePartials, Control::filter1Type, Part::field, [] (Kestrin& p) { p.program.filterA.type = 5; },
          [] (const Kestrin& p) { return (float) p.program.filterA.type; }, 0.0f, 4.0f },
        { "Gain down", pagePartials, Control::gain, Part::downArrow, [] (Kestrin& p) { p.program.gain = 5; },
          [] (const Kestrin& p) { return (float) p.program.gain; }, 4.0f, 0.0f },
        { "Length up", pageFft, Control::frameLength, Part::upArrow, [] (Kestrin& p) { p.program.frameLength[0] = 4090; },
          [] (const Kestrin& p) { return (float) p.program.frameLength[0]; }, 4091.0f, 4096.0f },
        { "point index down", pageEnvelopes, Control::pointIndex, Part::downArrow, [] (Kestrin& p) { p.selectedPoint = 3; },
          [] (const Kestrin& p) { return (float) p.selectedPoint; }, 2.0f, 0.0f },
        { "Detune down", pagePartials, Control::detune, Part::downArrow, [] (Kestrin& p) { p.oscillatorDetune = 0.02f; },
          [] (const Kestrin& p) { return p.oscillatorDetune; }, 0.015f, 0.0f },
        { "partial count down", pageFft, Control::optionsPartials, Part::downArrow, [] (Kestrin& p) { p.program.partialCount[0] = 3; },
          [] (const Kestrin& p) { return (float) p.program.partialCount[0]; }, 2.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        owned = std::make_unique<Kestrin>();
        k = owned.get();
        k->editorPage = c.page;
        c.before (*k);
        press (centreOf (c.control, c.part));
        EXPECT_NEAR (c.read (*k), c.afterPress, 1.0e-4f) << c.what;
        for (int i = 0; i < 10; ++i)
            k->handleGuiRepeat();
        EXPECT_NEAR (c.read (*k), c.afterTenMore, 1.0e-4f) << c.what;
    }
}

TEST_F (MouseEditing, EnvelopeLoopEditsKeepTheirOrder)
{
    k->editorPage = pageEnvelopes;
    auto& e = k->program.envelopes[0];

    // Captures the envelope by reference, so each call sees the values as the last edit left them.
    // Equal neighbours are allowed: with the loop end at 15, the last point is 15 too.
    auto expectOrdered = [&e] (const char* what)
    {
        EXPECT_LE (e.loopStart, e.loopEnd) << what;
        EXPECT_LE (e.loopEnd, e.lastPoint) << what;
        EXPECT_LE (e.lastPoint, 15) << what;
    };

    // The Total up arrow with last point 5 and loop end 4 gives 6; down leaves 5.
    e.lastPoint = 5; e.loopEnd = 4; e.loopStart = 2;
    press (centreOf (Control::pointTotal, Part::upArrow));
    EXPECT_EQ (e.lastPoint, 6);
    k->guiCommand = commandNone;
    e.lastPoint = 5;
    // One step down would put the last point on the loop end at 4, so the press changes nothing.
    press (centreOf (Control::pointTotal, Part::downArrow));
    EXPECT_EQ (e.lastPoint, 5);
    k->guiCommand = commandNone;

    // Loop start with the loop end at 0: stays 0, never 255.
    e.loopEnd = 0; e.loopStart = 0;
    // Up is blocked because the start may not pass the end, down because 0 - 1 would wrap in an
    // unsigned byte.
    for (auto part : { Part::upArrow, Part::downArrow })
    {
        press (centreOf (Control::pointLoopStart, part));
        EXPECT_EQ (e.loopStart, 0);
        k->guiCommand = commandNone;
    }
    auto knob = centreOf (Control::pointLoopStart, Part::smallKnob);
    stroke (knob, { { knob.x, knob.y - 5 } });
    EXPECT_EQ (e.loopStart, 0);

    // Loop end with the last point at 0: stays 0.
    e.lastPoint = 0; e.loopEnd = 0; e.loopStart = 0;
    press (centreOf (Control::pointLoopEnd, Part::upArrow));
    EXPECT_EQ (e.loopEnd, 0);
    k->guiCommand = commandNone;

    // Total with the loop end at 15 (from a file): never 16.
    e.loopEnd = 15; e.lastPoint = 15; e.loopStart = 3;
    press (centreOf (Control::pointTotal, Part::upArrow));
    EXPECT_EQ (e.lastPoint, 15);
    expectOrdered ("total at 15");
    k->guiCommand = commandNone;
    knob = centreOf (Control::pointTotal, Part::smallKnob);
    stroke (knob, { { knob.x, knob.y + 40 } });
    expectOrdered ("total dragged down");

    // Dragged the other ways.
    e.loopStart = 2; e.loopEnd = 4; e.lastPoint = 5;
    knob = centreOf (Control::pointLoopStart, Part::smallKnob);
    stroke (knob, { { knob.x, knob.y - 30 } });
    // The start stops one below the loop end, 4 - 1 = 3, and the end in turn stops one below the
    // last point, 5 - 1 = 4.
    EXPECT_EQ (e.loopStart, 3);
    knob = centreOf (Control::pointLoopEnd, Part::smallKnob);
    stroke (knob, { { knob.x, knob.y - 30 } });
    EXPECT_EQ (e.loopEnd, 4);
    // Pulling the end down to 0 has to take the start, which is at 3, down with it; otherwise the
    // order check below would fail.
    stroke (knob, { { knob.x, knob.y + 30 } });
    EXPECT_EQ (e.loopEnd, 0);
    expectOrdered ("loop end dragged down");
}

//==============================================================================
TEST_F (MouseEditing, AStrokeAcrossThePartialBarsWritesThePartialsItCrosses)
{
    struct Case
    {
        const char* what;
        int zoom, scroll;
        Point from, to;
        int first, last, selected;
    };

    // Left to right, the column under the mouse is left out: 310 belongs to partial (310 - 188) /
    // 2 = 61, yet the stroke ends at 60. Right to left it is included, and the press has already
    // written 61. Beyond an edge of the graph the stroke runs to the last partial on that side. At
    // 2x a partial is four pixels wide: 64 + (690 - 188) / 4 = 189.
    const Case cases[] = {
        { "left to right", 0, 0, { 300, 100 }, { 310, 100 }, 56, 60, 60 },
        { "right to left", 0, 0, { 310, 100 }, { 300, 100 }, 56, 61, 56 },
        { "out to the right", 0, 0, { 690, 100 }, { 820, 30 }, 251, 255, 255 },
        { "out to the left", 0, 0, { 200, 200 }, { 20, 300 }, 0, 6, 0 },
        { "out to the right at 2x", 1, 64, { 690, 100 }, { 820, 300 }, 64 + 125, 64 + 127, 64 + 127 },
    };

    for (const auto& c : cases)
    {
        owned = std::make_unique<Kestrin>();
        k = owned.get();
        k->partialView = viewPhase;
        k->zoom = c.zoom;
        k->partialScroll = c.scroll;

        // A phase drawn in the graph lies in 0..1, so -1 marks the partials the stroke has not
        // written. The second group is marked too, to show that it stays as it is while the groups
        // are not linked.
        for (auto& p : k->program.partials)
            p.phase[0] = p.phase[1] = -1.0f;

        stroke (c.from, { c.to });

        for (int i = 0; i < numPartials; ++i)
        {
            const bool written = k->program.partials[i].phase[0] != -1.0f;
            EXPECT_EQ (written, i >= c.first && i <= c.last) << c.what << ": partial " << i;

            if (written)
            {
                EXPECT_GE (k->program.partials[i].phase[0], 0.0f);
                EXPECT_LE (k->program.partials[i].phase[0], 1.0f);
            }

            EXPECT_EQ (k->program.partials[i].phase[1], -1.0f) << c.what;
        }

        EXPECT_EQ (k->selectedPartial, c.selected) << c.what;
    }

    // The heights lie on the line between the two positions: from y 252
    // (phase 0) at x 300 to y 80 (phase 1) at x 400: each partial keeps the
    // height of its second column, partial 81 (x 350, 351) 0.51.
    k->partialView = viewPhase;
    k->zoom = 0;
    k->partialScroll = 0;
    // The graph is 172 pixels high. Column 399, the second of partial 105, lies 99 % along the
    // line at y 81.72; taken as row 81 it gives (252 - 81) / 172 = 0.994, which is why the
    // expected value is not 0.99.
    stroke ({ 300, 252 }, { { 400, 80 } });
    EXPECT_NEAR (k->program.partials[81].phase[0], 0.51f, 0.002f);
    EXPECT_NEAR (k->program.partials[56].phase[0], 0.01f, 0.002f);
    EXPECT_NEAR (k->program.partials[105].phase[0], 0.994f, 0.002f);
}

TEST_F (MouseEditing, LinkedGroupsFollowDragsButNotRepeats)
{
    k->groupLink = 1;
    k->selectedPartial = 3;
    auto& p = k->program.partials[3];
    p.phase[0] = 0.2f; p.phase[1] = 0.7f;
    p.ratio[1] = 9.0f;
    const float otherRatio = k->program.partials[4].ratio[1];

    // The arrow changes only the selected group, although the link is on; the copy to the other
    // group comes with the drag below.
    press (centreOf (Control::editPhase, Part::upArrow));
    EXPECT_NEAR (p.phase[0], 0.205f, 1.0e-6f);
    EXPECT_EQ (p.phase[1], 0.7f);
    k->guiCommand = commandNone;

    const auto knob = centreOf (Control::editAmp, Part::smallKnob);
    // One drag of the amplitude copies all four values of the selected partial, including the
    // phase the arrow changed before, but leaves partial 4 alone.
    stroke (knob, { { knob.x, knob.y - 4 } });
    EXPECT_EQ (p.phase[1], p.phase[0]);
    EXPECT_EQ (p.amplitude[1], p.amplitude[0]);
    EXPECT_EQ (p.ratio[1], p.ratio[0]);
    EXPECT_EQ (p.pan[1], p.pan[0]);
    EXPECT_EQ (k->program.partials[4].ratio[1], otherRatio);

    // The FFT page: the frame data, length and loop of every partial.
    k->editorPage = pageFft;
    k->program.frameLength[0] = 1000;
    // A value far from the selected partial: it reaches the other group only if the frame data of
    // other partials is copied too. The length moves by 16 for one pixel, from 1000 to 1016.
    k->program.partials[200].frameDeviation[300][0] = 0.25f;
    const auto length = centreOf (Control::frameLength, Part::smallKnob);
    stroke (length, { { length.x, length.y - 1 } });
    EXPECT_EQ (k->program.frameLength[1], 1016);
    EXPECT_EQ (k->program.partials[200].frameDeviation[300][1], 0.25f);
    EXPECT_EQ (k->program.frameLoopEnd[1], k->program.frameLoopEnd[0]);

    // The Envelopes page copies nothing.
    k->editorPage = pageEnvelopes;
    k->program.partials[5].phase[0] = 0.9f;
    k->selectedPartial = 5;
    k->applyGroupLink();
    EXPECT_NE (k->program.partials[5].phase[1], 0.9f);
}

TEST_F (MouseEditing, FrameStripsFormantAndTabsFollowTheMouse)
{
    k->editorPage = pageFft;
    k->selectedPartial = 2;
    auto& partial = k->program.partials[2];

    for (auto& f : partial.frameAmplitude)
        f[0] = -1.0f;

    // Right to left from x 300 to x 290: the frames 102 .. 111 (current
    // column up to the one before the previous), heights from the current row.
    k->handleGuiMouseDown (300, 360);
    // One pixel is one frame and one row is one decibel: x 300 gives frame 300 - 188 = 112, and y
    // 360 gives 336 - 360 = -24 dB, stored as a gain.
    const float pressed = partial.frameAmplitude[112][0];
    EXPECT_NEAR (pressed, std::pow (10.0f, -24.0f / 20.0f), 1.0e-6f);
    k->handleGuiMouseDrag (290, 340);

    for (int f = 100; f < 115; ++f)
    {
        const bool written = partial.frameAmplitude[f][0] != -1.0f;
        EXPECT_EQ (written, (f >= 102 && f <= 112)) << f;
    }

    EXPECT_NEAR (partial.frameAmplitude[102][0], std::pow (10.0f, -4.0f / 20.0f), 1.0e-6f);

    // Off the strip's left end: frames from 0 only; press at 700 writes none.
    k->handleGuiMouseDrag (100, 380);
    k->handleGuiMouseDrag (-50, 380);
    k->guiCommand = commandNone;
    for (auto& f : partial.frameAmplitude)
        f[0] = -1.0f;
    // 700 - 188 = 512 is one past the last frame. The press still starts the drawing command, but
    // neither it nor the drag further right may change a frame.
    k->handleGuiMouseDown (700, 350);
    EXPECT_EQ (k->guiCommand, commandDrawFrames);
    for (const auto& f : partial.frameAmplitude)
        EXPECT_EQ (f[0], -1.0f);
    k->handleGuiMouseDrag (750, 350);
    for (const auto& f : partial.frameAmplitude)
        EXPECT_EQ (f[0], -1.0f);
    k->guiCommand = commandNone;

    // Freq display: +1 at the top of the strip, -1 at the bottom.
    k->spectrumDisplay = 1;
    k->handleGuiMouseDown (200, 336);
    k->handleGuiMouseDrag (200, 420);
    EXPECT_EQ (partial.frameDeviation[12][0], -1.0f);
    k->guiCommand = commandNone;
    k->handleGuiMouseDown (201, 336);
    EXPECT_EQ (partial.frameDeviation[13][0], 1.0f);
    k->guiCommand = commandNone;

    // Tabs: loop start never past the loop end, never below 0; count above y 79 is 256.
    k->program.frameLoopStart[0] = 128;
    k->program.frameLoopEnd[0] = 448;
    // Frame 512 would be past the end marker at 448, so the start stops at 447. In the second case
    // the end is at 0 and one below it would be -1, so the limit at 0 has to win.
    stroke ({ 310, 415 }, { { 700, 415 } });
    EXPECT_EQ (k->program.frameLoopStart[0], 447);
    k->program.frameLoopEnd[0] = 0;
    k->program.frameLoopStart[0] = 0;
    stroke ({ 182, 415 }, { { 100, 415 } });
    EXPECT_EQ (k->program.frameLoopStart[0], 0);
    k->program.partialCount[0] = 64;
    stroke ({ 194, 270 }, { { 194, 40 } });
    EXPECT_EQ (k->program.partialCount[0], 256);

    // Formant: a drag stops at 168 where a press stores 172; beyond the
    // graph's ends the end points.
    k->editorPage = pageFormant;
    // This is point (400 - 188) / 4 = 53. In the second stroke the two drags leave the graph on
    // both sides: y 90 gives 90 - 80 = 10 in the last point, and y 95 gives 15 in the first.
    stroke ({ 400, 100 }, { { 400, 252 } });
    EXPECT_EQ (k->program.spectralCurve.point[53][0], 168);
    stroke ({ 400, 100 }, { { 900, 90 }, { 0, 95 } });
    EXPECT_EQ (k->program.spectralCurve.point[127][0], 10);
    EXPECT_EQ (k->program.spectralCurve.point[0][0], 15);
}

//==============================================================================
TEST_F (MouseEditing, EnvelopePointsAreHitInASixPixelBox)
{
    k->editorPage = pageEnvelopes;
    k->selectedEnvelope = envPitch;
    auto& e = k->program.envelopes[envPitch];
    // Points at x 188 + 0, 64, 128, 192 and levels 0.5, 0.25, 1, 0.
    const float times[] = { 0.0f, 0.5f, 0.5f, 0.5f };
    // The times above are distances from the previous point, at 128 pixels for a second: 0.5 s is
    // 64 pixels, so the points lie at 0, 0.5, 1 and 1.5 s. The full level is 172 pixels high: 0.25
    // gives y 252 - 43 = 209.
    const float levels[] = { 0.5f, 0.25f, 1.0f, 0.0f };
    for (int i = 0; i < 4; ++i)
    {
        e.time[i] = times[i];
        e.level[i] = levels[i];
        e.curve[i] = 0.5f;
    }
    e.lastPoint = 3; e.loopEnd = 2; e.loopStart = 1;

    // Point 1 is drawn at (252, 209).
    struct Case { int dx, dy; int expected; };
    // The box is not symmetric: it reaches from 2 pixels left of or above the point to 3 pixels
    // right of or below it.
    const Case cases[] = {
        { 0, 0, 1 }, { -2, 0, 1 }, { -3, 0, -1 }, { 3, 0, 1 }, { 4, 0, -1 },
        { 0, -2, 1 }, { 0, -3, -1 }, { 0, 3, 1 }, { 0, 4, -1 },
    };

    for (const auto& c : cases)
    {
        // Preset to a negative time, so the check shows that the call wrote it; for point 1 it
        // must be 0, the time of point 0.
        float previous = -1.0f;
        EXPECT_EQ (k->findEnvelopePoint (252 + c.dx, 209 + c.dy, &previous, false), c.expected) << c.dx << ", " << c.dy;
        if (c.expected == 1)
        {
            EXPECT_EQ (previous, 0.0f);
        }
    }

    // The handle between points 1 and 2 sits at (284, 252 - 172 x 0.625);
    // none after the last point.
    EXPECT_EQ (k->findEnvelopePoint (284, 144, nullptr, true), 1);
    // This is 32 pixels right of the last point, at x 412, where a handle would sit if one more
    // segment of the same length followed. A null pointer for the previous time is accepted, as
    // the hits before and after this line show.
    EXPECT_EQ (k->findEnvelopePoint (188 + 192 + 32, 252, nullptr, true), -1);
    EXPECT_EQ (k->findEnvelopePoint (252, 209, nullptr, false), 1);
    EXPECT_EQ (k->findEnvelopePoint (150, 209, nullptr, false), -1);

    // Drag kinds: the first point, an inner one, the Pitch envelope's last.
    struct Kind { int envelope; int x, y; int kind; int point; };
    const Kind kinds[] = {
        { envPitch, 188, 166, dragFirstPoint, 0 },
        { envPitch, 252, 209, dragInnerPoint, 1 },
        { envPitch, 380, 252, dragInnerPoint, 3 },
    };

    for (const auto& c : kinds)
    {
        k->selectedEnvelope = (uint8_t) c.envelope;
        k->guiCommand = commandNone;
        press ({ c.x, c.y });
        EXPECT_EQ (k->guiCommand, commandDragEnvelopePoint);
        EXPECT_EQ (k->dragPointKind, c.kind);
        EXPECT_EQ (k->selectedPoint, c.point);
    }

    // The Amplitude envelope's last point: time only.
    k->selectedEnvelope = envAmplitude;
    auto& amp = k->program.envelopes[envAmplitude];
    for (int i = 0; i < 4; ++i) { amp.time[i] = times[i]; amp.level[i] = levels[i]; }
    amp.lastPoint = 3; amp.loopEnd = 2; amp.loopStart = 0;
    k->guiCommand = commandNone;
    stroke ({ 380, 252 }, { { 400, 100 } });
    EXPECT_EQ (k->dragPointKind, dragLastAmplitudePoint);
    // The time is measured from point 2, which lies 128 pixels into the graph: (400 - 188 - 128) /
    // 128 = 0.656. The height of the mouse, y 100, is ignored for this point.
    EXPECT_NEAR (amp.time[3], (400.0f - 188.0f - 128.0f) / 128.0f, 1.0e-6f);
    EXPECT_EQ (amp.level[3], 0.0f);

    // A curve handle follows the height of the mouse.
    k->selectedEnvelope = envPitch;
    stroke ({ 284, 144 }, { { 284, 80 } });
    EXPECT_EQ (e.curve[1], 1.0f);
}

TEST_F (MouseEditing, AnEnvelopePointDraggedOntoItsNeighbourStopsThere)
{
    k->editorPage = pageEnvelopes;
    k->selectedEnvelope = envCutoff1;
    auto& e = k->program.envelopes[envCutoff1];
    // Reset points: times 0, 0.5, ... at x 188, 252, 316, 380; levels 0.5.
    ASSERT_EQ (e.time[2], 0.5f);

    // Point 2 dragged far left, past point 1: it sits on point 1.
    stroke ({ 316, 166 }, { { 280, 120 }, { 200, 400 } });
    EXPECT_EQ (k->selectedPoint, 2);
    // A time is a distance and stops at 0 when the mouse passes the neighbour; y 400 is below the
    // graph and gives level 0. Point 3 keeps its distance of 0.5 and so moves left together with
    // point 2.
    EXPECT_EQ (e.time[2], 0.0f);
    EXPECT_EQ (e.level[2], 0.0f);
    EXPECT_EQ (e.time[3], 0.5f);

    // Dragged right again: the time is the distance from point 1.
    stroke ({ 252, 252 }, {});
    EXPECT_EQ (k->selectedPoint, 2);  // the later point wins where both sit
    stroke ({ 252, 252 }, { { 284, 80 } });
    EXPECT_NEAR (e.time[2], 0.25f, 1.0e-6f);
    EXPECT_EQ (e.level[2], 1.0f);

    // The first point keeps its time at 2x zoom too.
    k->zoom = 1;
    stroke ({ 188, 166 }, { { 300, 80 } });
    EXPECT_EQ (k->selectedPoint, 0);
    EXPECT_EQ (e.time[0], 0.0f);
    EXPECT_EQ (e.level[0], 1.0f);
}

TEST_F (MouseEditing, ScrollBarsCentreTheirThumbOnTheMouse)
{
    k->zoom = 1;  // 128 partials visible, thumb 256 wide
    stroke ({ 500, 258 }, {});
    k->handleGuiMouseDown (500, 258);
    k->handleGuiMouseDrag (500, 258);
    // Half the thumb, 128, and the graph's left edge, 188, come off the mouse position: 184 pixels
    // of 512 stand for partial 92 of 256. The largest scroll is 256 - 128 = 128, since 128
    // partials are visible.
    EXPECT_EQ (k->partialScroll, (500 - 128 - 188) * 256 / 512);
    k->handleGuiMouseDrag (700, 258);
    EXPECT_EQ (k->partialScroll, 128);
    k->handleGuiMouseDrag (190, 258);
    EXPECT_EQ (k->partialScroll, 0);
    k->guiCommand = commandNone;

    // Envelopes: total 2.5 s at 2x is 640 pixels, a thumb of 409.
    k->editorPage = pageEnvelopes;
    k->handleGuiMouseDown (600, 258);
    EXPECT_EQ (k->guiCommand, commandScrollBar);
    k->handleGuiMouseDrag (600, 258);
    // The thumb is 512 x 512 / 640 = 409 pixels wide, and half of it is 204. The 208 pixels that
    // remain stand for 208 x 2.5 / 512 = 1.016 s.
    EXPECT_NEAR (k->envelopeScroll, (600.0f - 204.0f - 188.0f) * 2.5f / 512.0f, 1.0e-5f);
    k->handleGuiMouseDrag (190, 258);
    EXPECT_EQ (k->envelopeScroll, 0.0f);
}

//==============================================================================
TEST_F (MouseEditing, WaveformsOfTheSixShapes)
{
    struct Case { int shape; int partial; float ratio, amplitude, phase; };
    // Saw uses the harmonics n at 0.3 / n, square the odd ones at 0.3 / n, triangle the odd ones
    // at 0.3 / n squared with a phase of 0.25. The 2x shapes store each harmonic twice in
    // neighbouring partials, the second 1.01 times higher: partials 254 and 255 of the 2x saw both
    // belong to harmonic 128.
    const Case cases[] = {
        { 0, 0, 1.0f, 0.3f, 0.0f },
        { 0, 9, 10.0f, 0.03f, 0.0f },
        { 1, 255, 511.0f, 0.3f / 511.0f, 0.0f },
        { 2, 1, 3.0f, 0.3f / 9.0f, 0.25f },
        { 3, 0, 1.0f, 0.3f, 0.0f },
        { 3, 1, 1.01f, 0.3f, 0.0f },
        { 3, 2, 2.0f, 0.15f, 0.0f },
        { 3, 3, 2.02f, 0.15f, 0.0f },
        { 3, 254, 128.0f, 0.3f / 128.0f, 0.0f },
        { 3, 255, 129.28f, 0.3f / 128.0f, 0.0f },
        { 4, 2, 3.0f, 0.1f, 0.0f },
        { 4, 3, 3.03f, 0.1f, 0.0f },
        { 5, 3, 3.03f, 0.3f / 9.0f, 0.25f },
        { 5, 0, 1.0f, 0.3f, 0.25f },
    };

    const Control buttons[] = { Control::oscSaw, Control::oscSquare, Control::oscTriangle,
                                Control::osc2xSaw, Control::osc2xSquare, Control::osc2xTriangle };

    // The second group is selected, so the waveform must go there. The ratio set here in the first
    // group and the pan in the second show what a button must not touch.
    k->selectedGroup = 1;
    k->program.partials[7].pan[1] = 0.125f;
    k->program.partials[7].ratio[0] = 42.0f;
    const int count = k->program.partialCount[1];

    for (const auto& c : cases)
    {
        press (centreOf (buttons[c.shape]));
        EXPECT_EQ (k->oscillatorShape, c.shape);
        const auto& p = k->program.partials[c.partial];
        EXPECT_NEAR (p.ratio[1], c.ratio, 1.0e-4f) << c.shape << " " << c.partial;
        EXPECT_NEAR (p.frameAmplitude[0][1], c.amplitude, 1.0e-6f) << c.shape << " " << c.partial;
        EXPECT_EQ (p.frameAmplitude[511][1], p.frameAmplitude[0][1]);
        EXPECT_EQ (p.frameDeviation[100][1], 0.0f);
        EXPECT_EQ (p.amplitude[1], 1.0f);
        EXPECT_EQ (p.phase[1], c.phase);
    }

    // The other group, the pans and the count stay.
    EXPECT_EQ (k->program.partials[7].ratio[0], 42.0f);
    EXPECT_EQ (k->program.partials[7].pan[1], 0.125f);
    EXPECT_EQ (k->program.partialCount[1], count);

    // Detune regenerates with the last shape.
    k->oscillatorShape = 3;
    // The detune value is itself the factor of the second partial in a pair, and the arrow's step
    // of 0.005 applies the shape again: 128 x 1.005 = 128.64.
    k->oscillatorDetune = 1.0f;
    press (centreOf (Control::detune, Part::upArrow));
    EXPECT_NEAR (k->program.partials[255].ratio[1], 128.0f * 1.005f, 1.0e-3f);
}

//==============================================================================
TEST_F (MouseEditing, SwitchesThatAreHostParametersLeaveTheHostInStep)
{
    auto& host = record();

    struct Case { int page; Control control; Part part; int index; float expected; };
    const Case cases[] = {
        { pagePartials, Control::routing, Part::field, 4, 1.0f },
        { pagePartials, Control::effectPhaser, Part::led, 32, 1.0f },
        { pageFormant, Control::effectReverb, Part::led, 77, 1.0f },
        { pageFft, Control::harmonizeOdd, Part::toggle, 82, 2.0f / 3.0f },
    };

    for (const auto& c : cases)
    {
        k->editorPage = c.page;
        const float before = k->getParameter (c.index);
        host.events.clear();
        press (centreOf (c.control, c.part));
        const float after = k->getParameter (c.index);
        EXPECT_NE (after, before) << c.index;
        // A two-way switch moves across the whole range, a difference of 1 in either direction.
        // Harmonize goes to mode 2 of a highest mode 3, so its difference depends on where it
        // started.
        EXPECT_EQ (std::abs (after - before), c.expected == 1.0f ? 1.0f : std::abs (c.expected - before)) << c.index;
        // No gesture for a click, but the host hears the new value.
        EXPECT_EQ (host.events, (std::vector<std::string> { value (c.index, after) })) << c.index;
    }

    // Harmonize writes the selected group's mode.
    k->selectedGroup = 1;
    press (centreOf (Control::harmonizeFundamental));
    // The first group keeps the 2 that the Odd toggle wrote in the loop above. Effect 7 is still
    // selected from the press on the Reverb switch.
    EXPECT_EQ (k->program.harmonize[1], 3);
    EXPECT_EQ (k->program.harmonize[0], 2);
    EXPECT_EQ (k->selectedEffect, 7);
}

TEST_F (MouseEditing, EveryHostParameterHasExactlyOneControl)
{
    // Over both groups and all eight effects; radio buttons of one value
    // (the Harmonize modes) count as one control.
    std::map<int, std::set<int>> controls;

    for (int group = 0; group < 2; ++group)
    {
        for (int effect = 0; effect < 8; ++effect)
        {
            for (const auto& w : gui::widgets())
            {
                const int index = gui::widgetParameter (w, group, effect);
                if (index == gui::noParameter)
                    continue;

                // A set takes a control once, however many of its parts, groups or effects lead to
                // the same parameter. The Harmonize buttons are different controls for one
                // parameter, so they share the number -1.
                const int control = w.action == gui::Action::setHarmonize ? -1 : (int) w.control;
                controls[index].insert (control);
                EXPECT_GE (index, 0);
                EXPECT_LT (index, numHostParameters);
            }
        }
    }

    // A parameter without a control has no entry yet; the index operator then adds an empty set,
    // and the size 0 fails the check.
    for (int i = 0; i < numHostParameters; ++i)
        EXPECT_EQ (controls[i].size(), 1u) << i << " " << findHostParameter (i)->name;
}

//==============================================================================
class ProgramArrows : public testsupport::BankFolders
{
};

TEST_F (ProgramArrows, StepThroughTheLibraryAndStopAtItsEnds)
{
    // The number is the seed of the patterned contents, so the three programs differ and a
    // comparison tells which one was loaded.
    program ("Bass", "One", 1);
    program ("Bass", "Two", 2);
    program ("Pads", "Three", 3);
    BankLibrary::rescan();
    ASSERT_EQ (BankLibrary::getNumPrograms(), 3);

    auto owned = std::make_unique<Kestrin>();
    auto& k = *owned;
    // A new instance takes program 0 from the library, so the state without a program has to be
    // set by hand.
    k.currentProgram = -1;

    const auto up = centreOf (Control::program, Part::upArrow);
    const auto down = centreOf (Control::program, Part::downArrow);

    // The previous arrow with no program loaded loads program 0.
    EXPECT_TRUE (k.handleGuiMouseDown (down.x, down.y));
    EXPECT_EQ (k.currentProgram, 0);
    EXPECT_TRUE (testsupport::sameBytes (k.program, *testsupport::patternedProgram (1)));
    k.guiCommand = commandNone;

    EXPECT_TRUE (k.handleGuiMouseDown (up.x, up.y));
    EXPECT_EQ (k.currentProgram, 1);
    EXPECT_TRUE (k.handleGuiRepeat());
    EXPECT_EQ (k.currentProgram, 2);
    EXPECT_TRUE (testsupport::sameBytes (k.program, *testsupport::patternedProgram (3)));
    // The result differs between the two ends: at the last program the repeat returns false, while
    // at program 0 it returns true and the program stays.
    EXPECT_FALSE (k.handleGuiRepeat());
    EXPECT_EQ (k.currentProgram, 2);
    k.guiCommand = commandNone;

    k.handleGuiMouseDown (down.x, down.y);
    EXPECT_EQ (k.currentProgram, 1);
    EXPECT_TRUE (k.handleGuiRepeat());
    EXPECT_EQ (k.currentProgram, 0);
    EXPECT_TRUE (k.handleGuiRepeat());
    EXPECT_EQ (k.currentProgram, 0);
    k.guiCommand = commandNone;

    // With no programs at all the arrows change nothing.
    testsupport::banksFolder().deleteRecursively();
    BankLibrary::rescan();
    k.currentProgram = -1;
    const auto before = *k.copyProgram();
    k.handleGuiMouseDown (down.x, down.y);
    k.handleGuiRepeat();
    k.guiCommand = commandNone;
    k.handleGuiMouseDown (up.x, up.y);
    EXPECT_FALSE (k.handleGuiRepeat());
    EXPECT_EQ (k.currentProgram, -1);
    EXPECT_TRUE (testsupport::sameBytes (before, k.program));
}

//==============================================================================
namespace
{
    // Builds the event that JUCE would pass to the window. The modifiers name the button being
    // released, which is what tells a left release from a right one.
    juce::MouseEvent releaseEvent (juce::Component& component, Point at, juce::ModifierKeys buttons)
    {
        const juce::Point<float> position ((float) at.x, (float) at.y);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, buttons,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &component, &component, juce::Time::getCurrentTime(), position,
                                 juce::Time::getCurrentTime(), 1, false);
    }
}

TEST_F (MouseEditing, AHeldArrowRepeatsFromTheThirtyFourthTickOfTheEditorsTimer)
{
    // The editor must go before its processor. The pointer is local, so it is destroyed before
    // TearDown even if an assertion ends the test early.
    std::unique_ptr<juce::AudioProcessorEditor> editor (k->createEditorIfNeeded());
    auto* window = dynamic_cast<CKestrinEditor*> (editor.get());
    ASSERT_NE (window, nullptr);
    window->stopTimer();  // the test ticks it

    struct Case { Control control; std::function<int (const Kestrin&)> read; };
    const Case cases[] = {
        { Control::voices, [] (const Kestrin& p) { return (int) p.program.polyphony; } },
        { Control::gain, [] (const Kestrin& p) { return (int) p.program.gain; } },  // a host parameter
    };

    for (const auto& c : cases)
    {
        k->program.polyphony = 4;
        k->program.gain = 60;
        const int start = c.read (*k);
        press (centreOf (c.control, Part::upArrow));
        EXPECT_EQ (c.read (*k), start + 1);

        // The first tick only repaints the press, the next 32 count.
        for (int tick = 1; tick <= 33; ++tick)
        {
            window->timerCallback();
            // No step comes for 33 ticks, 1 for the repaint and 32 for the count, so the first
            // repeat is at tick 34.
            ASSERT_EQ (c.read (*k), start + 1) << "tick " << tick;
        }

        // Then one step at every tick.
        for (int step = 1; step <= 5; ++step)
        {
            window->timerCallback();
            EXPECT_EQ (c.read (*k), start + 1 + step);
        }

        // A left release ends it.
        window->mouseUp (releaseEvent (*window, { 5, 5 }, juce::ModifierKeys::leftButtonModifier));
        for (int tick = 0; tick < 40; ++tick)
            window->timerCallback();
        EXPECT_EQ (c.read (*k), start + 6);
    }

    // A right-click on an arrow steps once and never starts repeating.
    k->program.polyphony = 4;
    const auto arrow = centreOf (Control::voices, Part::upArrow);
    press (arrow);
    window->mouseUp (releaseEvent (*window, arrow, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (k->guiCommand, commandNone);
    for (int tick = 0; tick < 80; ++tick)
        window->timerCallback();
    EXPECT_EQ (k->program.polyphony, 5);

    // A drag holds the count back: each drag marks the editor dirty.
    k->program.polyphony = 4;
    press (arrow);
    // The press and each drag mark the editor, and a tick that finds the mark repaints and does
    // not count. 80 ticks, far more than 33, therefore bring no repeat.
    for (int tick = 0; tick < 80; ++tick)
    {
        k->handleGuiMouseDrag (arrow.x, arrow.y);
        window->timerCallback();
    }
    EXPECT_EQ (k->program.polyphony, 5);
    k->guiCommand = commandNone;

    editor.reset();
}

//==============================================================================
namespace
{
    // The newest open menu window (a sub-menu opens above its parent).
    juce::Component* newestMenuWindow()
    {
        auto& desktop = juce::Desktop::getInstance();

        // Goes from the front to the back, because the newest window is the last on the list. The
        // plug-in editor is on the desktop too in the menu tests below and is passed over.
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i); c != nullptr && dynamic_cast<juce::AudioProcessorEditor*> (c) == nullptr)
                return c;

        return nullptr;
    }

    // Keys to the open menu: into the first bank, then down to item n (0-based).
    bool chooseFromFirstBank (int item)
    {
        auto* top = newestMenuWindow();
        if (top == nullptr)
            return false;

        // Down highlights the first bank and right opens its sub-menu, whose first item is then
        // already highlighted: item 0 needs no further down key, item 1 needs one. If no second
        // window has opened, the newest is still the parent and the function reports failure.
        top->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        top->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
        auto* sub = newestMenuWindow();
        if (sub == nullptr || sub == top)
            return false;

        for (int i = 0; i < item; ++i)
            sub->keyPressed (juce::KeyPress (juce::KeyPress::downKey));

        // Return only starts the choice. It is delivered with a later message, so callers dispatch
        // the pending messages before they look at the result.
        sub->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        return true;
    }
}

// A patterned program that the editor shows as it is: painting repairs an
// envelope whose loop end is not past its loop start and a polyphony of 0,
// and a paint may come at any time while the window is up.
static std::unique_ptr<ProgramData> showableProgram (unsigned seed)
{
    auto program = testsupport::patternedProgram (seed);

    // A loop from 7 to 3 becomes 7 to 8. The same seed gives the same program each time, so a test
    // can compare the processor with a second call instead of keeping the written copy.
    for (auto& envelope : program->envelopes)
        if (envelope.loopEnd <= envelope.loopStart)
            envelope.loopEnd = (uint8_t) (envelope.loopStart + 1);

    if (program->polyphony == 0)
        program->polyphony = 1;

    return program;
}

class ProgramMenu : public testsupport::BankFolders
{
protected:
    void SetUp() override
    {
        BankFolders::SetUp();
        for (auto [bankName, programName, seed] : { std::tuple ("Bass", "One", 1u), std::tuple ("Bass", "Two", 2u), std::tuple ("Pads", "Three", 3u) })
            ASSERT_TRUE (testsupport::writeProgram (bank (bankName).getChildFile (juce::String (programName) + ".kpf"), *showableProgram (seed)).existsAsFile());
        // The order matters: the files are written, then the library reads them, and only then is
        // the processor made, which starts with program 0 of that library.
        BankLibrary::rescan();
        ASSERT_EQ (BankLibrary::getNumPrograms(), 3);

        // Googletest runs TearDown after a skip in SetUp as well; the editor and the processor are
        // then still empty pointers, and resetting them does nothing.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no X server";

        owned = std::make_unique<Kestrin>();
        k = owned.get();
        editor.reset (k->createEditorIfNeeded());
        editor->setVisible (true);
        editor->addToDesktop (0);
    }

    void TearDown() override
    {
        // Menus go first, then the editor, and the messages still waiting are run while the
        // processor exists, so a late callback does not meet a deleted processor.
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        testsupport::dispatchPendingMessages();
        owned.reset();
        BankFolders::TearDown();
    }

    void openMenu()
    {
        const auto field = centreOf (Control::program, Part::field);
        k->guiCommand = commandNone;
        k->handleGuiMouseDown (field.x, field.y);
        EXPECT_EQ (k->guiCommand, commandNone);  // the field sets no command
        testsupport::dispatchPendingMessages();
    }

    std::unique_ptr<Kestrin> owned;
    Kestrin* k = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_F (ProgramMenu, TheChosenItemLoadsThatProgram)
{
    EXPECT_EQ (k->currentProgram, 0);  // the instance starts with program 0
    openMenu();
    ASSERT_TRUE (chooseFromFirstBank (1));  // Bass/Two
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (k->currentProgram, 1);
    // The second item of the first bank is Two, which the library counts as program 1 and which
    // was made from seed 2.
    EXPECT_TRUE (testsupport::sameBytes (k->program, *showableProgram (2)));
}

TEST_F (ProgramMenu, AProgramThatARescanTookAwayIsNotLoaded)
{
    openMenu();
    // While the menu is open the program goes, and the library is read again.
    ASSERT_TRUE (testsupport::banksFolder().getChildFile ("Bass/Two.kpf").deleteFile());
    // After the rescan the library holds One and Three, and index 1 now means Three. A choice
    // carried out by its old index would load that one, which the byte comparison would show.
    BankLibrary::rescan();
    const auto before = *k->copyProgram();
    ASSERT_TRUE (chooseFromFirstBank (1));
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (k->currentProgram, 0);  // as the instance loaded it
    EXPECT_TRUE (testsupport::sameBytes (before, k->program));
}

TEST_F (ProgramMenu, AChoiceThatReturnsAfterTheEditorClosedDoesNothing)
{
    openMenu();
    // Copied while the menu is open. The choice is then already on its way when the editor is
    // deleted, and because the processor still exists, a program loaded by it would show in the
    // comparison.
    const auto before = *k->copyProgram();
    ASSERT_TRUE (chooseFromFirstBank (1));
    // The choice is delivered asynchronously; the window closes first.
    editor.reset();
    testsupport::dispatchPendingMessages();
    EXPECT_EQ (k->currentProgram, 0);
    EXPECT_TRUE (testsupport::sameBytes (before, k->program));
}
