/*
 * Replaces the system title bar with three coloured buttons, dragging and a highlight that follows
 * the pointer. The buttons' geometry yields the hover area; mouse moves over the background and
 * enter events of the buttons are tested against it, and setHighlighted() restyles the three
 * together. Closing by button or Ctrl+W goes through closeWindow(), where the owner may take over.
 * Maximising is a plain change of geometry tracked by a flag, with one process-wide frame to
 * return to.
 */
#include "KPLogin/UI/OADragableWindow.h"

#include "KPLogin/UI/MouseMoveWindowImageView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>

namespace kpui {

namespace {

constexpr int kButtonSize = 12;
constexpr int kButtonTop = 5;

// The frame every draggable window saves under the one shared name.
QRect& sharedSavedFrame()
{
    static QRect frame;
    return frame;
}

} // namespace

OADragableWindow::OADragableWindow(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    // Without tracking, move events come only while a mouse button is held, and hovering over the
    // background would not light up the buttons.
    setMouseTracking(true);
    closeButton_ = makeButton(QColor(0xFF, 0x5F, 0x57), 8);
    minButton_ = makeButton(QColor(0xFE, 0xBC, 0x2E), 27);
    maxButton_ = makeButton(QColor(0x28, 0xC8, 0x40), 47);
    connect(closeButton_, &QToolButton::clicked, this, [this] { closeWindow(); });
    connect(minButton_, &QToolButton::clicked, this, [this] { minimizeWindow(); });
    connect(maxButton_, &QToolButton::clicked, this, [this] { fullScreen(); });
    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(closeKey, &QShortcut::activated, this, [this] { closeWindow(); });
    rebuildHoverArea();
    sharedSavedFrame() = geometry();
}

QRect OADragableWindow::savedFrame()
{
    return sharedSavedFrame();
}

QToolButton* OADragableWindow::makeButton(const QColor& colour, int x)
{
    auto* button = new QToolButton(this);
    button->setGeometry(x, kButtonTop, kButtonSize, kButtonSize);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    // Enter and leave events go to the button and not to the window, so eventFilter() picks them
    // up.
    button->installEventFilter(this);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: %2px; border: none; }"
                                         "QToolButton[highlighted=\"true\"] { border: 1px solid rgba(0,0,0,90); }")
                              .arg(colour.name())
                              .arg(kButtonSize / 2));
    return button;
}

void OADragableWindow::setWindowMinButton(bool minVisible, bool maxVisible, bool closeVisible)
{
    minButton_->setHidden(!minVisible);
    maxButton_->setHidden(!maxVisible);
    closeButton_->setHidden(!closeVisible);
    rebuildHoverArea();
}

// The hover area spans the visible buttons from the close button on; with the minimise button hidden it is
// the close button alone, even when the maximise button shows.
void OADragableWindow::rebuildHoverArea()
{
    const QRect close = closeButton_->geometry();
    int width = 0;
    // isHidden() reports an explicit hide, so this also works before the window is shown, when
    // isVisible() is false for its children. With all three shown, the buttons start at x 8, 27
    // and 47 and are 12 wide: right() of the last is 58, and 58 - 8 + 1 gives a width of 51.
    if (!closeButton_->isHidden()) {
        if (minButton_->isHidden())
            width = close.width();
        else if (maxButton_->isHidden())
            width = minButton_->geometry().right() - close.left() + 1;
        else
            width = maxButton_->geometry().right() - close.left() + 1;
    }
    hoverArea_ = QRect(close.topLeft(), QSize(width, close.height()));
}

void OADragableWindow::setHighlighted(bool highlighted)
{
    // Mouse moves call this again and again; restyling happens only on a change.
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    for (QToolButton* button : {closeButton_, minButton_, maxButton_}) {
        button->setProperty("highlighted", highlighted);
        // A style sheet does not re-evaluate a property selector by itself; polishing again
        // applies the highlighted rule.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

void OADragableWindow::closeWindow()
{
    if (owner && owner->onWindowClose())
        return;
    close();
}

void OADragableWindow::minimizeWindow()
{
    showMinimized();
}

void OADragableWindow::fullScreen()
{
    const bool wasMaximized = isMaximized_;
    isMaximized_ = !isMaximized_;
    if (wasMaximized) {
        setGeometry(sharedSavedFrame());
        return;
    }
    // The available geometry leaves out task bars and docks. Qt's own window state is not changed.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
}

// The pointer over a button highlights all three only when that button lies in the hover area.
bool OADragableWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (auto* button = qobject_cast<QToolButton*>(watched)) {
        if (event->type() == QEvent::Enter)
            setHighlighted(hoverArea_.contains(button->geometry().center()));
        else if (event->type() == QEvent::Leave)
            setHighlighted(false);
    }
    return QDialog::eventFilter(watched, event);
}

void OADragableWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && startWindowDrag(*this)) {
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void OADragableWindow::mouseMoveEvent(QMouseEvent* event)
{
    // The gaps count too: x 20 to 26, between the first two buttons, lies inside the area when
    // both show.
    setHighlighted(hoverArea_.contains(event->position().toPoint()));
    QDialog::mouseMoveEvent(event);
}

void OADragableWindow::leaveEvent(QEvent* event)
{
    setHighlighted(false);
    QDialog::leaveEvent(event);
}

void OADragableWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    rebuildHoverArea();
}

void OADragableWindow::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    rebuildHoverArea();
}

} // namespace kpui
