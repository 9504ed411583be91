// The layout table: everything inside the window and inside its panel, hit
// rectangles that do not overlap unless a later hit is meant to win, labels
// that stay clear of the widgets, and the places where the table departs from
// the usual geometry.
#include "BitmapFont.h"
#include "GuiLayout.h"
#include "LayoutHits.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
    using testsupport::lastHit;
    using gui::Box;
    using gui::Control;
    using gui::HitRect;
    using gui::Part;
    using gui::Widget;

    const gui::MarkerPositions noMarkers {};

    // Names a widget in failure messages by its enum numbers, followed by the label in quotes if
    // it has one.
    std::string describe (const Widget& w)
    {
        return "control " + std::to_string ((int) w.control) + " part " + std::to_string ((int) w.part)
             + (w.label.isEmpty() ? std::string() : std::string (" \"") + w.label.text + "\"");
    }

    // The corners of a hit rectangle both belong to it, so x1 may be at most one less than the
    // window width: 879 in a window 880 wide.
    bool insideWindow (const HitRect& r)
    {
        return r.x0 >= 0 && r.y0 >= 0 && r.x1 < guiWidth && r.y1 < guiHeight;
    }

    // The right and bottom of a box lie just past its last pixel, so they may equal the window
    // size: a box at x = 870 with a width of 10 ends at 880 and still fits.
    bool insideWindow (const Box& b)
    {
        return b.x >= 0 && b.y >= 0 && b.right() <= guiWidth && b.bottom() <= guiHeight;
    }

    // What the background draws around a widget: the recess of a button, the
    // value box of a field.
    Box artBox (const Widget& w)
    {
        // The checks use this larger box, so a label or panel edge that misses the widget but cuts
        // into its frame is found too.
        switch (w.part)
        {
            case Part::field:  return gui::valueBox (w.drawn);
            case Part::lamp:
            case Part::toggle:
            case Part::push:
            // One pixel of recess on each side: a toggle of 13 by 10 takes up 15 by 12.
            case Part::led:    return { w.drawn.x - 1, w.drawn.y - 1, w.drawn.width + 2, w.drawn.height + 2 };
            case Part::wheel:  return { w.drawn.x - 2, w.drawn.y - 2, w.drawn.width + 4, w.drawn.height + 4 };
            default:           return w.drawn;
        }
    }

    // These parts must lie in a graph panel. Text may also lie over their hit rectangles, which
    // the label test therefore leaves out.
    bool isGraphPart (const Widget& w)
    {
        return w.part == Part::area || w.part == Part::scrollBar || w.part == Part::tab || w.part == Part::readout;
    }

    // Returns the first panel of the page that holds the whole box. A box that sticks out of one
    // panel, or straddles two, gives null.
    const gui::Panel* panelContaining (int page, const Box& box)
    {
        for (const auto& panel : gui::panels())
            if ((panel.pages & gui::pageBit (page)) != 0 && panel.bounds.contains (box))
                return &panel;

        return nullptr;
    }

    // The title starts 7 pixels right of and 3 below the panel's corner. The panel must have a
    // title, which the caller checks first.
    Box titleBox (const gui::Panel& panel)
    {
        return { panel.bounds.x + 7, panel.bounds.y + 3, BitmapFont::textWidth (panel.title), BitmapFont::cellHeight };
    }

    // The ink rows of a label: capitals and descenders, rows 1 to 9 of its cells.
    Box inkBox (const Box& label)
    {
        // Leaving out the empty top row lets the cell of a label touch what lies directly above
        // it, as long as the ink does not.
        return { label.x, label.y + 1, label.width, label.height - 1 };
    }

}

TEST (GuiLayout, EveryRectangleLiesInsideTheWindow)
{
    // The members are loop start, loop end, partial count and selected partial. The two sets hold
    // the lowest and the highest positions, so a moving tab that fits at both ends of its travel
    // fits in between.
    const gui::MarkerPositions extremes[] = { { 0, 1, 1, 0 }, { 510, 511, 256, 255 } };

    for (const auto& w : gui::widgets())
    {
        for (const auto& m : extremes)
        {
            // A widget that takes no presses has no hit rectangle to check, but its drawn box
            // still has to fit.
            if (w.isHitTested())
            {
                EXPECT_TRUE (insideWindow (gui::placedHit (w, m))) << describe (w);
            }

            EXPECT_TRUE (insideWindow (gui::placedBox (w, m))) << describe (w);
        }

        EXPECT_TRUE (insideWindow (artBox (w))) << describe (w);
        EXPECT_TRUE (insideWindow (gui::labelBox (w.label))) << describe (w);
        // A page mask of zero would put the widget on no page, where it could be neither seen nor
        // pressed.
        EXPECT_NE (w.pages, 0) << describe (w);
    }

    for (const auto& panel : gui::panels())
        EXPECT_TRUE (insideWindow (panel.bounds));
}

TEST (GuiLayout, HitRectanglesOfAPageOverlapOnlyWhereALaterHitWins)
{
    // Two tabs may meet only at certain positions, so the markers are tried at the low end, spread
    // apart and at the high end.
    const gui::MarkerPositions placements[] = { { 0, 1, 0, 0 }, { 100, 300, 64, 10 }, { 510, 511, 256, 255 } };

    for (int page = 0; page < numEditorPages; ++page)
    {
        const auto list = gui::widgetsOnPage (page);

        for (const auto& m : placements)
        {
            for (size_t i = 0; i < list.size(); ++i)
            {
                // Starting at i + 1 takes each pair once and makes j the later widget, which is
                // the one that has to be marked as winning. An overlap with an unmarked later
                // widget would take presses from the earlier one unnoticed.
                for (size_t j = i + 1; j < list.size(); ++j)
                {
                    const auto a = gui::placedHit (*list[i], m), b = gui::placedHit (*list[j], m);

                    if (a.intersects (b))
                    {
                        EXPECT_TRUE (list[j]->winsOverlap)
                            << "page " << page << ": " << describe (*list[i]) << " and " << describe (*list[j]);
                    }
                }
            }
        }
    }
}

TEST (GuiLayout, NoControlOfAnyPageLiesUnderThePageButtons)
{
    for (int page = 0; page < numEditorPages; ++page)
    {
        for (const auto* button : gui::widgetsOnPage (page))
        {
            if (button->action != gui::Action::selectPage)
                continue;

            // The controls of every page are compared, not just those of the page in view: a press
            // here changes the page, and the pointer is then still over the button.
            for (int other = 0; other < numEditorPages; ++other)
            {
                for (const auto* w : gui::widgetsOnPage (other))
                {
                    // The page buttons are themselves on the lists, so the button has to be left
                    // out of its own comparison. Two different page buttons are still compared.
                    if (w != button && w->isHitTested())
                    {
                        EXPECT_FALSE (button->hit.intersects (w->hit)) << describe (*w);
                    }
                }
            }
        }
    }
}

TEST (GuiLayout, WidgetsAndLabelsSitInsideThePanelsOfTheirPage)
{
    for (int page = 0; page < numEditorPages; ++page)
    {
        for (const auto* w : gui::widgetsOnPage (page))
        {
            const Box art = artBox (*w);
            const auto* panel = panelContaining (page, art);
            // This does not stop the test, so the next check has to look at the pointer again
            // before using it.
            EXPECT_NE (panel, nullptr) << "page " << page << ": " << describe (*w);

            if (panel != nullptr && isGraphPart (*w))
            {
                EXPECT_TRUE (panel->isGraph) << describe (*w);
            }

            if (! w->label.isEmpty())
            {
                // The label needs a panel that holds it completely, but not necessarily the one
                // that holds its widget.
                EXPECT_NE (panelContaining (page, gui::labelBox (w->label)), nullptr) << "page " << page << ": " << describe (*w);
            }
        }

        for (const auto& caption : gui::captions())
        {
            // Each page has a bit in the mask, so a caption shared by several pages is checked on
            // each of them.
            if ((caption.pages & gui::pageBit (page)) != 0)
            {
                EXPECT_NE (panelContaining (page, gui::labelBox (caption.label)), nullptr) << caption.label.text;
            }
        }
    }
}

TEST (GuiLayout, PanelsOfAPageDoNotOverlap)
{
    for (int page = 0; page < numEditorPages; ++page)
    {
        // Only panels of the same page are compared; panels of different pages may share a place
        // because they are never shown together.
        std::vector<const gui::Panel*> list;

        for (const auto& panel : gui::panels())
            if ((panel.pages & gui::pageBit (page)) != 0)
                list.push_back (&panel);

        // A panel may have no title, in which case the message shows a dash instead of passing on
        // a null pointer.
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i + 1; j < list.size(); ++j)
                EXPECT_FALSE (list[i]->bounds.intersects (list[j]->bounds))
                    << "page " << page << ": " << (list[i]->title ? list[i]->title : "-") << " and "
                    << (list[j]->title ? list[j]->title : "-");
    }
}

TEST (GuiLayout, LabelsStayClearOfWidgetsTitlesAndEachOther)
{
    for (int page = 0; page < numEditorPages; ++page)
    {
        struct Text { Box box; std::string name; };
        // Labels, captions and panel titles go into one list, so each text is compared with the
        // other two kinds as well as with its own.
        std::vector<Text> texts;

        for (const auto* w : gui::widgetsOnPage (page))
            if (! w->label.isEmpty())
                texts.push_back ({ inkBox (gui::labelBox (w->label)), w->label.text });

        for (const auto& caption : gui::captions())
            if ((caption.pages & gui::pageBit (page)) != 0)
                texts.push_back ({ inkBox (gui::labelBox (caption.label)), caption.label.text });

        for (const auto& panel : gui::panels())
            if ((panel.pages & gui::pageBit (page)) != 0 && panel.title != nullptr)
                texts.push_back ({ titleBox (panel), panel.title });

        for (size_t i = 0; i < texts.size(); ++i)
        {
            // One clear pixel around every text.
            const Box clear { texts[i].box.x - 1, texts[i].box.y, texts[i].box.width + 2, texts[i].box.height };

            // Widening one text of the pair is enough to demand the gap. If a text ends just
            // before x = 50, its widened box ends before 51, so a neighbour starting at 50 fails
            // and one starting at 51 passes.
            for (size_t j = i + 1; j < texts.size(); ++j)
                EXPECT_FALSE (clear.intersects (texts[j].box)) << "page " << page << ": " << texts[i].name << " / " << texts[j].name;

            for (const auto* w : gui::widgetsOnPage (page))
            {
                // The text's own widget is not left out, so a label must also keep its distance
                // from the control it names.
                EXPECT_FALSE (clear.intersects (artBox (*w))) << "page " << page << ": " << texts[i].name << " / " << describe (*w);

                // The area that takes the press can be larger than the drawing, so it is checked
                // separately.
                if (w->isHitTested() && ! isGraphPart (*w))
                {
                    // A hit rectangle includes its last column and row, a box does not, hence the
                    // added 1: 28 to 40 becomes a width of 13.
                    EXPECT_FALSE (clear.intersects (gui::Box { w->hit.x0, w->hit.y0, w->hit.x1 - w->hit.x0 + 1, w->hit.y1 - w->hit.y0 + 1 }))
                        << "page " << page << ": " << texts[i].name << " / " << describe (*w);
                }
            }
        }
    }
}

TEST (GuiLayout, EveryCommandCodeHasAControl)
{
    // All codes but 0 and the gaps 47, 124-127, 137, 140, 147-159, 166-180, 182-249.
    std::set<int> expected;
    // Of the 181 codes, the gaps take out 1 + 4 + 1 + 1 + 13 + 15 = 35, which leaves 146.
    for (int code = 1; code <= 181; ++code)
        if (code != 47 && ! (code >= 124 && code <= 127) && code != 137 && code != 140
            && ! (code >= 147 && code <= 159) && ! (code >= 166 && code <= 180))
            expected.insert (code);
    expected.insert (250);
    expected.insert (260);
    // The 146 codes and the two added ones make 148, which guards the list of gaps against a slip.
    ASSERT_EQ (expected.size(), 148u);

    // The envelope point and curve-handle drags are set by the envelope hit test.
    std::set<int> found { commandDragEnvelopePoint, commandDragEnvelopeCurve };
    // A set keeps a command once however many widgets carry it.
    for (const auto& w : gui::widgets())
        if (w.command != commandNone)
            found.insert (w.command);

    // Equality works both ways: a code without a control fails, and so does a control whose code
    // falls in a gap.
    EXPECT_EQ (found, expected);
}

TEST (GuiLayout, PlacesThatDepartFromTheUsualGeometry)
{
    // The numbers are left, top, right and bottom, with the last two included, so 28 to 40 covers
    // 13 pixels.
    struct Case { Control control; Part part; HitRect hit; };
    const Case cases[] = {
        { Control::pointSlope, Part::smallKnob, { 28, 250, 40, 262 } },
        { Control::pointLoopEnd, Part::field, { 104, 292, 152, 302 } },
        { Control::optionsDephs, Part::upArrow, { 88, 336, 95, 343 } },
        { Control::optionsTune, Part::downArrow, { 88, 386, 95, 393 } },
        { Control::frameLength, Part::field, { 104, 342, 140, 352 } },
        { Control::frameLength, Part::upArrow, { 90, 336, 97, 343 } },
        { Control::detune, Part::field, { 811, 267, 859, 279 } },
        { Control::voices, Part::upArrow, { 466, 43, 473, 50 } },
        { Control::gain, Part::field, { 481, 22, 529, 34 } },
        { Control::program, Part::field, { 270, 19, 370, 33 } },
        { Control::program, Part::downArrow, { 262, 28, 269, 35 } },
        { Control::effectRow8, Part::downArrow, { 768, 443, 775, 450 } },
        { Control::effectRow1, Part::field, { 679, 378, 739, 388 } },
        { Control::filter2Type, Part::field, { 517, 295, 557, 311 } },
        { Control::filter1Type, Part::downArrow, { 261, 305, 268, 312 } },
        { Control::routing, Part::field, { 369, 321, 417, 333 } },
        { Control::autoGlide, Part::led, { 250, 469, 258, 477 } },
        { Control::displayAmpButton, Part::toggle, { 252, 46, 265, 56 } },
        { Control::solo, Part::lamp, { 130, 191, 154, 205 } },
        { Control::effectReverb, Part::led, { 784, 356, 790, 362 } },
        { Control::filter2Q, Part::largeKnob, { 558, 325, 582, 349 } },
        { Control::modWheel, Part::wheel, { 133, 425, 145, 475 } },
    };

    for (const auto& c : cases)
    {
        const auto* w = gui::find (c.control, c.part);
        // Stops the test, because the pointer is used on the next line.
        ASSERT_NE (w, nullptr) << (int) c.control;
        EXPECT_EQ (w->hit, c.hit) << describe (*w);
    }

    // Drawn where the hit row is not.
    EXPECT_EQ (gui::find (Control::pointDelta, Part::smallKnob)->drawn, (Box { 28, 209, 12, 12 }));
    EXPECT_EQ (gui::find (Control::pointDelta, Part::field)->drawn, (Box { 104, 211, 48, 10 }));
    // Drawn from x = 253 to 265, while the hit rectangle above starts at 252, so the toggle also
    // takes a press one pixel to its left.
    EXPECT_EQ (gui::find (Control::displayAmpButton, Part::toggle)->drawn, (Box { 253, 46, 13, 10 }));
    // Drawn from x = 276 to 371, while presses count from 270 to 370.
    EXPECT_EQ (gui::find (Control::program, Part::field)->drawn, (Box { 276, 22, 96, 10 }));
    EXPECT_EQ (gui::find (Control::effectRow5, Part::smallKnob)->drawn, (Box { 752, 377, 12, 12 }));
    EXPECT_EQ (gui::find (Control::effectRow5, Part::field)->drawn, (Box { 783, 378, 60, 10 }));
    EXPECT_EQ (gui::find (Control::filter1Cutoff, Part::largeKnob)->drawn, (Box { 241, 325, 24, 24 }));

    // The moving tabs.
    const gui::MarkerPositions m { 40, 300, 64, 10 };
    // The left edge is 188 + 40 - 10 = 218, so the tab for the loop start lies to the left of its
    // marker.
    EXPECT_EQ (gui::placedHit (*gui::find (Control::loopStartTab), m), (HitRect { 218, 410, 230, 424 }));
    // Here the left edge is 188 + 300 = 488: the tab for the loop end starts at its marker and
    // lies to the right.
    EXPECT_EQ (gui::placedHit (*gui::find (Control::loopEndTab), m), (HitRect { 488, 410, 500, 424 }));
    // The vertical tabs move up as their value grows: 326 - 64 = 262 here and 326 - 10 = 316 on
    // the next line.
    EXPECT_EQ (gui::placedHit (*gui::find (Control::partialCountTab), m), (HitRect { 188, 262, 200, 272 }));
    EXPECT_EQ (gui::placedHit (*gui::find (Control::selectedPartialTab), m), (HitRect { 188, 316, 200, 326 }));
    // The drawn box must move with the hit rectangle, or the tab would be seen in one place and
    // pressed in another.
    EXPECT_EQ (gui::placedBox (*gui::find (Control::loopStartTab), m).x, 188 + 40 - 10);
}

TEST (GuiLayout, WhichControlAPressLandsOn)
{
    struct Case { int page, x, y; Control control; int command; };
    // The same positions as in the previous test, so the tabs lie where it found them: the loop
    // start tab covers x 218 to 230 and y 410 to 424, and a press at (224, 415) lands on it.
    const gui::MarkerPositions m { 40, 300, 64, 10 };

    // The point (94, 338) appears twice: on the Partials page it belongs to one arrow, on the FFT
    // page to another. The page has to be part of the lookup.
    const Case cases[] = {
        { pagePartials, 700, 252, Control::partialsGraph, commandDrawPartials },
        { pagePartials, 700, 262, Control::partialsScrollBar, commandScrollBar },
        { pageEnvelopes, 600, 258, Control::envelopeScrollBar, commandScrollBar },
        { pageEnvelopes, 34, 256, Control::pointSlope, commandPointSlopeKnob },
        { pageEnvelopes, 140, 296, Control::pointLoopEnd, commandLoopEndKnob },
        { pageFft, 400, 336, Control::frameStrip, commandDrawFrames },
        { pageFft, 194, 270, Control::partialCountTab, commandPartialCountMarker },
        { pageFft, 194, 320, Control::selectedPartialTab, commandSelectedPartialMarker },
        { pageFft, 400, 300, Control::spectrum, commandSelectRegion },
        { pageFft, 224, 415, Control::loopStartTab, commandLoopStartMarker },
        { pageFormant, 700, 252, Control::formantGraph, commandDrawFormant },
        { pageFormant, 40, 150, Control::resetFormant, commandResetFormant },
        { pagePartials, 94, 338, Control::optionsDephs, commandPhaseSmearUp },
        { pageFft, 94, 338, Control::frameLength, commandFrameLengthUp },
        { pagePartials, 670, 447, Control::effectRow4, commandEffectRow4Down },
        { pageFormant, 520, 300, Control::filter2Type, commandFilter2Type },
    };

    for (const auto& c : cases)
    {
        const auto* w = lastHit (c.page, c.x, c.y, m);
        ASSERT_NE (w, nullptr) << c.x << ", " << c.y;
        EXPECT_EQ (w->control, c.control) << c.x << ", " << c.y;
        // The command is checked as well as the control, because the knob, the field and the
        // arrows of one control share its name but not always its command.
        EXPECT_EQ (w->command, c.command) << c.x << ", " << c.y;
    }

    // Empty background and the FFT page's missing lower panels hit nothing.
    EXPECT_EQ (lastHit (pagePartials, 5, 5, m), nullptr);
    // Asked on the FFT page, whose own list has nothing at this place, so a widget of another page
    // must not answer.
    EXPECT_EQ (lastHit (pageFft, 520, 440, m), nullptr);
    EXPECT_EQ (lastHit (pageFft, 270, 50, m), nullptr);
}

TEST (GuiLayout, LookUps)
{
    // Without a part, the lookup gives the control's knob here, not one of its arrows.
    const auto* knob = gui::find (Control::editAmp);
    ASSERT_NE (knob, nullptr);
    EXPECT_EQ (knob->part, Part::smallKnob);
    EXPECT_EQ (knob->command, commandAmpKnob);
    EXPECT_EQ (knob->action, gui::Action::setPartialView);
    EXPECT_EQ (knob->value, viewAmp);
    EXPECT_STREQ (knob->label.text, "Amp");

    const auto* up = gui::find (Control::editAmp, Part::upArrow);
    ASSERT_NE (up, nullptr);
    EXPECT_EQ (up->command, commandAmpUp);
    // The arrow carries the same action as the knob, so using either one also selects the partial
    // view.
    EXPECT_EQ (up->action, gui::Action::setPartialView);

    // A part that the control does not have gives null, so callers must check before they use the
    // result.
    EXPECT_EQ (gui::find (Control::editAmp, Part::led), nullptr);
    EXPECT_EQ (gui::find (Control::effectPhaser, Part::led)->action, gui::Action::toggleEffectActive);
    EXPECT_EQ (gui::find (Control::effectPhaser, Part::toggle)->value, 2);

    // The page order: a page button hit first, then the page's own controls.
    const auto partials = gui::widgetsOnPage (pagePartials);
    // Taking the first or last element of an empty list is undefined, so the test has to stop here
    // if it is empty.
    ASSERT_FALSE (partials.empty());
    EXPECT_EQ (partials.front()->control, Control::groupA);
    // The order of the list matters, since among overlapping widgets the later one wins.
    EXPECT_EQ (partials.back()->control, Control::filter2Enable);

    // The list must hold no widget whose page mask leaves out the page asked for.
    for (const auto* w : gui::widgetsOnPage (pageFft))
        EXPECT_TRUE (w->isOnPage (pageFft));
}
