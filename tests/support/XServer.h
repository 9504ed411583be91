// The X server of the tests: xvfb-run without a window manager. Include it
// after the test framework (whose names the X11 headers clash with) and
// before any other header of the framework's GUI module.
#pragma once

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
    // The framework looks up the window manager's atoms only if they exist,
    // and a bare X server (xvfb-run without a window manager) has none: its
    // first window then fails with BadAtom. Creating them beforehand, on a
    // connection of our own, stands in for the window manager. The connection
    // stays open: a server whose last client leaves resets and forgets its
    // atoms. False when there is no X server at all.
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
