#include "app/session/YVMqttTopicCommit.h"

#include "app/session/YVLoginManager.h"

void YVMqttTopicCommit::updateTopicInfo(const YVDriveTopic& topic)
{
    updateTopicPath(topic.tpath, topic.topic);
}

void YVMqttTopicCommit::updateTopicPath(const std::string& path, const std::string& byKey)
{
    if (byKey.empty())
        return;
    YVLoginManager::defaultManager().updateTopicMap([&](YVLoginManager::TopicMap& topics) {
        if (const auto found = topics.find(byKey); found != topics.end())
            found->second.tpath = path;
    });
}
