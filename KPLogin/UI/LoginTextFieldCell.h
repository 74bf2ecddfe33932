#pragma once

#include <QLineEdit>

namespace kpui {

// The login input: its text drawn, selected and edited inside the same inset, so the caret and the text stay
// put when the field is clicked.
class LoginTextFieldCell : public QLineEdit
{
public:
    static constexpr int kInsetX = 11;
    static constexpr int kInsetY = 14;

    explicit LoginTextFieldCell(QWidget* parent = nullptr);
};

} // namespace kpui
