// The login session end to end: the continuation after the login framework, the push login against the
// local drive service's broker, its failures, the connect guard, reconnects and message dispatch.
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/foundation/YVUserInfo.h"
#include "app/rest/YVLoginDevice.h"
#include "app/rest/YVNetwork.h"
#include "app/session/YVDriveMqttMessage.h"
#include "app/session/YVLoginNeighbours.h"
#include "app/session/YVMQTTManager.h"
#include "app/session/YVMqttReconnectBackoff.h"
#include "app/session/YVServerNotifyAdapter.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/session/PushTestSupport.h"
#include "tests/support/MemoryRemoteLogger.h"
#include "tests/support/TempDir.h"

#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/http/HttpTransport.h"
#include "platform/time/Clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <any>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// One value in three roles: the user id of the login, the name of the user's own push topic, and
// the owner and target id in message payloads. Changing it for one role only would break the topic
// and filter checks.
constexpr const char* kSessionUserIdNo = "100001";
// Must be the same in the service's session and in the QEV_SES cookie of login(). The wrong push
// password case gets its failure by letting the cookie alone differ.
constexpr const char* kSessionQev = "qev-secret-1";

// A notification as it was posted, kept as a copy so that a test can inspect it after the observer
// has returned.
struct SessionPosted
{
    std::string name;
    platform::UserInfo info;

    // Tells a missing code (nullopt) from code 0, which the read-only case really posts. The cast
    // asks for exactly std::int32_t; a value stored as another integer type throws
    // std::bad_any_cast instead of being converted.
    std::optional<std::int32_t> resultCode() const
    {
        const auto found = info.find("resultCode");
        if (found == info.end())
            return std::nullopt;
        return std::any_cast<std::int32_t>(found->second);
    }
    // Nullopt when the notification carries no error, as the wrong push password case allows; a
    // value of any type but YVError throws.
    std::optional<YVError> error() const
    {
        const auto found = info.find("error");
        if (found == info.end())
            return std::nullopt;
        return std::any_cast<YVError>(found->second);
    }
};

// What the session hands its neighbours, recorded.
struct SessionNeighbourLog
{
    // The recording callbacks take this lock for each touch of the fields below, so that one
    // running on another thread can record while a test reads under the same lock.
    std::mutex mutex;
    // One entry for each login list window shown, holding the number of devices offered in it.
    std::vector<std::size_t> windows;
    // What the window answers: true lets the login go on, false ends it.
    bool windowAnswer = false;
    int noticeRequests = 0;
    std::vector<YVDriveMqttMessage> jobRequests;
    std::vector<std::shared_ptr<YVJobInfo>> jobs;
    // Left empty, it makes the job callback report a null job, which is what leads a group update
    // to its parent folder refresh.
    std::vector<std::shared_ptr<YVJobInfo>> adapterJobs;
    int commits = 0;

    // The callbacks capture this object by pointer, so the manager must be given other neighbours
    // before the log is destroyed. TearDown does that by installing the defaults.
    YVLoginNeighbours neighbours()
    {
        YVLoginNeighbours n;
        n.showLoginList = [this](const std::vector<YVLoginDevice>& devices, std::function<void(bool)> close) {
            // The answer is copied under the lock and handed over after it is released. The close
            // callback continues the login, which can call another neighbour on the same thread,
            // and locking a std::mutex twice there would deadlock.
            bool answer = false;
            {
                std::lock_guard lock(mutex);
                windows.push_back(devices.size());
                answer = windowAnswer;
            }
            close(answer);
        };
        n.requestNoticeList = [this] {
            std::lock_guard lock(mutex);
            ++noticeRequests;
        };
        n.getMqttMessageJob = [this](const YVDriveMqttMessage& message,
                                     std::function<void(std::shared_ptr<YVJobInfo>)> complete) {
            // Copied for the same reason as the window answer: complete runs session code, which
            // can come back through addJobToSyncEngine and take the mutex.
            std::vector<std::shared_ptr<YVJobInfo>> deliver;
            {
                std::lock_guard lock(mutex);
                jobRequests.push_back(message);
                deliver = adapterJobs;
            }
            // An empty list still completes once, with null, so the session learns that there is
            // no job. With two jobs complete is called twice, once for each.
            if (deliver.empty())
                complete(nullptr);
            for (const auto& job : deliver)
                complete(job);
        };
        // Toasts are not recorded here; the test that checks them puts its own callback in this
        // place.
        n.tooltipsHandleWithDriveMessage = [](const YVDriveMqttMessage&) {};
        n.addJobToSyncEngine = [this](const std::shared_ptr<YVJobInfo>& job) {
            std::lock_guard lock(mutex);
            jobs.push_back(job);
        };
        // The reconnect tests take a rise of this count as the sign that the push connection is
        // back.
        n.commitSyncListTopics = [this] {
            std::lock_guard lock(mutex);
            ++commits;
        };
        return n;
    }
};

// The login manager, the HTTP transport, the main queue and the preferences are shared by the
// whole process. SetUp therefore points each at this test's own service and queue, and TearDown
// undoes it, so that tests can follow one another in one process.
class LoginSessionTest : public testing::Test
{
protected:
    // The order matters: the environment points into the temporary folder before the first
    // preference is written, the service runs before its ports are asked for, and the queue and
    // the neighbours are in place before a test can start a login.
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (temp_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (temp_ / "data").c_str(), 1);
        YVUserDefaults::setObject("LastUsername", "user1");
        YVPreferences::setUserIDNum(kSessionUserIdNo);
        yvtest::LocalDriveServiceOptions options;
        options.dataFolder = temp_ / "service";
        // Starts the MQTT broker next to the HTTP service; the push half of the login connects to
        // it.
        options.broker = true;
        service_ = std::make_unique<yvtest::LocalDriveService>(options);
        // These values have to agree with the record built by login(): the same user, domain and
        // push secret.
        service_->control().setSession(
            {{"qevSes", kSessionQev}, {"pemraReLoc", "KR"}, {"userIdNo", kSessionUserIdNo}, {"domainId", "10000"}});
        // A copy of the service's own settings, extended by one more mapping, so the mappings the
        // service needs stay in force.
        auto settings = service_->httpSettings();
        // The upload host answers its mapped address without a name lookup.
        settings.connectTo.push_back({"upload.kaltopemra.example", 443, "127.0.0.1", 443});
        platform::HttpTransport::shared().setSettings(settings);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
        // From here on, work sent to the main queue runs only while a test pumps main_. A test
        // that waits for such work without pumping would run into its timeout.
        platform::MainQueue::setShared(&main_);
        YVPreferences::setAutoKickOutEnabled(false);
        auto& manager = YVLoginManager::defaultManager();
        // The manager is a singleton, so what an earlier test left in it is dropped before the
        // broker and the neighbours are set.
        manager.clear();
        manager.setPushBroker("localhost", static_cast<std::uint16_t>(service_->brokerPort()));
        manager.setNeighbours(log_.neighbours());
        // Both login outcomes are observed, and so are the disconnect, button and broker notices,
        // because many checks are about a notification that must not come.
        for (const char* name : {YVCMSLoginDidFinishedNotification, YVCMSLoginDidFailedNotification,
                                 YVCMSDidDisconnectedNotification, YVUpdateLoginButtonNotification,
                                 YVPushBrokerUnreachableNotification})
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& note) {
                    // Guards against a notification posted from another thread while the test
                    // copies or counts the list.
                    std::lock_guard lock(postedMutex_);
                    posted_.push_back({note.name, note.userInfo});
                }));
    }

    // Goes from the inside out: end the session, let its last events run on the queue that is
    // still installed, then take away the overrides, the observers and finally the queue itself.
    void TearDown() override
    {
        auto& manager = YVLoginManager::defaultManager();
        // A condition that is never true turns runUntil into a plain pump for the whole time
        // given, here 200 ms. The tests use the same form wherever they must show that nothing
        // happens.
        manager.logOut();
        // Let the closed client's last events drain before the queue goes.
        main_.runUntil([] { return false; }, 200ms);
        manager.setPushClock(nullptr);
        // Two empty values lift the override of both the host and the port.
        manager.setPushBroker(std::nullopt, std::nullopt);
        // The installed callbacks point into log_, which goes away with this fixture.
        manager.setNeighbours(YVLoginNeighbours::defaults());
        tokens_.clear();
        // The push tests read the remote logger's lines: leave them none of these.
        YVLogRecord::shared().logToVantor();
        // There may be no memory logger, so the pointer is tested before use.
        if (auto logger = yvtest::memoryRemoteLogger())
            logger->clear();
        // Must come after the drain above, because main_ is a member of the fixture and is
        // destroyed right after TearDown.
        platform::MainQueue::setShared(nullptr);
        platform::HttpTransport::shared().setSettings({});
    }

    // Builds the record that the login framework would hand over. Without an argument it carries a
    // cookie the service accepts; a test passes its own cookie to make the login fail.
    YVLogin login(std::optional<std::string> cookie = std::nullopt) const
    {
        YVLogin record;
        record.setUserIDNo(kSessionUserIdNo);
        record.setUserID("user1");
        record.setDomainID("10000");
        record.setDomain("corp.example");
        record.setQevSes(kSessionQev);
        // Only an absent argument gets the good cookie. An empty string counts as a value and is
        // kept, which is what the empty cookie case depends on.
        record.setCookie(
            cookie.value_or(std::string("PEMRA_SES=session-1; QEV_SES=") + kSessionQev + "; PEMRA_RE_LOC=KR"));
        return record;
    }

    // Returns a copy taken under the lock, so callers can loop over it while further notifications
    // arrive.
    std::vector<SessionPosted> posted()
    {
        std::lock_guard lock(postedMutex_);
        return posted_;
    }
    // The earliest match in posting order, or nullopt when there is none.
    std::optional<SessionPosted> firstPosted(const std::string& name)
    {
        for (auto& note : posted())
            if (note.name == name)
                return note;
        return std::nullopt;
    }
    // Used for the exactly once and never checks, which firstPosted cannot make.
    std::size_t countPosted(const std::string& name)
    {
        std::size_t count = 0;
        for (auto& note : posted())
            count += note.name == name ? 1 : 0;
        return count;
    }
    // Pumps the main queue until a login ends one way or the other.
    std::optional<SessionPosted> waitForOutcome(std::chrono::milliseconds timeout = 20s)
    {
        // Stops at the first outcome of either kind. The pumping is needed for the login to
        // proceed, since its main queue work runs only here.
        main_.runUntil(
            [&] {
                return firstPosted(YVCMSLoginDidFinishedNotification) || firstPosted(YVCMSLoginDidFailedNotification);
            },
            timeout);
        // A success wins if both outcomes were posted, so tests that care also count the failures.
        // On a timeout both lookups are empty and the result is nullopt.
        if (auto finished = firstPosted(YVCMSLoginDidFinishedNotification))
            return finished;
        return firstPosted(YVCMSLoginDidFailedNotification);
    }

    // Asks the service for the broker's log and keeps the lines containing the text. The callers
    // put a tab before the user id to match a field that starts with it, not the same digits
    // elsewhere in a line.
    std::vector<std::string> brokerLogWith(const std::string& text)
    {
        std::vector<std::string> lines;
        const std::vector<std::string> all = service_->control().get("/broker/log").at("lines");
        for (const auto& line : all)
            if (line.find(text) != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    // A locked read, for use in wait conditions that run while callbacks may be counting.
    int commits()
    {
        std::lock_guard lock(log_.mutex);
        return log_.commits;
    }
    // A copy, so a test can index into it without holding the lock.
    std::vector<YVDriveMqttMessage> jobRequests()
    {
        std::lock_guard lock(log_.mutex);
        return log_.jobRequests;
    }

    void setLogins(int count)
    {
        // Made an array explicitly, so that a count of 0 sends an empty list and not null.
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < count; ++i)
            list.push_back({{"clientKey", "other-" + std::to_string(i)},
                            {"clientIp", "10.0.0." + std::to_string(i + 1)},
                            {"loginDate", 1767225600000}});
        service_->control().post("/logins", {{"list", list}});
    }

    // Declared first and therefore destroyed last: the service keeps its data in this folder and
    // must be gone before the folder is removed.
    yvtest::TempDir temp_{"yvsession"};
    std::unique_ptr<yvtest::LocalDriveService> service_;
    platform::PumpedMainQueue main_;
    SessionNeighbourLog log_;
    std::mutex postedMutex_;
    std::vector<SessionPosted> posted_;
    // Keeping the tokens keeps the observers registered; TearDown clears them while posted_ and
    // its mutex still exist.
    std::vector<platform::NotificationToken> tokens_;
};

// The good road from the framework's record to the finish notification, followed by what the
// session has to know afterwards.
TEST_F(LoginSessionTest, LoginFinishesWithTheSessionTopics)
{
    auto& manager = YVLoginManager::defaultManager();
    manager.ssoLoginFinished(login());
    const auto outcome = waitForOutcome();
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->name, YVCMSLoginDidFinishedNotification);
    EXPECT_EQ(std::any_cast<std::string>(outcome->info.at("userId")), kSessionUserIdNo);
    EXPECT_EQ(countPosted(YVUpdateLoginButtonNotification), 1u);

    // The CMS info holds strings throughout, the port included, so it is compared with text.
    const auto cms = manager.cmsInfo();
    EXPECT_EQ(cms.at("serverport"), "443");
    EXPECT_EQ(manager.serverDomain(), cms.at("serverdomain"));
    EXPECT_EQ(cms.at("serverdomain"), "upload.kaltopemra.example");
    EXPECT_EQ(cms.at("serverip"), "127.0.0.1");
    EXPECT_EQ(manager.currentUserId(), kSessionUserIdNo);
    EXPECT_EQ(YVUserInfo::singleUserInfo().storageType(), "cloud");
    // The notice topic ends in the domain id of the login record, 10000.
    EXPECT_EQ(manager.noticeTopic(), "drive.mac.did.10000");
    EXPECT_TRUE(manager.getTopicInfo(kSessionUserIdNo));
    // Polled, because the finish notification does not prove that the broker has already logged
    // the subscription.
    EXPECT_TRUE(yvtest::waitFor([&] { return !brokerLogWith(std::string("\t") + kSessionUserIdNo).empty(); }, 10s));
    // Two other clients at most: no window, no kick-out.
    EXPECT_TRUE(log_.windows.empty());
    EXPECT_TRUE(service_->control().requestsTo("/service/sync/kickOut").empty());

    // The administrator's auto-login permission.
    service_->control().post(
        "/admin-functions",
        {{"list", {{{"functionAuth", true}, {"functionCode", "F056"}, {"userIdNo", kSessionUserIdNo}}}}});
    // Both copies of the permission are switched off first, so the wait below can succeed only if
    // the service's answer switched them on.
    YVPreferences::setIsSupportAutoLogin(false);
    YVUserInfo::singleUserInfo().setIsSupportAutoLogin(false);
    manager.getAdminConfig();
    EXPECT_TRUE(main_.runUntil(
        [] { return YVUserInfo::singleUserInfo().isSupportAutoLogin() && YVPreferences::isSupportAutoLogin(); }, 10s));
}

// Each case breaks one thing, then checks the code posted, that no success was posted, and that
// exactly one failure was.
TEST_F(LoginSessionTest, FailuresPostTheirCodes)
{
    auto& manager = YVLoginManager::defaultManager();
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        // Nullopt means the good cookie of login().
        std::optional<std::string> cookie;
        std::int32_t code;
        // Nullopt means that the error is not checked, only the result code.
        std::optional<std::int64_t> errorCode;
    };
    // The two codes are separate. Read-only storage posts result code 0 and carries 1998 in the
    // error, while an empty cookie gives 77 in both.
    const Case cases[] = {
        {"empty cookie", [] {}, std::string(), 77, 77},
        {"read-only storage",
         [&] {
             service_->control().setSession({{"readOnly", true}});
         },
         std::nullopt, 0, 1998},
        {"wrong push password", [] {}, std::string("PEMRA_SES=session-1; QEV_SES=wrong; PEMRA_RE_LOC=KR"), 21,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(postedMutex_);
            // Emptied for each case, or the failure of the case before would be taken for this
            // one's outcome.
            posted_.clear();
        }
        c.arrange();
        // The connect guard wants a second between attempts.
        main_.runUntil([] { return false; }, 1100ms);
        manager.ssoLoginFinished(login(c.cookie));
        const auto outcome = waitForOutcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->name, YVCMSLoginDidFailedNotification);
        // An optional compared with a number: a notification without a result code fails here,
        // even where 0 is expected.
        EXPECT_EQ(outcome->resultCode(), c.code);
        if (c.errorCode) {
            ASSERT_TRUE(outcome->error());
            EXPECT_EQ(outcome->error()->code, *c.errorCode);
        }
        EXPECT_EQ(countPosted(YVCMSLoginDidFinishedNotification), 0u);
        // No second outcome follows (no hanging reconnect, no late success).
        main_.runUntil([] { return false; }, 300ms);
        EXPECT_EQ(countPosted(YVCMSLoginDidFailedNotification), 1u);
        // Each round is undone before the next: session ended, storage writable again, broker
        // override set again. Otherwise the wrong password case would meet read-only storage
        // first.
        manager.logOut();
        service_->control().setSession({{"readOnly", false}});
        manager.setPushBroker("localhost", static_cast<std::uint16_t>(service_->brokerPort()));
    }
    // A failed login must leave no topics behind for a later reconnect to subscribe to.
    EXPECT_TRUE(manager.topicMap().empty());
}

// A broker out of reach fails no login: it is said once, tried again with the push back-off, and the login
// finishes when the broker answers.
TEST_F(LoginSessionTest, UnreachableBrokerIsTriedAgainUntilItAnswers)
{
    auto& manager = YVLoginManager::defaultManager();
    // The .invalid top-level domain is reserved and never resolves, so the connect fails without
    // reaching any host.
    manager.setPushBroker("broker.nowhere.invalid", 8883);
    manager.ssoLoginFinished(login(std::nullopt));
    main_.runUntil([&] { return countPosted(YVPushBrokerUnreachableNotification) > 0; }, 20s);
    // Stops here if the notice never came, since the rest of the test would then say nothing about
    // retrying.
    ASSERT_EQ(countPosted(YVPushBrokerUnreachableNotification), 1u);
    EXPECT_EQ(countPosted(YVCMSLoginDidFailedNotification), 0u);

    // Only the address changes and no new login is started. The finish can therefore come only
    // from the pending retry, which must read the broker setting anew.
    manager.setPushBroker("localhost", static_cast<std::uint16_t>(service_->brokerPort()));
    const auto outcome = waitForOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->name, YVCMSLoginDidFinishedNotification);
    // Still one: the later attempts are not announced again.
    EXPECT_EQ(countPosted(YVPushBrokerUnreachableNotification), 1u);
    EXPECT_EQ(countPosted(YVCMSLoginDidFailedNotification), 0u);
    manager.logOut();
}

// The number of other clients and the kick-out preference choose between three roads. Up to two
// others connect at once, three bring up the window, and with automatic kick-out the list is not
// even fetched.
TEST_F(LoginSessionTest, OtherClientsDecideTheRoad)
{
    auto& manager = YVLoginManager::defaultManager();
    const struct
    {
        // For example, in the second row three others are logged in and the window answers no: one
        // window is shown and the login fails. The third row differs only in the answer and
        // finishes.
        const char* name;
        int others;
        bool autoKickOut;
        bool windowAnswer;
        bool finished;
        std::size_t windows;
    } cases[] = {
        {"two others connect", 2, false, false, true, 0},
        {"three others, window says NO", 3, false, false, false, 1},
        {"three others, window says YES", 3, false, true, true, 1},
        {"automatic kick-out", 3, true, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(postedMutex_);
            posted_.clear();
        }
        // The window count and the request log are compared with exact numbers for each case, so
        // both start from nothing.
        log_.windows.clear();
        log_.windowAnswer = c.windowAnswer;
        setLogins(c.others);
        YVPreferences::setAutoKickOutEnabled(c.autoKickOut);
        service_->control().clearRequests();
        // Lets more than the guarded second pass since the previous case's connect, or this one
        // would be refused.
        main_.runUntil([] { return false; }, 1100ms);
        manager.ssoLoginFinished(login());
        const auto outcome = waitForOutcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->name == YVCMSLoginDidFinishedNotification, c.finished);
        if (!c.finished) {
            // A login the user declined is no error: the failure notification carries neither a
            // code nor an error, unlike those of the failure cases.
            EXPECT_TRUE(outcome->info.empty());
            // The refusal must end the login before the user's data is asked for.
            EXPECT_TRUE(service_->control().requestsTo("/service/user/get").empty());
        }
        EXPECT_EQ(log_.windows.size(), c.windows);
        const auto lists = service_->control().requestsTo("/service/sync/getLoginList").size();
        EXPECT_EQ(lists, c.autoKickOut ? 0u : 1u);
        if (c.autoKickOut) {
            // The kick-out request may reach the service after the outcome was posted, so it is
            // polled for.
            EXPECT_TRUE(
                yvtest::waitFor([&] { return !service_->control().requestsTo("/service/sync/kickOut").empty(); }, 10s));
        }
        manager.logOut();
    }
    YVPreferences::setAutoKickOutEnabled(false);
}

// Clients are told apart by their client key, not by their address: three others behind this machine's
// address are three others, and this client's own record leaves the list wherever it logged in from.
TEST_F(LoginSessionTest, OtherClientsAreToldApartByTheirClientKey)
{
    auto& manager = YVLoginManager::defaultManager();
    // All three entries get this machine's address. A comparison by address would find no other
    // client and show no window.
    const std::string ownIp = YVDevice::sharedDevice().currentIPAddress();
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 3; ++i)
        list.push_back(
            {{"clientKey", "other-" + std::to_string(i)}, {"clientIp", ownIp}, {"loginDate", 1767225600000}});
    service_->control().post("/logins", {{"list", list}});
    log_.windowAnswer = true;
    manager.ssoLoginFinished(login());
    const auto outcome = waitForOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->name, YVCMSLoginDidFinishedNotification);
    // The braces make a list with the single element 3: one window, offering three devices.
    EXPECT_EQ(log_.windows, std::vector<std::size_t>{3});

    // The own key is needed to forge the record below, so the test waits until the session has
    // one.
    ASSERT_TRUE(main_.runUntil([&] { return !manager.getMqttClientkey().value_or("").empty(); }, 10s));
    // Entry 0 now has this client's key but a foreign address, while entries 1 and 2 have foreign
    // keys and this address. Filtering by address would keep other-0 alone; filtering by key keeps
    // other-1 and other-2.
    list[0]["clientKey"] = *manager.getMqttClientkey();
    list[0]["clientIp"] = "10.9.9.9";
    service_->control().post("/logins", {{"list", list}});
    std::mutex mutex;
    // The optional tells an answer that has not come yet from an answer with an empty list.
    std::optional<std::vector<std::string>> others;
    manager.loginListIngnoreSelf(
        true,
        [&](const std::vector<YVLoginDevice>& devices) {
            std::vector<std::string> keys;
            for (const auto& device : devices)
                keys.push_back(device.clientKey());
            // The keys are gathered first, and the lock is held only to hand them over.
            std::lock_guard lock(mutex);
            others = std::move(keys);
        },
        nullptr);
    ASSERT_TRUE(yvtest::waitFor([&] {
        std::lock_guard lock(mutex);
        return others.has_value();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(*others, (std::vector<std::string>{"other-1", "other-2"}));
}

// Shows on a hand-driven clock that a second connect within one second is dropped and that the
// existing MQTT manager stays in use.
TEST_F(LoginSessionTest, ConnectGuardOnTheSessionClock)
{
    platform::ManualClock clock;
    auto& manager = YVLoginManager::defaultManager();
    // Set before the first connect, so that the guard measures every attempt on the same clock.
    manager.setPushClock(&clock);
    manager.setUserInfo(login());
    const auto cookie = *login().cookie();
    manager.connectMqtt(kSessionUserIdNo, cookie);
    const auto first = manager.mqttManager();
    ASSERT_TRUE(first);
    // At 500 ms the attempt is refused and the manager object stays the same.
    clock.advance(500ms);
    manager.connectMqtt(kSessionUserIdNo, cookie);
    EXPECT_EQ(manager.mqttManager(), first);
    // Now exactly 1000 ms since the first connect and 500 ms since the refused one. That it
    // connects shows two rules: the limit itself is already allowed, and a refused attempt does
    // not start the second anew.
    clock.advance(500ms);
    manager.connectMqtt(kSessionUserIdNo, cookie);
    EXPECT_NE(manager.mqttManager(), first);
    manager.closeMqtt();
}

// Checks ranges, not exact waits, because each wait is spread by up to 20 percent either way.
TEST(MqttReconnectBackoffTest, DoublesToTheCapWithinTheJitter)
{
    YVMqttReconnectBackoff backoff(7);
    // After 32000 doubling would give 64000, so the cap of 60000 takes over and holds.
    const std::int64_t bases[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (const auto base : bases) {
        const auto wait = backoff.next().count();
        // In numbers, the first wait lies between 800 and 1200 ms and a capped one between 48000
        // and 72000 ms. The spread is applied after the cap, so a wait may exceed 60000.
        EXPECT_GE(wait, base * 8 / 10) << base;
        EXPECT_LE(wait, base * 12 / 10) << base;
    }
    backoff.reset();
    // Without the reset the next wait would be at least 48000 ms, so a value up to 1200 proves the
    // return to the first step.
    EXPECT_LE(backoff.next().count(), 1200);
}

// A lost broker connection must come back by itself, with its subscriptions and without being
// reported as a new login; a closed one must stay closed.
TEST_F(LoginSessionTest, PushReturnsAfterTheBrokerRestarts)
{
    auto& manager = YVLoginManager::defaultManager();
    manager.ssoLoginFinished(login());
    const auto outcome = waitForOutcome();
    ASSERT_TRUE(outcome && outcome->name == YVCMSLoginDidFinishedNotification);
    // The broker log keeps the lines from before the restart, so a new subscription shows as a
    // larger count, not as a line being present.
    const auto subscribes = brokerLogWith(std::string("\t") + kSessionUserIdNo).size();

    service_->control().post("/broker", {{"do", "restart"}});
    EXPECT_TRUE(main_.runUntil([&] { return log_.commits > 0; }, 20s));
    EXPECT_TRUE(
        yvtest::waitFor([&] { return brokerLogWith(std::string("\t") + kSessionUserIdNo).size() > subscribes; }, 10s));
    // The reconnect is silent: still the one finish notification of the original login.
    EXPECT_EQ(countPosted(YVCMSLoginDidFinishedNotification), 1u);
    EXPECT_EQ(countPosted(YVCMSLoginDidFailedNotification), 0u);

    // After closing, the map is empty and a restart brings nothing back.
    manager.closeMqtt();
    EXPECT_TRUE(manager.topicMap().empty());
    const auto commits = log_.commits;
    service_->control().post("/broker", {{"do", "restart"}});
    // Longer than the longest first back-off of 1200 ms, so a retry left pending by closeMqtt
    // would show within this time.
    main_.runUntil([] { return false; }, 2500ms);
    EXPECT_EQ(log_.commits, commits);
}

TEST_F(LoginSessionTest, PushReturnsAfterAThreeSecondOutage)
{
    auto& manager = YVLoginManager::defaultManager();
    manager.ssoLoginFinished(login());
    const auto outcome = waitForOutcome();
    ASSERT_TRUE(outcome && outcome->name == YVCMSLoginDidFinishedNotification);
    const std::string userTopic = std::string("\t") + kSessionUserIdNo;
    // The first subscription must be in the log before it is counted. If it arrived late, it would
    // pass for the one after the outage.
    ASSERT_TRUE(yvtest::waitFor([&] { return !brokerLogWith(userTopic).empty(); }, 10s));
    const auto subscribes = brokerLogWith(userTopic).size();

    // The attempts while the broker is away fail; the back-off brings push back once it is up again.
    service_->control().post("/broker", {{"do", "stop"}});
    // The first back-off step is 1 s with 20 percent either way, so three seconds leave room for
    // at least one attempt against the stopped broker.
    main_.runUntil([] { return false; }, 3s);
    service_->control().post("/broker", {{"do", "start"}});
    // The wait is generous because failed attempts have lengthened the back-off by the time the
    // broker is up again.
    EXPECT_TRUE(main_.runUntil([&] { return commits() > 0; }, 30s));
    EXPECT_TRUE(yvtest::waitFor([&] { return brokerLogWith(userTopic).size() > subscribes; }, 10s));
    EXPECT_EQ(countPosted(YVCMSLoginDidFinishedNotification), 1u);
    EXPECT_EQ(countPosted(YVCMSLoginDidFailedNotification), 0u);

    // And messages flow again.
    service_->control().post("/push", {{"topic", kSessionUserIdNo},
                                       {"payload",
                                        {{"ownerId", kSessionUserIdNo},
                                         {"action", "ADDON_NOTI_update_sync"},
                                         {"target", {"k"}},
                                         {"targetPath", {"/"}}}},
                                       {"qos", 1}});
    // A reconnect alone does not prove delivery. The single job request shows that the new
    // subscription works and that the message is handled once.
    EXPECT_TRUE(main_.runUntil([&] { return jobRequests().size() == 1; }, 10s));
}

// Joins the two time rules: the back-off may choose a moment inside the guarded second, and the
// retry must not be lost to the guard.
TEST_F(LoginSessionTest, DropWithinASecondOfTheConnectIsRetriedPastTheGuard)
{
    platform::ManualClock clock;
    auto& manager = YVLoginManager::defaultManager();
    manager.setPushClock(&clock);
    manager.ssoLoginFinished(login());
    const auto outcome = waitForOutcome();
    ASSERT_TRUE(outcome && outcome->name == YVCMSLoginDidFinishedNotification);
    const auto first = manager.mqttManager();

    // The session clock stands still: the drop comes inside the second that guards the connect.
    service_->control().post("/broker", {{"do", "restart"}});
    // Waits in real time until the session has noticed the drop and put its retry on the manual
    // clock. Advancing earlier would move the time past a timer that does not exist yet.
    ASSERT_TRUE(main_.runUntil([&] { return clock.pendingCount() > 0; }, 10s));
    // At 500 ms the guard still holds, and even the shortest first back-off of 800 ms is not over.
    clock.advance(500ms);
    EXPECT_EQ(manager.mqttManager(), first);
    // Past the guard and the longest first back-off (1 s + 20 %), the retry connects.
    clock.advance(800ms);
    EXPECT_NE(manager.mqttManager(), first);
    EXPECT_TRUE(main_.runUntil([&] { return commits() > 0; }, 20s));
    EXPECT_EQ(countPosted(YVCMSLoginDidFinishedNotification), 1u);
    EXPECT_EQ(countPosted(YVCMSLoginDidFailedNotification), 0u);
    // The guard's log line must be absent: the retry was timed to pass it, not refused and tried
    // again.
    EXPECT_TRUE(yvtest::loggedLinesWith("trigger mqtt login protection!").empty());
}

TEST_F(LoginSessionTest, SubscriptionTheBrokerRefusesLeavesTheTopicMap)
{
    // Set before subscribing, since the broker decides when the request reaches it.
    service_->control().post("/broker/deny", {{"topics", {"refused-topic"}}});
    auto& manager = YVLoginManager::defaultManager();
    manager.ssoLoginFinished(login());
    const auto outcome = waitForOutcome();
    ASSERT_TRUE(outcome && outcome->name == YVCMSLoginDidFinishedNotification);

    // Both topics go out in one call, so the test also shows that one refusal does not take its
    // neighbour along.
    manager.subscribeTopics({{"refused-topic", "/Group Folder.localized/Team", 2, 1},
                             {"granted-topic", "/Group Folder.localized/Other", 2, 1}});
    // The topic leaves the map only when the broker's answer arrives, hence the wait; the topics
    // that must stay are checked after that.
    EXPECT_TRUE(main_.runUntil([&] { return !manager.getTopicInfo("refused-topic"); }, 10s));
    EXPECT_TRUE(manager.getTopicInfo("granted-topic"));
    EXPECT_TRUE(manager.getTopicInfo(kSessionUserIdNo));
    EXPECT_FALSE(yvtest::loggedLinesWith("mqtt subscribe topic failed! topic: refused-topic").empty());
}

// The service publishes its own changes; the session turns them into drive messages of the right root.
TEST_F(LoginSessionTest, ServiceChangesArriveAsDriveMessages)
{
    auto& manager = YVLoginManager::defaultManager();
    manager.ssoLoginFinished(login());
    const auto outcome = waitForOutcome();
    ASSERT_TRUE(outcome && outcome->name == YVCMSLoginDidFinishedNotification);
    auto& control = service_->control();
    const auto shared = control.addRoot("shared", "Plans", {{"ownerId", "owner9"}});
    // The share's topic is made of the owner's id, an underscore and the share number.
    const std::string shareTopic = "owner9_" + std::to_string(shared.at("root").at("shareNo").get<std::int64_t>());
    const std::string sharedRoot = shared.at("root").at("rootKey");
    // The second part of this path, Plans12.localized, is what comes back as the child root name
    // of the share's messages.
    manager.subscribeTopics({{shareTopic, "/Shared folder.localized/Plans12.localized", 1, 1}});
    // Both subscriptions must be at the broker before the first change is made, because MQTT does
    // not deliver an ordinary message to a client that subscribes later.
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            return !brokerLogWith(std::string("\t") + kSessionUserIdNo).empty() && !brokerLogWith(shareTopic).empty();
        },
        10s));

    const std::string root = control.personalRootKey();
    // Counts the messages already checked and is also the index of the next one. A message too
    // many is not skipped but compared with the next expectation, which then fails.
    std::size_t seen = 0;
    // The next drive message: its topic, root kind, child root and the fields the service filled.
    const auto expectNext = [&](const std::string& what, const std::string& topic, YVSyncTarget type,
                                std::optional<std::string> child, const nlohmann::json& expected) {
        SCOPED_TRACE(what);
        // A fatal assertion inside a lambda leaves only the lambda, so after a timeout the test
        // goes on with the next change.
        ASSERT_TRUE(main_.runUntil([&] { return jobRequests().size() > seen; }, 10s));
        const auto message = jobRequests()[seen++];
        EXPECT_EQ(message.mqttNotifyMessage.topic(), topic);
        EXPECT_EQ(message.type, type);
        EXPECT_EQ(message.childRootName, child);
        const auto dictionary = message.mqttNotifyMessage.dictionary();
        EXPECT_EQ(dictionary.at("targetId"), nlohmann::json::array({kSessionUserIdNo}));
        // Only the listed fields are compared. A field missing from the message reads as null, so
        // an expected null accepts both an absent and a null value.
        for (const auto& [key, value] : expected.items())
            EXPECT_EQ(dictionary.value(key, nlohmann::json()), value) << key;
    };
    // A change in a folder's contents is reported for the folder, not for the new or deleted item,
    // and without detail.
    const auto update = [](const std::string& key, const std::string& path) {
        return nlohmann::json{
            {"action", "ADDON_NOTI_update_sync"}, {"target", {key}}, {"targetPath", {path}}, {"detail", nullptr}};
    };

    // The target is the parent: a folder made in the root reports the root key and the path /.
    const std::string docs = control.makeFolder(root, "Docs").at("resourceKey");
    expectNext("folder made", kSessionUserIdNo, YVSyncTarget::Personal, std::nullopt, update(root, "/"));
    const std::string file = control.makeFile(docs, "a.txt", "words").at("resourceKey");
    expectNext("file added", kSessionUserIdNo, YVSyncTarget::Personal, std::nullopt, update(docs, "/Docs/"));
    // The same parent with a new name counts as a rename. Here the target is the file itself, with
    // the new path in targetPath and the old one in targetSrc.
    control.move(file, docs, "b.txt");
    expectNext("renamed", kSessionUserIdNo, YVSyncTarget::Personal, std::nullopt,
               {{"action", "ADDON_NOTI_update_sync"},
                {"target", {file}},
                {"targetPath", {"/Docs/b.txt"}},
                {"detail", {{"actionName", "rename"}, {"targetSrc", "/Docs/a.txt"}}}});
    // The name stays and the parent changes, so the detail says move. The file also leaves Docs
    // this way, before that folder is deleted below.
    control.move(file, root, "b.txt");
    expectNext("moved", kSessionUserIdNo, YVSyncTarget::Personal, std::nullopt,
               {{"target", {file}},
                {"targetPath", {"/b.txt"}},
                {"detail", {{"actionName", "move"}, {"targetSrc", "/Docs/b.txt"}}}});
    control.post("/store/lock", {{"resourceKey", file}, {"userId", "user7"}});
    expectNext("locked", kSessionUserIdNo, YVSyncTarget::Personal, std::nullopt,
               {{"action", "ADDON_NOTI_resource_sync"},
                {"target", {file}},
                {"targetPath", {"/b.txt"}},
                {"detail", {{"actionName", "fileLock"}, {"userName", "user7"}}}});
    control.remove(docs);
    expectNext("folder deleted", kSessionUserIdNo, YVSyncTarget::Personal, std::nullopt, update(root, "/"));

    // A change this client made (its GUID as the client key), and one made while publishing is off,
    // come to nothing: the next message is the share's.
    control.post("/store/folder", {{"parentKey", root}, {"name", "Mine"}, {"clientKey", YVDevice::guid()}});
    control.post("/push/settings", {{"enabled", false}});
    control.makeFolder(root, "Quiet");
    control.post("/push/settings", {{"enabled", true}});
    // If either of the two changes above had come through, it would stand at the next index and be
    // compared with the share's message.
    control.makeFile(sharedRoot, "in share.txt", "words");
    expectNext("file added in the share", shareTopic, YVSyncTarget::Share, std::string("Plans12.localized"),
               {{"ownerId", "owner9"}, {"target", {sharedRoot}}, {"targetPath", {"/"}}});
    main_.runUntil([] { return false; }, 300ms);
    // After a short pump nothing may be left over beyond the messages checked one by one.
    EXPECT_EQ(jobRequests().size(), seen);
}

// Covers both directions of a kick-out over the broker: those this client causes, and the one
// aimed at it.
TEST_F(LoginSessionTest, KickOutsArePublishedForTheClientsTheyRemove)
{
    auto& manager = YVLoginManager::defaultManager();
    manager.ssoLoginFinished(login());
    const auto outcome = waitForOutcome();
    ASSERT_TRUE(outcome && outcome->name == YVCMSLoginDidFinishedNotification);
    // Without the subscription in place the kick-outs would never arrive, and the check that they
    // are ignored would pass for the wrong reason.
    ASSERT_TRUE(yvtest::waitFor([&] { return !brokerLogWith(std::string("\t") + kSessionUserIdNo).empty(); }, 10s));
    auto& control = service_->control();
    // The service's own count of published messages shows that the kick-outs really went out.
    const auto published = [&] { return control.get("/push/settings").at("published").get<int>(); };

    // This client logs the two others out: their kick-outs name other keys and are ignored here.
    setLogins(2);
    bool done = false;
    manager.kickOutAll([&] { done = true; });
    // Waits for the completion and for one message per removed client, two in all, before checking
    // that none of them ended this session.
    ASSERT_TRUE(main_.runUntil([&] { return done && published() >= 2; }, 10s));
    main_.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(countPosted(YVCMSDidDisconnectedNotification), 0u);

    // Another client logs this one out: the session ends, shown on top of the login window.
    const auto mine = manager.getMqttClientkey().value_or("");
    control.post("/logins", {{"list", {{{"clientKey", "other-0"}}, {{"clientKey", mine}}}}});
    // Sent as if by other-0. The answer's callbacks do nothing because the result is observed
    // through the push message.
    YVNetwork::kickout(
        "other-0", mine, std::nullopt, [](bool) {}, [](const YVNetworkError&) {});
    ASSERT_TRUE(main_.runUntil([&] { return countPosted(YVCMSDidDisconnectedNotification) == 1; }, 10s));
    const auto note = firstPosted(YVCMSDidDisconnectedNotification);
    EXPECT_TRUE(std::any_cast<bool>(note->info.at(YVCMSDidDisconnectedErrorDisplayKey)));
}

// The same dispatch as in the direct tests below, but with payloads written by hand and carried by
// the real broker.
TEST_F(LoginSessionTest, MessagesArriveThroughTheBroker)
{
    auto& manager = YVLoginManager::defaultManager();
    manager.ssoLoginFinished(login());
    const auto outcome = waitForOutcome();
    ASSERT_TRUE(outcome && outcome->name == YVCMSLoginDidFinishedNotification);
    // A payload pushed before the subscription stands would be lost, and the waits below would
    // time out.
    ASSERT_TRUE(yvtest::waitFor([&] { return !brokerLogWith(std::string("\t") + kSessionUserIdNo).empty(); }, 10s));
    const auto publish = [&](const nlohmann::json& payload) {
        service_->control().post("/push", {{"topic", kSessionUserIdNo}, {"payload", payload}, {"qos", 1}});
    };

    // A change made by another client for this user becomes a job request on the user topic.
    publish({{"ownerId", kSessionUserIdNo},
             {"action", "ADDON_NOTI_update_sync"},
             {"clientKey", "another-client"},
             {"targetId", {kSessionUserIdNo}},
             {"target", {"folder-key"}},
             {"targetPath", {"/Docs/"}}});
    EXPECT_TRUE(main_.runUntil(
        [&] {
            std::lock_guard lock(log_.mutex);
            return !log_.jobRequests.empty();
        },
        10s));
    {
        std::lock_guard lock(log_.mutex);
        ASSERT_EQ(log_.jobRequests.size(), 1u);
        EXPECT_EQ(log_.jobRequests.front().type, YVSyncTarget::Personal);
        EXPECT_EQ(log_.jobRequests.front().mqttNotifyMessage.topic(), kSessionUserIdNo);
    }

    // A kick-out of another client's key is ignored; one of this client's key ends the session.
    const auto kickout = [&](const std::string& key) {
        publish({{"ownerId", kSessionUserIdNo},
                 {"action", "ADDON_NOTI_kickout"},
                 {"clientKey", key},
                 {"targetId", {kSessionUserIdNo}},
                 {"detail", {{"kickoutCode", 1}}}});
    };
    kickout("another-client");
    // There is no event to wait for when a message is ignored, so the queue is pumped for a fixed
    // time before the count is read.
    main_.runUntil([] { return false; }, 500ms);
    EXPECT_EQ(countPosted(YVCMSDidDisconnectedNotification), 0u);
    kickout(manager.getMqttClientkey().value_or(""));
    EXPECT_TRUE(main_.runUntil([&] { return countPosted(YVCMSDidDisconnectedNotification) == 1; }, 10s));
}

// Sends the payload through the session's own decoder, so the direct tests use the same message
// form as the broker road. The topic is not part of the payload; tests that need one set it
// afterwards.
YVMqttMessage sessionMessage(const nlohmann::json& payload)
{
    auto decoded = YVMqttMessage::decode(payload.dump());
    EXPECT_TRUE(decoded) << payload.dump();
    return *decoded;
}

TEST_F(LoginSessionTest, DispatchByAction)
{
    auto& manager = YVLoginManager::defaultManager();
    // No login runs here: the user record and the current user id are set by hand, and the
    // messages are given straight to the handler.
    manager.setUserInfo(login());
    manager.setCurrentUserId(kSessionUserIdNo);
    // Without a key the clientKey field is left out altogether, so the message names no particular
    // client.
    const auto kickout = [&](std::optional<std::string> key, int code) {
        nlohmann::json payload{{"ownerId", kSessionUserIdNo},
                               {"action", "ADDON_NOTI_kickout"},
                               {"targetId", {kSessionUserIdNo}},
                               {"detail", {{"kickoutCode", code}}}};
        if (key)
            payload["clientKey"] = *key;
        return sessionMessage(payload);
    };
    const struct
    {
        const char* name;
        YVMqttMessage message;
        // Nullopt means that no disconnect notification may be posted at all; a value is the
        // display flag the notification must carry.
        std::optional<bool> display;
    } kickouts[] = {
        {"1 without a key", kickout(std::nullopt, 1), true},
        {"1 with another key", kickout("someone-else", 1), std::nullopt},
        {"2", kickout(std::nullopt, 2), true},
        {"3", kickout(std::nullopt, 3), std::nullopt},
        {"4", kickout(std::nullopt, 4), true},
        {"5", kickout(std::nullopt, 5), std::nullopt},
        {"9", kickout(std::nullopt, 9), false},
    };
    for (const auto& c : kickouts) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(postedMutex_);
            // Cleared for each message, as a notification of an earlier code would hide that this
            // one posted nothing.
            posted_.clear();
        }
        manager.handleMqttMessage(c.message);
        main_.runUntil([] { return false; }, 50ms);
        const auto note = firstPosted(YVCMSDidDisconnectedNotification);
        // Codes 3 and 5 post nothing, 1, 2 and 4 post with the flag true, and 9 posts with it
        // false. Code 1 with someone else's key posts nothing either.
        EXPECT_EQ(note.has_value(), c.display.has_value());
        if (note && c.display) {
            EXPECT_EQ(std::any_cast<bool>(note->info.at(YVCMSDidDisconnectedErrorDisplayKey)), *c.display);
        }
    }

    const auto autologin = [&](const char* value) {
        return sessionMessage({{"ownerId", kSessionUserIdNo},
                               {"action", "ADDON_NOTI_update_config"},
                               {"detail", {{"autologin", value}}}});
    };
    // Both settings start switched on, so that switching off is seen to change each of them.
    YVPreferences::setIsSupportAutoLogin(true);
    YVPreferences::setAutoLoginEnabled(true);
    // The permission is already on, so this shows that the capital letter is not read as a no.
    manager.handleMqttMessage(autologin("On"));
    EXPECT_TRUE(YVPreferences::isSupportAutoLogin());
    manager.handleMqttMessage(autologin("off"));
    EXPECT_FALSE(YVPreferences::isSupportAutoLogin());
    // Withdrawing the permission also switches off the user's own auto-login choice.
    EXPECT_FALSE(YVPreferences::isAutoLoginEnabled());
    manager.handleMqttMessage(autologin("on"));
    EXPECT_TRUE(YVPreferences::isSupportAutoLogin());
}

TEST_F(LoginSessionTest, FileMessagesAreFilteredAndTargeted)
{
    auto& manager = YVLoginManager::defaultManager();
    manager.setUserInfo(login());
    manager.setCurrentUserId(kSessionUserIdNo);
    // There is no connection in this test; the call serves to fill the topic map, from which the
    // paths for the share and group messages are looked up.
    manager.subscribeTopics({{"share-7", "/Shared/Child/Deep", 1, 1}, {"group-3", "/Team/Folder", 2, 1}});
    // Builds a file message for a topic. The optional key marks the client that made the change.
    const auto update = [&](const std::string& topic, const char* action, nlohmann::json targets,
                            std::optional<std::string> key = std::nullopt) {
        nlohmann::json payload{{"ownerId", "group-3"}, {"action", action}, {"targetId", targets}};
        if (key)
            payload["clientKey"] = *key;
        auto message = sessionMessage(payload);
        message.setTopic(topic);
        return message;
    };
    const struct
    {
        const char* name;
        YVMqttMessage message;
        // For an unhandled message only the absence of a job request is checked; its type and
        // child are just filled in.
        bool handled;
        YVSyncTarget type;
        std::optional<std::string> child;
    } cases[] = {
        {"own upload echoed", update(kSessionUserIdNo, "ADDON_NOTI_update_sync", {kSessionUserIdNo}, YVDevice::guid()),
         false, YVSyncTarget::Personal, std::nullopt},
        {"other users only", update(kSessionUserIdNo, "ADDON_NOTI_update_sync", {"200002"}), false,
         YVSyncTarget::Personal, std::nullopt},
        {"no target ids", update(kSessionUserIdNo, "ADDON_NOTI_update_sync", nlohmann::json::array()), true,
         YVSyncTarget::Personal, std::nullopt},
        {"share topic", update("share-7", "ADDON_NOTI_update_sync", {kSessionUserIdNo}), true, YVSyncTarget::Share,
         "Child"},
        {"unknown topic", update("nowhere", "ADDON_NOTI_update_sync", {kSessionUserIdNo}), true, YVSyncTarget::Personal,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(log_.mutex);
            log_.jobRequests.clear();
        }
        manager.handleMqttMessage(c.message);
        // The file-event queue is serial: a marker message after this one proves it was taken.
        std::this_thread::sleep_for(100ms);
        std::lock_guard lock(log_.mutex);
        // Fatal on purpose: with a wrong count, front() below could be called on an empty list.
        ASSERT_EQ(log_.jobRequests.size(), c.handled ? 1u : 0u);
        if (c.handled) {
            EXPECT_EQ(log_.jobRequests.front().type, c.type);
            EXPECT_EQ(log_.jobRequests.front().childRootName, c.child);
        }
    }

    // The root kind of a message on the user topic follows its action.
    for (const auto& [action, target] :
         std::vector<std::pair<const char*, YVSyncTarget>>{{"ADDON_NOTI_update_share_folder", YVSyncTarget::Share},
                                                           {"ADDON_NOTI_update_sync", YVSyncTarget::Personal}}) {
        const auto message = update(kSessionUserIdNo, action, {kSessionUserIdNo});
        EXPECT_EQ(manager.getSyncTargetByMessage(message), target) << action;
    }

    // A group update without a job from the adapter refreshes the folder above the group's path.
    auto group = update("group-3", "ADDON_NOTI_group_update", {kSessionUserIdNo});
    manager.handleMqttMessage(group);
    // The job is made off the test's path of control, so it is polled for under the log's lock.
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            std::lock_guard lock(log_.mutex);
            return !log_.jobs.empty();
        },
        5s));
    std::lock_guard lock(log_.mutex);
    ASSERT_FALSE(log_.jobs.empty());
    EXPECT_EQ(log_.jobs.front()->serverPath, "/Team");
    EXPECT_EQ(log_.jobs.front()->eventType, YVChangeEvent::ServerFolderUpdate);
}

// With the adapter installed, as the program installs it: every job of a file message is the session user's
// and may give its own toast; a group update that gives no job refreshes the group's parent folder.
TEST_F(LoginSessionTest, DispatchedFileMessagesBecomeTheUsersJobs)
{
    auto& manager = YVLoginManager::defaultManager();
    manager.setUserInfo(login());
    manager.setCurrentUserId(kSessionUserIdNo);
    manager.subscribeTopics({{"share-7", "/Shared/Child/Deep", 1, 1}, {"group-3", "/Team/Folder", 2, 1}});
    std::mutex mutex;
    std::vector<std::string> toasts;
    // Starts from the recording set and replaces two members, so jobs still land in log_ while the
    // real adapter makes them.
    auto neighbours = log_.neighbours();
    neighbours.getMqttMessageJob = YVServerNotifyAdapter::getMqttMessageJob;
    neighbours.tooltipsHandleWithDriveMessage = [&](const YVDriveMqttMessage& message) {
        std::lock_guard lock(mutex);
        toasts.push_back(message.serverPath);
    };
    manager.setNeighbours(neighbours);
    // Two targets with two paths, matched by position: k1 belongs to /a/ and k2 to /b.txt. The
    // owner is group-3 and not the session user, which lets the test see whose id a job gets.
    const auto arriving = [&](const std::string& topic, const char* action) {
        auto message = sessionMessage({{"ownerId", "group-3"},
                                       {"action", action},
                                       {"targetId", {kSessionUserIdNo}},
                                       {"target", {"k1", "k2"}},
                                       {"targetPath", {"/a/", "/b.txt"}}});
        message.setTopic(topic);
        return message;
    };
    // A copy of the jobs as tuples, which can be compared with a whole expected list in one step.
    const auto jobs = [&] {
        std::lock_guard lock(log_.mutex);
        std::vector<std::tuple<std::string, std::string, int, std::string>> seen;
        for (const auto& job : log_.jobs)
            seen.emplace_back(job->serverPath, job->resourceKey, static_cast<int>(job->eventType), job->ownerid);
        return seen;
    };
    using Seen = std::vector<std::tuple<std::string, std::string, int, std::string>>;

    manager.handleMqttMessage(arriving("share-7", "ADDON_NOTI_update_sync"));
    ASSERT_TRUE(yvtest::waitFor([&] { return jobs().size() == 2; }, 5s));
    // The child root Child of share-7 is put under the shared folder, and the message path follows
    // it. So /a/ becomes /Shared folder.localized/Child/a, without the closing slash. The owner is
    // the session user, not the group-3 of the payload.
    EXPECT_EQ(jobs(), (Seen{{"/Shared folder.localized/Child/a", "k1", 18, kSessionUserIdNo},
                            {"/Shared folder.localized/Child/b.txt", "k2", 18, kSessionUserIdNo}}));
    {
        std::lock_guard lock(mutex);
        // One toast for each job, in the same order, so the message handed to the toast callback
        // carries that job's path.
        EXPECT_EQ(toasts, (std::vector<std::string>{"/Shared folder.localized/Child/a",
                                                    "/Shared folder.localized/Child/b.txt"}));
    }

    manager.handleMqttMessage(arriving("group-3", "ADDON_NOTI_group_update"));
    // Only one job is added although the message names two targets: the group update refreshes the
    // parent folder once.
    ASSERT_TRUE(yvtest::waitFor([&] { return jobs().size() == 3; }, 5s));
    EXPECT_EQ(std::get<0>(jobs().back()), "/Team");
    EXPECT_EQ(std::get<2>(jobs().back()), 18);
    std::lock_guard lock(mutex);
    // Still the two of the share message, since the parent folder refresh gives no toast.
    EXPECT_EQ(toasts.size(), 2u);
}

} // namespace
