/*
 * Drives the login bridge from both sides: the app asks it for a login page, and the login
 * framework reports back through delegate calls. Most tests put a recorder in place of the
 * framework's web flow and read what was asked of it; the last one runs the framework's own flow
 * against a local service. Results are seen as notifications: a success arrives directly, failures
 * only once the main queue is pumped. The bridge and the framework manager belong to the process,
 * so the fixture installs its clock, queue and flow before each test and withdraws them
 * afterwards.
 */
#include "app/session/YVLoginSDK.h"
#include "KPLogin/Controller/LoginCookieStore.h"
#include "KPLogin/Controller/LoginWindowController.h"
#include "VantorSDK/Logger/VantorMemoryLogger.h"
#include "app/foundation/YVLogin.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVLogRecord.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVURLEventSource.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/Reachability.h"
#include "platform/time/Clock.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/MemoryRemoteLogger.h"
#include "tests/support/RecordingLoginSurface.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Cookie = platform::HttpCookie;
using namespace std::chrono_literals;

// What the bridge asked of the login web flow.
struct FlowCall
{
    std::string what;
    std::optional<Account> account;
    std::optional<std::string> error;
    std::vector<Cookie> cookies;
    std::string url;
};

class RecordingFlow final : public KPLoginEntryPoints
{
public:
    void displayEmailOrPhoneNoView(const Account& with, const std::optional<std::string>& customError) override
    {
        calls.push_back({"display", with, customError, {}, {}});
    }
    void authenticate(const Account& with, const std::vector<Cookie>& cookies, bool isMigrateUserData) override
    {
        // Checked on every call: the bridge must not ask for user data to be migrated.
        EXPECT_FALSE(isMigrateUserData);
        calls.push_back({"authenticate", with, std::nullopt, cookies, {}});
    }
    void ssoRedirectUrl(const std::string& url) override { calls.push_back({"sso", {}, {}, {}, url}); }
    void showWindowIfNeed() override { calls.push_back({"showWindow", {}, {}, {}, {}}); }
    bool isLoggingIn() const override { return loggingIn; }
    std::shared_ptr<KPLoginWindowController> displayWindowController() const override { return nullptr; }
    void logout() override { calls.push_back({"logout", {}, {}, {}, {}}); }

    std::vector<FlowCall> calls;
    bool loggingIn = false;
};

// The one bridge of the process on a hand-moved clock; each test starts far after the previous one, so
// the repeat guard never links two tests.
class YVLoginSDKTest : public ::testing::Test
{
protected:
    // The first test starts one hour after the base time, the second two, and so on, while a test
    // itself moves the clock by a few seconds at most.
    YVLoginSDKTest() : clock_(Clock::WallTime(std::chrono::seconds(1'800'000'000) + ++testIndex_ * 1h))
    {
        platform::Clock::setShared(&clock_);
        platform::MainQueue::setShared(&mainQueue_);
        KPLoginManager::shared().setEntryPoints(flow_);
        for (const char* name : {YVSSOLoginDidFinishedNotification, YVSSOLoginDidFailedNotification,
                                 YVCMSLoginDidFailedNotification, YVRrefreshCookieErrorNotification}) {
            // Copies each notification in the order of arrival, which the tests rely on when they
            // index notes_.
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& note) { notes_.push_back(note); }));
        }
    }
    ~YVLoginSDKTest() override
    {
        // Work still queued runs now, while the clock, flow and observers it may use are in place.
        mainQueue_.runPending();
        // The observers write into notes_, which is declared after tokens_ and would be destroyed
        // before it, so the tokens go here.
        tokens_.clear();
        KPLoginManager::shared().setEntryPoints(nullptr);
        platform::MainQueue::setShared(nullptr);
        platform::Clock::setShared(nullptr);
        YVLoginCookieManager::clearCookies();
    }

    using Clock = platform::Clock;
    static std::optional<std::string> text(const char* key)
    {
        const auto value = YVUserDefaults::objectForKey(key);
        return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    }

    static inline int testIndex_ = 0;
    // Declared first, so the test's home is set up before the bridge is fetched and is destroyed
    // last.
    yvtest::TestHome home_;
    platform::ManualClock clock_;
    platform::PumpedMainQueue mainQueue_;
    std::shared_ptr<RecordingFlow> flow_ = std::make_shared<RecordingFlow>();
    std::vector<platform::NotificationToken> tokens_;
    std::vector<platform::Notification> notes_;
    YVLoginSDK& sdk_ = YVLoginSDK::sharedSDK();
};

TEST_F(YVLoginSDKTest, FirstRequestSetsTheFrameworkUpWithTheBridgeAsEveryDelegate)
{
    sdk_.showLoginPageWith(std::nullopt);
    auto& manager = KPLoginManager::shared();
    ASSERT_TRUE(manager.config());
    EXPECT_EQ(manager.loginDelegate.lock().get(), &sdk_);
    EXPECT_EQ(manager.tokenDelagate.lock().get(), &sdk_);
    EXPECT_EQ(manager.logDelegate.lock().get(), &sdk_);
    EXPECT_TRUE(YVURLEventSource::shared().hasHandler());
    const auto& config = *manager.config();
    EXPECT_EQ(config.targetType, TargetType::kaltoPemra);
    // This expected address and the next pass through the app's own domain replacement, so the
    // check holds whatever that yields; the one for forgotten ids is compared as written.
    EXPECT_EQ(config.authUrl, YVDomainConfig::replaceDomain("https://auth.kaltopemra.example"));
    EXPECT_EQ(config.quivenUrl, YVDomainConfig::replaceDomain("https://domain-lookup.kaltopemra.example"));
    EXPECT_EQ(config.forgetIdAccessUrl, "https://www.kaltopemra.example/proxy/my");
    EXPECT_EQ(config.serviceCode, YVDomainConfig::isAclTest() ? "one_pc" : "drive_client");
    EXPECT_EQ(config.customWindowTitle, "Yorvi Login");
    EXPECT_FALSE(config.timezone.empty());
    EXPECT_FALSE(config.idleCheckEnable);
}

// The guard counts from the last request, not from the last accepted one. With requests at 0, 50,
// 100 and 250 ms, the one at 100 ms is dropped because the dropped one before it is only 50 ms
// old, and the one at 250 ms passes with a gap of 150 ms.
TEST_F(YVLoginSDKTest, RepeatGuardDropsBurstsAndAnOpenWindowIsOnlyBroughtForward)
{
    sdk_.showLoginPageWith(std::nullopt);
    ASSERT_EQ(flow_->calls.size(), 1u);
    clock_.advance(50ms);
    sdk_.showLoginPageWith(std::nullopt);
    EXPECT_EQ(flow_->calls.size(), 1u) << "50 ms after the last request: dropped";
    clock_.advance(50ms);
    sdk_.showLoginPageWith(std::nullopt);
    EXPECT_EQ(flow_->calls.size(), 1u) << "a dropped request moves the date too";
    clock_.advance(150ms);
    sdk_.showLoginPageWith(std::nullopt);
    EXPECT_EQ(flow_->calls.size(), 2u);

    // An open login is handled apart from the guard: a second later the window is shown and
    // loginDate stays where it was.
    const auto before = sdk_.loginDate();
    flow_->loggingIn = true;
    clock_.advance(1s);
    sdk_.showLoginPageWith("again");
    ASSERT_EQ(flow_->calls.size(), 3u);
    EXPECT_EQ(flow_->calls.back().what, "showWindow");
    EXPECT_EQ(sdk_.loginDate(), before);
}

// The style picks the account kind: 1 is email, 2 phone, 3 kalto and 4 calvero. Stored cookies
// then decide between the silent login and the window. A missing or unknown style counts as email
// but goes to the window even with cookies.
TEST_F(YVLoginSDKTest, LoginStartFollowsTheRememberedStyle)
{
    struct StartCase
    {
        std::optional<const char*> style;
        std::optional<std::vector<Cookie>> kept;
        const char* what;
        Account account;
        std::optional<std::string> error;
        std::vector<Cookie> cookies;
    };
    const std::vector<Cookie> kept{{"PEMRA_SES", "s"}};
    const StartCase cases[] = {
        // A first login on this machine always opens the window, even with kept cookies.
        {std::nullopt, kept, "display", Account::email("ann@x"), "bad", {}},
        {"9", kept, "display", Account::email("ann@x"), "bad", {}},
        {"2", std::nullopt, "display", Account::phone({"", ""}), "bad", {}},
        // A present empty list still tries the silent login; the error text is dropped.
        {"1", std::vector<Cookie>{}, "authenticate", Account::email("ann@x"), std::nullopt, {}},
        {"3", kept, "authenticate", Account::kalto("ann@x"), std::nullopt, kept},
        {"4", kept, "authenticate", Account::calvero("ann@x"), std::nullopt, kept},
    };
    // Gives the address for every kind but phone, whose number and country code this test never
    // stores, so both are expected empty.
    YVUserDefaults::setObject("LastUsername", "ann@x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style.value_or("absent"));
        YVUserDefaults::setObject("pemraLoginStyle", c.style ? nlohmann::json(*c.style) : nlohmann::json());
        if (c.kept)
            YVLoginCookieManager::setCookies(*c.kept);
        else
            YVLoginCookieManager::clearCookies();
        flow_->calls.clear();
        // Without this step the guard would drop every case after the first.
        clock_.advance(1s);
        sdk_.showLoginPageWith("bad");
        ASSERT_EQ(flow_->calls.size(), 1u);
        EXPECT_EQ(flow_->calls[0].what, c.what);
        EXPECT_EQ(flow_->calls[0].account, c.account);
        EXPECT_EQ(flow_->calls[0].error, c.error);
        EXPECT_EQ(flow_->calls[0].cookies, c.cookies);
    }
}

TEST_F(YVLoginSDKTest, SuccessKeepsLiveCookiesFillsTheRecordAndTheServiceAcceptsItsCookie)
{
    // Made from named properties, since the plain name and value form carries no expiry.
    const auto expired = Cookie::make(
        {{"Name", "PEMRA_SES"}, {"Value", "old"}, {"Domain", "kaltopemra.example"}, {"Path", "/"}, {"Expires", "1"}});
    ASSERT_TRUE(expired);
    LoginUserInfo user = LoginUserInfo::make(1001, 7, 3, "ann@example.com", false, {});
    // Two of the five cookies must go: the QEV_CHK whose value is only a pair of quotes and the
    // expired PEMRA_SES. The later ones of the same names stay, in the order given.
    sdk_.loginManagerDidLoginWith(
        KPLoginManager::shared(), user,
        {{"QEV_CHK", "\"\""}, *expired, {"PEMRA_SES", "session-1"}, {"QEV_SES", "q"}, {"QEV_CHK", "kept"}},
        Account::email("ann@example.com"), true);

    // Already there without pumping the main queue, unlike the failures.
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_EQ(notes_[0].name, YVSSOLoginDidFinishedNotification);
    EXPECT_TRUE(std::any_cast<bool>(notes_[0].userInfo.at("isRememberId")));
    // any_cast throws unless the stored type is exactly this one, so the type is part of what is
    // checked.
    const auto login = std::any_cast<YVLogin>(notes_[0].userInfo.at(YVNotificationObjectKey));
    EXPECT_EQ(login.userID(), "ann@example.com");
    EXPECT_EQ(login.userIDNo(), "1001");
    EXPECT_EQ(login.domainID(), "7");
    EXPECT_EQ(login.cookie(), "PEMRA_SES=session-1; QEV_SES=q; QEV_CHK=kept; ");
    EXPECT_EQ(login.qevSes(), "q");
    EXPECT_EQ(login.domain(), std::string(YVDeployHosts::kCookieDomain));
    EXPECT_EQ(login.resultCode(), 0);
    EXPECT_EQ(text("UserIDNum"), "1001");
    EXPECT_EQ(text("DomainID"), "7");
    EXPECT_EQ(text("LastUsername"), "ann@example.com");
    EXPECT_EQ(text("pemraLoginStyle"), "1");
    if (auto logger = yvtest::memoryRemoteLogger()) {
        EXPECT_EQ(logger->userId(), "1001");
    }

    yvtest::TempDir data("yv-sdk-service");
    yvtest::LocalDriveService service(yvtest::LocalDriveServiceOptions{data.path() / "service"});
    // The settings come from the local service, so a request to the drive host is answered there.
    platform::HttpTransport transport(service.httpSettings());
    platform::HttpRequest request;
    request.url = yvtest::LocalDriveService::url(std::string(YVDeployHosts::kDriveAPIHost), "/service/user/get");
    request.headers.set("Cookie", *login.cookie());
    const auto answer = transport.perform(request);
    ASSERT_EQ(answer.response.status, 200);
    EXPECT_EQ(nlohmann::json::parse(answer.response.body)["code"], "0") << answer.response.body;
}

// Without a user record the account gives the user id if it has one, and the defaults fill the
// rest: mail@x comes from the account, 55 and 9 from the stored entries. The stored last@x is not
// overwritten by mail@x.
TEST_F(YVLoginSDKTest, SuccessWithoutUserRecordReadsTheDefaultsAndWritesOnlyTheStyle)
{
    YVUserDefaults::setObject("LastUsername", "last@x");
    YVUserDefaults::setObject("UserIDNum", "55");
    YVUserDefaults::setObject("DomainID", "9");
    sdk_.loginManagerDidLoginWith(KPLoginManager::shared(), std::nullopt, {{"PEMRA_SES", "s"}},
                                  Account::email("mail@x"), false);
    ASSERT_EQ(notes_.size(), 1u);
    auto login = std::any_cast<YVLogin>(notes_[0].userInfo.at(YVNotificationObjectKey));
    EXPECT_EQ(login.userID(), "mail@x");
    EXPECT_EQ(login.userIDNo(), "55");
    EXPECT_EQ(login.domainID(), "9");
    EXPECT_EQ(login.qevSes(), "") << "no QEV_SES kept";
    EXPECT_EQ(text("LastUsername"), "last@x");
    EXPECT_EQ(text("pemraLoginStyle"), "1");

    // A phone account remembers its number and country code before the style.
    sdk_.loginManagerDidLoginWith(KPLoginManager::shared(), std::nullopt, {}, Account::phone({"1012345678", "+82"}),
                                  false);
    ASSERT_EQ(notes_.size(), 2u);
    login = std::any_cast<YVLogin>(notes_[1].userInfo.at(YVNotificationObjectKey));
    // A phone account has no address, so the last user name stands in.
    EXPECT_EQ(login.userID(), "last@x");
    EXPECT_FALSE(login.cookie()) << "an empty kept list gives no cookie text";
    EXPECT_EQ(text("pemraPhoneNumber"), "1012345678");
    EXPECT_EQ(text("countryCodeView"), "+82");
    EXPECT_EQ(text("pemraLoginStyle"), "2");
}

TEST_F(YVLoginSDKTest, SingleSignOnReturnForwardsTheDecodedAddressAndPrintsNoQuery)
{
    // The first request installs the URL handler; the call it recorded is then dropped.
    sdk_.showLoginPageWith(std::nullopt);
    flow_->calls.clear();
    // The address must lead to more/auth/sso, with or without the scheme. A redirecturl parameter
    // is decoded and sent alone, so %2Fx gives /x; without one the path itself is decoded, so
    // sso%2Fdone gives sso/done. %ZZ is no valid escape, and nothing is sent.
    const struct
    {
        const char* text;
        std::optional<const char*> forwarded;
    } cases[] = {
        {"yorvi://more/auth/sso?redirecturl=https%3A%2F%2Fauth.example%2Fcb%3Fcode%3Dsecret-code",
         "https://auth.example/cb?code=secret-code"},
        {"yorvi://more/auth/sso%2Fdone", "more/auth/sso/done"},
        {"more/auth/sso?redirecturl=%2Fx", "/x"},
        {"yorvi://other/auth/sso?redirecturl=%2Fx", std::nullopt},
        {"yorvi://more/auth/sso?redirecturl=%ZZ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        flow_->calls.clear();
        testing::internal::CaptureStdout();
        YVURLEventSource::shared().deliver(c.text);
        // Ends the capture before the early continue, since GoogleTest allows only one at a time.
        const std::string printed = testing::internal::GetCapturedStdout();
        if (!c.forwarded) {
            EXPECT_TRUE(flow_->calls.empty());
            continue;
        }
        ASSERT_EQ(flow_->calls.size(), 1u);
        EXPECT_EQ(flow_->calls[0].url, *c.forwarded);
        // The decoded address carries a login code, which has to reach the flow but must not be
        // printed.
        EXPECT_EQ(printed.find("secret-code"), std::string::npos) << printed;
    }
}

TEST_F(YVLoginSDKTest, FailuresReachTheMainQueueAndTheAccessListLogsTheFrameworkOutFirst)
{
    auto& manager = KPLoginManager::shared();
    sdk_.loginManagerDidFailWith(manager, LoginError{});
    sdk_.loginManagerTokenDidFailWith(manager, LoginError{});
    sdk_.aclCheckDidFail("10.1.2.3");
    EXPECT_TRUE(notes_.empty()) << "posted through the main queue";
    // The access-list failure logs out at once, so the logout is done before the queued
    // notification tells the app.
    ASSERT_EQ(flow_->calls.size(), 1u);
    EXPECT_EQ(flow_->calls[0].what, "logout");

    mainQueue_.runPending();
    ASSERT_EQ(notes_.size(), 3u);
    EXPECT_EQ(notes_[0].name, YVSSOLoginDidFailedNotification);
    // A plain login failure carries no details, while the access-list one brings a result code and
    // the user's address.
    EXPECT_TRUE(notes_[0].userInfo.empty());
    EXPECT_EQ(notes_[1].name, YVRrefreshCookieErrorNotification);
    EXPECT_EQ(notes_[2].name, YVCMSLoginDidFailedNotification);
    EXPECT_EQ(std::any_cast<std::int32_t>(notes_[2].userInfo.at("resultCode")), 502);
    EXPECT_EQ(std::any_cast<std::string>(notes_[2].userInfo.at("userIP")), "10.1.2.3");

    sdk_.aclCheckDidRequireLogout();
    EXPECT_EQ(flow_->calls.back().what, "logout");
    bool loaded = false;
    sdk_.loginManagerShouldLoadLoginPage(manager, [&](bool load) { loaded = load; });
    EXPECT_TRUE(loaded);
}

// The whole way: the window opens for the last user, the service's pages log in, the bridge announces the
// login and the drive takes the cookie string it announced.
TEST_F(YVLoginSDKTest, WindowLoginThroughTheServicePagesReachesTheDrive)
{
    class Reachable final : public platform::Reachability
    {
    public:
        Status status() const override { return Status::Reachable; }
    } reachable;
    yvtest::TempDir data("yv-sdk-pages");
    yvtest::LocalDriveService service(yvtest::LocalDriveServiceOptions{data.path() / "service"});
    // The session belongs to this user and password; the form is later submitted with the same
    // password.
    service.control().setSession({{"email", "owner@corp.example"}, {"loginPassword", "owner-pw"}});
    platform::HttpTransport::shared().setSettings(service.httpSettings());
    platform::Reachability::setShared(&reachable);
    auto driver = std::make_shared<yvtest::LoginPageDriver>();
    auto surface = std::make_shared<yvtest::RecordingSurface>(driver);
    // The page driver also serves as the cookie store, so the framework looks for the login
    // cookies there.
    LoginCookieStore::setShared(driver.get());
    KPLoginManager& manager = KPLoginManager::shared();
    // Takes the recorder away, so the manager uses its own flow with the window factory set next.
    manager.setEntryPoints(nullptr);
    manager.setWindowControllerFactory([surface] { return std::make_shared<LoginWindowController>(surface); });
    YVUserDefaults::setObject("LastUsername", "owner@corp.example");

    sdk_.showLoginPageWith(std::nullopt);
    // One page finished and nothing loading means the login form is there to be filled in.
    EXPECT_TRUE(mainQueue_.runUntil([&] { return driver->finished == 1 && !driver->loading(); }, 20s));
    EXPECT_TRUE(driver->submitLoginForm("owner-pw"));
    // Waits for both the announcement and the end of the login itself, in whichever order they
    // come.
    EXPECT_TRUE(mainQueue_.runUntil([&] { return !notes_.empty() && !manager.isLoggingIn(); }, 20s));

    ASSERT_FALSE(notes_.empty());
    EXPECT_EQ(notes_[0].name, YVSSOLoginDidFinishedNotification);
    const auto login = std::any_cast<YVLogin>(notes_[0].userInfo.at(YVNotificationObjectKey));
    EXPECT_EQ(login.userID(), "owner@corp.example");
    platform::HttpRequest request;
    request.url = yvtest::LocalDriveService::url(std::string(YVDeployHosts::kDriveAPIHost), "/service/user/get");
    request.headers.set("Cookie", login.cookie().value_or(""));
    const auto answer = platform::HttpTransport::shared().perform(request);
    EXPECT_EQ(answer.response.status, 200);
    EXPECT_EQ(nlohmann::json::parse(answer.response.body, nullptr, false).value("code", ""), "0")
        << answer.response.body;

    // The login ends first, while its store and window factory are still in place. The store and
    // reachability slots were given addresses of objects this test owns, so they must not keep
    // them afterwards.
    manager.terminateLogin();
    manager.setWindowControllerFactory(nullptr);
    LoginCookieStore::setShared(nullptr);
    platform::Reachability::setShared(nullptr);
    platform::HttpTransport::shared().setSettings({});
}

} // namespace
