#pragma once

// A file or folder push message on its way to a job: the message, the root kind its topic stands for, the
// sub-root folder below a team root, and the server path of the job it gave.

#include "app/session/YVMqttMessage.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <optional>
#include <string>

struct YVDriveMqttMessage
{
    YVMqttMessage mqttNotifyMessage;
    // Unknown until the dispatcher sets it from the topic.
    YVSyncTarget type = YVSyncTarget::Unknown;
    std::optional<std::string> childRootName;
    std::string serverPath;
};
