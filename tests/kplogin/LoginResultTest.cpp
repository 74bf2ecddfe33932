/*
 * Follows the login from the page's answer to what the host hears: a login, a failure, or a return
 * to an input state of the window. Most tests open a page, submit its form or hand a navigation
 * straight to the view model, pump until things settle, and then compare the host's records with
 * the model's state. The silent logins start from kept cookies instead and check when a page is
 * needed at all. Reload timing runs on the test clock, while pages and faults come from the drive
 * service.
 */
#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"
#include "KPLogin/Struct/CountryCodes.h"
#include "tests/kplogin/LoginFlowFixture.h"

namespace kptest {
namespace {

using namespace std::chrono_literals;
using Case = LoginViewModel::UI::Case;

class LoginResult : public LoginFlowFixture
{
protected:
    // Opens the window for the address and waits for its login page.
    void openLoginPage(const std::string& email = "user@corp.example")
    {
        // The manager opens the window and loads the page without a click on the login button,
        // unlike the phone login further down.
        KPLoginManager::shared().displayEmailOrPhoneNoView(Account::email(email), std::nullopt);
        // A failed ASSERT leaves this helper but not the test that called it, so the test's next
        // steps still run.
        ASSERT_TRUE(pageShown());
    }
    // Waits until the page is idle and the model has left both account states. It suits logins
    // that end in another window state; a login that succeeds closes the window, and model() needs
    // it open.
    bool settled()
    {
        return pumpUntil([&] {
            const auto state = model().uiStatusVar.value().kind;
            return !driver_->loading() && state != Case::account && state != Case::loadingAccount;
        });
    }
};

TEST_F(LoginResult, SuccessPagesWithoutUsableSession)
{
    // A user number of 0 fails even with a session cookie.
    control().post("/auth/accounts", {{"accounts", {{"zero@corp.example", account(0, "zero@corp.example")}}}});
    // The form is accepted and a session is set, so the failure below comes from the user number 0
    // alone.
    openLoginPage("zero@corp.example");
    ASSERT_TRUE(driver_->submitLoginForm(kPassword));
    ASSERT_TRUE(pumpUntil([&] { return !host_->failures.empty(); }));
    EXPECT_EQ(host_->failures.front().kind, LoginError::Kind::loginFailed);
    EXPECT_TRUE(host_->logins.empty());

    // No session cookie: back to the account the page told, the host is not told.
    host_->failures.clear();
    nlohmann::json noSession = account(104, "told@corp.example");
    noSession["session"] = "none";
    // The account is still keyed by the typed address but reports another one, which shows that
    // the window falls back to the address from the page and not to the typed one.
    control().post("/auth/accounts", {{"accounts", {{"user@corp.example", noSession}}}});
    KPLoginManager::shared().terminateLogin();
    // The first page already raised this counter; without the reset, openLoginPage would return
    // before the second page has loaded.
    driver_->finished = 0;
    openLoginPage();
    ASSERT_TRUE(driver_->submitLoginForm(kPassword));
    ASSERT_TRUE(settled());
    // The told address must reach both the state's account and the text field, so that the user
    // can correct it there.
    EXPECT_EQ(model().uiStatusVar.value().kind, Case::changeAccountID);
    EXPECT_EQ(model().uiStatusVar.value().account, Account::email("told@corp.example"));
    EXPECT_EQ(model().inputTextFieldStringVar.value(), "told@corp.example");
    EXPECT_TRUE(host_->failures.empty());
    EXPECT_TRUE(host_->logins.empty());
}

TEST_F(LoginResult, FirstSessionCookieExpiredTakesResetPath)
{
    openLoginPage();
    // A session cookie of an earlier login, already expired, sits first in the store.
    platform::HttpCookie::Properties stale{
        {"Name", "QEV_SES"},
        {"Value", "old"},
        {"Domain", "kaltopemra.example"},
        {"Path", "/login"},
        {"Expires", std::to_string(platform::Clock::shared().nowMillis() / 1000 - 5)}};
    // Set before the form is sent, so that it precedes the cookie of the new login. The expiry
    // lies 5 s before the shared clock's present time, converted from milliseconds to seconds.
    driver_->setCookie(*platform::HttpCookie::make(stale), nullptr);
    ASSERT_TRUE(driver_->submitLoginForm(kPassword));
    ASSERT_TRUE(settled());
    // The fresh session does not rescue the login: the expired cookie is met first and decides the
    // outcome, and the window asks for the account again.
    EXPECT_EQ(model().uiStatusVar.value().kind, Case::changeAccountID);
    EXPECT_EQ(model().uiStatusVar.value().account, Account::email("user@corp.example"));
    EXPECT_TRUE(host_->logins.empty());
}

// A result page counts only over https on the auth, domain-lookup or Kalto host.
TEST_F(LoginResult, ResultPagesElsewhereReportNothing)
{
    openLoginPage();
    const std::string query = "/login/mSuccess?userIdNo=5&domainId=1&email=a%40corp.example";
    // Each address breaks one condition: a success page on a foreign host, the auth host over
    // plain http, and a failure page on a foreign host.
    for (const std::string& url : {"https://evil.example" + query, std::string("http://") + kAuthHost + query,
                                   std::string("https://evil.example/login/mFail")}) {
        SCOPED_TRACE(url);
        // Starts as the opposite of the expected answer, so a callback that is never called fails
        // the test.
        LoginNavigationPolicy decided = LoginNavigationPolicy::cancel;
        model().webViewDecidePolicyForResponse(*driver_, {url, 200}, [&](LoginNavigationPolicy p) { decided = p; });
        mainQueue_.runPending();
        EXPECT_EQ(decided, LoginNavigationPolicy::allow) << "navigation elsewhere stays allowed";
        EXPECT_TRUE(host_->logins.empty());
        EXPECT_TRUE(host_->failures.empty());
    }
}

TEST_F(LoginResult, KaltoHostTurnsLoginIntoKalto)
{
    openLoginPage();
    // Merely seeing a response from the Kalto host changes the kind of account; the form sent
    // afterwards is the usual one, and its login is reported as Kalto with the same address.
    model().webViewDecidePolicyForResponse(*driver_, {std::string("https://") + kKaltoHost + "/login/form", 200},
                                           [](LoginNavigationPolicy) {});
    ASSERT_TRUE(driver_->submitLoginForm(kPassword));
    ASSERT_TRUE(loggedIn());
    EXPECT_EQ(host_->logins.front().account, Account::kalto("user@corp.example"));
}

TEST_F(LoginResult, PhoneLoginStoresDefaultCountry)
{
    KPLoginManager::shared().displayEmailOrPhoneNoView(Account::phone({"010-1234-5678", "+81"}), std::nullopt);
    // A phone account shows the window first and loads no page until the button is clicked, so the
    // controller must exist before the click.
    ASSERT_TRUE(pumpUntil([&] { return KPLoginManager::shared().loginWindowController() != nullptr; }));
    surface_->login.click();
    ASSERT_TRUE(pageShown());
    ASSERT_TRUE(driver_->submitLoginForm(kPassword));
    ASSERT_TRUE(loggedIn());
    EXPECT_EQ(host_->logins.front().account, Account::phone({"010-1234-5678", "+81"}));
    // The country code of the successful login is stored and wins over the default that belongs to
    // the language passed in.
    EXPECT_EQ(CountryCodes::defaultCountryCodeStr(Language::korean), "+81");
}

// A page that fails to load is loaded again every 5 s, 10 times, then the login fails.
TEST_F(LoginResult, FailedPageReloadsTenTimes)
{
    yvtest::DriveFault drop;
    drop.path = "/login/mobile";
    drop.drop = true;
    // One first load and ten reloads make eleven drops; with fewer, a reload would succeed and the
    // limit would not be reached.
    drop.times = 11;
    control().addFault(drop);
    KPLoginManager::shared().displayEmailOrPhoneNoView(Account::email("user@corp.example"), std::nullopt);
    for (int load = 1; load <= 11; ++load) {
        // The failure has to arrive before the clock moves, because it is what schedules the next
        // reload.
        ASSERT_TRUE(pumpUntil([&] { return driver_->failures == load; })) << load;
        EXPECT_EQ(control().requestsTo("/login/mobile").size(), static_cast<std::size_t>(load));
        if (load < 11) {
            // The 5 s wait is split into 4 s and 1 s to show that nothing is sent early. After the
            // eleventh failure the clock stays still, as no further reload is due.
            clock_.advance(4s);
            mainQueue_.runPending();
            EXPECT_EQ(driver_->sent.size(), static_cast<std::size_t>(load)) << "no reload before 5 s";
            clock_.advance(1s);
        }
    }
    ASSERT_TRUE(pumpUntil([&] { return !host_->failures.empty(); }));
    EXPECT_EQ(host_->failures.front().kind, LoginError::Kind::maxRetried);
    // The page is emptied when the retries run out, so no remains of the failed load stay in the
    // web view.
    EXPECT_EQ(driver_->scripts.back(), "document.body.innerHTML = \"\";");
    const auto& state = model().uiStatusVar.value();
    // Giving up returns the window to the email input with the error attached, and the null
    // request below shows that the login is no longer in progress.
    EXPECT_EQ(state.kind, Case::inputEmail);
    EXPECT_EQ(state.status.error->kind(), LoginViewModelInnerError::Kind::loadAccountWebView);
    EXPECT_EQ(model().authRequesting, nullptr);

    // A cancelled load neither reloads nor fails; a busy view model refuses.
    host_->failures.clear();
    const std::size_t pending = clock_.pendingCount();
    // -999 is the code for a load that was cancelled. An unchanged number of pending timers proves
    // that no reload was scheduled.
    model().webViewDidFailProvisionalNavigation(*driver_, {-999, "cancelled"});
    EXPECT_EQ(clock_.pendingCount(), pending);
    EXPECT_TRUE(host_->failures.empty());
    // Set by hand to imitate a request still under way. The refusal shows twice: the call returns
    // false and the host gets a custom error.
    model().isVerifying = true;
    EXPECT_FALSE(model().verifyAndLoadAccountView(false));
    ASSERT_EQ(host_->failures.size(), 1u);
    EXPECT_EQ(host_->failures.front(), LoginError::make(LoginError::Kind::custom, "Last request was not completed"));
}

TEST_F(LoginResult, NavigationToLogoutOrCloseHosts)
{
    openLoginPage();
    struct Row
    {
        std::optional<std::string> url;
        LoginNavigationPolicy policy;
        int logoutRequests;
    };
    // The logout counter runs on across the rows: the first raises it to 1, and the close host
    // leaves it there, since it closes without asking for a logout.
    const Row rows[] = {{"https://logout.kaltopemra.example/now", LoginNavigationPolicy::cancel, 1},
                        {"https://close.kaltopemra.example/", LoginNavigationPolicy::cancel, 1},
                        {"about:blank", LoginNavigationPolicy::allow, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url.value_or("none"));
        // Cookie and state are planted anew for each row, because an intercepted navigation
        // removes the one and resets the other.
        driver_->setCookie(platform::HttpCookie("PEMRA_SES", "x", "kaltopemra.example"), nullptr);
        model().uiStatusVar.accept(LoginViewModel::UI::simple(Case::account));
        LoginNavigationPolicy decided = LoginNavigationPolicy::allow;
        model().webViewDecidePolicyForAction(*driver_, {row.url}, [&](LoginNavigationPolicy p) { decided = p; });
        mainQueue_.runPending();
        EXPECT_EQ(decided, row.policy);
        EXPECT_EQ(host_->logoutRequestsFromPage, row.logoutRequests);
        std::vector<platform::HttpCookie> left;
        driver_->getAllCookies([&](std::vector<platform::HttpCookie> cookies) { left = std::move(cookies); });
        // The cookie answer is taken through the main queue, so the queue is run before the result
        // is read.
        mainQueue_.runPending();
        const bool intercepted = row.policy == LoginNavigationPolicy::cancel;
        // Both special hosts clear the cookies and return to the email input; an ordinary address
        // leaves cookie and state as they were.
        EXPECT_EQ(left.empty(), intercepted);
        EXPECT_EQ(model().uiStatusVar.value().kind, intercepted ? Case::inputEmail : Case::account);
    }
}

TEST_F(LoginResult, SilentLoginWithKeptCookies)
{
    KPLoginManager& manager = KPLoginManager::shared();
    issueToken("3600");
    // The last argument asks for a migration of the session; with false the kept token is checked
    // as it is, and no renewal is involved.
    manager.authenticate(Account::email("user@corp.example"), {cookie("QEV_SES", kToken)}, false);
    ASSERT_TRUE(loggedIn());
    // No result page was read, so there is no user info to hand over; the account is the one
    // passed to authenticate.
    EXPECT_FALSE(host_->logins.front().userInfo);
    EXPECT_EQ(host_->logins.front().account, Account::email("user@corp.example"));
    EXPECT_FALSE(surface_->visible);
    EXPECT_TRUE(driver_->visited.empty()) << "no login page for a live session";
    EXPECT_TRUE(manager.isLoggedIn());
}

TEST_F(LoginResult, SilentLoginWithRefusedToken)
{
    KPLoginManager& manager = KPLoginManager::shared();
    // The service does not know this token, so the refresh that precedes a silent login is
    // refused.
    manager.authenticate(Account::email("user@corp.example"), {cookie("QEV_SES", "unknown-token")}, false);
    ASSERT_TRUE(pumpUntil([&] { return !host_->failures.empty(); }));
    EXPECT_EQ(host_->failures.front(), LoginError::make(LoginError::Kind::custom, "[Login] refresh token error"));
    // The failure does not end the attempt: the host is told, and the hidden window then appears
    // with the login page.
    EXPECT_TRUE(surface_->visible);
    // The window goes on with the normal login.
    ASSERT_TRUE(pageShown());
    EXPECT_FALSE(manager.isLoggedIn());
}

TEST_F(LoginResult, SilentLoginWithMigrationRenewsSession)
{
    KPLoginManager& manager = KPLoginManager::shared();
    issueToken("3600");
    manager.authenticate(Account::email("user@corp.example"), {cookie("QEV_SES", kToken)}, true);
    ASSERT_TRUE(loggedIn());
    // The drive service marks a renewed token with "-r1", so the manager must have taken over the
    // new cookie instead of keeping the one it was given.
    EXPECT_EQ(manager.tokenString(), std::string(kToken) + "-r1");
    EXPECT_EQ(control().requestsTo("/login/renew/mobilecookie").size(), 1u);
    EXPECT_FALSE(surface_->visible);
}

TEST_F(LoginResult, RefusedRenewalFallsBackToLoginPage)
{
    yvtest::DriveFault refuse;
    refuse.path = "/login/renew/mobilecookie";
    refuse.httpStatus = 500;
    // A single fault is enough: the login page is the next step after a refused renewal, not a
    // second try.
    refuse.times = 1;
    control().addFault(refuse);
    issueToken("3600");
    KPLoginManager::shared().authenticate(Account::email("user@corp.example"), {cookie("QEV_SES", kToken)}, true);
    ASSERT_TRUE(pageShown());
    // One page request and no login: the kept session is not used when its renewal fails, although
    // the token itself was still valid.
    EXPECT_EQ(control().requestsTo("/login/mobile").size(), 1u);
    EXPECT_TRUE(host_->logins.empty());
}

} // namespace
} // namespace kptest
