/*
 * Runs the sync job of one tree node, from the task's entry to its failure record. Both entry
 * points lock the tree, read the job once and ask syncFailCodeWithTask whether it may run. A
 * refusal code is written to the node and the failed items; otherwise a switch on the job picks
 * the branch. Branches that take the hold can release it around server calls. Success or failure
 * is read from the node's state afterwards, and the returned code only fills in the failed item.
 */
#include "app/engine/YVDispatchSyncAction.h"

#include "app/engine/YVDispatchSyncActionFileSupport.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVCommonTool.h"
#include "app/localfolder/YVCleanSparseFileHelper.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVTreeNodeManger.h"

using namespace yvdispatch;

YVDispatchSyncAction::YVDispatchSyncAction() = default;
YVDispatchSyncAction::~YVDispatchSyncAction() = default;

void YVDispatchSyncAction::syncFileTask(const std::shared_ptr<YVMergeFile>& node)
{
    if (!node)
        return;
    TreeHold tree(YVTreeNodeManger::shareManager().treeLock());
    // Copied up front because refuseTask resets the node's job to NoJob, while the failed item
    // must name the job the task began with.
    const auto entryJob = node->syncJob();
    if (isJob(entryJob, YVSyncJob::NoJob))
        return;
    const auto code = syncFailCodeWithTask(node);
    if (code != kYVSyncFailCodeUnknown) {
        refuseTask(node, static_cast<YVSyncJob>(entryJob), code);
        return;
    }
    YVCoreSyncController::sharedInstance().setCurrentSyncFile(node);
    // Passed by reference so that a branch can veto the failed item below even when the node ends
    // in Fail.
    bool recordFailure = true;
    const auto result = runFileJob(node, entryJob, tree, recordFailure);
    // A failed upload was recorded by its completion.
    if (recordFailure && hasState(*node, YVSyncState::Fail) && !isJob(entryJob, YVSyncJob::Upload))
        addFailDetail(node, static_cast<YVSyncJob>(entryJob), result);
}

void YVDispatchSyncAction::refuseTask(const std::shared_ptr<YVMergeBase>& node, YVSyncJob entryJob, YVSyncFailCode code)
{
    setState(*node, YVSyncState::Fail);
    duringErrorUpdateDataBase(node);
    if (code == 31)
        deleteVirusFileFromDB(node);
    addFailDetail(node, entryJob, code);
    // With NoJob set, another syncFileTask on this node returns at once until a new job is
    // assigned. YVCoreSyncOperation took its own copy of the job before the run, so its clearing
    // of marks still works.
    node->setSyncJob(static_cast<std::int64_t>(YVSyncJob::NoJob));
    // A refused copy has ended: its source no longer waits for it.
    if (entryJob == YVSyncJob::CopyServer || entryJob == YVSyncJob::CopyAndDeleteServer)
        if (const auto source = node->orgNode())
            source->setIsAddIntoQueue(false);
    // Code 33 on an Upload stops here, for example; code 33 on a MoveServer goes on to tidy the
    // destination.
    if (code != 33 || entryJob != YVSyncJob::MoveServer)
        return;
    // The item moved into a read-only place: a placeholder there goes, anything else shows as failed.
    const auto destination = pathInDestinationOf(*node);
    if (!node->isDir() && isStore(*node, YVStoreState::Online))
        YVCleanSparseFileHelper::shareInstance().deleteSparseFile(destination);
    else
        sendBadge(*node, destination, kBadgeFailed);
    handleTaskAfterMoveLimit(node);
}

YVSyncFailCode YVDispatchSyncAction::runFileJob(const std::shared_ptr<YVMergeFile>& node, std::int64_t job,
                                                TreeHold& tree, bool& recordFailure)
{
    switch (static_cast<YVSyncJob>(job)) {
    case YVSyncJob::Upload:
    case YVSyncJob::ForceUpload:
        return uploadFileJob(node, tree);
    case YVSyncJob::Download:
    case YVSyncJob::Store:
        return downloadFileJob(node, tree);
    case YVSyncJob::DeleteServer:
        return deleteServerFileJob(node, tree);
    case YVSyncJob::DeleteLocal:
        return deleteLocalFileJob(node);
    case YVSyncJob::RenameLocal:
        return renameLocalFileJob(node, tree);
    case YVSyncJob::RenameServer:
        return renameServerFileJob(node, tree);
    case YVSyncJob::MoveServer:
        return moveServerFileJob(node, tree, recordFailure);
    case YVSyncJob::MoveLocal:
        return moveLocalFileJob(node);
    case YVSyncJob::Free:
        return freeFileJob(node);
    case YVSyncJob::Cache:
        return cacheFileJob(node);
    case YVSyncJob::CopyServer:
        return copyWithoutTree(node, tree);
    case YVSyncJob::CopyAndDeleteServer:
        return copyAndDeleteServerFileJob(node, tree);
    case YVSyncJob::CreatePlacheHolder:
        recordFailure = false;
        handleSparseFile(node);
        return kYVSyncFailCodeUnknown;
    // A job without a branch changes nothing on the node and returns the same code as a permitted
    // run.
    default:
        return kYVSyncFailCodeUnknown;
    }
}

void YVDispatchSyncAction::syncFolderTask(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node)
        return;
    TreeHold tree(YVTreeNodeManger::shareManager().treeLock());
    // Folders are gated by state rather than by NoJob: one that is not in Schedule leaves before
    // the pre-check, so its clean-up does not run either.
    if (!hasState(*node, YVSyncState::Schedule))
        return;
    const auto entryJob = static_cast<YVSyncJob>(node->syncJob());
    // The pre-check runs first for its read-only clean-up, even for a folder that is never synced.
    const auto code = syncFailCodeWithTask(node);
    // Being ignored outranks a refusal: an ignored folder with code 33 only releases its copy
    // source and gets no failed state or failed item here.
    const bool ignored = YVCommonTool::isIgnoreSyncFile(node->name());
    if (ignored || code != kYVSyncFailCodeUnknown) {
        // A copy not run has ended all the same: its source must not wait for it.
        if (entryJob == YVSyncJob::CopyServer || entryJob == YVSyncJob::CopyAndDeleteServer)
            if (const auto source = node->orgNode())
                source->setIsAddIntoQueue(false);
        if (!ignored)
            refuseFolderTask(node, entryJob, code);
        return;
    }
    bool recordFailure = true;
    const auto result = runFolderJob(node, static_cast<std::int64_t>(entryJob), tree, recordFailure);
    if (recordFailure && hasState(*node, YVSyncState::Fail))
        addFailDetail(node, entryJob, result);
}
