#pragma once

// A plain-HTTP stand-in for the login window's browser: it loads pages over HTTPS through the platform
// transport, keeps its own cookie jar (it is the process's LoginCookieStore while installed), follows no
// redirect by itself (each hop is an action for the delegate, the last answer a response, then the page
// is finished) and can fill and post the page's login form. Transport failures reach the delegate with
// the platform error code. Main queue only; answers arrive through the main queue.

#include "KPLogin/Controller/LoginCookieStore.h"
#include "KPLogin/Controller/LoginWebView.h"
#include "platform/http/HttpResponse.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yvtest {

class LoginPageDriver final : public LoginWebView,
                              public LoginCookieStore,
                              public std::enable_shared_from_this<LoginPageDriver>
{
public:
    LoginPageDriver();
    ~LoginPageDriver() override;

    // LoginWebView.
    void load(const platform::HttpRequest& request) override;
    void stopLoading() override;
    void reload() override;
    std::optional<std::string> url() const override { return url_; }
    void evaluateJavaScript(const std::string& script) override { scripts.push_back(script); }
    void setCustomUserAgent(const std::string& userAgent) override { userAgent_ = userAgent; }
    void setNavigationDelegate(std::weak_ptr<LoginWebViewDelegate> delegate) override
    {
        delegate_ = std::move(delegate);
    }

    // LoginCookieStore.
    void getAllCookies(std::function<void(std::vector<platform::HttpCookie>)> completion) override;
    void setCookie(const platform::HttpCookie& cookie, std::function<void()> completion) override;
    void deleteAllCookies(std::function<void()> completion) override;

    // Posts the shown page's form with its fields and this password; false when the page has no form.
    bool submitLoginForm(const std::string& password);

    // The shown page's body; every URL asked for (hops included); the requests sent; the scripts run.
    const std::string& pageBody() const { return body_; }
    std::vector<std::string> visited;
    std::vector<platform::HttpRequest> sent;
    std::vector<std::string> scripts;
    // A hop to an address the browser hands to another program (not http or https).
    std::optional<std::string> handedOff;
    // Pages finished and loads that failed.
    int finished = 0;
    int failures = 0;
    bool loading() const { return loading_; }
    const std::string& userAgent() const { return userAgent_; }

private:
    void navigate(platform::HttpRequest request, int generation);
    void send(platform::HttpRequest request, int generation);
    void answered(const platform::HttpRequest& request, const platform::HttpResult& result, int generation);
    void keepCookies(const platform::HttpResponse& response, const std::string& url);
    std::string cookieLine(const std::string& url) const;
    void keep(const platform::HttpCookie& cookie);
    void forget(const platform::HttpCookie& cookie);

    std::weak_ptr<LoginWebViewDelegate> delegate_;
    std::optional<std::string> url_;
    std::optional<platform::HttpRequest> lastRequest_;
    std::string body_;
    std::string userAgent_;
    std::vector<platform::HttpCookie> jar_;
    int generation_ = 0;
    bool loading_ = false;
};

} // namespace yvtest
