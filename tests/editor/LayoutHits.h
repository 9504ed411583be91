// What the layout table says a press leaves in effect.
#pragma once

#include "GuiLayout.h"

namespace testsupport
{
    // The widget whose command or action a press at (x, y) leaves in effect:
    // the last hit in test order.
    inline const gui::Widget* lastHit (int page, int x, int y, const gui::MarkerPositions& markers)
    {
        const gui::Widget* result = nullptr;

        for (const auto* w : gui::widgetsOnPage (page))
            if (gui::placedHit (*w, markers).contains (x, y))
                result = w;

        return result;
    }
}
