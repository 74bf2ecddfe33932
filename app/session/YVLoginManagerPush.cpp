// The push half of the login session: connect with its guard, the login's end, reconnects with back-off,
// and the dispatch of every push message.
#include "app/session/records/YVLoginManager.h"

#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserInfo.h"
#include "app/logging/YVLog.h"
#include "app/logging/reporting/ZEPManager.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/YVDriveMqttMessage.h"
#include "app/session/YVLoginManagerPushSession.h"
#include "app/session/YVMQTTManager.h"
#include "app/session/YVMqttNoticeMessage.h"
#include "app/session/records/YVAppNotifications.h"

#include "platform/core/NotificationCenter.h"
#include "platform/http/Reachability.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using Phase = YVLoginManager::PushSession::Phase;

// The shortest time between two connection attempts; connectMqtt refuses earlier ones and
// scheduleReconnect plans around it.
constexpr std::chrono::milliseconds kConnectGuard{1000};
constexpr std::int32_t kInvalidParameterCode = 77;
constexpr std::int32_t kConnectFailedCode = 21;
// mqttDidConnectWith compares the failure reason of an error with this text to tell a final
// failure from one worth a retry, so the wording matters.
constexpr const char* kClientCannotStart = "the connection could not be started";

// Taken from the steady clock, so that setting the system time can neither block nor open the
// connect guard.
std::int64_t steadyNanos(const platform::Clock& clock)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.steadyNow().time_since_epoch()).count();
}

bool networkReachable()
{
    const auto* monitor = platform::Reachability::shared();
    // Without a monitor the network counts as reachable, so that reconnects are still tried.
    return !monitor || monitor->status() != platform::Reachability::Status::NotReachable;
}

// The kick-out codes that end the session, with their text and whether it shows on top of the login window.
struct KickoutText
{
    std::int64_t code;
    const char* text;
    bool display;
};
// Codes that are not in this table, such as 3, leave the session as it is.
constexpr KickoutText kKickoutTexts[] = {
    {1, "Kicked out by server", true},
    {2, "Repository owner changed", true},
    {4, "You were logged out by the administrator", true},
    {9, "The session is no longer valid. Please log in again", false},
};

// The whole text must be a number: "4" gives 4, while "4x" stops after one character of two and
// gives none. Text without a number and values out of range make stoll throw, which gives none
// too.
std::optional<std::int64_t> integerText(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return std::nullopt;
    try {
        std::size_t used = 0;
        const auto value = std::stoll(*text, &used);
        return used == text->size() ? std::optional<std::int64_t>(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Trailing slashes are dropped first, so "/a/b/" gives "/a" and not "/a/b". "/a" gives "/", and a
// name without a slash gives "".
std::string parentPath(const std::string& path)
{
    auto trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

} // namespace

// The client's delegate is this forwarder, and its callbacks all end in the handlers of the one
// manager. They pass the client along, so that a handler can tell the current client from a
// replaced one.
void YVLoginPushForwarder::mqttDidConnectWith(YVMQTTManager& client, const std::optional<YVError>& error)
{
    YVLoginManager::defaultManager().mqttDidConnectWith(client, error);
}
void YVLoginPushForwarder::mqttDidDisconnectWith(YVMQTTManager& client, const std::optional<YVError>& error)
{
    YVLoginManager::defaultManager().mqttDidDisconnectWith(client, error);
}
void YVLoginPushForwarder::mqttDidSubscribe(YVMQTTManager& client, const std::string& topic,
                                            const std::optional<YVError>& error)
{
    YVLoginManager::defaultManager().mqttDidSubscribe(client, topic, error);
}
void YVLoginPushForwarder::mqttDidUnsubscribe(YVMQTTManager& client, const std::string& topic,
                                              const std::optional<YVError>& error)
{
    YVLoginManager::defaultManager().mqttDidUnsubscribe(client, topic, error);
}
void YVLoginPushForwarder::mqttDidReceive(YVMQTTManager& client, const YVMqttMessage& message, const std::string& topic)
{
    YVLoginManager::defaultManager().mqttDidReceive(client, message, topic);
}
void YVLoginPushForwarder::mqttDidReceiveNotice(YVMQTTManager& client, const YVMqttNoticeMessage& notice,
                                                const std::string& topic)
{
    YVLoginManager::defaultManager().mqttDidReceiveNotice(client, notice, topic);
}

std::optional<std::string> YVLoginManager::mqttclientKey() const
{
    const auto client = mqttManager();
    if (!client)
        return std::nullopt;
    return client->mqttClientKey();
}

// Starts one connection attempt: guard, parameter check, configuration, swap of the client,
// connect. The outcome does not come back from here; it arrives through mqttDidConnectWith or
// mqttDidDisconnectWith.
void YVLoginManager::connectMqtt(const std::string& userId, const std::string& password)
{
    auto& session = push();
    auto& clock = session.clockRef();
    const auto now = steadyNanos(clock);
    const auto last = session.connectMqttDate.load();
    // A negative date means that no attempt was made yet. With a last attempt 400 ms ago this one
    // is refused, with one 1000 ms ago it goes on.
    if (last >= 0 && now - last < std::chrono::nanoseconds(kConnectGuard).count()) {
        YVLogError(YVLogCategoryMqttMessage, "trigger mqtt login protection!");
        // A refused reconnect must not leave push down for the rest of the session.
        if (session.phase == Phase::Finished)
            scheduleReconnect();
        return;
    }
    // Set before the parameters are checked, so a call with an empty user id or password also
    // starts the guard time.
    session.connectMqttDate = now;

    if (userId.empty() || password.empty()) {
        YVLogInfo(YVLogCategoryMqttMessage,
                  "connectmqtt parameters error:invaild parameter. userid present: {} ({}), cookie present: {} ({})",
                  !userId.empty(), userId.size(), !password.empty(), password.size());
        mqttLoginFailed(YVError::errorWithDomain("invaild parameter. userid or cookie", kInvalidParameterCode),
                        kInvalidParameterCode);
        // Idle ends the login: reconnectMqtt does nothing in this phase.
        session.phase = Phase::Idle;
        return;
    }

    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    {
        // The session's own host and port, when set, take precedence over those of the
        // environment. They are copied under the lock so that both come from the same moment.
        std::lock_guard lock(session.mutex);
        host = session.host;
        port = session.port;
    }
    const auto environment = YVDomainConfig::domainPrefix().value_or("");
    const auto ip = YVDevice::sharedDevice().currentIPAddress();
    YVMqttClientConfig config(userId, password, ip, YVMqttClientTypeSync, YVMqttEnvironment1,
                              host.value_or(YVAPIFactory::mqttServerHost(environment)),
                              port.value_or(static_cast<std::uint16_t>(YVAPIFactory::mqttServerPort(environment))));
    const auto username = YVMQTTManager::makeUsernameWith(1, userId, password);
    const auto clientKey = YVMQTTManager::makeClientKey();
    // The same clientKey goes into the client id and into the client, so the two must not be made
    // from separate keys.
    const auto clientId = YVMQTTManager::makeClientIdWith(YVMqttClientTypeSync, clientKey, ip);
    if (!username || !clientId) {
        YVLogError(YVLogCategoryMqttMessage, "config failed");
        return;
    }
    auto client = std::make_shared<YVMQTTManager>(*username, *clientId, clientKey, true, "", std::move(config));
    client->setDelegate(session.forwarder);
    std::shared_ptr<YVMQTTManager> previous;
    {
        std::lock_guard lock(session.mutex);
        // From here on isCurrentClient turns away callbacks of the previous client. The old
        // pointer is carried out of the block, so that a client which ends with it is not
        // destroyed under the lock.
        previous = std::exchange(session.client, client);
    }
    // Weak pointers keep the topic client from holding a replaced connection alive; once it is
    // gone, the requests do nothing.
    setTopicClient({[weak = std::weak_ptr(client)](const std::vector<std::string>& topics) {
                        if (auto live = weak.lock())
                            live->subscribeWithTopics(topics);
                    },
                    [weak = std::weak_ptr(client)](const std::vector<std::string>& topics) {
                        if (auto live = weak.lock())
                            live->unsubscribeWithTopics(topics);
                    }});
    if (previous)
        previous->setDelegate(nullptr);
    previous.reset();
    // Last, because a callback may follow at once, and it is dropped unless this client is already
    // the current one.
    client->connect();
}

// Plans one reconnect after the back-off delay, replacing a retry that is still pending. Without a
// login or a network no timer is started.
void YVLoginManager::scheduleReconnect()
{
    auto& session = push();
    if (!userInfo() || !networkReachable())
        return;
    std::lock_guard lock(session.mutex);
    auto& clock = session.clockRef();
    auto delay = session.backoff.next();
    // Never inside the connect guard: such an attempt would only be refused.
    const auto last = session.connectMqttDate.load();
    if (last >= 0) {
        const auto since = std::chrono::nanoseconds(steadyNanos(clock) - last);
        // If the last attempt was 300 ms ago, the guard opens in 700 ms and this gives 701 ms; a
        // back-off of 500 ms is then raised to 701. The extra millisecond makes up for the cast,
        // which cuts off fractions. For an old attempt the value is negative and the back-off
        // stands.
        const auto open =
            std::chrono::duration_cast<std::chrono::milliseconds>(kConnectGuard - since) + std::chrono::milliseconds(1);
        delay = std::max(delay, open);
    }
    if (session.retry)
        session.retry->cancel();
    // The retry carries the generation it was planned in. Cancelling a timer may come too late for
    // a callback that has already started, and the number lets reconnectMqtt recognise that case.
    const auto generation = session.generation;
    YVLogInfo(YVLogCategoryMqttMessage, "mqtt reconnect in {} ms", delay.count());
    session.retry = clock.schedule(delay, [this, generation] { reconnectMqtt(generation); });
}

void YVLoginManager::reconnectMqtt(std::uint64_t generation)
{
    auto& session = push();
    {
        std::lock_guard lock(session.mutex);
        // cancelReconnect has run since this retry was planned, so the retry no longer counts.
        if (generation != session.generation)
            return;
        session.retry.reset();
    }
    const auto login = userInfo();
    // Checked again because the login or the network may have gone during the delay.
    if (session.phase == Phase::Idle || !login || !networkReachable())
        return;
    // True only for a session that had finished its login; mqttDidConnectWith uses it to tell a
    // reconnect from a first connection that took several attempts.
    session.reConnetMqttFlag = session.phase == Phase::Finished;
    connectMqtt(login->userIDNo(), login->cookie().value_or(""));
}

// Raises the generation as well as cancelling the timer, so that a retry already on its way ends
// without connecting. It takes session.mutex itself, so callers must have released it.
void YVLoginManager::cancelReconnect()
{
    auto& session = push();
    std::lock_guard lock(session.mutex);
    ++session.generation;
    if (session.retry)
        session.retry->cancel();
    session.retry.reset();
}

// Only logs and posts the failure; setting the phase to Idle is left to the callers.
void YVLoginManager::mqttLoginFailed(const YVError& error, std::int32_t errorCode)
{
    YVLogError(YVLogCategoryMqttMessage, "mqttLoginFailed: {}", error.description());
    platform::NotificationCenter::defaultCenter().postOnMain(YVCMSLoginDidFailedNotification,
                                                             {{"error", error}, {"resultCode", errorCode}});
}

void YVLoginManager::pushBrokerUnreachable(const YVError& error)
{
    YVLogWarn(YVLogCategoryMqttMessage, "push broker unreachable, retrying: {}", error.description());
    // The exchange tests and sets the flag in one step, so of several failures in a row, even on
    // different threads, just the first is posted.
    if (push().brokerUnreachableTold.exchange(true))
        return;
    platform::NotificationCenter::defaultCenter().postOnMain(YVPushBrokerUnreachableNotification, {{"error", error}});
}

// Completes a login once the broker has accepted the connection. Without the user's details the
// login cannot go on, and the connection is closed again.
void YVLoginManager::finishMqttLogin()
{
    if (!requestUserDetailInfo()) {
        closeMqtt();
        return;
    }
    subscribeNecessaryTopic();
    YVLogInfo(YVLogCategoryMqttMessage, "MQTT Login Success");
    platform::UserInfo record;
    for (const auto& [key, value] : loginInfo())
        record[key] = value;
    // From here on a lost connection is handled as a reconnect and no longer as part of the login.
    // It is set before the notification is posted, so observers find the login finished unless it
    // has been closed since.
    push().phase = Phase::Finished;
    platform::NotificationCenter::defaultCenter().postOnMain(YVCMSLoginDidFinishedNotification, std::move(record));
}

void YVLoginManager::closeMqtt()
{
    auto& session = push();
    YVLogInfo(YVLogCategoryMqttMessage, "close mqtt session");
    // Idle comes first: a retry that has passed its generation check then still stops at the phase
    // check, if it has not got beyond that.
    session.phase = Phase::Idle;
    cancelReconnect();
    std::shared_ptr<YVMQTTManager> client;
    {
        std::lock_guard lock(session.mutex);
        client = session.client;
    }
    setTopicClient({});
    if (client) {
        // The delegate goes before the disconnect, so that this deliberate close does not come
        // back as a lost connection.
        client->setDelegate(nullptr);
        client->disconnect();
    }
    setCurrentUserId("");
    setNoticeTopic("");
    // Cleared after the topic client was removed, so the closed client gets no further requests
    // through it.
    setTopicMap({});
}

// Compares addresses, not ids: a client replaced by connectMqtt may still report, and its late
// events must not change the phase of the new connection.
bool YVLoginManager::isCurrentClient(const YVMQTTManager& client) const
{
    return mqttManager().get() == &client;
}

// With an error it either plans a retry or ends the login. Without one it restores a finished
// session or completes a login that is still connecting.
void YVLoginManager::mqttDidConnectWith(YVMQTTManager& client, const std::optional<YVError>& error)
{
    if (!isCurrentClient(client))
        return;
    auto& session = push();
    // Read and cleared in one step, whatever the outcome, so the mark never carries over to a
    // later attempt.
    const bool reconnect = session.reConnetMqttFlag.exchange(false);
    if (error) {
        YVLogError(YVLogCategoryMqttMessage, "mqtt disconnected with clientId: {}, error: {}", client.clientId(),
                   error->description());
        // A failure while Connecting is reported and retried, one while Finished is only retried.
        // In Idle, or when the connection could not be started at all, the login fails with code
        // 21.
        if (session.phase != Phase::Idle && error->localizedFailureReason() != kClientCannotStart) {
            // The broker is out of reach for now: push comes back by itself.
            if (session.phase == Phase::Connecting)
                pushBrokerUnreachable(*error);
            scheduleReconnect();
            return;
        }
        session.phase = Phase::Idle;
        mqttLoginFailed(*error, kConnectFailedCode);
        return;
    }
    YVLogInfo(YVLogCategoryMqttMessage, "mqtt connected with clientId: {}", client.clientId());
    {
        std::lock_guard lock(session.mutex);
        // A success starts the back-off afresh, so the next loss does not inherit the long delays
        // of this one.
        session.backoff.reset();
    }
    cancelReconnect();
    // The login was completed earlier, so finishMqttLogin is not repeated and no second login
    // notification goes out; only the topics and missed changes are made good.
    if (session.phase == Phase::Finished) {
        if (reconnect)
            YVLogWarn(YVLogCategoryMqttMessage, "Mqtt reConnect Success: not start sync operation");
        subscribeNecessaryTopic();
        const auto neighbours = session.neighboursCopy();
        if (neighbours.commitSyncListTopics)
            neighbours.commitSyncListTopics();
        // What changed while push was away came with no message: one incremental pass finds it.
        if (neighbours.catchUpChanges)
            neighbours.catchUpChanges();
        return;
    }
    if (session.phase == Phase::Connecting)
        session.sessionQueue->async([this] {
            // A logout since the connect ended this login.
            if (push().phase == Phase::Connecting)
                finishMqttLogin();
        });
}

// The phase decides what a lost connection means: while Connecting it may fail the login, while
// Finished it leads to a reconnect, and in Idle it is expected and ignored.
void YVLoginManager::mqttDidDisconnectWith(YVMQTTManager& client, const std::optional<YVError>& error)
{
    if (!isCurrentClient(client))
        return;
    auto& session = push();
    const auto reason = error ? error->description() : std::string("none");
    YVLogWarn(YVLogCategoryMqttMessage, "mqtt disconnected with error: {}", reason);
    switch (session.phase.load()) {
    case Phase::Connecting:
        // A disconnect without an error also counts as an unreachable broker and is reported with
        // a substitute error of code 21.
        if (!error || error->domain != YVMQTTManager::kConnectRefusedDomain) {
            // No broker answered: sync goes on without push, and push comes when the broker does.
            pushBrokerUnreachable(error.value_or(YVError::errorWithDomain("mqtt disconnected", kConnectFailedCode)));
            scheduleReconnect();
            break;
        }
        // The broker refused the login: trying again will not help, the login fails.
        session.phase = Phase::Idle;
        mqttLoginFailed(*error, kConnectFailedCode);
        break;
    case Phase::Finished:
        if (userInfo() && networkReachable()) {
            YVLogInfo(YVLogCategoryMqttMessage, "reconnect mqtt after receiving error: {}", reason);
            scheduleReconnect();
        }
        break;
    case Phase::Idle:
        break;
    }
}

void YVLoginManager::mqttDidSubscribe(YVMQTTManager&, const std::string& topic, const std::optional<YVError>& error)
{
    if (!error)
        return;
    YVLogError(YVLogCategoryMqttMessage, "mqtt subscribe topic failed! topic: {}, error: {}", topic,
               error->description());
    // The record was stored before the broker answered. Taking it out keeps getTopicInfo from
    // answering a topic that delivers nothing.
    updateTopicMap([&](TopicMap& topics) { topics.erase(topic); });
}

void YVLoginManager::mqttDidUnsubscribe(YVMQTTManager&, const std::string& topic, const std::optional<YVError>& error)
{
    if (error)
        YVLogError(YVLogCategoryMqttMessage, "mqtt unsubscribe failed! topic: {}, error: {}", topic,
                   error->description());
}

void YVLoginManager::mqttDidReceive(YVMQTTManager& client, const YVMqttMessage& message, const std::string& topic)
{
    if (!isCurrentClient(client))
        return;
    YVLogLocal(YVLogCategoryMqttMessage, "{}", message.dictionary().dump());
    // The message is copied to add the topic it came in on, which getSyncTargetByMessage later
    // needs to find the sync target.
    auto received = message;
    received.setTopic(topic);
    handleMqttMessage(received);
}

// The notice only serves as a signal: its content is not used, and the list is requested anew when
// a neighbour has installed that request.
void YVLoginManager::mqttDidReceiveNotice(YVMQTTManager& client, const YVMqttNoticeMessage&, const std::string&)
{
    if (!isCurrentClient(client))
        return;
    YVLogInfo(YVLogCategoryNotice, "received mqtt notice notification");
    if (const auto request = push().neighboursCopy().requestNoticeList)
        request();
}

// Actions 16, 17 and 18 concern the session and are handled at once, and 99 is only logged. Other
// actions count as file events and go to their own queue.
void YVLoginManager::handleMqttMessage(const YVMqttMessage& message)
{
    switch (message.messageAction()) {
    case 16:
        handleKickoutMessage(message);
        YVLogWarn(YVLogCategoryMqttMessage, "received kick out noti:\n{}", message.dictionary().dump());
        break;
    case 17:
        handleAutoLoginMessage(message);
        break;
    case 18:
        handleZEPMessage(message);
        break;
    case 99:
        YVLogError(YVLogCategoryMqttMessage, "received unknown mqtt message:\n{}", message.dictionary().dump());
        break;
    default:
        // Captured by value, since the message must outlive this call until the queue gets to it.
        push().fileEventQueue->async([this, message] { notifyEventHandle(message); });
        break;
    }
}

void YVLoginManager::handleKickoutMessage(const YVMqttMessage& message)
{
    const auto code = integerText(message.detail() ? message.detail()->kickoutCode() : std::nullopt);
    if (!code)
        return;
    // Code 1 may be meant for another client of the same user, so it is matched against this
    // client's key. The other codes apply without that check.
    if (*code == 1 && !isKickoutMySelf(message))
        return;
    for (const auto& entry : kKickoutTexts)
        if (entry.code == *code) {
            cmsDisconnectedWithErrorDescription(std::string(entry.text), entry.display);
            return;
        }
}

void YVLoginManager::handleAutoLoginMessage(const YVMqttMessage& message)
{
    if (!message.detail() || !message.detail()->autologin())
        return;
    const auto& value = *message.detail()->autologin();
    // Not symmetrical: "off" also switches the user's auto login off, while "on" only allows it
    // again and leaves that choice alone. Other values change nothing.
    if (value == "on") {
        YVPreferences::setIsSupportAutoLogin(true);
        YVUserInfo::singleUserInfo().setIsSupportAutoLogin(true);
    } else if (value == "off") {
        YVPreferences::setIsSupportAutoLogin(false);
        YVPreferences::setAutoLoginEnabled(false);
        YVUserInfo::singleUserInfo().setIsSupportAutoLogin(false);
    }
}

void YVLoginManager::handleZEPMessage(const YVMqttMessage& message)
{
    ZEPManager::shared().handleMqttMessageWithPayload(message.dictionary(), [](const nlohmann::json* command) {
        // A null command means there is nothing to launch.
        if (command)
            ZEPManager::shared().launchZEPWithCommand(command);
    });
}

// Recognises changes made on this device by its guid, which spares the sync engine its own echo. A
// message without a key counts as foreign.
bool YVLoginManager::isSelfOperateMqttNoti(const YVMqttMessage& message) const
{
    const auto& key = message.clientKey();
    return key && !key->empty() && *key == YVDevice::guid();
}

// A message without targets is for everyone. With targets "7" and "9" and the current user "8" it
// is ignored.
bool YVLoginManager::isNeedIgnoreMqttNoti(const YVMqttMessage& message) const
{
    const auto& targets = message.targetId();
    if (!targets || targets->empty())
        return false;
    const auto user = currentUserId();
    return std::none_of(targets->begin(), targets->end(), [&](const std::string& id) { return id == user; });
}

// A message without a key counts as meant for this client. With no client the comparison is
// against "", so a message with a real key does not match.
bool YVLoginManager::isKickoutMySelf(const YVMqttMessage& message) const
{
    const auto& key = message.clientKey();
    if (!key)
        return true;
    return *key == mqttclientKey().value_or("");
}

// Turns a file event into a job for the sync engine, on the file event queue. The device's own
// changes and messages for other users are dropped before any job is asked for.
void YVLoginManager::notifyEventHandle(const YVMqttMessage& message)
{
    if (isSelfOperateMqttNoti(message))
        return;
    if (isNeedIgnoreMqttNoti(message)) {
        YVLogLocal(YVLogCategoryMqttMessage, "ignore mqtt message: {}", message.dictionary().dump());
        return;
    }
    YVDriveMqttMessage drive{message, getSyncTargetByMessage(message), std::nullopt, {}};
    // Filled in after the type, because a Personal target has no child root and the lookup depends
    // on it.
    drive.childRootName = getChildRootNodeName(message.topic().value_or(""), drive.type);
    const auto neighbours = push().neighboursCopy();
    // Read before the job is requested, so the job belongs to the user the message came for, even
    // if the session changes before the answer.
    const auto ownerId = currentUserId();
    neighbours.getMqttMessageJob(drive, [this, drive, neighbours, ownerId](std::shared_ptr<YVJobInfo> job) {
        if (job) {
            job->ownerid = ownerId;
            neighbours.addJobToSyncEngine(job);
            // The tooltip gets a copy with the job's path, while the captured message stays as it
            // arrived.
            auto toast = drive;
            toast.serverPath = job->serverPath;
            neighbours.tooltipsHandleWithDriveMessage(toast);
            return;
        }
        // No job came back: what remains is a group rename, which gets its job from the stored
        // topic record.
        if (auto renamed = getTaskOfGroupNameChangedMqttMessage(drive))
            neighbours.addJobToSyncEngine(renamed);
    });
}

// The user's own topic carries both personal and share events, so there the action decides: 11 and
// 12 give Share, others Personal. Any other topic takes the type of its stored record, or Personal
// when it is unknown.
YVSyncTarget YVLoginManager::getSyncTargetByMessage(const YVMqttMessage& message) const
{
    const auto topic = message.topic().value_or("");
    const auto login = userInfo();
    if (login && !topic.empty() && topic == login->userIDNo()) {
        const auto action = message.messageAction();
        return action == 11 || action == 12 ? YVSyncTarget::Share : YVSyncTarget::Personal;
    }
    const auto record = getTopicInfo(topic);
    return record ? static_cast<YVSyncTarget>(record->syncType) : YVSyncTarget::Personal;
}

std::optional<std::string> YVLoginManager::getChildRootNodeName(const std::string& topic, YVSyncTarget type) const
{
    if (type == YVSyncTarget::Personal)
        return std::nullopt;
    const auto record = getTopicInfo(topic);
    return record ? record->getChildRootNodeName() : std::nullopt;
}

// Builds a job only for actions 14 and 15, and only when the owner id is a known topic; otherwise
// it answers null and the message ends there.
std::shared_ptr<YVJobInfo> YVLoginManager::getTaskOfGroupNameChangedMqttMessage(const YVDriveMqttMessage& message) const
{
    const auto action = message.mqttNotifyMessage.messageAction();
    if (action != 14 && action != 15)
        return nullptr;
    const auto& owner = message.mqttNotifyMessage.ownerId();
    const auto record = owner.empty() ? std::nullopt : getTopicInfo(owner);
    if (!record)
        return nullptr;
    auto job = std::make_shared<YVJobInfo>();
    // The job names the folder above the group, since the group's own name is what changed: a
    // stored path "/Teams/Old" gives "/Teams".
    job->serverPath = parentPath(record->tpath);
    job->isFolder = true;
    job->syncType = static_cast<YVSyncTarget>(record->syncType);
    job->eventType = YVChangeEvent::ServerFolderUpdate;
    return job;
}
