#include "app/shell/ui/YVQtLogLifecycle.h"

#include "VantorSDK/Core/VantorLogMiddleware.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

YVQtLogLifecycle::YVQtLogLifecycle(QApplication& application)
{
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationInactive)
            VantorLogMiddleware::appWillResignActive();
        else if (state == Qt::ApplicationHidden)
            VantorLogMiddleware::appWillHide();
    });
    application.installEventFilter(this);
}

bool YVQtLogLifecycle::eventFilter(QObject* watched, QEvent* event)
{
    const auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
    if (!widget || !widget->isWindow())
        return false;
    if (event->type() == QEvent::Close)
        VantorLogMiddleware::appCloseWindow();
    else if (event->type() == QEvent::WindowStateChange && widget->isMinimized())
        VantorLogMiddleware::appWillResignActive();
    return false;
}
