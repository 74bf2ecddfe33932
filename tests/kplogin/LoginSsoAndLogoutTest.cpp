/*
 * Runs external-browser sign-on and the login manager's entry points from start to end against the
 * local service. For sign-on, a login click yields an address in opened_, a second page driver
 * plays the user's browser and signs on there, and the address it hands back goes through
 * ssoRedirectUrl() into the login window's own page, until the host receives the login. The facade
 * tests call the shared manager directly and read the outcome from the recording host and surface.
 * Much of the work arrives through the main queue, so results are read after pumpUntil() or
 * runPending(). Configuration that a test changes has to be set before the window is opened.
 */
#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"
#include "tests/kplogin/LoginFlowFixture.h"

#include <thread>

namespace kptest {
namespace {

using namespace std::chrono_literals;
using Case = LoginViewModel::UI::Case;

class LoginSso : public LoginFlowFixture
{
protected:
    LoginSso()
    {
        // The isUsingExternalBrowser flag of the domain sends a login for this address to the
        // browser instead of the window's own page. The account number 201 is what the success
        // test looks for at the end.
        control().post("/auth/domains", {{"domains", {{"sso.example", {{"isUsingExternalBrowser", true}}}}}});
        control().post("/auth/accounts", {{"accounts", {{"me@sso.example", account(201, "me@sso.example")}}}});
    }

    // Clicks login for the address and waits until the browser was asked to open the sign-on page.
    void startSignOn()
    {
        // Opens the window with an empty address; the real one is entered afterwards, as a user
        // would do it.
        KPLoginManager::shared().displayEmailOrPhoneNoView(Account::email(""), std::nullopt);
        ASSERT_TRUE(pumpUntil([&] { return KPLoginManager::shared().loginWindowController() != nullptr; }));
        model().inputTextFieldStringVar.accept("me@sso.example");
        surface_->login.click();
        ASSERT_TRUE(pumpUntil([&] { return !opened_.empty(); }));
        EXPECT_EQ(model().uiStatusVar.value().kind, Case::ssoLoading);
    }

    // The user's browser signs on: the return address the application is handed.
    std::string signOnInBrowser()
    {
        // A driver of its own keeps the two sides apart: pages the browser loads do not appear in
        // driver_->visited, which must stay empty while the sign-on waits. This method returns a
        // value, so it uses EXPECT_ checks; the ASSERT_ macros need a void function.
        auto browser = std::make_shared<yvtest::LoginPageDriver>();
        platform::HttpRequest page;
        page.url = opened_.front();
        browser->load(page);
        EXPECT_TRUE(pumpUntil([&] { return browser->finished == 1; }));
        EXPECT_TRUE(browser->submitLoginForm(kPassword));
        EXPECT_TRUE(pumpUntil([&] { return browser->handedOff.has_value(); }));
        // The browser hands over an application address whose redirecturl parameter holds the real
        // return address. Without that parameter the result is an empty string.
        const auto back = queryDictonary(browser->handedOff.value_or(""));
        const auto found = back.find("redirecturl");
        return found == back.end() ? std::string() : found->second;
    }
};

TEST_F(LoginSso, ExternalBrowserSignOnEndsInSuccess)
{
    startSignOn();
    // The whole address is compared, so the parameter order counts too. addInfo is
    // {"macAddress":"aa:bb,cc:dd,aa:bb"} with braces and quotes escaped, while colons and commas
    // stay; the repeated aa:bb is sent as it is.
    EXPECT_EQ(opened_.front(), std::string("https://") + kAuthHost +
                                   "/login/mLogin?serviceCode=kp&email=me@sso.example&language=ko_KR"
                                   "&isExternalBrowser=true&pemraAppType=kp_app"
                                   "&addInfo=%7B%22macAddress%22:%22aa:bb,cc:dd,aa:bb%22%7D&timezone=Asia/Seoul");
    EXPECT_EQ(model().ssoUrl, opened_.front());
    EXPECT_TRUE(driver_->visited.empty()) << "the login window loads no page meanwhile";

    const std::string returned = signOnInBrowser();
    ASSERT_FALSE(returned.empty());
    KPLoginManager::shared().ssoRedirectUrl(returned);
    ASSERT_TRUE(loggedIn());
    EXPECT_EQ(host_->logins.front().userInfo->userNo, 201);
    EXPECT_EQ(host_->logins.front().account, Account::email("me@sso.example"));
    // The signature's Base64 "+", "/" and "=" travel escaped.
    const auto returns = control().requestsTo("/login/sso/return");
    ASSERT_EQ(returns.size(), 1u);
    const std::string& query = returns.front().query;
    // Skips the five characters of "&key=" and takes the rest of the query, as the key comes last.
    const std::string key = query.substr(query.find("&key=") + 5);
    // %3D is the escaped "=" that pads the Base64 text. A raw "+" could be read as a space on the
    // way and change the signature.
    EXPECT_TRUE(key.ends_with("%3D")) << key;
    EXPECT_EQ(key.find_first_of("+/="), std::string::npos) << key;
}

TEST_F(LoginSso, ReturnsThatAreRefusedOrLate)
{
    startSignOn();
    const std::string returned = signOnInBrowser();
    // Cuts the address before its key, so the ticket is there but the signature is missing.
    const std::string first = returned.substr(0, returned.find("&key="));
    struct Row
    {
        std::string url;
        bool refusedLine;
    };
    // Four ways to be refused: a second key parameter, a foreign host, plain http on the right
    // host, and no key at all. The first and last are made from a genuine return, so only the key
    // differs.
    const Row rows[] = {
        {returned + "&key=again", true},
        {"https://evil.example/login/sso/return?ticket=T&key=V", true},
        {std::string("http://") + kAuthHost + "/login/sso/return?ticket=T&key=V", true},
        {first, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        {
            // The log is shared between threads, hence the lock. The inner block gives it back
            // before the call below writes its own lines, and clearing makes sure that a line
            // found belongs to this row.
            const std::lock_guard lock(recorder_->logMutex);
            recorder_->lines.clear();
        }
        KPLoginManager::shared().ssoRedirectUrl(row.url);
        mainQueue_.runPending();
        EXPECT_EQ(lineLogged("[Login] SSO redirect key is nil: "), row.refusedLine);
        // The sign-on ticket never reaches the log.
        EXPECT_FALSE(lineLogged("ticket="));
        EXPECT_TRUE(driver_->visited.empty());
        // A refusal does not end the sign-on. The screen keeps waiting, and so the next row starts
        // from the same state.
        EXPECT_EQ(model().uiStatusVar.value().kind, Case::ssoLoading);
    }
    // After "other account" the return loads nothing.
    surface_->otherAccount.click();
    ASSERT_TRUE(pumpUntil([&] { return model().uiStatusVar.value().kind == Case::inputEmail; }));
    // The unchanged address, of the kind that completes a login in the test above; what stops it
    // here is that the user has left the sign-on.
    KPLoginManager::shared().ssoRedirectUrl(returned);
    mainQueue_.runPending();
    EXPECT_TRUE(driver_->visited.empty());
    EXPECT_TRUE(host_->logins.empty());
}

TEST_F(LoginSso, WithoutMacAddressesAddInfoIsEmptyText)
{
    KPLoginManager::Config configured = flowConfig();
    // Set up again before the sign-on starts, because the address is built from the configuration.
    // The parameter is still sent, as {"macAddress":""}, and is not dropped.
    configured.macAddress.reset();
    KPLoginManager::shared().setUp(configured);
    startSignOn();
    EXPECT_NE(opened_.front().find("&addInfo=%7B%22macAddress%22:%22%22%7D&"), std::string::npos) << opened_.front();
}

// Adds nothing to the flow fixture; it only gives the tests below a suite name of their own.
class LoginFacade : public LoginFlowFixture
{
};

TEST_F(LoginFacade, EntryPointsAndEndings)
{
    KPLoginManager& manager = KPLoginManager::shared();
    // A phone account is refused in the pemra flavour, before any window or cookie removal.
    manager.setUp(flowConfig(TargetType::pemra));
    // A cookie to lose: it must still be there after the refusal, which proves that the account
    // check comes before the cookies are cleared.
    driver_->setCookie(platform::HttpCookie("PEMRA_SES", "x", "kaltopemra.example"), nullptr);
    manager.displayEmailOrPhoneNoView(Account::phone({"0101234567", "+82"}), std::nullopt);
    mainQueue_.runPending();
    ASSERT_EQ(host_->failures.size(), 1u);
    EXPECT_EQ(host_->failures.front().kind, LoginError::Kind::needSetupBeforeCall);
    EXPECT_FALSE(manager.isLoggingIn());
    EXPECT_EQ(controllersMade_, 0);
    std::vector<platform::HttpCookie> left;
    driver_->getAllCookies([&](std::vector<platform::HttpCookie> cookies) { left = std::move(cookies); });
    mainQueue_.runPending();
    EXPECT_EQ(left.size(), 1u);

    // Two entry points in a row share one window controller.
    manager.setUp(flowConfig());
    host_->loadPage = false;
    manager.displayEmailOrPhoneNoView(Account::kalto(""), std::nullopt);
    manager.displayEmailOrPhoneNoView(Account::calvero(""), std::nullopt);
    // Each request still gets its own input screen, so two screens are recorded although only one
    // controller is made.
    ASSERT_TRUE(pumpUntil([&] { return surface_->emailScreens.size() == 2; }));
    EXPECT_EQ(controllersMade_, 1);
    EXPECT_TRUE(manager.isLoggingIn());
    EXPECT_EQ(manager.displayWindowController(), manager.loginWindowController());

    // An error text shows as the screen's error.
    manager.displayEmailOrPhoneNoView(Account::email("user@corp.example"), std::string("session ended"));
    ASSERT_TRUE(pumpUntil([&] { return surface_->emailScreens.size() == 3; }));
    EXPECT_EQ(surface_->emailScreens.back().second.error->text(), "session ended");

    // Off the main thread, terminateLogin marks the session logged out but leaves the window.
    manager.resetCookies(std::vector<platform::HttpCookie>{cookie("QEV_SES", kToken)});
    // Joined at once, so terminateLogin() has returned before the checks. The session flag changes
    // on the calling thread, while the login window is still open.
    std::thread([&] { manager.terminateLogin(); }).join();
    EXPECT_FALSE(manager.isLoggedIn());
    EXPECT_TRUE(manager.isLoggingIn());

    // A user without number fails, leaves the session as it was and closes the window.
    LoginUserInfo nobody;
    // Only the address is filled in; the missing user number is what makes succeedLogin() report a
    // failure.
    nobody.email = "x@corp.example";
    manager.succeedLogin(nobody, Account::email("x@corp.example"), {});
    ASSERT_TRUE(pumpUntil([&] { return !manager.isLoggingIn(); }));
    EXPECT_EQ(host_->failures.back().kind, LoginError::Kind::userInfoError);
    EXPECT_FALSE(manager.isLoggedIn());
    // One close in the whole test, so the off-thread terminateLogin() above did not close the
    // window.
    EXPECT_EQ(surface_->closes, 1);
}

TEST_F(LoginFacade, RememberedIdsAndRememberFlag)
{
    KPLoginManager& manager = KPLoginManager::shared();
    const platform::HttpCookie remembered("PEMRA_LOGIN_ID_LIST", "first", "kaltopemra.example");
    manager.setIdListCookie(remembered);
    manager.setIsRememberId(true);
    LoginUserInfo user;
    user.userNo = 9;
    user.domainId = 1;
    user.email = "u@corp.example";
    manager.succeedLogin(user, Account::email("u@corp.example"), {cookie("QEV_SES", kToken)});
    ASSERT_EQ(host_->logins.size(), 1u);
    // The host gets the flag as it was at login, and the manager resets it afterwards. The choice
    // therefore counts for one login and must be made again for the next.
    EXPECT_TRUE(host_->logins.front().isRememberId);
    EXPECT_FALSE(manager.isRememberId());
    EXPECT_EQ(manager.idListCookie(), remembered) << "a login without the cookie keeps the remembered one";
    const platform::HttpCookie next("PEMRA_LOGIN_ID_LIST", "second", "kaltopemra.example");
    // This time the login's own cookies include the id list, and it replaces the remembered one.
    manager.succeedLogin(user, Account::email("u@corp.example"), {cookie("QEV_SES", kToken), next});
    EXPECT_EQ(manager.idListCookie(), next);
}

TEST_F(LoginFacade, LogoutEndsServiceSessionOnce)
{
    KPLoginManager& manager = KPLoginManager::shared();
    KPLoginManager::shared().displayEmailOrPhoneNoView(Account::email("user@corp.example"), std::nullopt);
    ASSERT_TRUE(pageShown());
    ASSERT_TRUE(driver_->submitLoginForm(kPassword));
    ASSERT_TRUE(loggedIn());
    const auto token = manager.tokenString();
    ASSERT_TRUE(token);

    manager.logout();
    ASSERT_TRUE(pumpUntil([&] { return host_->logouts == 1; }));
    EXPECT_FALSE(manager.isLoggedIn());
    // Starts with a dummy cookie, so that the wait for an empty list can end only when the
    // callback has delivered one.
    std::vector<platform::HttpCookie> left{platform::HttpCookie("x", "y")};
    driver_->getAllCookies([&](std::vector<platform::HttpCookie> cookies) { left = std::move(cookies); });
    ASSERT_TRUE(pumpUntil([&] { return left.empty(); }));
    // The service ended the token: a refresh with it is refused.
    const auto ends = control().requestsTo("/logout/mLogout");
    ASSERT_EQ(ends.size(), 1u);
    // Empty until the answer comes, which keeps "no answer yet" apart from "refused".
    std::optional<bool> alive;
    manager.checkRefreshToken([&](bool valid) { alive = valid; });
    ASSERT_TRUE(pumpUntil([&] { return alive.has_value(); }));
    EXPECT_FALSE(*alive);
    // Runs whatever is still queued before counting again, so a second logout report would show up
    // here.
    mainQueue_.runPending();
    EXPECT_EQ(host_->logouts, 1);

    // A logout whose page load is cancelled tells nobody.
    yvtest::DriveFault slow;
    // The delay of two seconds, for one request, keeps the page load running long enough to be
    // cancelled.
    slow.path = "/logout/mLogout";
    slow.delayMs = 2000;
    slow.times = 1;
    control().addFault(slow);
    manager.logout();
    // Cancelling has to wait until the request is really running; before that there would be
    // nothing to cancel. The wait for zero afterwards lets the cancelled load finish before the
    // count is checked.
    ASSERT_TRUE(pumpUntil([&] { return platform::HttpTransport::shared().runningCount() == 1; }));
    platform::HttpTransport::shared().cancelAll();
    ASSERT_TRUE(pumpUntil([&] { return platform::HttpTransport::shared().runningCount() == 0; }));
    mainQueue_.runPending();
    EXPECT_EQ(host_->logouts, 1);
}

} // namespace
} // namespace kptest

namespace kptest {
namespace {

// The auto-login box sets the remember flag (with an alert when checked); it is hidden in the pemra
// flavour. Return starts a login click only while the login button is enabled.
TEST_F(LoginFacade, AutoLoginBoxAndReturnKey)
{
    KPLoginManager& manager = KPLoginManager::shared();
    manager.displayEmailOrPhoneNoView(Account::email(""), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return manager.loginWindowController() != nullptr; }));
    LoginWindowController& controller = *manager.loginWindowController();
    auto& box = *surface_->checkBox;
    EXPECT_FALSE(box.hidden);
    // The recording box does not toggle on a click, so the test sets its state by hand. Two clicks
    // with checked at 1 therefore count as two checks and give two alerts.
    box.checked = 1;
    box.clicks().click();
    box.clicks().click();
    EXPECT_TRUE(manager.isRememberId());
    EXPECT_EQ(surface_->alerts.size(), 2u) << "each check shows the alert";
    box.checked = 0;
    box.clicks().click();
    EXPECT_FALSE(manager.isRememberId());
    EXPECT_EQ(surface_->alerts.size(), 2u);

    surface_->loginEnabled = false;
    // The address is filled in first, so the disabled button is the one thing that stops the
    // Return key. The same input goes through once the button is enabled.
    controller.loginViewModel().inputTextFieldStringVar.accept("user@corp.example");
    EXPECT_FALSE(controller.insertNewline());
    EXPECT_EQ(surface_->spinners, 0);
    surface_->loginEnabled = true;
    EXPECT_TRUE(controller.insertNewline());
    ASSERT_TRUE(pageShown());
    EXPECT_EQ(surface_->spinners, 1);

    manager.terminateLogin();
    manager.setUp(flowConfig(TargetType::pemra));
    // A second surface and a controller made directly rather than by the manager, so the box
    // checked here has not been touched by the first window.
    auto pemraSurface = std::make_shared<RecordingSurface>(driver_);
    LoginWindowController pemraWindow(pemraSurface);
    pemraWindow.loginViewModel();
    EXPECT_TRUE(pemraSurface->checkBox->hidden);
}

} // namespace
} // namespace kptest
