// The X11 declarations of the framework come before its other headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "XServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
    bool prepareXServer()
    {
        // The lambda runs on the first call alone; later calls return the stored answer, a failure
        // included.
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

            // The last argument, False, has the server make an atom that is missing and merely
            // look up one that exists, so the returned values are not needed.
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN" })
                x11->xInternAtom (display, name, False);

            return true;
        }();

        return prepared;
    }

    std::vector<juce::uint32> grabScreen (::Display* display, juce::Rectangle<int> area)
    {
        auto* x11 = juce::X11Symbols::getInstance();
        std::vector<juce::uint32> pixels;
        auto* image = x11->xGetImage (display, x11->xDefaultRootWindow (display), area.getX(), area.getY(),
                                      (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);

        if (image == nullptr)
            return pixels;

        // Rows are the outer loop, so pixel (x, y) lands at index y * width + x. The mask drops
        // what lies above 24 bits: 0xff102030 becomes 0x102030.
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                pixels.push_back ((juce::uint32) (image->f.get_pixel (image, x, y) & 0xffffff));

        // This frees the image together with its pixel data, so it has to come after the copying.
        x11->xDestroyImage (image);
        return pixels;
    }

    struct XTestPointer::Connection
    {
        using MotionFunction = int (*) (::Display*, int, int, int, unsigned long);
        using ButtonFunction = int (*) (::Display*, unsigned int, int, unsigned long);

        // The two function pointers below point into this library, so it must stay open for as
        // long as they are called.
        juce::DynamicLibrary library;
        MotionFunction motion = nullptr;
        ButtonFunction button = nullptr;
        ::Display* display = nullptr;
    };

    XTestPointer::XTestPointer() : connection (std::make_unique<Connection>())
    {
        // Returning early leaves all three pointers null, which isReady reports as false.
        if (! connection->library.open ("libXtst.so.6"))
            return;

        connection->motion = (Connection::MotionFunction) connection->library.getFunction ("XTestFakeMotionEvent");
        connection->button = (Connection::ButtonFunction) connection->library.getFunction ("XTestFakeButtonEvent");
        connection->display = juce::X11Symbols::getInstance()->xOpenDisplay (nullptr);
    }

    XTestPointer::~XTestPointer()
    {
        // This body runs before the connection member is destroyed, so the display closes while
        // the XTest library is still loaded.
        if (connection->display != nullptr)
            juce::X11Symbols::getInstance()->xCloseDisplay (connection->display);
    }

    bool XTestPointer::isReady() const
    {
        // moveTo and press use these pointers without checking them, so a test has to ask here
        // first.
        return connection->motion != nullptr && connection->button != nullptr && connection->display != nullptr;
    }

    void XTestPointer::moveTo (juce::Point<int> p)
    {
        // Screen -1 means the one the pointer is on, and the final 0 asks for no delay.
        connection->motion (connection->display, -1, p.x, p.y, 0);
        juce::X11Symbols::getInstance()->xSync (connection->display, False);
    }

    void XTestPointer::press (bool down)
    {
        // A click takes two calls: press (true), then press (false).
        connection->button (connection->display, 1, down ? 1 : 0, 0);
        juce::X11Symbols::getInstance()->xSync (connection->display, False);
    }

    std::vector<juce::uint32> XTestPointer::grab (juce::Rectangle<int> area)
    {
        return grabScreen (connection->display, area);
    }
}
