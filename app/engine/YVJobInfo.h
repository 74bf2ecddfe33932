#pragma once

#include "app/synctree/YVChangeEvent.h"
#include "app/synctree/YVSyncTarget.h"

#include <cstdint>
#include <string>

// One sync job. A local job's `localPath` and `destPath` are local paths; a job without `localPath` is a
// server job whose paths are server paths from the tree root.
class YVJobInfo
{
public:
    YVChangeEvent eventType = YVChangeEvent::Unknown;
    std::string localPath;
    std::string serverPath;
    std::string destPath;
    bool isFolder = false;
    YVSyncTarget syncType = YVSyncTarget::Unknown;
    // 1 normal, 2 and 3 high.
    std::int32_t priority = 1;
    std::string resourceKey;
    bool isHandleGroupRemovePermissionNoti = false;

    // Text for log lines.
    std::string description() const;
};
