#pragma once

#include "app/synctree/enums/YVChangeEvent.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class YVServerUpdateInfo;

// One sync job: one change to one item of the sync root. Whoever notices the change fills what it knows
// and hands the job on; once queued the engine owns it, and jobs are compared by identity, so they travel
// as std::shared_ptr<YVJobInfo>. No lock inside: one thread fills it, later changes happen under the lock
// of whatever queue holds it. An empty text is an absent one.
class YVJobInfo
{
public:
    YVJobInfo();

    // A local job's absolute path; a job without one is a server job.
    std::string localPath;
    // The server path from the sync root.
    std::string serverPath;
    YVChangeEvent eventType = YVChangeEvent::Unknown;
    bool isFolder = false;
    // Where a rename, move or copy goes: a local path for local jobs, a server path for server jobs.
    std::string destPath;
    // A server delete that stems from a removed group permission.
    bool isHandleGroupRemovePermissionNoti = false;
    // 1 normal; 2 and 3 go to the engine's high-priority job queue.
    std::uint64_t priority = 1;
    std::string resourceKey;
    std::string parentResouceKey;
    // A job that nobody gives a kind counts as Personal.
    YVSyncTarget syncType = YVSyncTarget::Personal;
    std::string ownerid;
    // Trace lines of the job's history.
    std::vector<std::string> logArray;

    // Appends a trace line; an absent one is ignored.
    void addLog(const std::optional<std::string>& line);
    // The trace between the start and end markers, one line each; nothing else of the job.
    std::string description() const;

    // The job a server change becomes; nothing for no record and for changes that make no job.
    static std::shared_ptr<YVJobInfo> jobInfoWithServerUpdate(const YVServerUpdateInfo* info);
};
