/*
 * Connects the login view model to the visible window and starts each kind of login. The entry
 * points go through prepareEntry, which builds the view model on first use, shows the window and
 * clears what an earlier attempt left behind. From then on, state changes reach the surface
 * through the subscription made in loadWindow.
 */
#include "KPLogin/Controller/LoginWindowController.h"

#include "KPLogin/Controller/KPLog.h"
#include "platform/process/UrlOpener.h"

using UIStatus = LoginViewModel::UIStatus;

LoginWindowController::LoginWindowController(std::shared_ptr<LoginWindowSurface> surface) : surface_(std::move(surface))
{
}

LoginWindowController::~LoginWindowController()
{
    kplog::info("*** LoginWindowController close ***");
}

LoginViewModel& LoginWindowController::loginViewModel()
{
    loadWindow();
    return *loginViewModel_;
}

// The first use makes the view model from the form's controls and binds the screen state, which renders
// the current state at once.
void LoginWindowController::loadWindow()
{
    // Makes repeated calls harmless: one view model and one subscription for the controller's
    // life.
    if (loginViewModel_)
        return;
    loginViewModel_ =
        LoginViewModel::make(surface_->kaltoLoginTap(), surface_->calveroLoginTap(), surface_->otherAccountTap(),
                             surface_->loginTap(), surface_->webView(), surface_->autoLoginCheckBox());
    // The web view holds its delegate weakly, so loginViewModel_ is what keeps it alive.
    if (auto view = surface_->webView())
        view->setNavigationDelegate(loginViewModel_);
    // Must come before the subscription, which draws the first state immediately.
    surface_->viewModelDidLoad(loginViewModel_);
    // The weak pointer keeps the subscription from prolonging the surface's life; states that
    // arrive after it is gone are dropped.
    std::weak_ptr<LoginWindowSurface> weakSurface = surface_;
    disposeBag_.insert(loginViewModel_->uiStatusVar.subscribe([weakSurface](const LoginViewModel::UI& state) {
        if (auto surface = weakSurface.lock())
            surface->render(state);
    }));
    kplog::info("*** LoginWindowController open ***");
}

void LoginWindowController::prepareEntry(const Account& with)
{
    loadWindow();
    surface_->show();
    // A request or check still marked as running from an earlier attempt must not carry over into
    // this entry.
    loginViewModel_->authRequesting.reset();
    loginViewModel_->isVerifying = false;
    surface_->configAccount(with);
    loginViewModel_->customerAccountUI(with);
}

void LoginWindowController::displayEmailOrPhoneNoView(const Account& with, const std::optional<std::string>& error)
{
    prepareEntry(with);
    const UIStatus status =
        error && !error->empty() ? UIStatus::failed(LoginViewModelInnerError::custom(*error)) : UIStatus::normal();
    if (const auto* kalto = std::get_if<Account::Kalto>(&with.value)) {
        surface_->displayEmailUI(kalto->kaltoEmail, status);
    } else if (const auto* calvero = std::get_if<Account::Calvero>(&with.value)) {
        surface_->displayEmailUI(calvero->calveroEmail, status);
    } else if (const auto* email = std::get_if<Account::Email>(&with.value)) {
        // A known address without an error goes straight to verification. With an error the input
        // screen is shown instead, so the user can read it and correct the address.
        if (status.kind == UIStatus::Kind::normal && !email->email.empty())
            loginViewModel_->verifyAndLoadAccountView(false);
        else
            surface_->displayEmailUI(email->email, status);
    } else {
        surface_->updateLoginView(status);
    }
}

void LoginWindowController::authenticate(const Account& with,
                                         const std::optional<std::vector<platform::HttpCookie>>& cookies,
                                         bool isMigrateUserData)
{
    prepareEntry(with);
    // An empty cookie list counts as none: the user logs in through the web page, in the visible
    // window.
    if (!cookies || cookies->empty()) {
        loginViewModel_->loadAccountView();
        return;
    }
    // prepareEntry has just shown the window, so it is hidden for the silent attempt and brought
    // back if that cannot start.
    surface_->setVisible(false);
    if (!loginViewModel_->authenticate(cookies, isMigrateUserData))
        surface_->setVisible(true);
}

void LoginWindowController::showWindow()
{
    surface_->show();
}

void LoginWindowController::close()
{
    surface_->close();
}

bool LoginWindowController::insertNewline()
{
    // Checked first, so a disabled button leaves the key to the text field and changes no login
    // state.
    if (!surface_->isLoginButtonEnabled())
        return false;
    LoginViewModel& model = loginViewModel();
    model.authRequesting.reset();
    model.isVerifying = false;
    model.verifyAndLoadAccountView(true);
    return true;
}

void LoginWindowController::openBrowser()
{
    // Reads the member directly, so a click before any entry point ran does not create a view
    // model; without a stored URL nothing happens.
    if (loginViewModel_ && loginViewModel_->ssoUrl)
        platform::UrlOpener::open(*loginViewModel_->ssoUrl);
}
