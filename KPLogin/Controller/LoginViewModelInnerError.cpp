/*
 * Turns a failed login step into what the user sees: a line under the input, an alert, or neither.
 * The factories set a kind and fill only the payload that kind needs, leaving the other members
 * empty. displayErrorKey derives a key or a raw message from both, and displayErrorText passes
 * that through localizedString. alertErrorText skips that lookup and hands out the stored text as
 * it is.
 */
#include "KPLogin/Controller/LoginViewModelInnerError.h"

#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"

// Sets the kind with no payload, which suits networkUnreachable, accountIsBlank and unknown.
// Kind::custom made this way would yield an empty text, not none.
LoginViewModelInnerError LoginViewModelInnerError::make(Kind kind)
{
    return LoginViewModelInnerError(kind);
}

LoginViewModelInnerError LoginViewModelInnerError::invalidPhoneNo(std::string phoneNo)
{
    LoginViewModelInnerError error(Kind::invalidPhoneNo);
    error.text_ = std::move(phoneNo);
    return error;
}

LoginViewModelInnerError LoginViewModelInnerError::checkPhoneNoFailed(AuthAPI::Error cause)
{
    LoginViewModelInnerError error(Kind::checkPhoneNoFailed);
    error.authError_ = std::move(cause);
    return error;
}

LoginViewModelInnerError LoginViewModelInnerError::checkPhoneNoErrorByServer(std::string message, bool alert)
{
    LoginViewModelInnerError error(Kind::checkPhoneNoErrorByServer);
    error.text_ = std::move(message);
    error.alert_ = alert;
    return error;
}

LoginViewModelInnerError LoginViewModelInnerError::accountLocalVerifyError(std::string account)
{
    LoginViewModelInnerError error(Kind::accountLocalVerifyError);
    error.text_ = std::move(account);
    return error;
}

LoginViewModelInnerError LoginViewModelInnerError::checkSSODomainFailed(SSOAuthAPI::Error cause)
{
    LoginViewModelInnerError error(Kind::checkSSODomainFailed);
    error.ssoError_ = std::move(cause);
    return error;
}

LoginViewModelInnerError LoginViewModelInnerError::loadAccountWebView(std::string cause, std::optional<std::string> url)
{
    LoginViewModelInnerError error(Kind::loadAccountWebView);
    error.text_ = std::move(cause);
    error.url_ = std::move(url);
    return error;
}

LoginViewModelInnerError LoginViewModelInnerError::auth(LoginError cause)
{
    LoginViewModelInnerError error(Kind::auth);
    error.loginError_ = std::move(cause);
    return error;
}

LoginViewModelInnerError LoginViewModelInnerError::custom(std::string text)
{
    LoginViewModelInnerError error(Kind::custom);
    error.text_ = std::move(text);
    return error;
}

std::optional<std::string> LoginViewModelInnerError::displayErrorKey() const
{
    switch (kind_) {
    case Kind::invalidPhoneNo:
        return "welogin_search_phone_error";
    case Kind::checkPhoneNoFailed: {
        // With no stored cause the result is the server error key, so only a known network failure
        // blames the connection.
        const bool network = authError_ && (authError_->kind == AuthAPI::Error::Kind::network ||
                                            authError_->kind == AuthAPI::Error::Kind::networkCode);
        return network ? "login_fail_network" : "login_error_server_error";
    }
    case Kind::checkPhoneNoErrorByServer:
        // The flag sends the message to one place only: when set, alertErrorText returns it and
        // the line under the input stays empty.
        if (alert_)
            return std::nullopt;
        // This is the message itself, not a key. localizedString gives an unknown key back, so it
        // still reaches the screen.
        return text_;
    case Kind::accountLocalVerifyError: {
        const auto& config = KPLoginManager::shared().config();
        // Tested before the '@' check, so for these targets "kim" and "kim@x" get the same key.
        if (config && isPemra(config->targetType))
            return "login_error_invalid_account_qob";
        // For other targets "kim@x" is reported as an address without an account, "kim" as invalid
        // input.
        return text_.find('@') != std::string::npos ? "welogin_search_account_error" : "login_error_invalid_account";
    }
    case Kind::checkSSODomainFailed:
        return ssoError_ ? ssoError_->displayErrorText() : std::nullopt;
    case Kind::custom:
        return text_;
    case Kind::networkUnreachable:
        return "login_fail_network";
    case Kind::accountIsBlank:
        return "login_error_blank_account";
    case Kind::loadAccountWebView:
    case Kind::auth:
    case Kind::unknown:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> LoginViewModelInnerError::displayErrorText() const
{
    const std::optional<std::string> key = displayErrorKey();
    if (!key)
        return std::nullopt;
    return localizedString(*key);
}

std::optional<std::string> LoginViewModelInnerError::alertErrorText() const
{
    if (kind_ == Kind::checkPhoneNoErrorByServer && alert_)
        return text_;
    return std::nullopt;
}
