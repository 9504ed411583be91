// The X11 declarations of the framework come before its other headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "XServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
    bool prepareXServer()
    {
        static const bool prepared = []
        {
            auto* x11 = juce::X11Symbols::getInstance();

            if (! x11->loadAllSymbols())
                return false;

            // Held open for the whole run (kept here, so that a leak checker
            // sees it as in use): a bare X server resets, and forgets the
            // atoms below, when its last client goes.
            static ::Display* const display = x11->xOpenDisplay (nullptr);

            if (display == nullptr)
                return false;

            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN" })
                x11->xInternAtom (display, name, False);

            return true;
        }();

        return prepared;
    }
}
