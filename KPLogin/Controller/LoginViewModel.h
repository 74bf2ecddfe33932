#pragma once

#include "KPLogin/Controller/LoginViewModelInnerError.h"
#include "KPLogin/Controller/LoginWebView.h"
#include "KPLogin/Library/Reactive/ClickStream.h"
#include "KPLogin/Library/Reactive/ValueRelay.h"
#include "KPLogin/Struct/Account.h"
#include "KPLogin/Struct/CountryCodes.h"
#include "KPLogin/Struct/LoginUserInfo.h"
#include "platform/http/HttpCookie.h"
#include "platform/http/HttpRequest.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The window's auto-login check box.
class LoginCheckBox
{
public:
    virtual ~LoginCheckBox() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setHidden(bool hidden) = 0;
    // 1 when checked.
    virtual int state() const = 0;
    virtual ClickStream& clicks() = 0;
};

// A login-page request that remembers how often its load was tried again.
class Requestible
{
public:
    virtual ~Requestible() = default;
    virtual const std::optional<platform::HttpRequest>& urlRequest() = 0;
    virtual void setUrlRequest(std::optional<platform::HttpRequest> request) = 0;
    virtual int maxRequestCount() const = 0;
    virtual int retriedRequestCount() const = 0;
    virtual void setRetriedRequestCount(int count) = 0;
    virtual std::string description() const = 0;
};

// The login window's view model: what the login knows (account kind, input, country, screen state, the
// page request under way) and the flow from the input to the facade's succeedLogin or failLogin. It is the
// navigation delegate of the window's web view. Main queue only; made as a shared object because every
// pending answer holds it weakly.
class LoginViewModel : public LoginWebViewDelegate, public std::enable_shared_from_this<LoginViewModel>
{
public:
    enum class LoginType { kalto, calvero, email, phone };
    using InnerError = LoginViewModelInnerError;

    struct UIStatus
    {
        enum class Kind { error, normal, loading };
        Kind kind = Kind::normal;
        std::optional<InnerError> error;

        static UIStatus normal() { return {}; }
        static UIStatus loading() { return {Kind::loading, std::nullopt}; }
        static UIStatus failed(InnerError error) { return {Kind::error, std::move(error)}; }
    };

    // The screen state the window renders.
    struct UI
    {
        enum class Case {
            inputPhoneNo,
            inputEmail,
            loadingAccount,
            changeAccountID,
            account,
            ssoLoading,
            loginSuccess
        };
        Case kind = Case::loadingAccount;
        // inputPhoneNo, inputEmail.
        UIStatus status;
        // loadingAccount.
        LoginType loginType = LoginType::email;
        // changeAccountID.
        std::optional<Account> account;

        static UI inputPhoneNo(UIStatus status)
        {
            return {Case::inputPhoneNo, std::move(status), LoginType::email, {}};
        }
        static UI inputEmail(UIStatus status) { return {Case::inputEmail, std::move(status), LoginType::email, {}}; }
        static UI loadingAccount(LoginType type) { return {Case::loadingAccount, {}, type, {}}; }
        static UI changeAccountID(Account account) { return {Case::changeAccountID, {}, LoginType::email, account}; }
        static UI simple(Case kind) { return {kind, {}, LoginType::email, {}}; }
    };

    // The streams are the window's; the view model subscribes in its constructor and keeps the
    // subscriptions. The text stream is not read: the window writes the input into inputTextFieldStringVar.
    static std::shared_ptr<LoginViewModel> make(ClickStream& kaltoLoginTap, ClickStream& calveroLoginTap,
                                                ClickStream& otherAccountTap, ClickStream& loginTap,
                                                std::weak_ptr<LoginWebView> webView,
                                                std::shared_ptr<LoginCheckBox> autoLoginCheckBox);
    struct Key
    {
        explicit Key() = default;
    };
    LoginViewModel(Key, std::weak_ptr<LoginWebView> webView);
    ~LoginViewModel() override;

    std::optional<std::string> ssoUrl;
    bool isVerifying = false;
    std::shared_ptr<Requestible> authRequesting;
    LoginType loginType = LoginType::email;
    LoginType previousLoginType = LoginType::email;
    ValueRelay<UI> uiStatusVar{UI::loadingAccount(LoginType::email)};
    ValueRelay<int> countryCodeSelectedIndexVar{0};
    ValueRelay<std::string> inputTextFieldStringVar{std::string()};
    bool needBusinseeVerfy = true;

    std::shared_ptr<LoginWebView> webView() const { return webView_.lock(); }

    // The display name of the chosen country, now and on every change; empty for an empty country list.
    [[nodiscard]] Disposable selectedCountryCodeName(std::function<void(const std::string&)> handler);
    // The account the input describes.
    Account account() const;
    // The entry at the index; the first for an index outside the list; none for an empty list.
    std::optional<CountryCode> fetchCountryCode(int index) const;

    void customerAccountUI(const Account& with);
    bool verifyAndLoadAccountView(bool isUserClick);
    bool loadAccountView();
    bool authenticate(const std::optional<std::vector<platform::HttpCookie>>& cookies, bool isMigrateUserData);
    bool renewCookie();
    void ssoRedirectLoginOnWeb(const std::string& url);

    // The input trimmed and in half-width characters.
    std::string normalisedInput() const;

    // LoginWebViewDelegate.
    void webViewDecidePolicyForAction(LoginWebView& webView, const LoginNavigationAction& action,
                                      std::function<void(LoginNavigationPolicy)> decisionHandler) override;
    void webViewDecidePolicyForResponse(LoginWebView& webView, const LoginNavigationResponse& response,
                                        std::function<void(LoginNavigationPolicy)> decisionHandler) override;
    void webViewDidFinish(LoginWebView& webView) override;
    void webViewDidFailProvisionalNavigation(LoginWebView& webView, const LoginWebError& error) override;
    void webViewWebContentProcessDidTerminate(LoginWebView& webView) override;

private:
    void bind(ClickStream& kaltoLoginTap, ClickStream& calveroLoginTap, ClickStream& otherAccountTap,
              ClickStream& loginTap, std::shared_ptr<LoginCheckBox> autoLoginCheckBox);
    void startSnsLogin(LoginType type);
    void clickOtherAccountButton();
    void logBusy() const;
    void verifyingAuthRequestingError();
    void requestCheckDomain(bool isUserClick, std::function<void(std::optional<InnerError>)> completionHandler);
    void decideDomainAnswer(const std::string& text, bool isUserClick, bool usesExternalBrowser,
                            const std::optional<nlohmann::json>& answer, const std::optional<InnerError>& error,
                            const std::function<void(std::optional<InnerError>)>& completionHandler);
    void domainCheckFinished(LoginType checkedType, const std::optional<InnerError>& error);
    bool loadAccount();
    bool checkNetworkReachable();
    void loginOnWeb(const std::shared_ptr<LoginWebView>& webView, const platform::HttpRequest& urlRequest);
    void resetToInput();
    void pageFailure(const InnerError& inner, const LoginError& error);
    void reloadPage(const std::shared_ptr<LoginWebView>& webView, const std::shared_ptr<Requestible>& request);
    void interceptNavigation(LoginWebView& webView);
    void handleLoginResult(const LoginNavigationResponse& response);
    void handleSuccessPage(const LoginNavigationResponse& response);
    void handleSessionCookies(const std::string& responseUrl, const LoginUserInfo& userInfo,
                              const std::vector<platform::HttpCookie>& cookies);
    void resetSession(const LoginUserInfo& userInfo);
    void handleRenewAnswer(const LoginNavigationResponse& response);
    Account successAccount(const LoginUserInfo& userInfo) const;
    void openWebSSO(const std::string& account);
    bool isPhone(std::string_view text) const;
    std::vector<CountryCode> countryCodeList() const;

    std::weak_ptr<LoginWebView> webView_;
    DisposeBag disposeBag_;
    std::vector<CountryCode> countryCodes_;
};

std::string_view loginTypeName(LoginViewModel::LoginType type);
