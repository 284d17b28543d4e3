/*
 * Unites the screen rectangles into one window and moves the primary screen's rectangle into that
 * window's coordinates.
 */
#include "DesktopPlacement.h"

#include <QGuiApplication>
#include <QScreen>

DesktopPlacement placeOnDesktop(const QList<QRect>& screens, const QRect& primary)
{
    QRect desktop;
    for (const QRect& screen : screens)
        desktop |= screen;
    if (!primary.isEmpty())
        desktop |= primary;
    QRect content = primary.isEmpty() ? desktop : primary;
    // With a screen at (-1920, 0) left of a primary at (0, 0), the content lands at (1920, 0).
    return {desktop, content.translated(-desktop.topLeft())};
}

DesktopPlacement placeOnCurrentDesktop()
{
    QList<QRect> geometries;
    for (const QScreen* screen : QGuiApplication::screens())
        geometries.append(screen->geometry());
    const QScreen* primary = QGuiApplication::primaryScreen();
    return placeOnDesktop(geometries, primary ? primary->geometry() : QRect());
}
