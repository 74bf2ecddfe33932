/*
 * Hands a left press on the widget to the window system as a window move; when that is refused,
 * the press takes Qt's normal path.
 */
#include "KPLogin/UI/MouseMoveWindowImageView.h"

#include <QMouseEvent>
#include <QWindow>

namespace kpui {

bool startWindowDrag(QWidget& widget)
{
    // Null until the native window exists.
    QWindow* handle = widget.window()->windowHandle();
    return handle && handle->startSystemMove();
}

void MouseMoveWindowImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && startWindowDrag(*this)) {
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

} // namespace kpui
