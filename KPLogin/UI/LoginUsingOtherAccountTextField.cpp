/*
 * Draws a centred grey label that gains an underline while the pointer is over it, with the
 * constructor and both pointer events going through applyLook.
 */
#include "KPLogin/UI/LoginUsingOtherAccountTextField.h"

#include <QEnterEvent>

namespace kpui {

LoginUsingOtherAccountTextField::LoginUsingOtherAccountTextField(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    applyLook(false);
}

void LoginUsingOtherAccountTextField::enterEvent(QEnterEvent* event)
{
    applyLook(true);
    QLabel::enterEvent(event);
}

void LoginUsingOtherAccountTextField::leaveEvent(QEvent* event)
{
    applyLook(false);
    QLabel::leaveEvent(event);
}

// Starts from the label's current font and palette, so only the point size, the underline and the
// text colour are replaced.
void LoginUsingOtherAccountTextField::applyLook(bool underlined)
{
    QFont linkFont = font();
    linkFont.setPointSize(12);
    linkFont.setUnderline(underlined);
    setFont(linkFont);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor(0x54, 0x54, 0x55));
    setPalette(colours);
}

} // namespace kpui
