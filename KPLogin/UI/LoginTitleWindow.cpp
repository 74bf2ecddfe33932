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
    // Every event of the application passes here: only key and button presses have their receiver looked at.
    // The receiver of another event may be an object in its destructor, whose QWidget part is gone while its
    // flag still says widget; qobject_cast answers from the part that is left.
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress)
        return false;
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (widget == nullptr || widget->window() != this)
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
