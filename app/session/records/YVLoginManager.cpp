/*
 * Holds the session state of the logged-in user in one process-wide object and manages its push
 * topics. The fields shown here share one mutex, and getters hand out copies, so requests on
 * different threads can read while a login or logout changes them. After login,
 * subscribeNecessaryTopic() derives the basic topics from the user record, and subscribeTopics()
 * records them in the topic map and passes their names to the push client. That client and the
 * function that closes the connection are plugged in from outside and are called without the lock
 * held.
 */
#include "app/session/records/YVLoginManager.h"

#include "app/foundation/YVUserInfo.h"
#include "app/logging/YVLog.h"
#include "platform/core/LockedAccess.h"
#include "platform/core/NoDestructor.h"

#include <fmt/ranges.h>

namespace {

constexpr const char* kNoticeTopicFormat = "drive.mac.did.";

} // namespace

// Never destroyed: requests that end on worker threads while the process exits still read it.
YVLoginManager& YVLoginManager::defaultManager()
{
    static platform::NoDestructor<YVLoginManager> manager;
    return *manager;
}

YVLoginManager::Dictionary YVLoginManager::cmsInfo() const
{
    return platform::copyLocked(mutex_, cmsInfo_);
}

void YVLoginManager::setCmsInfo(Dictionary info)
{
    platform::storeLocked(mutex_, cmsInfo_, std::move(info));
}

YVLoginManager::Dictionary YVLoginManager::loginInfo() const
{
    return platform::copyLocked(mutex_, loginInfo_);
}

void YVLoginManager::setLoginInfo(Dictionary info)
{
    platform::storeLocked(mutex_, loginInfo_, std::move(info));
}

std::optional<YVLogin> YVLoginManager::userInfo() const
{
    return platform::copyLocked(mutex_, userInfo_);
}

void YVLoginManager::setUserInfo(std::optional<YVLogin> login)
{
    platform::storeLocked(mutex_, userInfo_, std::move(login));
}

std::string YVLoginManager::userid() const
{
    std::lock_guard lock(mutex_);
    // An id set explicitly wins over the one in the login answer; with neither, the answer is an
    // empty string. One lock covers both reads, so they belong to the same state.
    if (!userid_.empty())
        return userid_;
    const auto found = loginInfo_.find("userId");
    return found == loginInfo_.end() ? std::string() : found->second;
}

void YVLoginManager::setUserid(std::string userid)
{
    platform::storeLocked(mutex_, userid_, std::move(userid));
}

std::optional<std::string> YVLoginManager::serverDomain() const
{
    std::lock_guard lock(mutex_);
    // The first key present decides, even if its value is empty; "serverdomain2" counts only when
    // "serverdomain" is missing.
    for (const char* key : {"serverdomain", "serverdomain2"})
        if (const auto found = cmsInfo_.find(key); found != cmsInfo_.end())
            return found->second;
    return std::nullopt;
}

std::string YVLoginManager::currentUserId() const
{
    return platform::copyLocked(mutex_, currentUserId_);
}

void YVLoginManager::setCurrentUserId(std::string userId)
{
    platform::storeLocked(mutex_, currentUserId_, std::move(userId));
}

std::string YVLoginManager::noticeTopic() const
{
    return platform::copyLocked(mutex_, noticeTopic_);
}

void YVLoginManager::setNoticeTopic(std::string topic)
{
    platform::storeLocked(mutex_, noticeTopic_, std::move(topic));
}

YVLoginManager::TopicMap YVLoginManager::topicMap() const
{
    return platform::copyLocked(mutex_, topicMap_);
}

void YVLoginManager::setTopicMap(TopicMap topics)
{
    platform::storeLocked(mutex_, topicMap_, std::move(topics));
}

void YVLoginManager::updateTopicMap(const std::function<void(TopicMap&)>& change)
{
    // Calling an empty std::function would throw.
    if (!change)
        return;
    std::lock_guard lock(mutex_);
    // The change runs under the lock, so a read and a write inside it form one step for other
    // threads. Keep it short and do not call the manager's other methods from it, as they lock the
    // same mutex.
    change(topicMap_);
}

void YVLoginManager::setTopicClient(TopicClient client)
{
    platform::storeLocked(mutex_, topicClient_, std::move(client));
}

YVLoginManager::TopicClient YVLoginManager::topicClient() const
{
    return platform::copyLocked(mutex_, topicClient_);
}

void YVLoginManager::subscribeNecessaryTopic()
{
    // Works on a copy of the record, so a logout on another thread cannot change it halfway
    // through.
    const auto login = userInfo();
    if (!login)
        return;
    std::vector<YVDriveTopic> topics;
    // An empty id is skipped, as it would give a topic without a name. The user's own topic stands
    // for the root folder "/", the two domain topics for no folder.
    if (const auto userId = login->userIDNo(); !userId.empty())
        topics.push_back({userId, "/", 0, 0});
    if (const auto domainId = login->domainID(); !domainId.empty()) {
        topics.push_back({domainId, "", 0, 0});
        // The notice topic is the prefix plus the domain id: "42" gives "drive.mac.did.42". It is
        // also stored, so noticeTopic() can answer it later.
        std::string notice = kNoticeTopicFormat;
        notice.append(domainId);
        setNoticeTopic(notice);
        topics.push_back({notice, "", 0, 0});
    }
    if (!topics.empty())
        subscribeTopics(topics);
}

void YVLoginManager::subscribeTopics(const std::vector<YVDriveTopic>& topics)
{
    if (topics.empty())
        return;
    std::vector<std::string> texts;
    texts.reserve(topics.size());
    {
        std::lock_guard lock(mutex_);
        for (const auto& topic : topics) {
            texts.push_back(topic.topic);
            // Recorded before the client subscribes, so a message that arrives at once already
            // finds its entry in getTopicInfo(). An entry of the same name is overwritten,
            // including its path.
            topicMap_[topic.topic] = topic;
        }
    }
    YVLogInfo(YVLogCategoryMqttMessage, "topic list: {}", fmt::join(texts, ", "));
    // The client is copied out and called after the lock is released, so it may call back into the
    // manager. Without one, the topics still stay in the map.
    if (const auto client = topicClient(); client.subscribeWithTopics)
        client.subscribeWithTopics(texts);
    else
        YVLogInfo(YVLogCategoryMqttMessage, "no push connection, {} topics not subscribed", texts.size());
}

void YVLoginManager::unsubscribeTopics(const std::vector<std::vector<std::string>>& groups)
{
    const auto client = topicClient();
    for (const auto& group : groups) {
        if (group.empty())
            continue;
        // Each group goes to the client in a call of its own, outside the lock. Its entries leave
        // the map afterwards, whether or not a client is set.
        if (client.unsubscribeWithTopics)
            client.unsubscribeWithTopics(group);
        std::lock_guard lock(mutex_);
        for (const auto& topic : group)
            topicMap_.erase(topic);
    }
}

void YVLoginManager::updateTopicInfoDetail(const YVDriveTopic& topic)
{
    updateTopicPath(topic.tpath, topic.topic);
}

void YVLoginManager::updateTopicPath(const std::string& path, const std::string& byKey)
{
    std::lock_guard lock(mutex_);
    // Uses find() because operator[] would create an empty entry for an unknown topic; such a key
    // is ignored.
    if (const auto found = topicMap_.find(byKey); found != topicMap_.end())
        found->second.tpath = path;
}

std::optional<YVDriveTopic> YVLoginManager::getTopicInfo(const std::string& topic) const
{
    std::lock_guard lock(mutex_);
    const auto found = topicMap_.find(topic);
    if (found == topicMap_.end())
        return std::nullopt;
    return found->second;
}

void YVLoginManager::clear()
{
    // One lock covers the whole reset, so no reader sees half of it. The push client and the
    // closer stay set, as they belong to the connection and not to the user.
    std::lock_guard lock(mutex_);
    cmsInfo_.clear();
    loginInfo_.clear();
    userInfo_.reset();
    userid_.clear();
    currentUserId_.clear();
    noticeTopic_.clear();
    topicMap_.clear();
}

void YVLoginManager::setPushCloser(std::function<void()> closer)
{
    std::lock_guard lock(mutex_);
    pushCloser_ = std::move(closer);
}

void YVLoginManager::logOut()
{
    std::function<void()> closer;
    {
        std::lock_guard lock(mutex_);
        // Copied so that it runs without the lock: closing may call back into the manager or wait
        // for a thread that needs it.
        closer = pushCloser_;
    }
    if (closer)
        closer();
    else
        YVLogInfo(YVLogCategoryLogin, "no push connection to close");
    {
        // Cleared only after the closer has returned, so the closer can still read the login data
        // it may need.
        std::lock_guard lock(mutex_);
        cmsInfo_.clear();
        loginInfo_.clear();
        userInfo_.reset();
        userid_.clear();
    }
    YVUserInfo::singleUserInfo().clearCache();
}
