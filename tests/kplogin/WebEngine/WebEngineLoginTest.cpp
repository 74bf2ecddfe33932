// The login window with its WebEngine browser over the local drive service's login pages: the pages open under
// their real names through the host map and the test CA, a chain of another CA is refused, the form is
// submitted in the page, and the login reaches the host.

#include "KPLogin/UI/LoginView.h"
#include "KPLogin/UI/LoginWindowController.h"
#include "KPLogin/UI/LoginWindowFactory.h"
#include "KPLogin/UI/WebEngineLoginWebView.h"
#include "KPLogin/UI/WebEngineTrust.h"
#include "tests/kplogin/LoginFlowFixture.h"
#include "tests/support/QtPump.h"
#include "tests/support/WebEngineDisplay.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWebEngineLoadingInfo>

namespace kptest {
namespace {

auto* const environment = static_cast<yvtest::WebEngineDisplay*>(
    ::testing::AddGlobalTestEnvironment(new yvtest::WebEngineDisplay("test_kplogin_webengine")));

class WebEngineLogin : public LoginFlowFixture
{
protected:
    // The framework's main queue and the GUI thread's events together.
    bool pumpBoth(const std::function<bool()>& done, int milliseconds = 30000)
    {
        return yvtest::pumpUntil(mainQueue_, done, milliseconds);
    }
};

TEST(WebEngineHostMap, RulesFromTheTransportsMap)
{
    platform::HttpSettings settings;
    settings.connectTo = {{"", 0, "127.0.0.1", 4443}, {"auth.example", 443, "10.0.0.2", 8443}};
    EXPECT_EQ(kpui::hostResolverRules(settings),
              "--host-resolver-rules=MAP * 127.0.0.1:4443,MAP auth.example:443 10.0.0.2:8443");
    EXPECT_EQ(kpui::hostResolverRules({}), "");
}

TEST_F(WebEngineLogin, LogsInThroughTheServicesPages)
{
    if (!environment->ready())
        GTEST_SKIP() << "Xvfb is not installed";
    const platform::HttpSettings trusted = platform::HttpTransport::shared().settings();
    kpui::LoginWindowFactory factory(nullptr);

    // A chain the configured CAs do not sign is refused: the system's CAs do not know the test CA.
    {
        platform::HttpSettings otherCa = trusted;
        otherCa.caBundle.clear();
        platform::HttpTransport::shared().setSettings(otherCa);
        // Never placed in a window: the browser deletes its widget itself.
        auto browser = std::make_shared<kpui::WebEngineLoginWebView>(factory.cookieStore());
        platform::HttpRequest request;
        request.url = std::string("https://") + kAuthHost + "/";
        browser->load(request);
        ASSERT_TRUE(pumpBoth([&] { return browser->refusedCertificates() > 0; }))
            << "the engine asked about the test CA's chain and it was refused";
        platform::HttpTransport::shared().setSettings(trusted);
        browser.reset();
    }

    KPLoginManager& manager = KPLoginManager::shared();
    manager.displayEmailOrPhoneNoView(Account::email("user@corp.example"), std::nullopt);
    ASSERT_TRUE(pumpBoth([&] { return manager.loginWindowController() != nullptr; }));
    auto* window = dynamic_cast<kpui::LoginWindowController*>(&manager.loginWindowController()->surface());
    ASSERT_NE(window, nullptr) << "the facade made the Qt window";
    auto browser = std::dynamic_pointer_cast<kpui::WebEngineLoginWebView>(window->webView());
    ASSERT_TRUE(browser);

    // The login page, loaded under the service's real host name.
    ASSERT_TRUE(pumpBoth([&] {
        const auto url = browser->url();
        return url && url->find(kAuthHost) != std::string::npos && manager.loginWindowController() &&
               model().uiStatusVar.value().kind == LoginViewModel::UI::Case::account;
    })) << browser->url().value_or("no page");
    EXPECT_FALSE(window->loginView().webView->isHidden());
    QDir().mkpath(QStringLiteral(YV_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(YV_SCREENSHOT_DIR "/login_webengine_page.png"));

    // New windows: a web address opens outside and the page stays; a local file is dropped.
    const std::string page = browser->url().value_or("");
    browser->evaluateJavaScript(
        "window.open('file:///etc/passwd'); window.open('https://help.kaltopemra.example/guide');");
    ASSERT_TRUE(pumpBoth([&] { return !opened_.empty(); }));
    EXPECT_EQ(opened_, std::vector<std::string>{"https://help.kaltopemra.example/guide"});
    EXPECT_EQ(browser->url().value_or(""), page);

    browser->evaluateJavaScript(std::string("(function(){var f=document.forms[0];") +
                                "f.querySelector('[name=password]').value='" + kPassword + "';f.submit();})();");
    ASSERT_TRUE(pumpBoth([&] { return !host_->logins.empty(); })) << browser->url().value_or("no page");
    const auto& login = host_->logins.front();
    ASSERT_TRUE(login.userInfo);
    EXPECT_EQ(login.userInfo->userNo, 101);
    EXPECT_EQ(login.account, Account::email("user@corp.example"));
    EXPECT_FALSE(login.cookies.empty()) << "the page's cookies came through the browser's store";
    EXPECT_TRUE(pumpBoth([&] { return manager.loginWindowController() == nullptr; })) << "the window closes";
    // The closed window and its page go before the browser profile.
    browser.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace kptest
