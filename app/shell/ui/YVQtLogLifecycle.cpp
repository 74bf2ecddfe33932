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
    // Every event of the application passes here: the two kinds looked for are told by the event alone, and
    // only their receivers are looked at (a receiver of any other event may be an object in its destructor, or
    // one of the web engine's own, built without the type information a widget check reads).
    const QEvent::Type type = event->type();
    if (type != QEvent::Close && type != QEvent::WindowStateChange)
        return false;
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (!widget || !widget->isWindow())
        return false;
    if (type == QEvent::Close)
        VantorLogMiddleware::appCloseWindow();
    else if (widget->isMinimized())
        VantorLogMiddleware::appWillResignActive();
    return false;
}
