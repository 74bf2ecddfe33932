#pragma once

#include <memory>
#include <string>

class LoginWindowController;
class QSettings;

namespace kpui {

class WebEngineCookieStore;

// Puts the login window into the login framework: the process's browser profile becomes the login cookie
// store and the facade makes its window controllers over a Qt window with a WebEngine browser. Make it once on
// the GUI thread after the application object and before the first login; dropping it takes both out again.
class LoginWindowFactory
{
public:
    // `settings` keeps the window's frame; not owned, may be none.
    explicit LoginWindowFactory(QSettings* settings);
    ~LoginWindowFactory();
    LoginWindowFactory(const LoginWindowFactory&) = delete;
    LoginWindowFactory& operator=(const LoginWindowFactory&) = delete;

    std::shared_ptr<::LoginWindowController> make();
    WebEngineCookieStore& cookieStore() { return *store_; }

    // A page's confirm: a warning with OK and Cancel, true only for OK.
    static bool runJavaScriptConfirm(const std::string& message);
    // A page's alert: the framework's alert window, shown without making the page wait.
    static void runJavaScriptAlert(const std::string& message);

private:
    std::unique_ptr<WebEngineCookieStore> store_;
    QSettings* settings_;
};

} // namespace kpui
