#include "KPLogin/UI/LoginTitleWindow.h"

#include "platform/core/NotificationCenter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace kpui {

LoginTitleWindow::LoginTitleWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    // Keys and clicks of the whole window pass here first, whichever child has the focus.
    qApp->installEventFilter(this);
}

LoginTitleWindow::~LoginTitleWindow()
{
    qApp->removeEventFilter(this);
}

bool LoginTitleWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this)
        return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        showMinimized();
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress && event != lastMouseDown_ &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A press that bubbles up to the parents is the same event: broadcast once.
        lastMouseDown_ = event;
        const QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
        QTimer::singleShot(0, this, [at] {
            platform::NotificationCenter::defaultCenter().post(leftMouseDownNotification,
                                                               {{"x", at.x()}, {"y", at.y()}});
        });
    }
    return false;
}

} // namespace kpui
