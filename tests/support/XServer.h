// Lets the tests open real windows under a bare X server.
#pragma once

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
}
