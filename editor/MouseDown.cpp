// The press handler: the layout table's hit tests in table order. A later hit
// overwrites the command of an earlier one, and each hit's immediate action
// is carried out when its test is made. Message thread only.
#include "Kestrin.h"

#include "BankLibrary.h"
#include "DisplayReads.h"
#include "EditorGeometry.h"
#include "HostParameters.h"
#include "SharedField.h"

#include <algorithm>

namespace
{
    int toggled (int value) noexcept { return value == 0 ? 1 : 0; }

    // Where the markers stand as the window shows them: a press is hit-tested
    // against the picture the user sees, which an audio-thread program change
    // may be replacing meanwhile (see DisplayReads.h).
    gui::MarkerPositions markersOf (const Kestrin& k)
    {
        const DisplayOnlyReads shownMarkers;
        const int g = editorGroup (k.selectedGroup);
        return { k.program.frameLoopStart[g], k.program.frameLoopEnd[g], sharedField (k.program.partialCount[g]), k.selectedPartial };
    }

    // A program byte that is also a host parameter, written directly (no
    // gesture: a click is no movement the host could record); the host is
    // then told the values it does not have yet.
    void writeParameterDirectly (Kestrin& k, int index, int stored)
    {
        const int range = hostParameterRange (index);

        if (range <= 0)
            return;

        writeHostParameter (k.program, index, (float) stored / (float) range);
        k.announceParameterValues();
    }

    void toggleParameterDirectly (Kestrin& k, int index)
    {
        const int stored = (int) (k.getParameter (index) * (float) hostParameterRange (index) + 0.5f);
        writeParameterDirectly (k, index, toggled (stored));
    }

    // The program menu, shown without holding the bank lock; the chosen
    // program is checked against the library as it is when the menu closes.
    void openProgramMenu (Kestrin& k)
    {
        auto* editor = k.getActiveEditor();
        const bool hadEditor = editor != nullptr;
        juce::Component::SafePointer<juce::Component> editorPointer (editor);
        juce::WeakReference<Kestrin> processor (&k);

        auto options = juce::PopupMenu::Options();

        if (editor != nullptr)
        {
            const auto& field = gui::find (gui::Control::program, gui::Part::field)->hit;
            options = options.withTargetComponent (editor)
                             .withTargetScreenArea (editor->localAreaToGlobal (
                                 juce::Rectangle<int> (field.x0, field.y0, field.x1 - field.x0 + 1, field.y1 - field.y0 + 1)));
        }

        BankLibrary::showProgramMenu (k.currentProgram, [processor, editorPointer, hadEditor] (int chosen)
        {
            // The editor (or the whole instance) may have closed meanwhile.
            if (processor == nullptr || (hadEditor && editorPointer == nullptr))
                return;

            if ((unsigned) chosen < (unsigned) BankLibrary::getNumPrograms())
                processor->selectProgram (chosen);
        }, options);
    }

    void runPressAction (Kestrin& k, const gui::Widget& w, int x, int y)
    {
        using gui::Action;
        const int g = editorGroup (k.selectedGroup);
        const int parameter = gui::widgetParameter (w, k.selectedGroup, k.selectedEffect);

        switch (w.action)
        {
            case Action::none:
                break;
            case Action::selectGroup:
                k.selectedGroup = w.value;
                k.rebuildSpectrumImage();
                break;
            case Action::toggleLink:
                k.groupLink = toggled (k.groupLink);
                break;
            case Action::selectPage:
                k.editorPage = w.value;
                break;
            case Action::setPlayMode:
                k.program.playMode = (uint8_t) w.value;
                break;
            case Action::toggleAutoGlide:
                k.program.autoGlide = (uint8_t) toggled (k.program.autoGlide);
                break;
            case Action::setPartialView:
                k.partialView = w.value;
                break;
            case Action::toggleSolo:
                k.soloPartial = toggled (k.soloPartial);
                break;
            case Action::pickPartial:
                k.selectedPartial = std::clamp ((x - 188) / (2 * zoomFactor (k.zoom)) + k.partialScroll, 0, numPartials - 1);
                break;
            case Action::selectEnvelope:
                k.selectedEnvelope = (uint8_t) w.value;
                break;
            case Action::beginEnvelopeDrag:
                k.beginEnvelopeDrag (x, y);
                break;
            case Action::startSelection:
                k.spectrumSelection[0] = k.spectrumSelection[1] = x - 188;
                k.spectrumSelection[2] = k.spectrumSelection[3] = 335 - y;
                break;
            case Action::drawFrame:
                writeFrameHeight (k.program.partials[std::clamp (k.selectedPartial, 0, numPartials - 1)], g,
                                  k.spectrumDisplay, x - 188, (float) y);
                break;
            case Action::setHarmonize:
                writeParameterDirectly (k, parameter, w.value);
                break;
            case Action::setSpectrumDisplay:
                k.spectrumDisplay = w.value;
                k.rebuildSpectrumImage();
                break;
            case Action::drawFormant:
                k.program.spectralCurve.point[std::clamp ((x - 188) / 4, 0, numCurvePoints - 1)][g]
                    = (uint8_t) std::clamp (y - 80, 0, 172);
                break;
            case Action::toggleHighQuality:
                k.highQuality = (uint8_t) toggled (k.highQuality);
                break;
            case Action::programMenu:
                openProgramMenu (k);
                break;
            case Action::setZoom:
                k.zoom = w.value;
                break;
            case Action::setFftWindow:
                k.fftWindow = (uint8_t) w.value;
                break;
            case Action::setFftSize:
                k.fftSize = (uint8_t) w.value;
                break;
            case Action::setOscillatorShape:
                k.oscillatorShape = (uint8_t) w.value;
                k.generateOscillatorWaveform();
                k.rebuildSpectrumImage();
                break;
            case Action::toggleFilterRouting:
                toggleParameterDirectly (k, parameter);
                break;
            case Action::toggleEffectsOn:
                k.effectsOn = toggled (k.effectsOn);
                break;
            case Action::selectEffect:
                k.selectedEffect = w.value;
                break;
            case Action::toggleEffectActive:
                k.selectedEffect = w.value;
                toggleParameterDirectly (k, parameter);
                break;
            case Action::toggleFilterEnable:
                k.selectedEnvelope = (uint8_t) w.value;
                k.program.filterEnable[w.value != 0 ? 1 : 0] = (uint8_t) toggled (k.program.filterEnable[w.value != 0 ? 1 : 0]);
                break;
        }
    }

    // The host parameter that the drags or repeats of a pressed knob, field
    // or spin arrow change; noParameter for every other control.
    int gestureParameter (const Kestrin& k)
    {
        const auto* w = gui::findCommand (k.guiCommand);

        if (w == nullptr)
            return gui::noParameter;

        switch (w->part)
        {
            case gui::Part::smallKnob:
            case gui::Part::largeKnob:
            case gui::Part::field:
            case gui::Part::upArrow:
            case gui::Part::downArrow:
                return gui::widgetParameter (*w, k.selectedGroup, k.selectedEffect);
            default:
                return gui::noParameter;
        }
    }
}

bool Kestrin::handleGuiMouseDown (int x, int y)
{
    // A press that follows a press without a release (the release went to
    // another window): the gesture of the earlier press ends here.
    endHeldGesture();
    repeatTicks = 0;

    // The POINTS rows read the envelope that was selected when the press began.
    const int notedEnvelope = selectedEnvelope;
    bool pressedControl = false;

    for (const auto& w : gui::widgets())
    {
        // The page is read for every widget: a press on a page button goes on
        // to the controls of the page it has just chosen.
        if (! w.isOnPage (editorPage) || ! w.isHitTested())
            continue;

        const auto hit = w.anchor == gui::Anchor::none ? w.hit : gui::placedHit (w, markersOf (*this));

        if (! hit.contains (x, y))
            continue;

        if (w.command != commandNone)
        {
            guiCommand = w.command;
            pressedControl = true;
        }

        // The first point's time and the last point's level are not edited
        // through the POINTS rows.
        if (w.command >= commandPointDeltaKnob && w.command <= commandPointDeltaDown && selectedPoint == 0)
            guiCommand = commandNone;

        if (w.command >= commandPointValueKnob && w.command <= commandPointValueDown && notedEnvelope < numEnvelopes
            && selectedPoint == (int) program.envelopes[notedEnvelope].lastPoint)
            guiCommand = commandNone;

        runPressAction (*this, w, x, y);
    }

    // Every change of the press, from the arrow's step at the press itself
    // to the last drag or repeat, lies inside one gesture until the release.
    // (A command left from an earlier press, whose release was lost, opens
    // none: its drags go on in gestures of their own.)
    if (const int parameter = pressedControl ? gestureParameter (*this) : gui::noParameter; parameter != gui::noParameter)
        beginHeldGesture (parameter);

    // An arrow acts once at the press itself.
    const bool changed = handleGuiRepeat();

    lastMouseY = y;
    lastMouseX = x;
    guiDirty = 1;
    return changed;
}
