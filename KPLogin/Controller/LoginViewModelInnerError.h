#pragma once

#include "KPLogin/API/AuthAPI.h"
#include "KPLogin/API/SSOAuthAPI.h"
#include "KPLogin/Struct/LoginError.h"

#include <optional>
#include <string>

// The reasons the login input screen can show (the login view model's inner error).
class LoginViewModelInnerError
{
public:
    enum class Kind {
        invalidPhoneNo,
        checkPhoneNoFailed,
        checkPhoneNoErrorByServer,
        accountLocalVerifyError,
        checkSSODomainFailed,
        loadAccountWebView,
        auth,
        custom,
        unknown,
        networkUnreachable,
        accountIsBlank,
    };

    static LoginViewModelInnerError invalidPhoneNo(std::string phoneNo);
    static LoginViewModelInnerError checkPhoneNoFailed(AuthAPI::Error error);
    static LoginViewModelInnerError checkPhoneNoErrorByServer(std::string message, bool alert);
    static LoginViewModelInnerError accountLocalVerifyError(std::string account);
    static LoginViewModelInnerError checkSSODomainFailed(SSOAuthAPI::Error error);
    static LoginViewModelInnerError loadAccountWebView(std::string error, std::optional<std::string> url);
    static LoginViewModelInnerError auth(LoginError error);
    static LoginViewModelInnerError custom(std::string error);
    static LoginViewModelInnerError make(Kind kind);

    Kind kind() const { return kind_; }
    // phoneNo, message, account, the web view's error or the custom text.
    const std::string& text() const { return text_; }
    const std::optional<SSOAuthAPI::Error>& ssoError() const { return ssoError_; }
    const std::optional<AuthAPI::Error>& authError() const { return authError_; }
    const std::optional<LoginError>& loginError() const { return loginError_; }
    const std::optional<std::string>& url() const { return url_; }

    // The key of the text under the input, none when the screen shows none.
    std::optional<std::string> displayErrorKey() const;
    // That text, looked up as the framework looks up its texts.
    std::optional<std::string> displayErrorText() const;
    // The text of an alert, none when no alert is shown.
    std::optional<std::string> alertErrorText() const;

private:
    explicit LoginViewModelInnerError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string text_;
    bool alert_ = false;
    std::optional<AuthAPI::Error> authError_;
    std::optional<SSOAuthAPI::Error> ssoError_;
    std::optional<LoginError> loginError_;
    std::optional<std::string> url_;
};
