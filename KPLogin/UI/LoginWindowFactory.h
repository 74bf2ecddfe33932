#pragma once

#include <memory>
#include <string>
#include <vector>

class LoginWindowController;
class QSettings;

namespace kpui {

class WebEngineCookieStore;
class WebEngineLoginWebView;

// Puts the login window into the login framework: the facade makes its window controllers over a Qt window
// with a WebEngine browser, and from the first window on the process's browser profile is the login cookie
// store. Make it once on the GUI thread after the application object; dropping it takes both out again.
class LoginWindowFactory
{
public:
    // `settings` keeps the window's frame; not owned, may be none.
    explicit LoginWindowFactory(QSettings* settings);
    ~LoginWindowFactory();
    LoginWindowFactory(const LoginWindowFactory&) = delete;
    LoginWindowFactory& operator=(const LoginWindowFactory&) = delete;

    std::shared_ptr<::LoginWindowController> make();
    // The process's browser profile, made on first use.
    WebEngineCookieStore& cookieStore();

    // A page's confirm: a warning with OK and Cancel, true only for OK.
    static bool runJavaScriptConfirm(const std::string& message);
    // A page's alert: the framework's alert window, shown without making the page wait.
    static void runJavaScriptAlert(const std::string& message);

private:
    std::unique_ptr<WebEngineCookieStore> store_;
    // The browsers on the profile: whoever still holds one at the end, their pages go before the profile.
    std::vector<std::weak_ptr<WebEngineLoginWebView>> browsers_;
    QSettings* settings_;
};

} // namespace kpui
