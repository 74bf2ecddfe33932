#include "app/engine/YVCoreSyncOperation.h"

#include "app/engine/YVCoreSyncManager.h"
#include "app/engine/YVNodeTaskRunner.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/CancelToken.h"

namespace {

bool isJob(std::int64_t job, YVSyncJob which)
{
    return job == static_cast<std::int64_t>(which);
}

// A file upload keeps its mark after a success: the completion of the transfer clears it. A failed (or
// never decided) upload has nothing left to complete.
bool keepsMarkAfterRun(const YVMergeBase& node, std::int64_t job)
{
    if (node.isDir() || !(isJob(job, YVSyncJob::Upload) || isJob(job, YVSyncJob::ForceUpload)))
        return false;
    const auto state = node.fileSyncState();
    return state != static_cast<std::int64_t>(YVSyncState::Fail) && state != 0;
}

bool bringsContentDown(std::int64_t job)
{
    return isJob(job, YVSyncJob::Download) || isJob(job, YVSyncJob::Store);
}

void clearMarks(YVMergeBase& node, std::int64_t job, bool ran)
{
    if (!ran || !keepsMarkAfterRun(node, job))
        node.setIsAddIntoQueue(false);
    if (isJob(job, YVSyncJob::MoveServer))
        if (auto destParent = node.destParent())
            destParent->setIsAddIntoQueue(false);
    // The source of a copy is unmarked by the dispatcher once it has dealt with it; a task that never ran
    // leaves that to nobody.
    if (!ran && (isJob(job, YVSyncJob::CopyAndDeleteServer) || isJob(job, YVSyncJob::CopyServer)))
        if (auto orgNode = node.orgNode())
            orgNode->setIsAddIntoQueue(false);
}

} // namespace

void YVCoreSyncOperation::start()
{
    if (isCancelled()) {
        // Its queue marked the node: nothing is queued or running for it any more.
        if (auto node = baseObjInfo())
            clearMarks(*node, node->syncJob(), false);
        setIsFinished(true);
        return;
    }
    setIsExecuting(true);
    setIsFinished(false);
    auto node = baseObjInfo();
    const std::int64_t job = node ? node->syncJob() : 0;
    if (node) {
        const platform::CancelToken::Scope scope(cancelToken_);
        runNodeTask(node);
    }
    setIsExecuting(false);
    setIsFinished(true);
    if (node)
        clearMarks(*node, job, true);
}

void YVCoreSyncOperation::cancel()
{
    platform::Operation::cancel();
    if (isExecuting()) {
        setIsFinished(true);
        setIsExecuting(false);
    }
}

void YVCoreSyncOperation::runNodeTask(const std::shared_ptr<YVMergeBase>& node)
{
    auto action = YVCoreSyncManager::defaultManager().makeDispatchAction();
    if (!action) {
        YVLogError(YVLogCategorySyncAction, "no task dispatcher, task of {} not run", node->getRelativePath());
        return;
    }
    const std::int64_t job = node->syncJob();
    const std::string localPath = node->getFullPath(YVExistPosition::Local).value_or(std::string());
    if (auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node))
        action->syncFolderTask(folder);
    else if (auto file = std::dynamic_pointer_cast<YVMergeFile>(node))
        action->syncFileTask(file);
    // Whatever way a task that brings content down ended, whoever waits to open the file learns whether its
    // content is here. Other tasks answer no open: they cost the main thread no wake-up.
    if (!node->isDir() && !localPath.empty() && bringsContentDown(job))
        platform::MainQueue::shared().post(
            [localPath, job] { YVOpenWithBridge::shared().fileTaskEnded(localPath, job); });
    const auto state = node->fileSyncState();
    YVCoreSyncManager::defaultManager().taskEnded(job, localPath, node->isDir(),
                                                  state == static_cast<std::int32_t>(YVSyncState::Success));
}
