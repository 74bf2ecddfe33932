#pragma once

// Keeps the server paths of the push topics current when the tree learns where a team folder stands.
// Only topics the login manager's map already holds change; an unknown topic changes nothing. Any thread:
// the map is read and changed under the login manager's lock.

#include "app/session/YVDriveTopic.h"

#include <string>

class YVMqttTopicCommit
{
public:
    YVMqttTopicCommit() = delete;

    // Points the record of `topic.topic` at `topic.tpath`.
    static void updateTopicInfo(const YVDriveTopic& topic);
    // Points the record under `byKey` (a "groupId") at the path.
    static void updateTopicPath(const std::string& path, const std::string& byKey);
};
