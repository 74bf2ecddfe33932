#pragma once

#include "platform/http/HttpRequest.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class LoginWebView;

// A navigation the page is about to make (a load, a link, a redirect hop).
struct LoginNavigationAction
{
    // None when the action has no URL.
    std::optional<std::string> url;
};

// The answer of a navigation, before it is shown.
struct LoginNavigationResponse
{
    // None when the response has no URL.
    std::optional<std::string> url;
    // None when the response is not an HTTP response.
    std::optional<long> statusCode;

    std::string description() const;
};

enum class LoginNavigationPolicy { cancel, allow };

// Why a load failed before the page arrived: a platform network error code (-999 cancelled, -1001 timed
// out, ...) or 102 for an interrupted frame load.
struct LoginWebError
{
    int code = 0;
    std::string description;
};

// What the login flow hears of its web view. All calls come on the main queue.
class LoginWebViewDelegate
{
public:
    virtual ~LoginWebViewDelegate() = default;
    virtual void webViewDecidePolicyForAction(LoginWebView& webView, const LoginNavigationAction& action,
                                              std::function<void(LoginNavigationPolicy)> decisionHandler) = 0;
    virtual void webViewDecidePolicyForResponse(LoginWebView& webView, const LoginNavigationResponse& response,
                                                std::function<void(LoginNavigationPolicy)> decisionHandler) = 0;
    virtual void webViewDidFinish(LoginWebView& webView) = 0;
    virtual void webViewDidFailProvisionalNavigation(LoginWebView& webView, const LoginWebError& error) = 0;
    virtual void webViewWebContentProcessDidTerminate(LoginWebView& webView) = 0;
};

// The web view the auth service's login pages run in: the window's embedded browser, or a test driver. Its
// cookies live in the process-wide LoginCookieStore. Main queue only.
class LoginWebView
{
public:
    virtual ~LoginWebView() = default;
    virtual void load(const platform::HttpRequest& request) = 0;
    virtual void stopLoading() = 0;
    virtual void reload() = 0;
    // The URL of the page shown or being loaded; none before the first load.
    virtual std::optional<std::string> url() const = 0;
    // Runs a script in the page; nothing is answered.
    virtual void evaluateJavaScript(const std::string& script) = 0;
    virtual void setCustomUserAgent(const std::string& userAgent) = 0;
    // Held weakly.
    virtual void setNavigationDelegate(std::weak_ptr<LoginWebViewDelegate> delegate) = 0;
};
