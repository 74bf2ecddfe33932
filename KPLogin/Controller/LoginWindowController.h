#pragma once

#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Controller/LoginViewModel.h"
#include "KPLogin/Controller/LoginWindowSurface.h"
#include "KPLogin/Library/Reactive/DisposeBag.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The login window's controller without its widgets: it makes the view model from the surface's controls,
// hands every screen state to the surface, and runs the entry points, the silent login's invisible window
// and the Return key. Main queue only.
class LoginWindowController : public KPLoginWindowController
{
public:
    explicit LoginWindowController(std::shared_ptr<LoginWindowSurface> surface);
    ~LoginWindowController() override;

    void displayEmailOrPhoneNoView(const Account& with, const std::optional<std::string>& error);
    void authenticate(const Account& with, const std::optional<std::vector<platform::HttpCookie>>& cookies,
                      bool isMigrateUserData);
    // Brings the window to the front.
    void showWindow();
    void close();
    // The Return key in the input: a login click while the login button is enabled; false leaves the key to
    // the text field.
    bool insertNewline();
    // The "open browser" button: the last single sign-on page again.
    void openBrowser();

    LoginViewModel& loginViewModel();
    LoginWindowSurface& surface() { return *surface_; }

private:
    void loadWindow();
    void prepareEntry(const Account& with);

    std::shared_ptr<LoginWindowSurface> surface_;
    std::shared_ptr<LoginViewModel> loginViewModel_;
    DisposeBag disposeBag_;
};
