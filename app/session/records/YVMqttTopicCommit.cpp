/*
 * Keeps the push topics of the sync list in step with the login manager's topic map, to which it
 * hands every request; a removal works out from a copy of that map which topics are left over.
 */
#include "app/session/records/YVMqttTopicCommit.h"

#include "app/session/records/YVLoginManager.h"

#include <algorithm>

void YVMqttTopicCommit::subscribeBySyncList(const std::vector<YVDriveTopic>& topics)
{
    for (const auto& group : speratorGroup(topics, kTopicsPerGroup))
        YVLoginManager::defaultManager().subscribeTopics(group);
}

void YVMqttTopicCommit::unSubscribeUnusedTopics(const std::vector<YVDriveTopic>& topics)
{
    std::vector<std::string> unused;
    for (const auto& [text, record] : YVLoginManager::defaultManager().topicMap()) {
        // Kind 0 marks the session's own topics, which have to outlive any change of the sync
        // list.
        if (record.topicType == 0)
            continue;
        // A named copy: clang before 16 cannot capture a structured binding.
        const bool wanted = std::any_of(topics.begin(), topics.end(),
                                        [&name = text](const YVDriveTopic& topic) { return topic.topic == name; });
        if (!wanted)
            unused.push_back(text);
    }
    // 1000 unused topics go as groups of 999 and 1.
    YVLoginManager::defaultManager().unsubscribeTopics(speratorGroup(unused, kTopicsPerGroup));
}

void YVMqttTopicCommit::updateTopicInfo(const YVDriveTopic& topic)
{
    YVLoginManager::defaultManager().updateTopicInfoDetail(topic);
}

void YVMqttTopicCommit::updateTopicPath(const std::string& path, const std::string& byKey)
{
    YVLoginManager::defaultManager().updateTopicPath(path, byKey);
}
