// What the engine does with the node of an applied job, and the tests that make a job wait while a
// task touching the same items is queued. Engine thread.

#include "app/engine/YVCoreSyncEngine.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVFailedItemRetry.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "platform/core/NotificationCenter.h"

#include <filesystem>

namespace {

// Turns the job set on a tree node into queued tasks, and tells whether a job touches an item that
// already has a task queued. Applying starts in applySubFiles: a file gets its task at once, while
// a folder is either compared afresh with disk, database and server or hands its job down to its
// children. The queue tests look nodes up through their parent folder and read the isAddIntoQueue
// mark. Both halves work on the same tree nodes and watch isstop_, so a stopped engine cuts the
// walks short. A failed server listing is recorded against the folder, and no deletion is derived
// from it.
constexpr std::uint16_t kBadgeSyncing = 64;
constexpr std::uint16_t kBadgeFailed = 16;
constexpr YVSyncFailCode kFailCodeFolderLoad = 21;
constexpr YVSyncFailCode kFailCodeRootRefresh = 14;
constexpr YVSyncFailCode kFailCodeServerList = 44;

// Nodes hold their job as a plain integer, so an enum value passes through this cast before it is
// stored in a node or compared with one.
constexpr std::int64_t jobCode(YVSyncJob which)
{
    return static_cast<std::int64_t>(which);
}

constexpr std::int32_t stateCode(YVSyncState which)
{
    return static_cast<std::int32_t>(which);
}

// A node with no local path gives an empty string, not an error, and the callers here pass that on
// unchecked to badges, logs and retries.
std::string localPathOf(const YVMergeBase& node)
{
    return node.getFullPath(YVExistPosition::Local).value_or(std::string());
}

std::string serverPathOf(const YVMergeBase& node)
{
    return node.getFullPath(YVExistPosition::Server).value_or(std::string());
}

// A folder whose listing failed is listed again later: the server's failure may pass.
void retryFolderLater(const std::string& folderPath)
{
    YVCoreSyncController::sharedInstance().failedItemRetry().retryFolder(folderPath);
}

// Both sides of the folder are read again: what an earlier failed read left unknown is known again, unless
// this read fails too (it then marks it again).
void forgetUnknownSides(const std::shared_ptr<YVMergeFolder>& folder)
{
    folder->setIsSideUnknown(false);
    folder->enumerateSubFiles(
        [](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) { file->setIsSideUnknown(false); });
    folder->enumerateSubFolders(
        [](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool&) { forgetUnknownSides(sub); });
}

// The match is on the exact ending and is case-sensitive: "Notes.rtfd" passes, "Notes.RTFD" does
// not.
bool hasRtfdName(const YVMergeBase& node)
{
    return node.name().ends_with(".rtfd");
}

void badgeSyncing(const YVMergeBase& node, bool isLocked)
{
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(localPathOf(node), kBadgeSyncing, isLocked,
                                                               node.isLink());
}

} // namespace

// Only the three storage actions have a target state; any other action gives 0. That includes
// Download, which applyFolderJob passes down for FolderTypeFileDownload, so the items below such a
// folder get store state 0.
std::int64_t YVCoreSyncEngine::getShouldbeState(std::int64_t action)
{
    switch (static_cast<YVSyncJob>(action)) {
    case YVSyncJob::Free:
        return static_cast<std::int64_t>(YVStoreState::Online);
    case YVSyncJob::Store:
        return static_cast<std::int64_t>(YVStoreState::Local);
    case YVSyncJob::Cache:
        return static_cast<std::int64_t>(YVStoreState::Cache);
    default:
        return 0;
    }
}

// Queues a file directly and sends a folder through applyFolderJob. The flag matters only for a
// folder whose job is Upload. A null node is ignored, and after a stop nothing is applied.
void YVCoreSyncEngine::applySubFiles(const std::shared_ptr<YVMergeBase>& node, bool isNeedLoadLocal)
{
    if (isstop_.load()) {
        YVLogInfo(YVLogCategorySyncLoop, "syncEngine stoped, not applySubFiles");
        return;
    }
    if (!node)
        return;
    if (!node->isDir()) {
        addOperationSyncTask(node);
        return;
    }
    // The isDir test above is what makes this unchecked cast valid.
    applyFolderJob(std::static_pointer_cast<YVMergeFolder>(node), isNeedLoadLocal);
}

// Picks the treatment by the folder's job. ServerFolderChange, LocalRetrySync, Download, Upload
// and NoJob refresh the tree and let determineNode or its variants decide what follows; the
// remaining jobs queue a task for the folder itself. The job is read once into folderJob, so a
// later change to the node does not alter the branch taken.
void YVCoreSyncEngine::applyFolderJob(const std::shared_ptr<YVMergeFolder>& folder, bool isNeedLoadLocal)
{
    const auto work = treeWork();
    if (!work)
        return;
    // Both names refer to one object: manager is only a reference into work.
    auto& manager = *work;
    const auto folderJob = folder->syncJob();
    switch (static_cast<YVSyncJob>(folderJob)) {
    case YVSyncJob::ServerFolderChange:
        // The group and public roots hold sub-roots that need their own refresh, so they leave
        // here before the ordinary child load.
        if (folder->isPublicRoot() || folder->isGroupRoot()) {
            refreshGroupOrPublicRoot(folder);
            return;
        }
        {
            bool failed = false;
            // The callback writes to the local failed by reference, so it has to run before
            // loadChildrenItems returns. It may be handed a null node or a null error, hence the
            // tests inside it.
            manager.loadChildrenItems(
                folder, [&failed](const std::shared_ptr<YVMergeFolder>& failedNode, bool, const YVError* error) {
                    failed = true;
                    YVLogError(YVLogCategorySyncLoop, "load folder first layer child failed!\npath: {}\nerror: {}",
                               failedNode ? failedNode->getRelativePath() : std::string(),
                               error ? error->description() : std::string("(null)"));
                    YVSyncDataBaseMgr::addFailDetail(failedNode, jobCode(YVSyncJob::ServerFolderChange),
                                                     kFailCodeFolderLoad);
                    if (failedNode)
                        retryFolderLater(localPathOf(*failedNode));
                });
            // Children are decided on only after a complete load, since a partial list would make
            // items that were merely not read look absent.
            if (!failed)
                work->determineNodeForChildren(folder);
            // The job is cleared after a failure too; a later attempt then comes from the retry
            // registered in the callback, not from this node's job.
            folder->setSyncJob(jobCode(YVSyncJob::NoJob));
        }
        return;
    case YVSyncJob::LocalRetrySync:
        retrySyncFolder(folder);
        return;
    case YVSyncJob::Download:
        // A folder that exists locally has its disk and database sides read first, so
        // determineNode below sees them together with the server list.
        if (folder->isExist(YVExistPosition::Local))
            loadFolderFromDiskAndDatabase(folder);
        if (!manager.loadServerListForNode(folder)) {
            // Deciding on a list that failed would take every item below for deleted on the server.
            YVLogError(YVLogCategorySyncLoop, "download folder load server data failed: {}", localPathOf(*folder));
            YVSyncDataBaseMgr::addFailDetail(folder, jobCode(YVSyncJob::Download), kFailCodeServerList);
            retryFolderLater(localPathOf(*folder));
            return;
        }
        work->determineNode(folder);
        return;
    case YVSyncJob::FolderTypeFileDownload:
        // The children are queued before the folder's own task, the reverse of the Free, Store and
        // Cache case below.
        addSubItemInTaskInQueue(folder, jobCode(YVSyncJob::Download));
        addOperationSyncTask(folder);
        return;
    case YVSyncJob::Upload:
        // Without the flag the caller vouches that the local children are already in the tree, and
        // determineNode works on them as they are.
        if (isNeedLoadLocal)
            manager.buildNextTreeNode(folder);
        work->determineNode(folder);
        return;
    case YVSyncJob::Free:
    case YVSyncJob::Store:
    case YVSyncJob::Cache:
        // The folder's own task goes in ahead of those of its children, and folderJob is handed
        // down unchanged as their action.
        addOperationSyncTask(folder);
        addSubItemInTaskInQueue(folder, folderJob);
        return;
    case YVSyncJob::NoJob:
        // A folder with no job is normally left alone. One still marked Schedule, or one with an
        // .rtfd name, has its next level built and decided on all the same.
        if (folder->fileSyncState() == stateCode(YVSyncState::Schedule) || hasRtfdName(*folder)) {
            manager.buildNextTreeNode(folder);
            work->determineNode(folder);
        }
        return;
    default:
        addOperationSyncTask(folder);
        return;
    }
}

// Refreshes the sub-roots, then walks them once to mark those gone from the server and to queue
// those that are scheduled. The failure callback sets a local by reference, so it must have run
// before the walk begins.
void YVCoreSyncEngine::refreshGroupOrPublicRoot(const std::shared_ptr<YVMergeFolder>& root)
{
    const auto work = treeWork();
    if (!work)
        return;
    bool failed = false;
    work->updateSubRootFolderInGroupAndPublic(
        root, [&failed](const std::shared_ptr<YVMergeFolder>& failedNode, bool, const YVError* error) {
            failed = true;
            YVLogError(YVLogCategoryDetermineMqtt, "update group/public root folders failed: {}",
                       error ? error->description() : std::string("(null)"));
            YVSyncDataBaseMgr::addFailDetail(failedNode, jobCode(YVSyncJob::ServerFolderChange), kFailCodeRootRefresh);
        });
    // After a failed refresh the Server bits say nothing: no sub-folder is taken for deleted.
    root->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool& stop) {
        if (isstop_.load()) {
            stop = true;
            return;
        }
        // Local and DB without Server means the folder was known before and has now left the
        // server, so the local copy is to go. A folder with only the Local bit has no database
        // record and is not marked, so new local folders are not deleted.
        if (!failed && sub->isExist(YVExistPosition::Local) && sub->isExist(YVExistPosition::DB) &&
            !sub->isExist(YVExistPosition::Server))
            sub->setSyncInfo(jobCode(YVSyncJob::DeleteLocal), stateCode(YVSyncState::Schedule));
        // This test comes after the marking so that a sub-root just given DeleteLocal is queued in
        // the same pass. Sub-roots that were already scheduled are queued as well, even after a
        // failed refresh.
        if (sub->fileSyncState() == stateCode(YVSyncState::Schedule)) {
            YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(localPathOf(*sub), kBadgeSyncing, false, false);
            addOperationSyncTask(sub);
        }
    });
    root->setSyncJob(jobCode(YVSyncJob::NoJob));
}

// Fills the local and database sides of the tree below the folder, with the rows looked up by
// server path. With no database, or when the query gives no value, the rows stay empty and the
// disk is still read.
void YVCoreSyncEngine::loadFolderFromDiskAndDatabase(const std::shared_ptr<YVMergeFolder>& folder)
{
    std::vector<YVFileInformationDB> rows;
    if (const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr())
        rows = database->getRelateFilesFromFileInfoDB(serverPathOf(*folder)).value_or(rows);
    if (const auto work = treeWork())
        work->loadTreeLocalAllSubItemsUnderNode(folder, rows);
}

// Reads all three sides again and decides anew. If the server list cannot be had, or there is no
// tree work, the folder ends as NoJob with state Fail, and it and its contents get the failed
// badge. The task-number notification goes out in both cases.
void YVCoreSyncEngine::retrySyncFolder(const std::shared_ptr<YVMergeFolder>& folder)
{
    onSyncStateChanage(0);
    onSyncStateChanage(3);
    // This has to come before the reads: a read that fails marks its side unknown again, and
    // clearing afterwards would wipe that fresh mark.
    forgetUnknownSides(folder);
    loadFolderFromDiskAndDatabase(folder);
    const auto work = treeWork();
    if (work && work->loadServerListForNode(folder)) {
        work->determineNode(folder);
    } else {
        const auto path = localPathOf(*folder);
        YVLogError(YVLogCategoryDetermineMonitor, "resync load server data failed: {}", path);
        YVSyncDataBaseMgr::addFailDetail(folder, jobCode(YVSyncJob::LocalRetrySync), kFailCodeServerList);
        retryFolderLater(path);
        auto& bridge = YVFinderSyncBridge::shareBridge();
        bridge.updateSyncStatusWithSyncPath(path, kBadgeFailed);
        std::error_code error;
        // Paths are collected first and badged only once the whole walk has succeeded, so an error
        // halfway leaves the contents unbadged while the folder itself keeps its failed badge.
        std::vector<std::string> subPaths;
        // Relative by the text: a link below names its own path, never the one it points at (nor throws).
        for (std::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end;
             it.increment(error))
            subPaths.push_back(it->path().lexically_relative(path).string());
        if (error) {
            YVLogError(YVLogCategoryDetermineMonitor, "load subpaths failed!\npath: {}\nerror: {}", path,
                       error.message());
        } else {
            // Only the start of the relative path is tested. ".cache/a.txt" is skipped along with
            // everything else under ".cache", while "docs/.note" still gets a badge.
            for (const auto& relative : subPaths)
                if (!relative.starts_with("."))
                    bridge.updateSyncStatusWithSyncPath(YVPathText::appendingPathComponent(path, relative),
                                                        kBadgeFailed);
        }
        folder->setSyncJob(jobCode(YVSyncJob::NoJob));
        folder->setFileSyncState(stateCode(YVSyncState::Fail));
    }
    platform::NotificationCenter::defaultCenter().post(YVSyncTaskNumberChangeNotification);
}

namespace {

// Deleted here, and the deletion waits for its confirmation: bringing the item back down now would undo the
// user's deletion before anyone answered.
bool isDeletionWaiting(const YVMergeBase& item)
{
    return item.isIgnoreDeleteEvent() && !item.isExist(YVExistPosition::Local);
}

} // namespace

// Gives every eligible item below the folder the action, the matching store state and a task,
// going down level by level. Items that Free may not touch are left wholly unchanged, while items
// waiting for a deletion to be confirmed only have their store state updated.
void YVCoreSyncEngine::addSubItemInTaskInQueue(const std::shared_ptr<YVMergeFolder>& folder, std::int64_t action)
{
    if (!folder)
        return;
    const auto shouldBe = getShouldbeState(action);
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
        // Free gives up the local content, so a file qualifies only if it is on the server and
        // isSame(1, 2) holds. The return precedes any setter, so the store state of other files
        // stays as it was.
        if (action == jobCode(YVSyncJob::Free) && !(file->isExist(YVExistPosition::Server) && file->isSame(1, 2)))
            return;
        // A new file not yet on the server is local already; its own job (its upload, maybe still waiting in
        // the queue) stands: a Store or Cache job in its place would end it with nothing sent.
        if (!file->isExist(YVExistPosition::Server) || isDeletionWaiting(*file)) {
            file->setStoreState(shouldBe);
            return;
        }
        // Read before the setter on the next line overwrites it. An Online file under Store ends
        // with store state Local and job Download, because its content must first be fetched; a
        // file in Cache state under Store keeps Store as its job.
        const bool online = file->storeState() == static_cast<std::int64_t>(YVStoreState::Online);
        file->setStoreState(shouldBe);
        file->setSyncJob(online && (action == jobCode(YVSyncJob::Store) || action == jobCode(YVSyncJob::Cache))
                             ? jobCode(YVSyncJob::Download)
                             : action);
        // A file with uploads counted keeps its own priority; the others take the folder's.
        // YVCoreSyncManager picks a queue by the node's priority and job when a task is added, so
        // both are set before addOperationSyncTask.
        if (file->uploadCount() == 0)
            file->setPriority(folder->priority());
        file->setFileSyncState(stateCode(YVSyncState::Schedule));
        badgeSyncing(*file, file->isLocked());
        addOperationSyncTask(file);
        // Checked after the file was handled, so the item in hand is finished and the walk ends
        // with it.
        if (isstop_.load())
            stop = true;
    });
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool& stop) {
        // For Free, a sub-folder missing from the server is skipped together with everything below
        // it.
        if (action == jobCode(YVSyncJob::Free) && !sub->isExist(YVExistPosition::Server))
            return;
        sub->setStoreState(shouldBe);
        // Returning here also keeps the walk out of the sub-folder, so nothing beneath a waiting
        // deletion is brought back.
        if (isDeletionWaiting(*sub))
            return;
        sub->setSyncJob(action);
        sub->setFileSyncState(stateCode(YVSyncState::Schedule));
        badgeSyncing(*sub, false);
        addOperationSyncTask(sub);
        addSubItemInTaskInQueue(sub, action);
        if (isstop_.load())
            stop = true;
    });
}

// Sets the sparse-file properties of a folder that has newly arrived: LocalMoveIn takes the
// recursive call, LocalAdd the one for the folder alone, and other events do nothing. The
// destination path is used when there is one, otherwise the local path.
void YVCoreSyncEngine::handleSubSprsefileCountProperty(const YVJobInfo& job)
{
    if (!job.isFolder)
        return;
    const auto& path = job.destPath.empty() ? job.localPath : job.destPath;
    if (job.eventType == YVChangeEvent::LocalMoveIn)
        YVSharePropertyHelper::recursiveAddSubSparsefileFlagKeyForPath(path);
    else if (job.eventType == YVChangeEvent::LocalAdd)
        YVSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(path);
}

// ---- Queue-membership tests ----

bool YVCoreSyncEngine::isParentNodeEixst(const YVJobInfo& job)
{
    // A move into a synced folder whose own add is still queued waits for that folder's node.
    if (job.eventType == YVChangeEvent::LocalMove)
        return !YVTreeNodeDetermine::isMoveWaitingForParent(job);
    if (job.eventType != YVChangeEvent::LocalAdd && job.eventType != YVChangeEvent::LocalCopy)
        return true;
    // A copy is placed at destPath, so the parent is sought there; an add with an empty destPath
    // falls back to localPath.
    const auto& path = job.destPath.empty() ? job.localPath : job.destPath;
    return YVTreeNodeManger::getParent(path, false, job.syncType) != nullptr;
}

// Answers true as soon as one queued task is found that the job would collide with: on the item,
// on a file's parent folder, on a pending copy of the item, or at the destination of a move or
// copy. The last two checks run even when the parent is not in the tree.
bool YVCoreSyncEngine::isInSyncTaskQueue(const YVJobInfo& job, bool isServerEvent)
{
    const auto& path = isServerEvent ? job.serverPath : job.localPath;
    const auto parent = YVTreeNodeManger::getParent(path, isServerEvent, job.syncType);
    if (parent) {
        const auto name = YVPathText::lastPathComponent(path);
        if (job.isFolder) {
            const auto folder = parent->getSubFolderByNameHash(name);
            if (folder && folder->isAddIntoQueue())
                return true;
            // A resync rereads and decides the whole folder, so a task at any depth below it
            // counts, not just one on the folder itself.
            if (folder && job.eventType == YVChangeEvent::LocalResync && isExistTaskInQueueUnderNode(folder))
                return true;
        } else {
            const auto file = parent->getFileByNameHash(name);
            if (file && file->isAddIntoQueue())
                return true;
            // A queued parent holds back its files but not its sub-folders, which are judged by
            // their own mark above.
            if (parent->isAddIntoQueue())
                return true;
        }
        // The origin of a copy across root folders is removed only once the copy's own task has run.
        if (!isServerEvent &&
            (job.eventType == YVChangeEvent::LocalDelete || job.eventType == YVChangeEvent::LocalMoveOut)) {
            const auto origin = childOf(parent, path, job.isFolder);
            const auto copy = origin ? origin->copyNode() : nullptr;
            if (copy && copy->isAddIntoQueue())
                return true;
        }
    }
    if (checkMoveItemIsInQueue(job))
        return true;
    return checkCopyItemIsInQueue(job, isServerEvent);
}

// Covers the destination only; the source was tested by isInSyncTaskQueue. An unknown destination
// parent counts as not queued here, because waiting for a parent is the business of
// isParentNodeEixst.
bool YVCoreSyncEngine::checkMoveItemIsInQueue(const YVJobInfo& job)
{
    if (job.eventType != YVChangeEvent::LocalMove)
        return false;
    const auto parent = YVTreeNodeManger::getParent(job.destPath, false, job.syncType);
    if (!parent)
        return false;
    if (parent->isAddIntoQueue())
        return true;
    const auto item = childOf(parent, job.destPath, job.isFolder);
    return item && item->isAddIntoQueue();
}

bool YVCoreSyncEngine::checkCopyItemIsInQueue(const YVJobInfo& job, bool isServer)
{
    if (job.eventType != YVChangeEvent::LocalCopy)
        return false;
    // The source is judged by its parent folder: a task on that folder or on files within it is
    // enough to make the copy wait.
    const auto& sourcePath = isServer ? job.serverPath : job.localPath;
    if (const auto source = YVTreeNodeManger::getParent(sourcePath, isServer, job.syncType);
        source && (source->isAddIntoQueue() || isSubFilesInQueue(source)))
        return true;
    // A copy may land under another root folder than its source, so the type is worked out from
    // destPath; job.syncType belongs to the source.
    const auto destTarget = YVCommonTool::judgeTypeFolder(job.destPath, rootPath());
    const auto destParent = YVTreeNodeManger::getParent(job.destPath, false, destTarget);
    const auto item = childOf(destParent, job.destPath, job.isFolder);
    if (!item)
        return false;
    if (job.isFolder)
        return item->isAddIntoQueue() || isSubFilesInQueue(std::static_pointer_cast<YVMergeFolder>(item));
    return item->isAddIntoQueue();
}

// Looks for a queued file, first directly in the folder and then down through the first queued
// sub-folder. A folder that has a job of its own answers false, at each level. For a search of the
// whole subtree see isExistTaskInQueueUnderNode.
bool YVCoreSyncEngine::isSubFilesInQueue(const std::shared_ptr<YVMergeFolder>& node)
{
    if (isstop_.load() || !node || !node->isDir() || node->syncJob() != jobCode(YVSyncJob::NoJob))
        return false;
    bool queued = false;
    node->enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
        if (file->isAddIntoQueue()) {
            queued = true;
            stop = true;
        }
    });
    if (queued)
        return true;
    std::shared_ptr<YVMergeFolder> firstQueued;
    node->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool& stop) {
        if (sub->isAddIntoQueue()) {
            firstQueued = sub;
            stop = true;
        }
    });
    return firstQueued && isSubFilesInQueue(firstQueued);
}

// Applies to ServerFolderUpdate alone and finds the item by its server path. An unknown item or a
// file gives false.
bool YVCoreSyncEngine::isExistSubTaskInQueue(const YVJobInfo& job)
{
    if (job.eventType != YVChangeEvent::ServerFolderUpdate)
        return false;
    const auto item =
        childOf(YVTreeNodeManger::getParent(job.serverPath, true, job.syncType), job.serverPath, job.isFolder);
    if (!item || !item->isDir())
        return false;
    return isSubFilesInQueue(std::static_pointer_cast<YVMergeFolder>(item));
}

// Searches the full depth and counts queued folders as well as files, stopping at the first hit.
// The mark of the given node itself is not looked at, so isInSyncTaskQueue tests that beforehand.
// A stopped engine gives false.
bool YVCoreSyncEngine::isExistTaskInQueueUnderNode(const std::shared_ptr<YVMergeFolder>& node)
{
    if (isstop_.load() || !node)
        return false;
    bool queued = false;
    node->enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool& stop) {
        if (sub->isAddIntoQueue() || isExistTaskInQueueUnderNode(sub)) {
            queued = true;
            stop = true;
        }
    });
    if (queued)
        return true;
    node->enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
        if (file->isAddIntoQueue()) {
            queued = true;
            stop = true;
        }
    });
    return queued;
}
