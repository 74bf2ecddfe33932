/*
 * Draws the button from a model holding its style, hover and enabled state. Qt's events update
 * that state and request a repaint, and painting then asks the model for the look that matches.
 * The title shown is the widget's own text, copied from the style at construction and at each
 * restyle, so text set directly lasts only until the next style change.
 */
#include "KPLogin/UI/FlatButton.h"

#include "KPLogin/UI/KPQtConvert.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace kpui {

FlatButton::FlatButton(QWidget* parent) : QAbstractButton(parent)
{
    setText(qs(model_.style().title()));
    setAttribute(Qt::WA_Hover);
    resetCursorRects();
}

bool FlatButton::setFlatButtonStyle(KPStyle style)
{
    if (!model_.setStyle(std::move(style)))
        return false;
    setText(qs(model_.style().title()));
    resetCursorRects();
    update();
    return true;
}

QSize FlatButton::sizeHint() const
{
    const QFontMetrics metrics(toQFont(model_.style().font()));
    // Leaves 12 on each side and 7 above and below: a title 60 wide and 16 high asks for 84 by 30.
    return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 14};
}

void FlatButton::paintEvent(QPaintEvent*)
{
    // Must come before the look is read, so the colours match the widget's present state.
    model_.enabled = isEnabled();
    const KPStyle::Look look = model_.look();
    const double radius = model_.style().cornerRadius();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, radius > 1);
    const QRectF frame = rect();
    QPainterPath outer;
    outer.addRoundedRect(frame, radius, radius);
    // The whole shape is filled in the border colour and then covered by the fill one unit further
    // in, which leaves the border as a ring.
    painter.fillPath(outer, toQColor(look.border));
    // The inner area's radius is one less, so a radius of 1 gives square corners inside the border.
    const QRectF inner = frame.adjusted(1, 1, -1, -1);
    // Keeps a style with radius 0 from giving -1.
    const double innerRadius = std::max(0.0, radius - 1);
    QPainterPath fill;
    fill.addRoundedRect(inner, innerRadius, innerRadius);
    painter.fillPath(fill, toQColor(look.fill));
    painter.setPen(toQColor(look.title));
    painter.setFont(toQFont(model_.style().font()));
    painter.drawText(frame, Qt::AlignCenter, text());
}

void FlatButton::enterEvent(QEnterEvent* event)
{
    model_.hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FlatButton::leaveEvent(QEvent* event)
{
    model_.hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FlatButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        model_.enabled = isEnabled();
        // The cursor depends on the enabled state, so it is chosen again here as well as on a
        // restyle.
        resetCursorRects();
        update();
    }
    QAbstractButton::changeEvent(event);
}

void FlatButton::resetCursorRects()
{
    setCursor(model_.style().showsPointingHand(isEnabled()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

} // namespace kpui
