#include "app/shell/ui/YVCentredWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void YVShowCentredWindow(QWidget& window)
{
    if (const auto* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    window.raise();
    window.activateWindow();
}
