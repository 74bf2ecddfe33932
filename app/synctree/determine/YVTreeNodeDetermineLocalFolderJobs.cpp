// Local jobs of folders: what a local change or a Finder-menu request does to the folder's node, and the
// node the engine acts on next.

#include "app/synctree/determine/YVTreeNodeDetermine.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"

namespace {

using namespace yvdetermine;

} // namespace

// Entry point for a folder's local job. It finds the parent's node from job->localPath, looks up
// the folder's own node below it and hands both to composeFolderWithInfo, which picks a handler by
// event type. The handlers change the node in place and return it for the engine, or return
// nullptr when this job leaves nothing to act on.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyJob_LocalFolder(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job || !isSyncEngineRunning(YVLogCategoryDetermineMonitor))
        return nullptr;
    const std::string name = YVPathText::lastPathComponent(job->localPath);
    // For renames, moves and copies too, this is the parent at the origin. The handlers read the
    // destination from job->destPath themselves.
    const auto parent = YVTreeNodeManger::getParent(job->localPath, false, job->syncType);
    if (!parent)
        return nullptr;
    // The four root folders are not changed by local jobs.
    if (parent->isRoot() && job->eventType != YVChangeEvent::LocalResync)
        return nullptr;
    // The looked-up node may be null, as it is for a folder just created, so the handlers test it
    // before use.
    return composeFolderWithInfo(job, localFolderNode(parent, name, job->localPath), name, parent);
}

std::shared_ptr<YVMergeBase>
YVTreeNodeDetermine::composeFolderWithInfo(const std::shared_ptr<YVJobInfo>& job,
                                           const std::shared_ptr<YVMergeFolder>& currentFolder,
                                           const std::string& lastName, const std::shared_ptr<YVMergeFolder>& parent)
{
    switch (job->eventType) {
    case YVChangeEvent::LocalAdd:
    case YVChangeEvent::LocalMoveIn:
        return applyLocalAddFolder(job, currentFolder, lastName, parent);
    case YVChangeEvent::LocalRename:
        return applyLocalRenameFolder(job, currentFolder, parent);
    case YVChangeEvent::LocalDelete:
    case YVChangeEvent::LocalMoveOut:
        return applyLocalDeleteFolder(job, currentFolder, parent);
    // Moves and copies get the name instead of the node because they do their own lookup:
    // handleMoveFolder also asks the path map, while handleCopyFolder looks only under the parent.
    case YVChangeEvent::LocalMove:
        return handleMoveFolder(job, parent, lastName);
    case YVChangeEvent::LocalCopy:
        return handleCopyFolder(job, parent, lastName);
    case YVChangeEvent::LocalFree:
    case YVChangeEvent::LocalUserDownload:
    case YVChangeEvent::LocalUserStore:
    case YVChangeEvent::LocalUserCache:
    case YVChangeEvent::LocalResync:
        return applyFolderAction(job, currentFolder);
    default:
        return nullptr;
    }
}

// Three cases once the folder is confirmed on disk: a node the server has is marked in sync, a
// node known only locally is scheduled for upload again, and a folder without a node gets a new
// one, filed under the parent and mapped by path.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyLocalAddFolder(const std::shared_ptr<YVJobInfo>& job,
                                                                      const std::shared_ptr<YVMergeFolder>& current,
                                                                      const std::string& name,
                                                                      const std::shared_ptr<YVMergeFolder>& parent)
{
    const std::string& path = job->localPath;
    // The folder may be gone again by the time the job runs; then the tree stays as it is.
    const auto facts = localFacts(path);
    if (!facts)
        return nullptr;
    if (current && onServer(current)) {
        current->setFolderInfo(name, kLocal);
        // Nothing needs uploading when the server has the folder, so this state stands unless the
        // file number differs below.
        setJob(current, YVSyncJob::NoJob, YVSyncState::Success);
        // A different file number under the same name means another directory on disk. With 501 in
        // the node and 742 on disk, the state goes back to Schedule and 742 is stored; with 501 on
        // both sides the block is skipped and nothing is saved.
        if (current->fileNO() != facts->fileNumber) {
            // The same folder made again: the engine reloads its contents from disk and decides them.
            current->setFileSyncState(static_cast<std::int32_t>(YVSyncState::Schedule));
            current->setFileNO(facts->fileNumber);
            // Only Online is changed, as the folder now stands on disk again; other store states
            // are kept.
            if (current->storeState() == static_cast<std::int64_t>(YVStoreState::Online))
                setStore(current, YVStoreState::Cache);
            // Saved after the number and the store state are set, so the record holds both new
            // values.
            YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(current);
        }
        YVFolderIconManager::setIconWithNode(current);
        badgeFolder(current, path, current->getFinderIconState());
        return current;
    }
    if (current) {
        current->setFolderInfo(name, kLocal);
        // The server has no item for this node, so a key left from earlier must not go along with
        // the upload.
        current->setResourceKey("");
        setJob(current, YVSyncJob::Upload, YVSyncState::Schedule);
        YVFolderIconManager::setIconWithNode(current);
        badgeFolder(current, path, kBadgeSyncing);
        return current;
    }
    // Reached only for a folder without a node: directly below a sharing root no new one is made,
    // while known folders were handled above.
    if (isSharingRoot(*parent))
        return nullptr;
    auto folder = std::make_shared<YVMergeFolder>();
    folder->setFolderInfo(name, kLocal);
    setJob(folder, YVSyncJob::Upload, YVSyncState::Schedule);
    folder->setSyncType(job->syncType);
    // A new folder takes its store state from its parent, so it follows the choice already made
    // for the folder around it.
    setStore(folder, getFinderStatusByParent(parent, job->eventType));
    folder->setFileNO(facts->fileNumber);
    parent->addSubItem(folder);
    YVTreeNodeManger::shareManager().mapTreeNode(folder, path);
    YVFolderIconManager::setIconWithNode(folder);
    badgeFolder(folder, path, kBadgeSyncing);
    return folder;
}

// Keeps the name from before the first pending rename in orgName and the latest one in name, so
// several renames end as one job. For a synced folder A renamed to B and then C, orgName stays A
// and name becomes C under a single RenameServer; renaming it back to A cancels the job.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyLocalRenameFolder(const std::shared_ptr<YVJobInfo>& job,
                                                                         const std::shared_ptr<YVMergeFolder>& current,
                                                                         const std::shared_ptr<YVMergeFolder>& parent)
{
    const std::string newName = YVPathText::lastPathComponent(job->destPath);
    // No node is known at the old path, so the folder is treated as new under its new name.
    if (!current) {
        auto folder = std::make_shared<YVMergeFolder>();
        folder->setFolderInfo(newName, kLocal);
        setJob(folder, YVSyncJob::Upload, YVSyncState::Schedule);
        folder->setSyncType(job->syncType);
        setStore(folder, getFinderStatusByParent(parent, job->eventType));
        if (const auto facts = localFacts(job->destPath))
            folder->setFileNO(facts->fileNumber);
        parent->addSubItem(folder);
        YVTreeNodeManger::shareManager().mapTreeNode(folder, job->destPath);
        badgeFolder(folder, job->destPath, kBadgeSyncing);
        return folder;
    }
    badgeFolder(current, job->localPath, kBadgeNone);
    // Only the first pending rename records the name; later ones must not overwrite it, or the way
    // back to the original could not be recognised.
    if (!current->orgName())
        current->setOrgName(current->name());
    if (!onServer(current)) {
        // The server never had it: an addition at the new path.
        const std::string oldName = YVPathText::lastPathComponent(job->localPath);
        // The old name had to be read before this line replaces the path. The job is shared, so
        // the caller also sees the new path and event.
        job->localPath = job->destPath;
        job->eventType = YVChangeEvent::LocalAdd;
        current->setResourceKey("");
        renameInParent(parent, current, newName);
        // Replaces any earlier orgName with the name just left: for a folder the server lacks, A
        // to B to C ends with B here.
        current->setOrgName(oldName);
        current->setExistPos(kLocal, true);
        setJob(current, YVSyncJob::Upload, YVSyncState::Schedule);
        badgeFolder(current, job->destPath, kBadgeSyncing);
        return current;
    }
    if (isJob(current, YVSyncJob::NoJob)) {
        renameInParent(parent, current, newName);
        setJob(current, YVSyncJob::RenameServer, YVSyncState::Schedule);
        badgeFolder(current, job->destPath, kBadgeSyncing);
    } else if (isJob(current, YVSyncJob::Upload) || isJob(current, YVSyncJob::RenameServer)) {
        renameInParent(parent, current, newName);
        // The pending job keeps its kind and is only scheduled again, now with the new name on the
        // node.
        current->setFileSyncState(static_cast<std::int32_t>(YVSyncState::Schedule));
        badgeFolder(current, job->destPath, kBadgeSyncing);
    }
    // Compared in decomposed form, so an accented letter stored as one code point equals the same
    // letter stored as base plus accent. If the names match, the folder is back where it began and
    // the pending job is dropped.
    if (YVUnicodeText::decomposed(current->orgName().value_or("")) == YVUnicodeText::decomposed(current->name())) {
        setJob(current, YVSyncJob::NoJob, YVSyncState::Success);
        current->setOrgName(std::nullopt);
        badgeFolder(current, job->destPath, current->getFinderIconState());
        return nullptr;
    }
    return current;
}

// A folder the server lacks is taken out of the tree at once. One the server has stays in the tree
// and gets a DeleteServer job, unless something still stands at the path or an unfinished copy
// needs it.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyLocalDeleteFolder(const std::shared_ptr<YVJobInfo>& job,
                                                                         const std::shared_ptr<YVMergeFolder>& current,
                                                                         const std::shared_ptr<YVMergeFolder>& parent)
{
    const std::string& path = job->localPath;
    if (!current)
        return nullptr;
    if (!onServer(current)) {
        if (current->isAddIntoQueue()) {
            // Its upload is queued: the task finds it gone.
            badgeFolder(current, path, kBadgeNone);
            return nullptr;
        }
        current->setExistPos(kLocal, false);
        setJob(current, YVSyncJob::NoJob, YVSyncState::Success);
        // The failure record is found by values read from the node, so it is removed while the
        // node is still in the tree.
        if (const auto facade = YVSyncDataBaseMgr::shareManager().getDBMgr())
            facade->removeFailItemWithFileNumber(current->fileNO(), current->resourceKey(),
                                                 current->getFullPath(YVExistPosition::Local).value_or(""));
        sendNotification(kSyncFailedNotification);
        detachFromParent(parent, current);
        badgeFolder(current, path, kBadgeNone);
        return nullptr;
    }
    // Something exists at the path again, so the deletion report is outdated and must not reach
    // the server.
    if (localFacts(path))
        return nullptr;
    current->setExistPos(kLocal, false);
    // The server-side copy reads from this folder, so deleting it before the copy has succeeded
    // would leave the copy without a source.
    if (!mayDeleteOriginOfCopy(current)) {
        setJob(current, YVSyncJob::NoJob, YVSyncState::Success);
        YVLogInfo(YVLogCategoryDetermineMonitor, "copy not done, origin kept on server: {}",
                  current->getRelativePath());
        return nullptr;
    }
    YVLogInfo(YVLogCategoryDetermineMonitor, "set sync job delete server folder: {}", current->getRelativePath());
    setJob(current, YVSyncJob::DeleteServer, YVSyncState::Schedule);
    badgeFolder(current, path, kBadgeSyncing);
    return current;
}

// Turns a menu request or a resync into a scheduled job on the node, with a new store state where
// the request implies one.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyFolderAction(const std::shared_ptr<YVJobInfo>& job,
                                                                    const std::shared_ptr<YVMergeFolder>& current)
{
    if (!current)
        return nullptr;
    switch (job->eventType) {
    case YVChangeEvent::LocalFree:
        // Content the server does not have is not freed: the node is returned with its store state
        // and job unchanged.
        if (!onServer(current))
            return current;
        setStore(current, YVStoreState::Online);
        setJob(current, YVSyncJob::Free, YVSyncState::Schedule);
        break;
    // Unlike Store and Cache, a download leaves the store state alone.
    case YVChangeEvent::LocalUserDownload:
        setJob(current, YVSyncJob::FolderTypeFileDownload, YVSyncState::Schedule);
        break;
    case YVChangeEvent::LocalUserStore:
        setStore(current, YVStoreState::Local);
        setJob(current, YVSyncJob::Store, YVSyncState::Schedule);
        break;
    case YVChangeEvent::LocalUserCache:
        setStore(current, YVStoreState::Cache);
        setJob(current, YVSyncJob::Cache, YVSyncState::Schedule);
        break;
    case YVChangeEvent::LocalResync:
        setJob(current, YVSyncJob::LocalRetrySync, YVSyncState::Schedule);
        badgeFolder(current, job->localPath, kBadgeSyncing);
        // Returns before the priority is copied, so a resync keeps the node's present priority.
        return current;
    default:
        return nullptr;
    }
    current->setPriority(job->priority);
    badgeFolder(current, job->localPath, kBadgeSyncing);
    return current;
}
