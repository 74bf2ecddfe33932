#pragma once

#include "KPLogin/Controller/LoginViewModel.h"

#include <QCheckBox>

#include <memory>

namespace kpui {

// The auto-login check box: its title in a fixed grey.
class LoginOptionButtonCell : public QCheckBox
{
public:
    explicit LoginOptionButtonCell(QWidget* parent = nullptr);
};

// The check box as the view model sees it; clicks become its click stream.
class LoginOptionCheckBox final : public LoginCheckBox
{
public:
    explicit LoginOptionCheckBox(LoginOptionButtonCell& box);
    void setTitle(const std::string& title) override;
    void setHidden(bool hidden) override;
    int state() const override;
    ClickStream& clicks() override { return clicks_; }

private:
    LoginOptionButtonCell& box_;
    ClickStream clicks_;
};

} // namespace kpui
