// The framework looks up the window manager's atoms only if they exist, and a
// bare X server (xvfb-run without a window manager) has none: a plug-in's
// first window then fails with BadAtom. Creating them beforehand, on a
// connection of our own, stands in for the window manager. The connection
// stays open: a server whose last client leaves resets and forgets its atoms.
#pragma once

// The framework shows its X11 wrapper only with this set before its first
// header: define it at the top of the test file.
#if ! JUCE_GUI_BASICS_INCLUDE_XHEADERS
 #error "define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 before the first framework header"
#endif

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
    // False when there is no X server at all.
    inline bool prepareXServer()
    {
        static const bool ready = []
        {
            auto* x11 = juce::X11Symbols::getInstance();

            if (! x11->loadAllSymbols())
                return false;

            auto* display = x11->xOpenDisplay (nullptr);

            if (display == nullptr)
                return false;

            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN" })
                x11->xInternAtom (display, name, False);

            return true;
        }();

        return ready;
    }
}
