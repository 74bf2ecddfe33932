#pragma once

#include "KPLogin/Controller/LoginScreenModel.h"
#include "KPLogin/Controller/LoginWindowSurface.h"
#include "KPLogin/Library/Reactive/DisposeBag.h"
#include "KPLogin/UI/LoginTitleWindow.h"

#include <memory>

class QSettings;

namespace kpui {

class LoginOptionCheckBox;
class LoginView;

// The login window: the form view in a window of 410 to 650 × 680 whose frame is kept in the host's settings,
// branded for the configured flavour. It is the surface the login window controller drives: the screen model
// decides what the controls show and the form applies it. Main (GUI) thread only.
class LoginWindowController final : public LoginTitleWindow, public LoginWindowSurface
{
public:
    static constexpr const char* kFrameAutosaveName = "LoginWindowController";
    static constexpr int kMinWidth = 410;
    static constexpr int kMaxWidth = 650;
    static constexpr int kHeight = 680;

    // `webView` is the login pages' browser and `webWidget` its widget (owned from here on; none for a browser
    // without one). `settings` keeps the window's frame; none keeps nothing.
    LoginWindowController(std::shared_ptr<LoginWebView> webView, QWidget* webWidget, QSettings* settings);
    ~LoginWindowController() override;

    // A window deleted on the GUI thread's next turn once the last holder lets go.
    static std::shared_ptr<LoginWindowController> make(std::shared_ptr<LoginWebView> webView, QWidget* webWidget,
                                                       QSettings* settings);

    LoginView& loginView() { return *loginView_; }
    LoginScreenModel& screenModel() { return screenModel_; }
    // The country list opened, and a row chosen (its selected row, -1 for none).
    void openCountryList();
    void chooseCountry();
    void closeCountryList();

    // LoginWindowSurface.
    void show() override;
    bool isVisible() const override;
    void setVisible(bool visible) override;
    void raise() override;
    void close() override;
    void viewModelDidLoad(const std::shared_ptr<LoginViewModel>& viewModel) override;
    void render(const LoginViewModel::UI& state) override;
    void configAccount(const Account& account) override;
    void displayEmailUI(const std::optional<std::string>& email, const LoginViewModel::UIStatus& status) override;
    void updateLoginView(const LoginViewModel::UIStatus& status) override;
    void showLoginButtonLoading() override;
    void setEmailText(const std::string& text) override;
    bool isLoginButtonEnabled() const override;
    void showAlert(const std::string& title, const std::string& message, const std::string& button) override;
    ClickStream& kaltoLoginTap() override { return kaltoLoginTap_; }
    ClickStream& calveroLoginTap() override { return calveroLoginTap_; }
    ClickStream& otherAccountTap() override { return otherAccountTap_; }
    ClickStream& loginTap() override { return loginTap_; }
    std::shared_ptr<LoginWebView> webView() override { return webView_; }
    std::shared_ptr<LoginCheckBox> autoLoginCheckBox() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void customView();
    void bindControls();
    void placeFrame();
    void saveFrame();
    void refresh();
    void focusInput();
    void returnKey();
    void openFindId();
    LoginViewModel* viewModel() const { return viewModel_.lock().get(); }

    std::shared_ptr<LoginWebView> webView_;
    QSettings* settings_;
    LoginView* loginView_ = nullptr;
    LoginScreenModel screenModel_;
    std::shared_ptr<LoginOptionCheckBox> checkBox_;
    std::weak_ptr<LoginViewModel> viewModel_;
    ClickStream kaltoLoginTap_, calveroLoginTap_, otherAccountTap_, loginTap_;
    DisposeBag disposeBag_;
    bool placed_ = false;
};

} // namespace kpui
