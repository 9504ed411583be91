// Editing operations on the program that the mouse handlers share: the copy
// into a linked group, the envelope graph's hit test and drag start, host
// parameter changes with a gesture, and the standard waveforms. Message
// thread only.
#include "Kestrin.h"

#include "EditorGeometry.h"
#include "HostParameters.h"

#include <algorithm>
#include <cmath>

// Copies the selected group's values for the open page into the other group while groupLink is on,
// followed by the helpers that other edits use. Changes to several values go through editProgram
// as one step. For the envelope graph, beginEnvelopeDrag asks findEnvelopePoint for points, then
// for curve handles, and leaves its result in guiCommand, selectedPoint and dragPointX. For host
// parameters, heldGesture ties three methods together: while it names a parameter, nudgeParameter
// sends bare values inside the gesture that beginHeldGesture opened and endHeldGesture closes.
void Kestrin::applyGroupLink()
{
    if (groupLink == 0)
        return;

    const int g = editorGroup (selectedGroup), o = 1 - g;

    switch (editorPage)
    {
        case pagePartials:
        {
            // One partial's four header values: the other group's frames,
            // its count and its other partials stay.
            auto& p = program.partials[std::clamp (selectedPartial, 0, numPartials - 1)];
            editProgram ([&] (ProgramData&)
            {
                p.amplitude[o] = p.amplitude[g];
                p.phase[o] = p.phase[g];
                p.ratio[o] = p.ratio[g];
                p.pan[o] = p.pan[g];
            });
            break;
        }

        case pageFft:
            editProgram ([&] (ProgramData& target)
            {
                for (auto& p : target.partials)
                {
                    for (int f = 0; f < numFrames; ++f)
                    {
                        p.frameAmplitude[f][o] = p.frameAmplitude[f][g];
                        p.frameDeviation[f][o] = p.frameDeviation[f][g];
                    }
                }

                target.frameLoopStart[o] = target.frameLoopStart[g];
                target.frameLoopEnd[o] = target.frameLoopEnd[g];
                target.frameLength[o] = target.frameLength[g];
            });
            break;

        case pageFormant:
            editProgram ([&] (ProgramData& target)
            {
                for (auto& point : target.spectralCurve.point)
                    point[o] = point[g];
            });
            break;

        default:
            // Envelopes belong to no group.
            break;
    }
}

EnvelopeData* Kestrin::getSelectedEnvelope()
{
    return selectedEnvelope < numEnvelopes ? &program.envelopes[selectedEnvelope] : nullptr;
}

// Returns the lowest index whose box holds the mouse, or -1. pointX receives the x of the
// candidate tested just before the hit, without the 186 pixel offset of the graph; it is 0 when
// the first candidate hits.
int Kestrin::findEnvelopePoint (int x, int y, float* pointX, bool curveHandles)
{
    if (pointX != nullptr)
        *pointX = 0.0f;

    const auto* envelope = getSelectedEnvelope();

    if (envelope == nullptr || ! envelopeGraphArea().contains (x, y))
        return -1;

    const auto& e = *envelope;
    const float d = envelopePixelsPerSecond (zoom);
    const float scroll = envelopeScroll * d;
    // A program file may hold any last point: the arrays end at 15.
    const int last = std::min ((int) e.lastPoint, numEnvelopePoints - 1);
    // Handles sit between points, so there is one fewer: last = 3 gives 4 points but 3 handles.
    // This also keeps the reads at i + 1 inside the arrays.
    const int count = curveHandles ? last : last + 1;
    float sum = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        // Times are stored per segment, so a point's position is the sum of all times up to it.
        sum += e.time[i];

        float px, py;

        if (curveHandles)
        {
            // A handle lies halfway through its segment in time, and curve sets its height between
            // the two levels: levels 0.2 and 0.8 with curve 0.25 give 0.35.
            px = (sum + e.time[i + 1] / 2.0f) * d - scroll;
            py = 252.0f - 172.0f * (e.level[i] + (e.level[i + 1] - e.level[i]) * e.curve[i]);
        }
        else
        {
            px = sum * d - scroll;
            // Level 0 lies at y 252 and level 1 at y 80, since y grows downward.
            py = 252.0f - 172.0f * e.level[i];
        }

        // Far off the graph (or not a number, from a damaged file): no hit,
        // and no conversion that could overflow.
        if (std::abs (px) < 1.0e6f && std::abs (py) < 1.0e6f)
        {
            const int ix = (int) px, iy = (int) py;

            // The box is 6 by 6 pixels: a point at level 0.5 has iy = 166 and is hit from y 164 to
            // 169.
            if (ix + 186 <= x && x <= ix + 191 && iy - 2 <= y && y <= iy + 3)
                return i;
        }

        if (pointX != nullptr)
            *pointX = px;
    }

    return -1;
}

void Kestrin::beginEnvelopeDrag (int x, int y)
{
    if (! envelopeGraphArea().contains (x, y))
        return;

    float previousX = 0.0f;
    int hit = findEnvelopePoint (x, y, &previousX, false);

    if (hit >= 0)
    {
        // The last amplitude point is tested after this, so it wins even when it is also point 0.
        dragPointKind = hit == 0 ? dragFirstPoint : dragInnerPoint;

        if (selectedEnvelope == envAmplitude && hit == (int) program.envelopes[envAmplitude].lastPoint)
            dragPointKind = dragLastAmplitudePoint;

        guiCommand = commandDragEnvelopePoint;
    }
    else
    {
        // Points take precedence where a handle overlaps one. The second search resets previousX,
        // so nothing from the failed first search remains in it.
        hit = findEnvelopePoint (x, y, &previousX, true);

        if (hit < 0)
            return;

        guiCommand = commandDragEnvelopeCurve;
    }

    selectedPoint = hit;
    dragPointX = previousX;
}

void Kestrin::nudgeParameter (int index, uint8_t current, int delta, int scale)
{
    if (index < 0 || index >= getParameters().size() || scale <= 0)
        return;

    auto* parameter = getParameters()[index];
    // Clamping before the division keeps the host value in 0..1: current 250, delta 10 and scale
    // 255 give 1.0, not 1.02.
    const float value = (float) std::clamp ((int) current + delta, 0, scale) / (float) scale;

    // setValueNotifyingHost stores through setParameterFromHost (which also
    // remembers the value as one the host knows) and tells the listeners.
    if (heldGesture == index)
    {
        parameter->setValueNotifyingHost (value);
        return;
    }

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (value);
    parameter->endChangeGesture();
}

void Kestrin::beginHeldGesture (int index)
{
    if (index == heldGesture)
        return;

    // Closing the old gesture comes before the range check, so an index out of range still ends
    // the one being held.
    endHeldGesture();

    if (index < 0 || index >= numHostParameters || index >= getParameters().size())
        return;

    heldGesture = index;
    getParameters()[index]->beginChangeGesture();
}

void Kestrin::endHeldGesture()
{
    const int index = heldGesture;

    if (index < 0)
        return;

    // Cleared before the host is told, so a listener that calls back into this method finds
    // nothing left to end.
    heldGesture = -1;

    if (index < getParameters().size())
        getParameters()[index]->endChangeGesture();
}

void Kestrin::generateOscillatorWaveform()
{
    const int g = editorGroup (selectedGroup);
    // A shape above 5 falls back to the saw.
    const int shape = oscillatorShape <= 5 ? oscillatorShape : 0;
    const float detune = oscillatorDetune;

    editProgram ([&] (ProgramData& target)
    {
        for (int k = 0; k < numPartials; ++k)
        {
            float ratio = 1.0f, amplitude = 0.0f, phase = 0.0f;

            switch (shape)
            {
                case 0: // Saw
                    ratio = (float) (k + 1);
                    amplitude = 0.3f / ratio;
                    break;
                case 1: // Square
                    // Odd harmonics only: k = 0, 1, 2 give ratios 1, 3, 5 and amplitudes 0.3, 0.1,
                    // 0.06.
                    ratio = (float) (2 * k + 1);
                    amplitude = 0.3f / ratio;
                    break;
                case 2: // Triangle
                    ratio = (float) (2 * k + 1);
                    amplitude = 0.3f / (ratio * ratio);
                    phase = 0.25f;
                    break;
                case 3: // 2X Saw
                {
                    // Partials work in pairs that share a harmonic, the odd k being detuned: with
                    // detune 1.01 the ratios run 1, 1.01, 2, 2.02.
                    const float n = (float) (k / 2 + 1);
                    ratio = k % 2 == 0 ? n : n * detune;
                    amplitude = 0.3f / n;
                    break;
                }
                default: // 2X Square, 2X Triangle
                {
                    // The integer division must come first; it gives both partials of a pair the
                    // same odd harmonic: 1, 1, 3, 3, 5, 5.
                    const float m = (float) (2 * (k / 2) + 1);
                    ratio = k % 2 == 0 ? m : m * detune;
                    amplitude = shape == 4 ? 0.3f / m : 0.3f / (m * m);
                    phase = shape == 4 ? 0.0f : 0.25f;
                    break;
                }
            }

            auto& p = target.partials[k];
            p.ratio[g] = ratio;
            p.phase[g] = phase;
            // The waveform's level goes to the frames below; a header of 1 leaves it unscaled in
            // their product.
            p.amplitude[g] = 1.0f;
            Partial::fillFrames (p, amplitude, 0.0f, g);
        }
    });
}
