#pragma once

#include <memory>

class YVMergeFile;
class YVMergeFolder;

// The executor of one node's sync job. A task makes a fresh one for every run (YVCoreSyncManager's
// dispatch maker) and calls it synchronously on the task's thread; it keeps no state between tasks.
class YVDispatchSyncAction
{
public:
    virtual ~YVDispatchSyncAction() = default;

    virtual void syncFileTask(const std::shared_ptr<YVMergeFile>& node) = 0;
    virtual void syncFolderTask(const std::shared_ptr<YVMergeFolder>& node) = 0;
};
