// Geometry and small rules that the press, drag and repeat handlers share.
// The graph rectangles come from the layout table; nothing here places a
// widget of its own.
#pragma once

#include "GuiLayout.h"

#include "ProgramData.h"

#include <algorithm>
#include <cmath>

// What a drag of an envelope point may change (`dragPointKind`).
enum EnvelopeDragKind : int
{
    dragInnerPoint = 0,         // time and level
    dragFirstPoint = 1,         // level only; its time stays
    dragLastAmplitudePoint = 2  // time only; its level stays
};

// The group that the editor edits: 1 for Group B, 0 for anything else.
inline int editorGroup (int selectedGroup) noexcept
{
    return selectedGroup == 1 ? 1 : 0;
}

// 2^zoom, for the zoom steps 0..3.
inline int zoomFactor (int zoom) noexcept
{
    return 1 << std::clamp (zoom, 0, 3);
}

// The envelope graph's time axis: 128 pixels a second at 1x.
inline float envelopePixelsPerSecond (int zoom) noexcept
{
    return 128.0f * (float) zoomFactor (zoom);
}

// The press rectangle of a graph of the layout table.
inline const gui::HitRect& graphArea (gui::Control control)
{
    static const gui::HitRect none {};
    const auto* widget = gui::find (control);
    return widget != nullptr ? widget->hit : none;
}

// Every page graph lies at x 188-700 from y 80 down; this is the Envelopes one.
inline const gui::HitRect& envelopeGraphArea()
{
    static const gui::HitRect& area = graphArea (gui::Control::envelopeGraph);
    return area;
}

// The value that a height h (0 at the bottom, 1 at the top of the Partials
// graph) stands for in a partial view: phase and pan are h itself, the
// amplitude 2^(10 (h - 1)) (2^-10 .. 1) and the ratio 172 times that.
inline float partialViewValue (int view, float h) noexcept
{
    h = std::clamp (h, 0.0f, 1.0f);

    switch (view)
    {
        case viewAmp:  return std::exp2 (10.0f * (h - 1.0f));
        case viewFreq: return 172.0f * std::exp2 (10.0f * (h - 1.0f));
        default:       return h;
    }
}

// Writes a partial view's value into one group of one partial.
inline void writePartialView (Partial& partial, int group, int view, float value) noexcept
{
    switch (view)
    {
        case viewPhase: partial.phase[group] = value; break;
        case viewAmp:   partial.amplitude[group] = value; break;
        case viewFreq:  partial.ratio[group] = value; break;
        default:        partial.pan[group] = value; break;
    }
}

// Frame f (0..511, others are skipped) of one partial takes the value of
// height Y in the FFT page's frame strip (y 336 at the top, 408 at the
// bottom): with the Amp display an amplitude of (336 - Y)/20 dB, at most 1;
// with the Freq display a deviation from +1 at the top to -1 at the bottom.
inline void writeFrameHeight (Partial& partial, int group, int display, int frame, float height) noexcept
{
    if (frame < 0 || frame >= numFrames)
        return;

    if (display == 0)
        partial.frameAmplitude[frame][group] = std::clamp (std::pow (10.0f, (336.0f - height) / 20.0f), 0.0f, 1.0f);
    else
        partial.frameDeviation[frame][group] = std::clamp ((408.0f - height) / 72.0f * 2.0f - 1.0f, -1.0f, 1.0f);
}
