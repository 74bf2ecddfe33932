#pragma once

#include "app/foundation/YVLogin.h"
#include "app/session/records/YVDriveTopic.h"
#include "app/session/records/YVMQTTManagerDelegate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
template <typename T> class NoDestructor;
} // namespace platform

class YVLoginDevice;
struct YVNetworkError;
class YVJobInfo;
struct YVDriveMqttMessage;
struct YVLoginNeighbours;
enum class YVSyncTarget : std::int64_t;

// The application's login session: the login record ("cookie", "loginID", "userId", "qevSes", "domain",
// "resultCode", "domainID"), the upload-server record ("serverip", "serverport", "serverdomain"), the login
// result that started the session and the push topics the session subscribed. Readers get copies.
//
// The topic map and the session texts are guarded by one mutex, never held while the push client is
// called.
class YVLoginManager
{
public:
    using Dictionary = std::map<std::string, std::string>;

    static YVLoginManager& defaultManager();

    Dictionary cmsInfo() const;
    void setCmsInfo(Dictionary info);

    Dictionary loginInfo() const;
    void setLoginInfo(Dictionary info);

    std::optional<YVLogin> userInfo() const;
    void setUserInfo(std::optional<YVLogin> login);

    // The set user id, else "userId" of the login record.
    std::string userid() const;
    void setUserid(std::string userid);
    // "serverdomain" of the upload-server record, else "serverdomain2", else none.
    std::optional<std::string> serverDomain() const;

    // 2 while the application is logged in, else 0; written by the application shell only.
    std::int64_t loginState() const { return loginState_.load(); }
    void setLoginState(std::int64_t state) { loginState_.store(state); }

    // The session user's numeric id; push messages addressed to other ids are ignored.
    std::string currentUserId() const;
    void setCurrentUserId(std::string userId);
    std::string noticeTopic() const;
    void setNoticeTopic(std::string topic);

    // The subscribed push topics by topic text.
    using TopicMap = std::map<std::string, YVDriveTopic>;
    TopicMap topicMap() const;
    void setTopicMap(TopicMap topics);
    // `change` runs under the manager's lock and must not call back into the manager.
    void updateTopicMap(const std::function<void(TopicMap&)>& change);

    // Subscribes the user, domain and notice topics of the session's login result (kind 0).
    void subscribeNecessaryTopic();
    // Stores the records (replacing those of the same topic) and subscribes their texts in one request.
    void subscribeTopics(const std::vector<YVDriveTopic>& topics);
    // One unsubscribe request per non-empty group; the texts leave the map.
    void unsubscribeTopics(const std::vector<std::vector<std::string>>& groups);
    // Gives the stored record of the topic the path; an unknown topic changes nothing.
    void updateTopicInfoDetail(const YVDriveTopic& topic);
    void updateTopicPath(const std::string& path, const std::string& byKey);
    std::optional<YVDriveTopic> getTopicInfo(const std::string& topic) const;

    // What subscribes and unsubscribes for the map: the session's push client installs it while it lives;
    // without one the requests are only logged.
    struct TopicClient
    {
        std::function<void(const std::vector<std::string>&)> subscribeWithTopics;
        std::function<void(const std::vector<std::string>&)> unsubscribeWithTopics;
    };
    void setTopicClient(TopicClient client);

    // Forgets everything of the session.
    void clear();
    // Logs out: closes the push session (through the installed closer), forgets the records and the cached
    // user information.
    void logOut();
    void setPushCloser(std::function<void()> closer);

    // The login continuation and the push session; defined in the library yv_session_manager. Every
    // notification goes out on the main queue.
    void ssoLoginFinished(const YVLogin& login);
    void loginListIngnoreSelf(bool ignoreSelf, std::function<void(const std::vector<YVLoginDevice>&)> successBlock,
                              std::function<void(const YVNetworkError&)> failureBlock);
    void kickOutAll(std::function<void()> completion);
    void getAdminConfig();
    bool requestUserDetailInfo();
    void cmsDisconnectedWithErrorDescription(const std::optional<std::string>& text, bool showErrorAtTop);
    std::optional<std::string> getMqttClientkey() const { return mqttclientKey(); }

    void connectMqtt(const std::string& userId, const std::string& password);
    void mqttLoginFailed(const YVError& error, std::int32_t errorCode);
    // The first connect found no broker: YVPushBrokerUnreachableNotification; the caller retries.
    void pushBrokerUnreachable(const YVError& error);
    void finishMqttLogin();
    void closeMqtt();
    std::optional<std::string> mqttclientKey() const;

    void handleMqttMessage(const YVMqttMessage& message);
    void handleKickoutMessage(const YVMqttMessage& message);
    void handleAutoLoginMessage(const YVMqttMessage& message);
    void handleZEPMessage(const YVMqttMessage& message);
    void notifyEventHandle(const YVMqttMessage& message);
    bool isSelfOperateMqttNoti(const YVMqttMessage& message) const;
    bool isNeedIgnoreMqttNoti(const YVMqttMessage& message) const;
    bool isKickoutMySelf(const YVMqttMessage& message) const;
    YVSyncTarget getSyncTargetByMessage(const YVMqttMessage& message) const;
    std::optional<std::string> getChildRootNodeName(const std::string& topic, YVSyncTarget type) const;
    std::shared_ptr<YVJobInfo> getTaskOfGroupNameChangedMqttMessage(const YVDriveMqttMessage& message) const;

    // The toasts of push changes; defined in the library yv_session_manager and run on the thread on which
    // the push-to-job adapter completes. A delivered job's message toasts when its server path lies in a
    // synced folder (or is that folder's parent), else by its root kind and source action.
    void tooltipsHandleWithDriveMessage(const YVDriveMqttMessage& message);
    // Hands the message's toast requests to the toast manager.
    void tooltipsHandle(const YVMqttMessage& message);
    // The name the user knows the shared, group or shared-drive folder of the topic by; none when the topic
    // stands for no such folder.
    std::optional<std::string> getChildRootNodeDisplayName(const std::string& topic, YVSyncTarget andType) const;

    // The push client's events (the manager is its delegate through a forwarder).
    void mqttDidConnectWith(YVMQTTManager& client, const std::optional<YVError>& error);
    void mqttDidDisconnectWith(YVMQTTManager& client, const std::optional<YVError>& error);
    void mqttDidSubscribe(YVMQTTManager& client, const std::string& topic, const std::optional<YVError>& error);
    void mqttDidUnsubscribe(YVMQTTManager& client, const std::string& topic, const std::optional<YVError>& error);
    void mqttDidReceive(YVMQTTManager& client, const YVMqttMessage& message, const std::string& topic);
    void mqttDidReceiveNotice(YVMQTTManager& client, const YVMqttNoticeMessage& notice, const std::string& topic);

    // The broker: by default the deploy environment's push host at port 443; a developer setting or the
    // program's option names another. The clock runs the connect guard and the reconnect back-off.
    void setPushBroker(std::optional<std::string> host, std::optional<std::uint16_t> port);
    void setPushClock(platform::Clock* clock);
    // What the session hands to its neighbours (clients window, notices, push-to-job adapter, engine).
    void setNeighbours(const YVLoginNeighbours& neighbours);
    // The push client of the session, none before the first accepted connect.
    std::shared_ptr<YVMQTTManager> mqttManager() const;

    struct PushSession;

private:
    void scheduleReconnect();
    void reconnectMqtt(std::uint64_t generation);
    void cancelReconnect();
    bool loginStillCurrent(std::uint64_t generation) const;
    bool isCurrentClient(const YVMQTTManager& client) const;

    friend class platform::NoDestructor<YVLoginManager>;
    YVLoginManager() = default;

    TopicClient topicClient() const;

    mutable std::mutex mutex_;
    Dictionary cmsInfo_;
    Dictionary loginInfo_;
    std::optional<YVLogin> userInfo_;
    std::string userid_;
    std::string currentUserId_;
    std::string noticeTopic_;
    TopicMap topicMap_;
    TopicClient topicClient_;
    std::function<void()> pushCloser_;
    std::atomic<std::int64_t> loginState_{0};
    // The push half's state, made by the push library on first use.
    mutable std::shared_ptr<PushSession> push_;
    mutable std::once_flag pushOnce_;
    PushSession& push() const;
};
