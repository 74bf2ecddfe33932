/*
 * Hands topic lists in groups to one process-wide set of callbacks, and rewrites paths in the
 * login manager's topic map. Subscribing and unsubscribing first copy the callbacks under a mutex
 * and then call the copy with the mutex free, so a callback may itself install another set without
 * a deadlock. The path updates use no callbacks.
 */
#include "app/session/YVMqttTopicCommit.h"

#include "app/logging/YVLog.h"
#include "app/session/YVLoginManager.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex subscriberMutex;

YVMqttTopicCommit::Subscriber& installedSubscriber()
{
    static YVMqttTopicCommit::Subscriber subscriber;
    return subscriber;
}

YVMqttTopicCommit::Subscriber currentSubscriber()
{
    std::lock_guard lock(subscriberMutex);
    return installedSubscriber();
}

template <typename Item, typename Send> void sendInGroups(const std::vector<Item>& items, const Send& send)
{
    // 2000 items go out as groups of 999, 999 and 2; an empty list sends nothing.
    for (std::size_t begin = 0; begin < items.size(); begin += YVMqttTopicCommit::kTopicsPerGroup) {
        const auto end = std::min(items.size(), begin + YVMqttTopicCommit::kTopicsPerGroup);
        send(std::vector<Item>(items.begin() + static_cast<std::ptrdiff_t>(begin),
                               items.begin() + static_cast<std::ptrdiff_t>(end)));
    }
}

} // namespace

void YVMqttTopicCommit::setSubscriber(Subscriber subscriber)
{
    std::lock_guard lock(subscriberMutex);
    installedSubscriber() = std::move(subscriber);
}

void YVMqttTopicCommit::subscribeBySyncList(const std::vector<YVDriveTopic>& topics)
{
    if (topics.empty())
        return;
    const auto subscriber = currentSubscriber();
    sendInGroups(topics, [&](const std::vector<YVDriveTopic>& group) {
        if (subscriber.subscribe)
            subscriber.subscribe(group);
        else
            YVLogInfo(YVLogCategoryMqttMessage, "no push connection, {} topics not subscribed", group.size());
    });
}

void YVMqttTopicCommit::unSubscribeUnusedTopics(const std::vector<YVDriveTopic>& topics)
{
    const auto subscriber = currentSubscriber();
    if (!subscriber.subscribed)
        return;
    // An empty `topics` keeps nothing, so every subscribed topic of kind 1 is then unsubscribed,
    // while other kinds stay.
    std::vector<std::string> unused;
    for (const auto& subscribed : subscriber.subscribed()) {
        if (subscribed.topicType != 1)
            continue;
        const bool kept = std::any_of(topics.begin(), topics.end(),
                                      [&](const YVDriveTopic& topic) { return topic.topic == subscribed.topic; });
        if (!kept)
            unused.push_back(subscribed.topic);
    }
    sendInGroups(unused, [&](const std::vector<std::string>& group) {
        if (subscriber.unsubscribe)
            subscriber.unsubscribe(group);
    });
}

void YVMqttTopicCommit::updateTopicInfo(const YVDriveTopic& topic)
{
    updateTopicPath(topic.tpath, topic.topic);
}

void YVMqttTopicCommit::updateTopicPath(const std::string& path, const std::string& byKey)
{
    // An empty key returns before the login manager is asked for its map.
    if (byKey.empty())
        return;
    YVLoginManager::defaultManager().updateTopicMap([&](YVLoginManager::TopicMap& topics) {
        // A lookup with find, since operator[] would add a record for an unknown key.
        if (const auto found = topics.find(byKey); found != topics.end())
            found->second.tpath = path;
    });
}
