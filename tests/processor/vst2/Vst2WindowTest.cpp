// The editor's window inside a host's X window, through the lives that Linux
// VST 2 hosts give it: the host makes a window, passes it to the editor's
// open, embeds it in windows of its own, destroys it (sometimes before it
// closes the editor, sometimes after) and opens the editor again in a new
// window. The host side here uses a connection of its own and an X error
// handler that counts what a GTK host would end the process for: a request
// on a window that does not exist.
#include "Vst2Host.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using vst2host::Instance;
    using vst2host::Library;
    namespace op = vst2::Opcode;

    std::unique_ptr<Instance> createKestrin()
    {
        static const auto library = []
        {
            std::string error;
            auto l = Library::open (KESTRIN_VST2_PATH, error);
            EXPECT_NE (l, nullptr) << error;
            return l;
        }();

        std::string error;
        auto instance = library != nullptr ? Instance::create (library, error) : nullptr;
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // Every X error of the process, whichever connection made the request
    // (the handler is process-wide: the plug-in's own display reports here
    // too, unless the plug-in catches its errors itself).
    struct XErrors
    {
        static inline int windowErrors = 0;
        static inline std::vector<std::string> seen;

        static int handle (Display* display, XErrorEvent* event)
        {
            char text[128] {};
            XGetErrorText (display, event->error_code, text, (int) sizeof (text) - 1);
            seen.push_back (std::string (text) + " (request " + std::to_string (event->request_code)
                            + ", resource 0x" + [&] { char hex[32]; std::snprintf (hex, sizeof (hex), "%lx", event->resourceid); return std::string (hex); }() + ")");

            if (event->error_code == BadWindow || event->error_code == BadDrawable)
                ++windowErrors;

            return 0;
        }

        static std::string list()
        {
            std::string all;

            for (const auto& s : seen)
                all += "\n  " + s;

            return all;
        }
    };

    // The host's connection. A bare X server has no window manager, whose
    // atoms the framework looks up only if they exist: made here first.
    Display* hostDisplay()
    {
        static Display* const display = []
        {
            auto* d = XOpenDisplay (nullptr);

            if (d != nullptr)
            {
                for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                          "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                          "_NET_WM_STATE_HIDDEN" })
                    XInternAtom (d, name, False);

                XSetErrorHandler (&XErrors::handle);
                XSync (d, False);
            }

            return d;
        }();

        return display;
    }

    class HostWindows
    {
    public:
        explicit HostWindows (Display* d) : display (d) {}

        // A host window as Ardour makes it: a plain child of the root (or of
        // another host window) that watches what happens to its children.
        Window make (Window parent = 0, int width = 880, int height = 500)
        {
            const auto w = XCreateSimpleWindow (display, parent != 0 ? parent : DefaultRootWindow (display),
                                                0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
            XSelectInput (display, w, SubstructureNotifyMask | ExposureMask);
            XMapWindow (display, w);
            XSync (display, False);
            return w;
        }

        // The windows reparented into `parent`, in the order the host heard of them.
        std::vector<Window> reparentedInto (Window parent)
        {
            std::vector<Window> children;

            while (XPending (display) > 0)
            {
                XEvent event {};
                XNextEvent (display, &event);

                if (event.type == ReparentNotify)
                    reparented.push_back ({ event.xreparent.parent, event.xreparent.window });
            }

            for (const auto& [p, child] : reparented)
                if (p == parent)
                    children.push_back (child);

            return children;
        }

        // The first child of `parent` with its size, or 0.
        Window childOf (Window parent, unsigned& width, unsigned& height)
        {
            Window root = 0, up = 0, *children = nullptr;
            unsigned count = 0;
            Window first = 0;

            if (XQueryTree (display, parent, &root, &up, &children, &count) != 0 && count > 0)
            {
                first = children[0];
                int x = 0, y = 0;
                unsigned border = 0, depth = 0;
                XGetGeometry (display, first, &root, &x, &y, &width, &height, &border, &depth);
            }

            if (children != nullptr)
                XFree (children);

            return first;
        }

    private:
        Display* display;
        std::vector<std::pair<Window, Window>> reparented;
    };

    // The host's idle calls for a while: the plug-in's events, timers and
    // repaints run in them.
    void idle (Instance& kestrin, int calls = 15)
    {
        for (int i = 0; i < calls; ++i)
        {
            kestrin.dispatch (op::editIdle);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    vst2::IntPtr open (Instance& kestrin, Display* display, Window parent)
    {
        vst2::Rect* rect = nullptr;
        kestrin.dispatch (op::editGetRect, 0, 0, &rect);
        return kestrin.dispatch (op::editOpen, 0, (vst2::IntPtr) display, (void*) parent);
    }
}

//==============================================================================
// Ardour's way: it remembers the window that it saw reparented into its own
// and moves it to the origin when its window changes size, also after the
// editor was closed, its window destroyed and the editor opened again in a
// new one. The window it remembers must still exist then.
TEST (Vst2EditorWindow, AHostMayStillMoveTheWindowItSawBeforeTheEditorWasReopened)
{
    auto* display = hostDisplay();

    if (display == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);
    XErrors::windowErrors = 0;
    XErrors::seen.clear();
    HostWindows host (display);

    const auto first = host.make();
    ASSERT_EQ (open (*kestrin, display, first), 1);
    idle (*kestrin);
    const auto seen = host.reparentedInto (first);
    ASSERT_FALSE (seen.empty()) << "the editor's window never came into the host's";

    unsigned width = 0, height = 0;
    EXPECT_EQ (host.childOf (first, width, height), seen.front());
    EXPECT_EQ (width, 880u);
    EXPECT_EQ (height, 500u);

    kestrin->dispatch (op::editClose);
    XDestroyWindow (display, first);
    XSync (display, False);

    const auto second = host.make();
    ASSERT_EQ (open (*kestrin, display, second), 1);
    idle (*kestrin);
    ASSERT_FALSE (host.reparentedInto (second).empty());

    // The window sized to the editor, and the host's stale move.
    XResizeWindow (display, second, 880, 506);
    XMoveWindow (display, seen.front(), 0, 0);
    XSync (display, False);
    idle (*kestrin, 5);

    EXPECT_NE (host.childOf (second, width, height), (Window) 0);
    EXPECT_EQ (width, 880u);
    EXPECT_EQ (height, 500u);

    kestrin->dispatch (op::editClose);
    XDestroyWindow (display, second);
    XSync (display, False);
    idle (*kestrin, 3);

    EXPECT_EQ (XErrors::windowErrors, 0) << XErrors::list();
}

// GTK hosts embed their window in a socket of their own; closing the
// plug-in's window destroys the socket, and with it the host's window and
// ours inside it, sometimes before the host closes the editor. Nothing the
// plug-in does afterwards may be a request on the dead windows, and the next
// open must show the editor again.
TEST (Vst2EditorWindow, TheHostsWindowDestroyedWhileTheEditorIsOpen)
{
    auto* display = hostDisplay();

    if (display == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const auto kestrin = createKestrin();
    ASSERT_NE (kestrin, nullptr);
    XErrors::windowErrors = 0;
    XErrors::seen.clear();
    HostWindows host (display);

    struct Case { const char* what; bool closeBeforeReopen; };
    for (const Case c : { Case { "closed after the window died", true }, Case { "opened again without a close", false } })
    {
        SCOPED_TRACE (c.what);

        const auto socket = host.make (0, 880, 540);
        const auto window = host.make();
        XReparentWindow (display, window, socket, 0, 34);
        XSync (display, False);

        ASSERT_EQ (open (*kestrin, display, window), 1);
        idle (*kestrin);

        // The user closes the host's window: the socket goes, the rest with it.
        XDestroyWindow (display, socket);
        XSync (display, False);
        idle (*kestrin);

        if (c.closeBeforeReopen)
            kestrin->dispatch (op::editClose);

        const auto again = host.make();
        ASSERT_EQ (open (*kestrin, display, again), 1);
        idle (*kestrin);

        unsigned width = 0, height = 0;
        EXPECT_NE (host.childOf (again, width, height), (Window) 0) << "no editor in the new window";
        EXPECT_EQ (width, 880u);
        EXPECT_EQ (height, 500u);

        kestrin->dispatch (op::editClose);
        XDestroyWindow (display, again);
        XSync (display, False);
        idle (*kestrin, 3);
    }

    EXPECT_EQ (XErrors::windowErrors, 0) << XErrors::list();
}

// The instance ends while its editor is still open in a window that the
// host has destroyed already.
TEST (Vst2EditorWindow, AnInstanceClosedWithItsEditorOpenInADeadWindow)
{
    auto* display = hostDisplay();

    if (display == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    XErrors::windowErrors = 0;
    XErrors::seen.clear();
    HostWindows host (display);

    {
        const auto kestrin = createKestrin();
        ASSERT_NE (kestrin, nullptr);

        const auto window = host.make();
        ASSERT_EQ (open (*kestrin, display, window), 1);
        idle (*kestrin);
        XDestroyWindow (display, window);
        XSync (display, False);
    }

    XSync (display, False);
    EXPECT_EQ (XErrors::windowErrors, 0) << XErrors::list();
}
