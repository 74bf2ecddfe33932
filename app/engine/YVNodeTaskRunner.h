#pragma once

#include <memory>

class YVMergeFile;
class YVMergeFolder;

// What a task runs one node's sync job through. The executor (YVDispatchSyncAction) is built above the task
// manager, whose dispatch maker makes one per task; the task knows it only as this.
class YVNodeTaskRunner
{
public:
    virtual ~YVNodeTaskRunner() = default;

    // Both run on the task's thread and return once the job is done.
    virtual void syncFileTask(const std::shared_ptr<YVMergeFile>& node) = 0;
    virtual void syncFolderTask(const std::shared_ptr<YVMergeFolder>& node) = 0;
};
