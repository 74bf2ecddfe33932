// The login continuation: login record, upload-server lookup, other clients, user details, admin
// permission and the end of a session.
#include "app/session/records/YVLoginManager.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVJsonFields.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserInfo.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetwork.h"
#include "app/rest/YVNetworkConfig.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/session/YVDriveMqttMessage.h"
#include "app/session/YVEMSCMSInfo.h"
#include "app/session/YVLoginManagerPushSession.h"
#include "app/session/records/YVAppNotifications.h"

#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"

#include <nlohmann/json.hpp>

namespace {

// Counts the other clients, not this one: with two others the login goes on by itself, with three
// or more it waits for the clients window to answer.
constexpr int kMultiLoginLimit = 3;

// Flattens the login into the text record kept by setLoginInfo. ssoLoginFinished reads "userId"
// and "cookie" back from that record when the clients window is needed, so these key names must
// stay the same on both sides.
YVLoginManager::Dictionary loginRecordOf(const YVLogin& login)
{
    YVLoginManager::Dictionary record;
    // An empty value leaves its key out, so a reader of the record must treat a missing key as
    // empty text.
    const auto put = [&](const char* key, const std::string& value) {
        if (!value.empty())
            record[key] = value;
    };
    if (login.cookie())
        put("cookie", *login.cookie());
    put("loginID", login.userID());
    put("userId", login.userIDNo());
    put("qevSes", login.qevSes());
    put("domain", login.domain());
    // Written past the helper because it is a number; a result code of 0 is stored as "0" and the
    // key is present in each record built here.
    record["resultCode"] = std::to_string(login.resultCode());
    put("domainID", login.domainID());
    return record;
}

// Accepts a flag as a boolean, a number or text. A missing key, null, an object or an array reads
// as false. Text must match exactly: "Y" is true, while "y" and "TRUE" are false.
bool boolOf(const nlohmann::json& dictionary, const char* key)
{
    const auto found = dictionary.find(key);
    if (found == dictionary.end())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() != 0;
    if (found->is_string())
        return *found == "true" || *found == "1" || *found == "Y";
    return false;
}

// Text comes back as it is and any other value as its JSON form, so the number 42 gives "42". Null
// reads the same as a missing key.
std::optional<std::string> textOf(const nlohmann::json& dictionary, const char* key)
{
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || found->is_null())
        return std::nullopt;
    return found->is_string() ? found->get<std::string>() : found->dump();
}

} // namespace

// Every block that is handed a callback here still answers it, because a login or a message waits
// on that answer: the window block says false, and the job block delivers null, which
// addJobToSyncEngine then ignores.
YVLoginNeighbours YVLoginNeighbours::defaults()
{
    YVLoginNeighbours neighbours;
    neighbours.showLoginList = [](const std::vector<YVLoginDevice>& devices, std::function<void(bool)> close) {
        YVLogInfo(YVLogCategoryLogin, "{} other clients logged in; no clients window, the login is given up",
                  devices.size());
        if (close)
            close(false);
    };
    neighbours.requestNoticeList = [] { YVLogInfo(YVLogCategoryNotice, "notice list requested"); };
    neighbours.getMqttMessageJob = [](const YVDriveMqttMessage& message,
                                      std::function<void(std::shared_ptr<YVJobInfo>)> complete) {
        YVLogInfo(YVLogCategoryMqttMessage, "push message action {} on {} not turned into a job",
                  message.mqttNotifyMessage.messageAction(), message.mqttNotifyMessage.topic().value_or(""));
        if (complete)
            complete(nullptr);
    };
    neighbours.tooltipsHandleWithDriveMessage = [](const YVDriveMqttMessage&) {};
    neighbours.addJobToSyncEngine = [](const std::shared_ptr<YVJobInfo>& job) {
        if (job)
            YVCoreSyncController::sharedInstance().addJobToSyncEngine(job);
    };
    neighbours.commitSyncListTopics = [] {
        // A list that can't be read counts as an empty one, so the topics are still committed,
        // with no rows.
        auto rows = YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>{});
        YVCoreSyncController::sharedInstance().commitTopicsBy(rows);
    };
    neighbours.catchUpChanges = [] { YVCoreSyncController::sharedInstance().requestSyncRestart(); };
    return neighbours;
}

// Creates the push state on first use; call_once makes concurrent first callers share one object.
// It is const, with a const_cast for the closer, so that const readers such as loginStillCurrent
// and mqttManager can also be the first to need it.
YVLoginManager::PushSession& YVLoginManager::push() const
{
    std::call_once(pushOnce_, [this] {
        push_ = std::make_shared<PushSession>();
        // logOut closes the push session through this.
        const_cast<YVLoginManager*>(this)->setPushCloser([] { YVLoginManager::defaultManager().closeMqtt(); });
    });
    return *push_;
}

// Host and port change under one lock, so a reader holding the mutex can't pair the host of one
// call with the port of another. An empty optional clears the earlier setting.
void YVLoginManager::setPushBroker(std::optional<std::string> host, std::optional<std::uint16_t> port)
{
    auto& session = push();
    std::lock_guard lock(session.mutex);
    session.host = std::move(host);
    session.port = port;
}

// Null goes back to the shared clock, through clockRef. Only the pointer is kept, so the clock
// must live as long as the session may use it.
void YVLoginManager::setPushClock(platform::Clock* clock)
{
    auto& session = push();
    std::lock_guard lock(session.mutex);
    session.clock = clock;
    // Times of another clock mean nothing on this one.
    session.connectMqttDate = -1;
}

// Replaces the whole set. Work that already took a neighboursCopy goes on with the old one.
// ssoLoginFinished calls showLoginList without testing it, so the set must have that block filled;
// starting from defaults() ensures it.
void YVLoginManager::setNeighbours(const YVLoginNeighbours& neighbours)
{
    auto& session = push();
    std::lock_guard lock(session.mutex);
    session.neighbours = neighbours;
}

// Compares the number a login took at its start with the present one. The lock is released on
// return, so the answer holds for that moment only.
bool YVLoginManager::loginStillCurrent(std::uint64_t generation) const
{
    auto& session = push();
    std::lock_guard lock(session.mutex);
    return session.generation == generation;
}

// Null until a client has been set. The shared pointer keeps the client alive for the caller even
// if the session drops or replaces it meanwhile.
std::shared_ptr<YVMQTTManager> YVLoginManager::mqttManager() const
{
    auto& session = push();
    std::lock_guard lock(session.mutex);
    return session.client;
}

// Stores the login, voids what the last one left behind, and decides on the session queue whether
// to connect push. Four ways lead to connect: automatic kick-out, fewer other clients than the
// limit, a failed client list, and a YES in the window. A NO puts the phase back to Idle and posts
// the failure notification.
void YVLoginManager::ssoLoginFinished(const YVLogin& login)
{
    YVLogInfo(YVLogCategoryLogin, "SSO Login finished");
    setLoginInfo(loginRecordOf(login));
    setUserInfo(login);
    auto& session = push();
    std::uint64_t generation = 0;
    {
        // A new login: whatever the last one scheduled is void.
        std::lock_guard lock(session.mutex);
        // The new number is this login's ticket. If the counter stood at 4, this login holds 5; a
        // second login makes it 6, and whatever still waits with 5 then stops in connect instead
        // of opening a connection for the old user.
        generation = ++session.generation;
        if (session.retry)
            session.retry->cancel();
        session.retry.reset();
        session.backoff.reset();
    }
    // Set before the work is queued, so the connect that follows finds this login under way and
    // not the phase left by the last one.
    session.phase = PushSession::Phase::Connecting;
    session.brokerUnreachableTold = false;
    // A logout or a newer login while this one waits (for the lookup, the list or the window) ends it.
    const auto connect = [this, generation](const std::string& userId, const std::string& cookie) {
        if (!loginStillCurrent(generation)) {
            YVLogInfo(YVLogCategoryLogin, "login given up before the push connect");
            return;
        }
        connectMqtt(userId, cookie);
    };
    // The lookup below returns its result directly, so it runs on the session queue and the caller
    // doesn't wait for it. The login is captured by value because the caller's object may be gone
    // by then; the bare this relies on the shared manager never being destroyed.
    session.sessionQueue->async([this, login, connect] {
        // A lookup without a result doesn't stop the login; setCmsInfo is then not called and the
        // info set earlier stays.
        if (auto info = YVEMSCMSInfo::getCmsInfoWithUserInfo(login))
            setCmsInfo(std::move(*info));
        setCurrentUserId(login.userIDNo());
        push().reConnetMqttFlag = false;
        const auto userId = login.userIDNo();
        const auto cookie = login.cookie().value_or("");
        // No completion is passed, so the connect depends neither on the outcome of the kick-out
        // nor on its end.
        if (YVPreferences::isAutoKickOutEnabled()) {
            kickOutAll(nullptr);
            connect(userId, cookie);
            return;
        }
        loginListIngnoreSelf(
            true,
            [this, userId, cookie, connect](const std::vector<YVLoginDevice>& devices) {
                if (static_cast<int>(devices.size()) < kMultiLoginLimit) {
                    connect(userId, cookie);
                    return;
                }
                // The clients window: YES goes on with the login, NO gives it up.
                const auto record = loginInfo();
                // The record lacks keys whose value was empty, so a missing one reads as empty
                // text here. Both values are taken when the list arrives, before the window opens,
                // and don't change while the user decides.
                const auto value = [&](const char* key) {
                    const auto found = record.find(key);
                    return found == record.end() ? std::string() : found->second;
                };
                const auto windowUser = value("userId");
                const auto windowCookie = value("cookie");
                // Copied before the post, so the window block runs on the main queue without the
                // session mutex held and isn't affected by a later setNeighbours.
                const auto neighbours = push().neighboursCopy();
                platform::MainQueue::shared().post([this, devices, neighbours, windowUser, windowCookie, connect] {
                    neighbours.showLoginList(devices, [this, windowUser, windowCookie, connect](bool goOn) {
                        if (goOn) {
                            push().reConnetMqttFlag = false;
                            connect(windowUser, windowCookie);
                            return;
                        }
                        push().phase = PushSession::Phase::Idle;
                        platform::NotificationCenter::defaultCenter().postOnMain(YVCMSLoginDidFailedNotification);
                    });
                });
            },
            [userId, cookie, connect](const YVNetworkError& error) {
                // Without a list the number of other clients is unknown; the login goes on rather
                // than fail over it.
                YVLogError(YVLogCategoryLogin, "get loginlist failed, proceed mqtt login: {}", error.description());
                connect(userId, cookie);
            });
    });
}

// Fetches the logged-in clients from a global queue and reports through the blocks, either of
// which may be empty. With ignoreSelf false, no record is left out.
void YVLoginManager::loginListIngnoreSelf(bool ignoreSelf,
                                          std::function<void(const std::vector<YVLoginDevice>&)> successBlock,
                                          std::function<void(const YVNetworkError&)> failureBlock)
{
    platform::DispatchQueue::global().async([this, ignoreSelf, successBlock, failureBlock] {
        YVNetwork::getLoginListWithSuccess(
            [this, ignoreSelf, successBlock](const std::vector<YVLoginDevice>& devices) {
                if (!successBlock)
                    return;
                // This client is the record with its own push client key. Clients behind the same address (an
                // office network, a second computer at home) are others; before the first push connection
                // there is no own key and every record is another client.
                const std::string ownKey = ignoreSelf ? mqttclientKey().value_or("") : std::string();
                // With keys a, b and c in the list and b as the own key, a and c remain. An empty
                // own key switches the comparison off, so records that have no key of their own
                // aren't dropped by matching it.
                std::vector<YVLoginDevice> others;
                for (const auto& device : devices)
                    if (ownKey.empty() || device.clientKey() != ownKey)
                        others.push_back(device);
                successBlock(others);
            },
            [failureBlock](const YVNetworkError& error) {
                YVLogError(YVLogCategoryLogin, "get login list failed: {}", error.description());
                if (failureBlock)
                    failureBlock(error);
            });
    });
}

// The completion runs after success and after failure alike, so a caller learns that the attempt
// is over but not how it ended. It may be null.
void YVLoginManager::kickOutAll(std::function<void()> completion)
{
    // Before the first push connection there is no own key: the service accepts an empty one.
    YVNetwork::kickout(
        mqttclientKey().value_or(""), std::nullopt, std::string("A"),
        [completion](bool) {
            YVLogInfo(YVLogCategoryLogin, "Kickout User Success");
            if (completion)
                completion();
        },
        [completion](const YVNetworkError& error) {
            YVLogError(YVLogCategoryLogin, "Kickout User failed: {}", error.description());
            if (completion)
                completion();
        });
}

// Asks for the user's details, waits for the answer and spreads it over the shared user object,
// the API factory and the network configuration. Returns true only when the details were read and
// the account isn't read-only; both outcomes are also posted as notifications.
bool YVLoginManager::requestUserDetailInfo()
{
    YVServerDataModel::sendStatisticsRequst();
    YVNetworkError networkError;
    std::optional<YVError> error;
    bool read = false;
    if (const auto config = YVNetwork::getUserInfoAndReturnError(&networkError)) {
        const auto dictionary = config->dictionary();
        auto& user = YVUserInfo::singleUserInfo();
        // The fields are set before the read-only test further down, so a read-only account leaves
        // its details and location in place although the method returns false.
        user.setIsUserivatefolder(boolOf(dictionary, "usePrivateFolder"));
        // The mail flag sits inside a nested object. If that object is missing the flag keeps its
        // former value, whereas the flags read from the top level fall to false.
        if (const auto serviceUse = dictionary.find("serviceUse");
            serviceUse != dictionary.end() && serviceUse->is_object())
            user.setIsSupportSendMail(boolOf(*serviceUse, "mail"));
        user.setIsSupportVerBack(boolOf(dictionary, "useVersion"));
        user.setUseridx(textOf(dictionary, "userIdx"));
        const auto location = YVJsonFields::integer(dictionary, "resourceLocation");
        user.setResourcelocation(location);
        user.setStorageType(textOf(dictionary, "storage"));
        YVLogInfo(YVLogCategoryLogin, "user info: {}", dictionary.dump());
        // The same location goes to the user object, the factory and the network configuration;
        // changing one without the others would leave them on different locations.
        YVAPIFactory::setupFactory(location);
        YVNetworkConfig::setResourceLocation(location);
        // A read-only account is treated as one in migration: the request itself succeeded, but
        // the login is reported as failed, with an error of its own.
        if (boolOf(dictionary, "isReadOnly")) {
            YVLogInfo(YVLogCategoryLogin, "migration status");
            error = YVError::errorWithDomain("migration status", 1998);
        } else {
            read = true;
        }
    } else {
        error = networkError.error;
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    if (read) {
        center.postOnMain(YVUpdateLoginButtonNotification, {{"loginEnable", false}});
        return true;
    }
    // The code is 0 even though this is a failure, and "error" is present only when one is known.
    // The ACL failure posts the same notification with 502, so observers can tell the two apart.
    platform::UserInfo info{{"resultCode", std::int32_t{0}}};
    if (error)
        info["error"] = *error;
    YVLogError(YVLogCategoryLogin, "get cmsInfo failed, the errInfo is: {}",
               error ? error->description() : std::string("none"));
    center.postOnMain(YVCMSLoginDidFailedNotification, std::move(info));
    return false;
}

// Decides whether automatic login may be offered, and keeps the answer both in the user object and
// in the preferences, where it serves as the fallback for a later failed request.
void YVLoginManager::getAdminConfig()
{
    const auto login = userInfo();
    YVNetwork::getAdminConfigWithCode(
        "F056", login ? login->userIDNo() : std::string(),
        [](const std::vector<AdminConfigResult>& results) {
            // Only the first result counts, and an empty list means not allowed. A refusal also
            // switches off automatic login itself, not just the permission for it.
            const bool allowed = !results.empty() && results.front().functionAuth();
            YVUserInfo::singleUserInfo().setIsSupportAutoLogin(allowed);
            YVPreferences::setIsSupportAutoLogin(allowed);
            if (!allowed)
                YVPreferences::setAutoLoginEnabled(false);
        },
        [](const YVNetworkError&) {
            // No answer is not a refusal: the last saved permission is used, and the user's
            // automatic login setting stays untouched.
            YVUserInfo::singleUserInfo().setIsSupportAutoLogin(YVPreferences::isSupportAutoLogin());
        });
}

// Tells observers that the session ended. Without a text the error key is left out rather than
// sent empty; the display flag is sent in both cases.
void YVLoginManager::cmsDisconnectedWithErrorDescription(const std::optional<std::string>& text, bool showErrorAtTop)
{
    platform::UserInfo info{{YVCMSDidDisconnectedErrorDisplayKey, showErrorAtTop}};
    if (text)
        info[YVCMSDidDisconnectedErrorKey] = *text;
    YVLogInfo(YVLogCategoryLogin, "cmsDisconnectedWithErrorDescription: {} (display {})", text.value_or(""),
              showErrorAtTop);
    platform::NotificationCenter::defaultCenter().postOnMain(YVCMSDidDisconnectedNotification, std::move(info));
}
