/*
 * Removes the frame and insets the text on every side but the bottom.
 */
#include "KPLogin/UI/LoginTextFieldCell.h"

namespace kpui {

LoginTextFieldCell::LoginTextFieldCell(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    setTextMargins(kInsetX, kInsetY, kInsetX, 0);
}

} // namespace kpui
