#pragma once

#include <QObject>
#include <QRect>

class QScreen;
class QWidget;

// Where the program's windows go, for every window of the application (installed on it as an event filter).
// A window that shows for the first time opens centred on the free area of the screen the pointer is on (the
// tray's screen when the user came from its menu), no larger than that area; a dialog over a window of ours
// stays over it, moved inside that area where it would stick out. A window that changes its size later keeps
// its top edge and stays inside the area, moved up as little as needed. Menus, tool tips and other popups
// are the toolkit's. GUI thread.
class YVWindowPlacement final : public QObject
{
public:
    explicit YVWindowPlacement(QObject* parent = nullptr);

    // The screen a new window opens on: the pointer's, else the primary one.
    static QScreen* screenForNewWindow();
    // The frame of a window whose frame is `frame` once centred on `area`, no larger than it.
    static QRect centred(const QRect& frame, const QRect& area);
    // `frame` moved, as little as needed, inside `area` (left and top edges win where it is larger).
    static QRect keptInside(const QRect& frame, const QRect& area);
    // Centres `window` on the free area of the new windows' screen, shrinking it where it cannot fit.
    static void placeNewWindow(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
