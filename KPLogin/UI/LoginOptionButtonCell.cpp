/*
 * Greys the check box title and adapts the box to the view model's interface, forwarding calls to
 * the widget and its clicks to a stream.
 */
#include "KPLogin/UI/LoginOptionButtonCell.h"

#include "KPLogin/UI/KPQtConvert.h"

namespace kpui {

LoginOptionButtonCell::LoginOptionButtonCell(QWidget* parent) : QCheckBox(parent)
{
    QPalette greyTitle = palette();
    greyTitle.setColor(QPalette::WindowText, QColor(0x99, 0x99, 0x99));
    greyTitle.setColor(QPalette::ButtonText, QColor(0x99, 0x99, 0x99));
    setPalette(greyTitle);
}

LoginOptionCheckBox::LoginOptionCheckBox(LoginOptionButtonCell& box) : box_(box)
{
    // clicked, unlike toggled, is not sent when code sets the state. The handler uses this
    // adapter, which must therefore outlive any click.
    QObject::connect(&box_, &QCheckBox::clicked, &box_, [this] { clicks_.click(); });
}

void LoginOptionCheckBox::setTitle(const std::string& title)
{
    box_.setText(qs(title));
}

void LoginOptionCheckBox::setHidden(bool hidden)
{
    box_.setHidden(hidden);
}

int LoginOptionCheckBox::state() const
{
    return box_.isChecked() ? 1 : 0;
}

} // namespace kpui
