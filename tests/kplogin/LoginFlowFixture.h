/*
 * Connects the shared login manager to test doubles, so that a test can submit a login page and
 * then compare what the window and the host received. The constructor installs the cookie store,
 * URL opener, host delegate and window factory and fills the drive service with accounts; the
 * destructor takes the process-wide ones down again. Tests start a login through the manager, pump
 * the main queue with the waiting helpers, and read the recorded results.
 */
#pragma once

// The login web flow against the local drive service's login pages: the browser stand-in as the window's
// web view and the process's login cookie store, a surface that records what the window would show, and a
// login delegate that records what the host hears.

#include "KPLogin/Controller/LoginCookieStore.h"
#include "KPLogin/Controller/LoginWindowController.h"
#include "platform/process/UrlOpener.h"
#include "tests/kplogin/KPLoginFixture.h"
#include "tests/support/LoginPageDriver.h"
#include "tests/support/RecordingLoginSurface.h"

namespace kptest {

using yvtest::RecordingCheckBox;
using yvtest::RecordingSurface;

constexpr const char* kKaltoHost = "kauth.kaltopemra.example";
constexpr const char* kPassword = "pw-Secret-9";

// Keeps what the manager tells its login delegate, in order of arrival, on top of what the base
// Recorder collects. Tests clear the lists themselves when they check a second step.
struct LoginRecorder : Recorder
{
    struct Login
    {
        std::optional<LoginUserInfo> userInfo;
        std::vector<platform::HttpCookie> cookies;
        Account account;
        bool isRememberId = false;
    };
    std::vector<Login> logins;
    std::vector<LoginError> failures;
    int pageQuestions = 0;
    // The answer given when the manager asks whether to load the login page; set it to false
    // before the login starts to hold the page back.
    bool loadPage = true;
    int logouts = 0;
    int logoutRequestsFromPage = 0;

    void loginManagerDidLoginWith(KPLoginManager&, const std::optional<LoginUserInfo>& info,
                                  const std::vector<platform::HttpCookie>& cookies, const Account& account,
                                  bool remember) override
    {
        logins.push_back({info, cookies, account, remember});
    }
    void loginManagerDidFailWith(KPLoginManager&, const LoginError& error) override { failures.push_back(error); }
    void loginManagerShouldLoadLoginPage(KPLoginManager&, std::function<void(bool)> completion) override
    {
        ++pageQuestions;
        // Answers within the call itself, so the manager must cope with a completion that runs
        // before its own call returns.
        completion(loadPage);
    }
    void loginManagerDidLogout(KPLoginManager&) override { ++logouts; }
    void loginPageDidRequestLogout() override { ++logoutRequestsFromPage; }
};

// Adds the fields that the web login needs to the base configuration; the Kalto host set here is
// the one the result tests use in their addresses.
inline KPLoginManager::Config flowConfig(TargetType type = TargetType::kaltoPemra)
{
    KPLoginManager::Config configured = config(type);
    configured.kaltoAuthHost = kKaltoHost;
    configured.serviceCode = "kp";
    configured.timezone = "Asia/Seoul";
    return configured;
}

class LoginFlowFixture : public LoginFixture
{
protected:
    LoginFlowFixture()
    {
        // Stored defaults (remembered ids, the default country) go to the test's folder.
        if (const char* saved = std::getenv("XDG_CONFIG_HOME"))
            savedConfigHome_ = saved;
        ::setenv("XDG_CONFIG_HOME", (data_.path() / "config").c_str(), 1);
        // The store is handed a bare pointer, so driver_ must outlive its use there. The
        // destructor resets it before the members go away.
        LoginCookieStore::setShared(driver_.get());
        // Records the address and reports success, so no real browser opens during a test.
        platform::UrlOpener::setOpener([this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
        KPLoginManager& manager = KPLoginManager::shared();
        manager.setUp(flowConfig());
        manager.loginDelegate = host_;
        manager.setEntryPoints(nullptr);
        // Each call makes a new controller around the same surface_, so what the surface recorded
        // outlives a closed window, and controllersMade_ tells how many were made.
        manager.setWindowControllerFactory([this] {
            ++controllersMade_;
            return std::make_shared<LoginWindowController>(surface_);
        });
        // Accounts are keyed by the id that logs in. The phone account has an email of its own, so
        // a test can tell the typed id from the address the page reports.
        control().post("/auth/accounts", {{"accounts",
                                           {{"user@corp.example", account(101, "user@corp.example")},
                                            {"010-1234-5678", account(102, "phone@corp.example")},
                                            {"", account(103, "sns@corp.example")}}}});
        // The phone number stands here without dashes, although its account above is keyed with
        // them.
        control().post(
            "/auth/domains",
            {{"domains", {{"corp.example", nlohmann::json::object()}, {"01012345678", nlohmann::json::object()}}}});
    }

    ~LoginFlowFixture() override
    {
        // The manager outlives the fixture, so the order counts: end the login first, then drop
        // the factory that captures this, then run the queued work while the members still exist.
        // The opener and cookie store go last, as that work may still use them.
        KPLoginManager& manager = KPLoginManager::shared();
        manager.terminateLogin();
        manager.setWindowControllerFactory(nullptr);
        mainQueue_.runPending();
        platform::UrlOpener::setOpener(nullptr);
        LoginCookieStore::setShared(nullptr);
        // An optional keeps a variable that was unset apart from one that was set to empty text,
        // so the environment returns to its former state.
        savedConfigHome_ ? ::setenv("XDG_CONFIG_HOME", savedConfigHome_->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    }

    static nlohmann::json account(int userIdNo, const std::string& email)
    {
        return {{"password", kPassword}, {"userIdNo", userIdNo}, {"domainId", 7}, {"tenantId", 3}, {"email", email}};
    }

    // Valid just while a window controller exists: loggedIn() waits for the controller to be gone,
    // so calling this after it would go through a null pointer.
    LoginViewModel& model() { return KPLoginManager::shared().loginWindowController()->loginViewModel(); }

    // Pumps until the browser stand-in has shown a page and nothing is loading.
    bool pageShown(int pages = 1)
    {
        // finished counts up over the whole test. To wait for a later page, pass a higher count or
        // set the counter back to 0 first; otherwise the earlier page satisfies the wait.
        return pumpUntil([&] { return driver_->finished >= pages && !driver_->loading(); });
    }
    bool loggedIn()
    {
        // Waits for the controller to be gone as well as for the report, so a test that goes on
        // from here sees the window closed.
        return pumpUntil([&] { return !host_->logins.empty() && !KPLoginManager::shared().loginWindowController(); });
    }

    // A log line handed to the log delegate holds the text.
    bool lineLogged(const std::string& text)
    {
        // The lines are shared with the log delegate, so they are read under its mutex.
        const std::lock_guard lock(recorder_->logMutex);
        return std::ranges::any_of(recorder_->lines,
                                   [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    std::shared_ptr<yvtest::LoginPageDriver> driver_ = std::make_shared<yvtest::LoginPageDriver>();
    // Must stay below driver_: members are initialised in the order of their declaration, and the
    // surface takes the driver.
    std::shared_ptr<RecordingSurface> surface_ = std::make_shared<RecordingSurface>(driver_);
    std::shared_ptr<LoginRecorder> host_ = std::make_shared<LoginRecorder>();
    std::vector<std::string> opened_;
    int controllersMade_ = 0;
    std::optional<std::string> savedConfigHome_;
};

} // namespace kptest
