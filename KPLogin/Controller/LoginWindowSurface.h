#pragma once

#include "KPLogin/Controller/LoginViewModel.h"

#include <memory>
#include <optional>
#include <string>

// The visible login window as the window controller drives it: the Qt window of the application, a
// recording surface in tests. It owns the form's controls; the view model subscribes to their streams.
// Main queue only.
class LoginWindowSurface
{
public:
    virtual ~LoginWindowSurface() = default;

    // Shows the window and brings it to the front.
    virtual void show() = 0;
    virtual bool isVisible() const = 0;
    // Hides or shows the window without closing it (the invisible window of a silent login).
    virtual void setVisible(bool visible) = 0;
    virtual void raise() = 0;
    virtual void close() = 0;

    // The view model made from the surface's controls, before its first state is drawn.
    virtual void viewModelDidLoad(const std::shared_ptr<LoginViewModel>& viewModel) { (void)viewModel; }
    // Draws a screen state of the view model.
    virtual void render(const LoginViewModel::UI& state) = 0;
    // The form filled for an account.
    virtual void configAccount(const Account& account) = 0;
    // The input screen for an e-mail address (also Kalto and Calvero), with the address when one is given.
    virtual void displayEmailUI(const std::optional<std::string>& email, const LoginViewModel::UIStatus& status) = 0;
    // The input screen for the view model's current login type (phone or e-mail).
    virtual void updateLoginView(const LoginViewModel::UIStatus& status) = 0;
    // The login button shows its spinner and no title.
    virtual void showLoginButtonLoading() = 0;
    virtual void setEmailText(const std::string& text) = 0;
    virtual bool isLoginButtonEnabled() const = 0;
    virtual void showAlert(const std::string& title, const std::string& message, const std::string& button) = 0;

    // The form's controls.
    virtual ClickStream& kaltoLoginTap() = 0;
    virtual ClickStream& calveroLoginTap() = 0;
    virtual ClickStream& otherAccountTap() = 0;
    virtual ClickStream& loginTap() = 0;
    virtual std::shared_ptr<LoginWebView> webView() = 0;
    virtual std::shared_ptr<LoginCheckBox> autoLoginCheckBox() = 0;
};
