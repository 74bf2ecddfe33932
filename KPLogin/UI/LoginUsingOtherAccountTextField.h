#pragma once

#include <QLabel>

namespace kpui {

// A label that behaves like a link: underlined while the pointer is over it, always the pointing hand.
class LoginUsingOtherAccountTextField : public QLabel
{
public:
    explicit LoginUsingOtherAccountTextField(QWidget* parent = nullptr);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applyLook(bool underlined);
};

} // namespace kpui
