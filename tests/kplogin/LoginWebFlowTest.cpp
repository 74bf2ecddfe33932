/*
 * Runs whole logins against a test service: the manager opens its window, the view model has the
 * account's domain checked, the web driver loads the service's pages, and the host receives the
 * user and the cookies. The tests act through the surface's buttons, the driver's login form or
 * the view model itself, and read the outcome from the host, the recorded requests and the screen
 * state. KPLoginManager is shared, so loops that open several windows end each login before the
 * next. Most steps finish later than the call that starts them, so the tests pump the queue until
 * a condition holds.
 */
#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"
#include "tests/kplogin/LoginFlowFixture.h"

namespace kptest {
namespace {

using namespace std::chrono_literals;
using Case = LoginViewModel::UI::Case;

// Sorted, so that a comparison does not depend on the order in which the host got the cookies.
std::vector<std::string> cookieNames(const std::vector<platform::HttpCookie>& cookies)
{
    std::vector<std::string> names;
    for (const auto& cookie : cookies)
        names.push_back(cookie.name());
    std::ranges::sort(names);
    return names;
}

std::size_t requestsTo(yvtest::DriveServiceControl& control, const std::string& path)
{
    return control.requestsTo(path).size();
}

class LoginWebFlow : public LoginFlowFixture
{
};

// Each kind of account through the service's pages ends at the host with the user, the cookies of the
// auth host and the account the page told; the access list is checked and the window closed.
TEST_F(LoginWebFlow, EveryAccountKindLogsIn)
{
    struct Row
    {
        const char* name;
        std::function<void(KPLoginManager&)> start;
        // The button clicked once the window is open.
        ClickStream RecordingSurface::*button;
        Account expected;
        std::int64_t userNo;
    };
    // Kalto and Calvero start with an empty address and end with the one the page told; the email
    // address and the phone number come back as they were given. Only the email row has no button,
    // because its page follows from the given account without a click.
    const Row rows[] = {
        {"email",
         [](KPLoginManager& manager) {
             manager.displayEmailOrPhoneNoView(Account::email("user@corp.example"), std::nullopt);
         },
         nullptr, Account::email("user@corp.example"), 101},
        {"phone",
         [](KPLoginManager& manager) {
             manager.displayEmailOrPhoneNoView(Account::phone({"010-1234-5678", "+82"}), std::nullopt);
         },
         &RecordingSurface::login, Account::phone({"010-1234-5678", "+82"}), 102},
        {"kalto", [](KPLoginManager& manager) { manager.displayEmailOrPhoneNoView(Account::kalto(""), std::nullopt); },
         &RecordingSurface::kalto, Account::kalto("sns@corp.example"), 103},
        {"calvero",
         [](KPLoginManager& manager) { manager.displayEmailOrPhoneNoView(Account::calvero(""), std::nullopt); },
         &RecordingSurface::calvero, Account::calvero("sns@corp.example"), 103},
    };
    KPLoginManager& manager = KPLoginManager::shared();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Results of the row before would otherwise be read by front() or counted below.
        // pageQuestions is not reset, so that it adds up to four over the rows.
        host_->logins.clear();
        driver_->finished = 0;
        control().clearRequests();
        row.start(manager);
        if (row.button) {
            // The phone screen and the Kalto and Calvero screens wait for a click.
            ASSERT_TRUE(pumpUntil([&] { return manager.loginWindowController() != nullptr; }));
            ((*surface_).*row.button).click();
        }
        ASSERT_TRUE(pageShown()) << driver_->visited.size();
        ASSERT_TRUE(driver_->submitLoginForm(kPassword));
        ASSERT_TRUE(loggedIn());
        const auto& login = host_->logins.front();
        ASSERT_TRUE(login.userInfo);
        EXPECT_EQ(login.userInfo->userNo, row.userNo);
        EXPECT_EQ(login.account, row.expected);
        EXPECT_EQ(cookieNames(login.cookies),
                  (std::vector<std::string>{"PEMRA_LOGIN_ID_LIST", "PEMRA_RE_LOC", "PEMRA_SES", "QEV_SES"}));
        // A finished login leaves the manager logged in and no longer logging in, with the window
        // hidden before terminateLogin() is called.
        EXPECT_TRUE(manager.isLoggedIn());
        EXPECT_FALSE(manager.isLoggingIn());
        EXPECT_FALSE(surface_->visible);
        // The access list request may still be under way when the host has its login, so it is
        // waited for.
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(control(), "/auth/v1/domain-acl/user/check") == 1; }));
        // Ends this login, so that the next row gets a new window and the host is asked about its
        // first page again.
        manager.terminateLogin();
    }
    EXPECT_EQ(host_->pageQuestions, 4) << "the host is asked before the first page of each window";
    EXPECT_TRUE(host_->failures.empty());
}

// A phone account fills the country code as well. The code loses its plus on the way, "+82"
// becoming "82", while the number keeps its dashes.
TEST_F(LoginWebFlow, LoginPageCarriesEveryParameter)
{
    KPLoginManager::shared().displayEmailOrPhoneNoView(Account::phone({"010-1234-5678", "+82"}), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return KPLoginManager::shared().loginWindowController() != nullptr; }));
    surface_->login.click();
    ASSERT_TRUE(pageShown());
    const auto pages = control().requestsTo("/login/mobile");
    ASSERT_EQ(pages.size(), 1u);
    std::map<std::string, std::string> params(pages[0].params.begin(), pages[0].params.end());
    EXPECT_EQ(params["countryCode"], "82");
    EXPECT_EQ(params["loginParam"], "010-1234-5678");
    EXPECT_EQ(params["isExternalBrowser"], "false");
    EXPECT_EQ(params["pemraAppType"], "kp_app");
    EXPECT_EQ(params["language"], "ko_KR");
    // Compared as text, so the spacing counts too: two spaces after the brace and one on each side
    // of the colon. The repeated aa:bb stays in the list.
    EXPECT_EQ(params["addInfo"], "{  \"macAddress\" : \"aa:bb,cc:dd,aa:bb\"}");
    EXPECT_EQ(params["deviceId"], KPLoginManager::shared().deviceUUID());
    EXPECT_EQ(model().uiStatusVar.value().kind, Case::account);
    EXPECT_NE(std::ranges::find(driver_->scripts, "document.body.setAttribute('oncontextmenu', "
                                                  "'event.preventDefault();');"),
              driver_->scripts.end());
}

// The host answering no to the first page: nothing loads, and the next page is not put to it again.
TEST_F(LoginWebFlow, HostRefusesFirstPage)
{
    host_->loadPage = false;
    KPLoginManager::shared().displayEmailOrPhoneNoView(Account::email("user@corp.example"), std::nullopt);
    // Both parts are needed: the count shows that the host was asked, the cleared isVerifying that
    // its refusal has been dealt with.
    ASSERT_TRUE(pumpUntil([&] { return host_->pageQuestions == 1 && !model().isVerifying; }));
    EXPECT_TRUE(driver_->visited.empty());
    EXPECT_EQ(model().authRequesting, nullptr);
    // loadPage is still false, so a page that loads now shows that the host was not asked: it
    // would have refused again.
    surface_->login.click();
    ASSERT_TRUE(pageShown());
    EXPECT_EQ(host_->pageQuestions, 1);
}

// A wrong password gets the login page again with its error: nothing failed yet, and the right one logs in.
// The service's failure page ends the login as failed, with the window kept.
TEST_F(LoginWebFlow, WrongPasswordShowsThePageAgainAndTheFailurePageFails)
{
    KPLoginManager::shared().displayEmailOrPhoneNoView(Account::email("user@corp.example"), std::nullopt);
    ASSERT_TRUE(pageShown());
    // The first page has already been counted, so the wait looks for a higher number; otherwise it
    // could end on the page that was there before the form was sent.
    const int finishedBefore = driver_->finished;
    ASSERT_TRUE(driver_->submitLoginForm("wrong"));
    ASSERT_TRUE(pumpUntil([&] { return driver_->finished > finishedBefore && !driver_->loading(); }));
    EXPECT_NE(driver_->pageBody().find("The login ID or password is not right"), std::string::npos);
    EXPECT_TRUE(host_->failures.empty());
    EXPECT_TRUE(host_->logins.empty());

    // Loaded directly, because the service answers a wrong password with the login page and not
    // with this one.
    platform::HttpRequest failurePage;
    failurePage.url = std::string("https://") + kAuthHost + "/login/mFail";
    driver_->load(failurePage);
    ASSERT_TRUE(pumpUntil([&] { return !host_->failures.empty(); }));
    EXPECT_EQ(host_->failures.front().kind, LoginError::Kind::loginFailed);
    EXPECT_TRUE(host_->logins.empty());
    EXPECT_TRUE(KPLoginManager::shared().isLoggingIn()) << "the window stays after a failure";
}

// Step 4 of the domain check: the service's answer decides the screen, the completion and the page.
TEST_F(LoginWebFlow, DomainAnswerDecisions)
{
    // entry shapes the service's answer for corp.example and click goes to
    // verifyAndLoadAccountView(); the other fields are what must come out of the two.
    struct Row
    {
        const char* name;
        nlohmann::json entry;
        bool click;
        Case screen;
        std::optional<LoginViewModelInnerError::Kind> error;
        bool pageLoads;
        bool browserOpened;
    };
    using K = LoginViewModelInnerError::Kind;
    // In these rows the click matters only for an external browser: with it the browser opens and
    // the screen waits in ssoLoading, without it the input screen is shown and nothing opens. The
    // text "true" is not taken for the boolean and fails the check. A refused domain shows the
    // server's message where there is one, and a status of 500 has an error kind of its own.
    const Row rows[] = {
        {"valid, click", nlohmann::json::object(), true, Case::account, std::nullopt, true, false},
        {"valid, no click", nlohmann::json::object(), false, Case::account, std::nullopt, true, false},
        {"external, click", {{"isUsingExternalBrowser", true}}, true, Case::ssoLoading, std::nullopt, false, true},
        {"external, no click", {{"isUsingExternalBrowser", true}}, false, Case::inputEmail, std::nullopt, false, false},
        {"isValid as text",
         {{"extra", {{"isValid", "true"}}}},
         true,
         Case::inputEmail,
         K::accountLocalVerifyError,
         false,
         false},
        {"mail domain",
         {{"extra", {{"isValid", false}}}, {"isMailDomain", true}},
         true,
         Case::inputEmail,
         K::accountLocalVerifyError,
         false,
         false},
        {"server message",
         {{"extra", {{"isValid", false}}}, {"isMailDomain", false}, {"message", "call the desk"}},
         true,
         Case::inputEmail,
         K::custom,
         false,
         false},
        {"error",
         {{"status", 500}, {"body", "{\"code\": \"INTERNAL_SERVER_ERROR\"}"}},
         true,
         Case::inputEmail,
         K::checkSSODomainFailed,
         false,
         false},
    };
    KPLoginManager& manager = KPLoginManager::shared();
    manager.displayEmailOrPhoneNoView(Account::email(""), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return manager.loginWindowController() != nullptr; }));
    LoginViewModel& vm = model();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        control().post("/auth/domains", {{"domains", {{"corp.example", row.entry}}}});
        // All rows share one window and one view model, so what the row before left has to go: its
        // page, its opened browser or its running request would be taken for this row's.
        driver_->visited.clear();
        driver_->finished = 0;
        opened_.clear();
        vm.authRequesting.reset();
        vm.isVerifying = false;
        vm.inputTextFieldStringVar.accept("user@corp.example");
        vm.loginType = LoginViewModel::LoginType::email;
        vm.verifyAndLoadAccountView(row.click);
        // The check can end in three ways: verification is over, the login has moved on to the
        // external browser, or the input screen is back and no longer loading. Any of them ends
        // the wait.
        ASSERT_TRUE(pumpUntil([&] {
            const auto& now = vm.uiStatusVar.value();
            return !vm.isVerifying || now.kind == Case::ssoLoading ||
                   (now.kind == Case::inputEmail && now.status.kind != LoginViewModel::UIStatus::Kind::loading);
        }));
        // Where no page is expected, the queue runs once more, so that a page load or browser call
        // still waiting in it shows up in the checks below.
        if (row.pageLoads)
            ASSERT_TRUE(pageShown());
        else
            mainQueue_.runPending();
        const auto& state = vm.uiStatusVar.value();
        EXPECT_EQ(state.kind, row.screen);
        // Without an error both sides are empty optionals, so an unexpected error fails here just
        // as a wrong or missing one does.
        EXPECT_EQ(state.status.error ? std::optional(state.status.error->kind()) : std::nullopt, row.error);
        if (row.error == K::custom) {
            EXPECT_EQ(state.status.error->text(), "call the desk");
        }
        // Checks both directions: a page or a browser has to appear where the row says so and must
        // stay away where it does not.
        EXPECT_EQ(!driver_->visited.empty(), row.pageLoads);
        EXPECT_EQ(!opened_.empty(), row.browserOpened);
    }
}

// Local checks of the input never reach the domain service.
TEST_F(LoginWebFlow, InputChecks)
{
    using K = LoginViewModelInnerError::Kind;
    struct Row
    {
        const char* input;
        TargetType type;
        std::optional<K> error;
        LoginViewModel::LoginType checkedAs;
    };
    // Under pemra seven digits are not a phone number, so 1234567 is checked as an email address
    // and fails as one. A space inside an address fails as well, while an input of nothing but
    // spaces has its own error.
    const Row rows[] = {
        {"   ", TargetType::kaltoPemra, K::accountIsBlank, LoginViewModel::LoginType::email},
        {"user @corp.example", TargetType::kaltoPemra, K::accountLocalVerifyError, LoginViewModel::LoginType::email},
        {"1234567", TargetType::pemra, K::accountLocalVerifyError, LoginViewModel::LoginType::email},
        {"not-an-address", TargetType::kaltoPemra, K::accountLocalVerifyError, LoginViewModel::LoginType::email},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        // The target type is part of the configuration, so the manager is set up again before each
        // row opens its window.
        KPLoginManager::shared().setUp(flowConfig(row.type));
        KPLoginManager::shared().displayEmailOrPhoneNoView(Account::email(""), std::nullopt);
        ASSERT_TRUE(pumpUntil([&] { return KPLoginManager::shared().loginWindowController() != nullptr; }));
        LoginViewModel& vm = model();
        // Cleared once the window is open, so that the empty list at the end speaks of the click
        // alone.
        control().clearRequests();
        vm.inputTextFieldStringVar.accept(row.input);
        surface_->login.click();
        // One run of the queue is enough, because these checks wait for no answer from the
        // service.
        mainQueue_.runPending();
        const auto& state = vm.uiStatusVar.value();
        ASSERT_TRUE(state.status.error);
        EXPECT_EQ(state.status.error->kind(), row.error);
        EXPECT_EQ(vm.loginType, row.checkedAs);
        EXPECT_TRUE(control().requests().empty());
        KPLoginManager::shared().terminateLogin();
    }
}

// Works on the view model directly and loads no page. The parts build on each other: the number
// and country set in the middle are what account() returns at the end.
TEST_F(LoginWebFlow, InputNormalisationAndCountries)
{
    KPLoginManager& manager = KPLoginManager::shared();
    manager.displayEmailOrPhoneNoView(Account::email(""), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return manager.loginWindowController() != nullptr; }));
    LoginViewModel& vm = model();
    // The spaces at the front, among them the ideographic U+3000, and the newline at the end are
    // cut off; full-width letters and the full-width at sign become ASCII.
    vm.inputTextFieldStringVar.accept(" \u3000ｕｓｅｒ＠ｃｏｒｐ.ｅｘａｍｐｌｅ\n");
    EXPECT_EQ(vm.normalisedInput(), "user@corp.example");
    // Seven digits are a phone number in every flavour but pemra.
    EXPECT_TRUE(isPhoneType("1234567", false));
    EXPECT_FALSE(isPhoneType("123456", false));
    EXPECT_FALSE(isPhoneType("1234567", true));
    // A country that is not in the list leaves the choice.
    vm.countryCodeSelectedIndexVar.accept(2);
    vm.customerAccountUI(Account::phone({"0101234567", "+999"}));
    EXPECT_EQ(vm.countryCodeSelectedIndexVar.value(), 2);
    vm.customerAccountUI(Account::phone({"0101234567", "+81"}));
    EXPECT_EQ(vm.fetchCountryCode(vm.countryCodeSelectedIndexVar.value())->countryCodeView, "+81");
    // An index below the list gives the first entry.
    EXPECT_EQ(vm.fetchCountryCode(-1), vm.fetchCountryCode(0));
    std::string name;
    // The callback runs while subscribing, with the present selection: nothing changes afterwards,
    // and the name is there already.
    auto subscription = vm.selectedCountryCodeName([&](const std::string& text) { name = text; });
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(vm.account(), Account::phone({"0101234567", "+81"}));
    // For Kalto the text field is left out: the phone number is still in it, yet the account is
    // empty.
    vm.loginType = LoginViewModel::LoginType::kalto;
    EXPECT_EQ(vm.account(), Account::kalto(""));
}

} // namespace
} // namespace kptest

namespace kptest {
namespace {

// The drive session's own user logs in on the pages with its password; the drive then takes the cookies
// the host received.
TEST_F(LoginWebFlow, SessionUserLoginBecomesDriveSession)
{
    // Makes the account the drive session's own user, so that a login with this password yields
    // the cookies of that session.
    control().setSession({{"email", "owner@corp.example"}, {"loginPassword", "owner-pw"}});
    KPLoginManager::shared().displayEmailOrPhoneNoView(Account::email("owner@corp.example"), std::nullopt);
    ASSERT_TRUE(pageShown());
    ASSERT_TRUE(driver_->submitLoginForm("owner-pw"));
    ASSERT_TRUE(loggedIn());
    std::map<std::string, std::string> values;
    for (const auto& cookie : host_->logins.front().cookies)
        values[cookie.name()] = cookie.value();
    const nlohmann::json session = control().session();
    // The host must hold the very values of the drive session, or the drive would take over
    // cookies that belong to another one.
    EXPECT_EQ(values["PEMRA_SES"], session.value("value", ""));
    EXPECT_EQ(values["QEV_SES"], session.value("qevSes", ""));
    EXPECT_FALSE(session.contains("loginPassword")) << "the password is never answered back";
}

} // namespace
} // namespace kptest
