#pragma once

#include <QList>
#include <QRect>

// Where the greeter's window and its content go on a desktop of one or more screens: the window
// covers every screen, the content (panel, dialogs, action bar) stays on the primary one so that
// no seam between two monitors cuts it.
struct DesktopPlacement {
    // The whole desktop, in desktop coordinates.
    QRect window;
    // The primary screen, in the window's coordinates.
    QRect content;

    bool operator==(const DesktopPlacement&) const = default;
};

// The placement for the screens' geometries and the primary screen's. A primary screen that is
// not given (none, or empty) leaves the content on the whole window.
DesktopPlacement placeOnDesktop(const QList<QRect>& screens, const QRect& primary);

// The same for the screens the application sees now.
DesktopPlacement placeOnCurrentDesktop();
