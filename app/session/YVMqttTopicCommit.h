#pragma once

// Keeps the server paths of the push topics current when the tree learns where a team folder stands.
// Only topics the login manager's map already holds change; an unknown topic changes nothing. Any thread:
// the map is read and changed under the login manager's lock.

#include "app/session/YVDriveTopic.h"

#include <functional>
#include <string>
#include <vector>

class YVMqttTopicCommit
{
public:
    YVMqttTopicCommit() = delete;

    // Points the record of `topic.topic` at `topic.tpath`.
    static void updateTopicInfo(const YVDriveTopic& topic);
    // Points the record under `byKey` (a "groupId") at the path.
    static void updateTopicPath(const std::string& path, const std::string& byKey);

    // Groups of at most this many topics go to the push connection in one call.
    static constexpr std::size_t kTopicsPerGroup = 999;
    // Subscribes the topics, in groups; nothing for an empty list.
    static void subscribeBySyncList(const std::vector<YVDriveTopic>& topics);
    // Unsubscribes, in groups, the subscribed sync-setting topics (kind 1) whose text is in none of the
    // given records.
    static void unSubscribeUnusedTopics(const std::vector<YVDriveTopic>& topics);

    // What takes each group: the push connection installs it; until then a group is only logged.
    struct Subscriber
    {
        std::function<void(const std::vector<YVDriveTopic>&)> subscribe;
        std::function<void(const std::vector<std::string>&)> unsubscribe;
        // The topics subscribed now.
        std::function<std::vector<YVDriveTopic>()> subscribed;
    };
    static void setSubscriber(Subscriber subscriber);
};
