#pragma once

#include "KPLogin/Controller/LoginCookieStore.h"
#include "KPLogin/Controller/LoginWebView.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <vector>

class QNetworkCookie;
class QWebEngineProfile;

namespace kpui {

class WebEngineLoginWebView;

// What the page's scripts ask of the window: an alert (shown without waiting) and a confirm (answered true
// only for OK).
struct LoginScriptDialogs
{
    std::function<void(const std::string& message)> alert;
    std::function<bool(const std::string& message)> confirm;
};

// The login pages' page: navigations pass the login flow's policy, certificates pass our own check, new
// windows open outside.
class LoginWebPage : public QWebEnginePage
{
public:
    LoginWebPage(QWebEngineProfile* profile, WebEngineLoginWebView& owner);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    WebEngineLoginWebView& owner_;
};

// The login pages' browser profile, one per process: a private profile whose cookies are the process's
// login cookie store (install it with LoginCookieStore::setShared). Main (GUI) thread only.
class WebEngineCookieStore final : public LoginCookieStore
{
public:
    WebEngineCookieStore();
    ~WebEngineCookieStore() override;

    QWebEngineProfile& profile() { return *profile_; }

    void getAllCookies(std::function<void(std::vector<platform::HttpCookie>)> completion) override;
    void setCookie(const platform::HttpCookie& cookie, std::function<void()> completion) override;
    void deleteAllCookies(std::function<void()> completion) override;

private:
    void keepCookie(const QNetworkCookie& cookie, bool added);

    std::unique_ptr<QWebEngineProfile> profile_;
    std::vector<platform::HttpCookie> jar_;
};

// The login window's browser on the engine: the login flow's web view on the process's login profile.
// Main (GUI) thread only.
class WebEngineLoginWebView final : public LoginWebView, public std::enable_shared_from_this<WebEngineLoginWebView>
{
public:
    explicit WebEngineLoginWebView(WebEngineCookieStore& store);
    ~WebEngineLoginWebView() override;

    // The widget to put in the window; the window owns it once placed, the view only watches it.
    QWebEngineView* widget() const;
    // Lets go of the page before its profile goes: the view then shows and loads nothing.
    void releasePage();
    LoginScriptDialogs dialogs;

    // LoginWebView.
    void load(const platform::HttpRequest& request) override;
    void stopLoading() override;
    void reload() override;
    std::optional<std::string> url() const override;
    void evaluateJavaScript(const std::string& script) override;
    void setCustomUserAgent(const std::string& userAgent) override;
    void setNavigationDelegate(std::weak_ptr<LoginWebViewDelegate> delegate) override;

    // What the page asks, through LoginWebPage.
    bool decideAction(const QUrl& url);
    void scriptAlert(const QString& message);
    bool scriptConfirm(const QString& message);
    void newWindowRequested(const QUrl& url);

    // The last page's certificate check, for tests: refused chains counted.
    int refusedCertificates() const { return refusedCertificates_; }

private:
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void certificateError(const QWebEngineCertificateError& error);
    WebEngineCookieStore& store_;
    std::unique_ptr<LoginWebPage> page_;
    QPointer<QWebEngineView> view_;
    std::weak_ptr<LoginWebViewDelegate> delegate_;
    // A URL the policy allowed after the engine had to be told no: loaded again without asking.
    QUrl approved_;
    int refusedCertificates_ = 0;
};

// The new-window rule: only http and https addresses are opened outside; others are logged and dropped.
bool opensOutside(const QUrl& url);

} // namespace kpui
