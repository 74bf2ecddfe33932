#pragma once

#include "app/foundation/YVLogin.h"
#include "app/session/YVDriveTopic.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
template <typename T> class NoDestructor;
}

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

private:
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
};
