#include "app/ui/widgets/YVWindowPlacement.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

constexpr const char* kPlacedProperty = "yvPlaced";

// The windows placed here: top-level windows and dialogs of ours, not the toolkit's popups.
bool isPlacedHere(const QWidget& widget)
{
    if (!widget.isWindow() || qobject_cast<const QMenu*>(&widget))
        return false;
    switch (widget.windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

QRect availableAreaOf(const QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : YVWindowPlacement::screenForNewWindow();
    return screen ? screen->availableGeometry() : QRect();
}

// Moves the window so that its frame is `frame`.
void moveFrameTo(QWidget& window, const QRect& frame)
{
    if (frame.topLeft() != window.frameGeometry().topLeft())
        window.move(frame.topLeft());
}

// A window whose place another window decides (a dialog over its parent), or that its own code placed, only
// stays inside the screen.
void keepInsideItsScreen(QWidget& window)
{
    const QRect area = availableAreaOf(window);
    if (!area.isEmpty())
        moveFrameTo(window, YVWindowPlacement::keptInside(window.frameGeometry(), area));
}

} // namespace

YVWindowPlacement::YVWindowPlacement(QObject* parent) : QObject(parent) {}

QScreen* YVWindowPlacement::screenForNewWindow()
{
    if (QScreen* pointer = QGuiApplication::screenAt(QCursor::pos()))
        return pointer;
    return QGuiApplication::primaryScreen();
}

QRect YVWindowPlacement::centred(const QRect& frame, const QRect& area)
{
    const QSize size = frame.size().boundedTo(area.size());
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

QRect YVWindowPlacement::keptInside(const QRect& frame, const QRect& area)
{
    QRect kept = frame;
    if (kept.right() > area.right())
        kept.moveRight(area.right());
    if (kept.bottom() > area.bottom())
        kept.moveBottom(area.bottom());
    if (kept.left() < area.left())
        kept.moveLeft(area.left());
    if (kept.top() < area.top())
        kept.moveTop(area.top());
    return kept;
}

void YVWindowPlacement::placeNewWindow(QWidget& window)
{
    const QScreen* screen = screenForNewWindow();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // A window larger than the area is made to fit, as far as its own minimum allows.
    const QSize fitting = window.size().boundedTo(area.size()).expandedTo(window.minimumSize());
    if (fitting != window.size())
        window.resize(fitting);
    const QRect frame = centred(window.frameGeometry(), area);
    window.move(frame.topLeft());
}

bool YVWindowPlacement::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if ((type != QEvent::Show && type != QEvent::Resize) || !watched->isWidgetType())
        return false;
    auto& window = static_cast<QWidget&>(*watched);
    if (!isPlacedHere(window))
        return false;
    if (type == QEvent::Resize) {
        // Grown after it was placed (another pane, a longer text): still inside the screen.
        if (window.isVisible() && window.property(kPlacedProperty).toBool())
            keepInsideItsScreen(window);
        return false;
    }
    if (window.property(kPlacedProperty).toBool())
        return false;
    window.setProperty(kPlacedProperty, true);
    if (window.parentWidget() || window.testAttribute(Qt::WA_Moved))
        keepInsideItsScreen(window);
    else
        placeNewWindow(window);
    return false;
}
