// Lets the tests open real windows under a bare X server, move and click the
// server's own pointer, and read the screen as the server shows it.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

// Xlib's Display (declared here without the X11 headers, whose names clash
// with other libraries'; a ::Display* is one of these).
struct _XDisplay;

namespace testsupport
{
    // The framework looks up the window manager's atoms only if they exist,
    // and a bare X server (xvfb-run without a window manager) has none: its
    // first window then fails with BadAtom. Creating them beforehand, on a
    // connection of our own, stands in for the window manager; inside a real
    // desktop they exist already and nothing changes. The connection stays
    // open: a server whose last client leaves resets and forgets its atoms.
    // False when there is no X server at all.
    bool prepareXServer();

    // The screen's pixels in a rectangle of the root window, as 0xRRGGBB
    // values row by row; empty when the server gives none.
    std::vector<juce::uint32> grabScreen (_XDisplay* display, juce::Rectangle<int> area);

    // The X server's pointer and first button, moved through the XTest
    // extension on a connection of its own, as a user's mouse would. Each
    // call returns once the server has taken the event; the windows see it
    // only when the caller's message loop runs next. Message thread only.
    class XTestPointer
    {
    public:
        XTestPointer();
        ~XTestPointer();

        // False without the XTest library or without an X server.
        bool isReady() const;

        void moveTo (juce::Point<int> p);
        void press (bool down);

        // The screen's pixels, as grabScreen gives them.
        std::vector<juce::uint32> grab (juce::Rectangle<int> area);

    private:
        struct Connection;
        std::unique_ptr<Connection> connection;
    };
}
