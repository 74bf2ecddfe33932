#pragma once

#include "app/synctree/enums/YVSyncTarget.h"

#include <cstdint>
#include <string>

// One change on the server, as the sync-setting rewrites report it; YVJobInfo::jobInfoWithServerUpdate
// turns it into a job.
class YVServerUpdateInfo
{
public:
    // The kind of change: 0 and 1 added, 2 restored, 3 moved, 4 renamed, 5 deleted, 6 shared, 7 share
    // cancelled, 8, 9 and 16 permission changes of shares and groups, 17 and 18 ownership, 19 and 20
    // locks, 21 and 22 link shares.
    std::int32_t act = 0;
    bool isFolder = false;
    // The server path before the change (or of the item).
    std::string src;
    // The server path after the change (or of a new item).
    std::string dest;
    std::string resourceKey;
    std::string parentResourceKey;
    YVSyncTarget syncType = YVSyncTarget::Personal;
    std::string ownerid;
};
