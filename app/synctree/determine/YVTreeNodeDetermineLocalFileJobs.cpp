// Local jobs of files: what a local change, a Finder-menu request or an open request does to the file's
// node, and the node the engine is to queue a task for.

#include "app/synctree/determine/YVTreeNodeDetermine.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"
#include "platform/core/NotificationCenter.h"

#include <sys/stat.h>

namespace {

using namespace yvdetermine;

constexpr const char* kSyncConfigReloadNotification = "YVSyncConfigDataNeedReloadNotification";
constexpr const char* kNotInFolderFiles = "<not in folder's files>";
// Below this size a file still queued for its upload is renamed on the server after it.
constexpr std::int64_t kRenameAfterUploadLimit = 104'857'600;

// The priority of a user's download or keep-local request: a file that was uploaded before goes ahead.
std::uint64_t userRequestPriority(const YVMergeBase& node, std::uint64_t jobPriority)
{
    if (node.uploadCount() > 0)
        return jobPriority == 2 ? 2 : 3;
    return jobPriority;
}

std::shared_ptr<YVDBMgr> database()
{
    return YVSyncDataBaseMgr::shareManager().getDBMgr();
}

void removeFailedItemOf(const YVMergeBase& node)
{
    if (const auto facade = database())
        facade->removeFailItemWithFileNumber(node.fileNO(), node.resourceKey(),
                                             node.getFullPath(YVExistPosition::Local).value_or(""));
}

} // namespace

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyJob_Local(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job)
        return nullptr;
    return job->isFolder ? applyJob_LocalFolder(job) : applyJob_LocalFile(job);
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyJob_LocalFile(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job || !isSyncEngineRunning(YVLogCategoryDetermineMonitor))
        return nullptr;
    const std::string name = YVPathText::lastPathComponent(job->localPath);
    const auto parent = YVTreeNodeManger::getParent(job->localPath, false, job->syncType);
    // A file directly in the sync root has no node.
    if (!parent || parent->isRoot())
        return nullptr;
    return composeNodeByInfo(job, parent, name);
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::composeNodeByInfo(const std::shared_ptr<YVJobInfo>& job,
                                                                    const std::shared_ptr<YVMergeFolder>& ParentFolder,
                                                                    const std::string& FileName)
{
    switch (job->eventType) {
    case YVChangeEvent::LocalAdd:
    case YVChangeEvent::LocalMoveIn:
        return applyLocalAddFile(job, ParentFolder, FileName);
    case YVChangeEvent::LocalModify:
        return applyLocalModifyFile(job, ParentFolder, FileName);
    case YVChangeEvent::LocalRename:
        return applyLocalRenameFile(job, ParentFolder, FileName);
    case YVChangeEvent::LocalDelete:
    case YVChangeEvent::LocalMoveOut:
        return applyLocalDeleteFile(job, ParentFolder, FileName);
    case YVChangeEvent::LocalMove:
        return handleMoveFile(job, ParentFolder, FileName);
    case YVChangeEvent::LocalFree:
        return applyLocalFreeFile(job, ParentFolder, FileName);
    case YVChangeEvent::LocalUserDownload:
    case YVChangeEvent::LocalUserStore:
        return applyUserStoreFile(job, ParentFolder, FileName);
    case YVChangeEvent::LocalUserCache: {
        const auto file = localFileNode(ParentFolder, FileName, job->localPath);
        if (!file)
            return nullptr;
        setStore(file, YVStoreState::Cache);
        setJob(file, YVSyncJob::Cache, YVSyncState::Schedule);
        badgeFile(file, job->localPath, kBadgeSyncing);
        return file;
    }
    case YVChangeEvent::LocalCopy:
        return applyLocalCopyFile(job, ParentFolder, FileName);
    case YVChangeEvent::LocalCopyOut: {
        const auto file = localFileNode(ParentFolder, FileName, job->localPath);
        if (file && isStore(file, YVStoreState::Online))
            YVTipsAlert::shared().showOnlineFileCopyOutAlert();
        return nullptr;
    }
    default:
        return nullptr;
    }
}

namespace {

constexpr YVSyncFailCode kFailCodeDuplicatedName = 4;

// The node stands for a local file of another spelling of the same name, and that file is still there.
bool isSpellingTwin(const YVMergeFile& file, const std::string& name, const std::string& path)
{
    if (file.name() == name || !file.isExist(YVExistPosition::Local))
        return false;
    const std::string other = path.substr(0, path.size() - name.size()) + file.name();
    struct stat facts
    {
    };
    return ::lstat(other.c_str(), &facts) == 0;
}

} // namespace

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyLocalAddFile(const std::shared_ptr<YVJobInfo>& job,
                                                                    const std::shared_ptr<YVMergeFolder>& parent,
                                                                    const std::string& name)
{
    const std::string& path = job->localPath;
    if (isSharingRoot(*parent))
        return nullptr;
    const auto facts = localFacts(path);
    if (!facts)
        return nullptr;
    auto file = localFileNode(parent, name, path);
    if (file && isSpellingTwin(*file, name, path)) {
        // Another spelling of a name the folder holds (composed against decomposed): both cannot stand on
        // the server, so this one is a failed item and the file it would be taken for stays as it is.
        YVLogError(YVLogCategoryDetermineMonitor, "Duplicated File Exist: {}", path);
        YVSyncDataBaseMgr::addFailedPath(path, static_cast<std::int64_t>(YVSyncJob::Upload), kFailCodeDuplicatedName);
        return nullptr;
    }
    if (!file) {
        file = YVMergeFile::make();
        updateLocalFileNode(file, path);
        setJob(file, YVSyncJob::Upload, YVSyncState::Schedule);
        file->setSyncType(job->syncType);
        setStore(file, getFinderStatusByParent(parent, job->eventType));
        parent->addSubItem(file);
        badgeFile(file, path, kBadgeSyncing);
        return file;
    }
    const std::int64_t formerFileNumber = file->fileNO();
    if (!updateLocalFileNode(file, path))
        return nullptr;
    if (isPlaceholderWithoutData(path)) {
        // Its content is still on the server only: uploading it would send zeros over the server copy.
        setJob(file, YVSyncJob::NoJob, YVSyncState::Success);
        setStore(file, YVStoreState::Online);
        badgeFile(file, path, file->getFinderIconState());
        return nullptr;
    }
    if (!onServer(file)) {
        setJob(file, YVSyncJob::Upload, YVSyncState::Schedule);
        badgeFile(file, path, kBadgeSyncing);
        return file;
    }
    const bool online = isStore(file, YVStoreState::Online);
    if (file->isSame(kLocal, kServer) && !online) {
        setJob(file, YVSyncJob::NoJob, YVSyncState::Success);
        badgeFile(file, path, file->getFinderIconState());
        return nullptr;
    }
    if (!file->isSame(kServer, kDB)) {
        setJob(file, YVSyncJob::Conflict, YVSyncState::Schedule);
        badgeFile(file, path, kBadgeSyncing);
        return file;
    }
    if (online && formerFileNumber == facts->fileNumber) {
        setJob(file, YVSyncJob::NoJob, YVSyncState::Success);
        badgeFile(file, path, file->getFinderIconState());
        return nullptr;
    }
    if (online)
        setStore(file, YVStoreState::Cache);
    setJob(file, YVSyncJob::ForceUpload, YVSyncState::Schedule);
    badgeFile(file, path, kBadgeSyncing);
    return file;
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyLocalModifyFile(const std::shared_ptr<YVJobInfo>& job,
                                                                       const std::shared_ptr<YVMergeFolder>& parent,
                                                                       const std::string& name)
{
    const std::string& path = job->localPath;
    if (!localFacts(path))
        return nullptr;
    const auto file = localFileNode(parent, name, path);
    if (!file) {
        job->eventType = YVChangeEvent::LocalAdd;
        return applyJob_LocalFile(job);
    }
    updateLocalFileNode(file, path);
    if (isPlaceholderWithoutData(path)) {
        setJob(file, YVSyncJob::NoJob, YVSyncState::Success);
        setStore(file, YVStoreState::Online);
        return nullptr;
    }
    if (file->isSame(kLocal, kServer))
        return nullptr;
    if (onServer(file) && (isJob(file, YVSyncJob::RenameServer) || isJob(file, YVSyncJob::MoveServer))) {
        // Edited while its rename or move waits: replaced by an upload, the rename or move would be lost
        // and the server would keep the item at its old place. The task sends the edit after it.
        badgeFile(file, path, kBadgeSyncing);
        return file;
    }
    // A server version newer than the last sync (its download refused or failed) is never uploaded over:
    // the edit was made to an older copy.
    const bool serverMovedOn = onServer(file) && !file->isSame(kServer, kDB);
    if (isJob(file, YVSyncJob::Download) || isJob(file, YVSyncJob::Conflict) || serverMovedOn) {
        YVLogInfo(YVLogCategoryDetermineMonitor, "file conflict: {}", path);
        setJob(file, YVSyncJob::Conflict, YVSyncState::Schedule);
    } else {
        setJob(file, YVSyncJob::ForceUpload, YVSyncState::Schedule);
    }
    badgeFile(file, path, kBadgeSyncing);
    return file;
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyLocalRenameFile(const std::shared_ptr<YVJobInfo>& job,
                                                                       const std::shared_ptr<YVMergeFolder>& parent,
                                                                       const std::string& name)
{
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(job->localPath, kBadgeNone, false, false);
    const auto file = localFileNode(parent, name, job->localPath);
    // Nothing was known under the old name (an editor's temporary file): the item at the new name counts.
    if (!file)
        return reapplyAsLocalAdd(job, job->destPath);
    const std::string newName = YVPathText::lastPathComponent(job->destPath);
    const auto replaced = parent->getFileByNameHash(newName);
    if (!onServer(file) && replaced && replaced != file) {
        // A file the server never had renamed over another item (an editor's temporary file saved over
        // the document): the temporary node ends, and the item at the new name counts. Renaming the node
        // would push the other item's node out of the tree and upload a second copy.
        removeFailedItemOf(*file);
        detachFromParent(parent, file);
        return reapplyAsLocalAdd(job, job->destPath);
    }
    if (!file->orgName())
        file->setOrgName(file->name());
    // What stands at the new name is the file: an edit whose upload found it already renamed goes with
    // the rename (its task sends it on), instead of being forgotten.
    if (onServer(file))
        updateLocalFileNode(file, job->destPath);
    if (onServer(file) && isJob(file, YVSyncJob::MoveServer) && file->destParent()) {
        // Renamed at the destination of a server move still to be sent: the move takes the new name, or
        // the rename would be lost. Still filed under its old parent; the path map knows the new place.
        file->setName(newName);
        YVTreeNodeManger::shareManager().mapTreeNode(file, job->destPath);
        badgeFile(file, job->destPath, kBadgeSyncing);
        return file;
    }
    if (!onServer(file)) {
        const bool renameAfterUpload =
            file->isAddIntoQueue() && file->getSize(YVExistPosition::Local) < kRenameAfterUploadLimit;
        setJob(file, renameAfterUpload ? YVSyncJob::RenameServer : YVSyncJob::Upload, YVSyncState::Schedule);
        renameInParent(parent, file, newName);
        updateLocalFileNode(file, job->destPath);
        badgeFile(file, job->destPath, kBadgeSyncing);
        return file;
    }
    if (isJob(file, YVSyncJob::NoJob) || isJob(file, YVSyncJob::Conflict) || isJob(file, YVSyncJob::RenameServer)) {
        renameInParent(parent, file, newName);
        setJob(file, YVSyncJob::RenameServer, YVSyncState::Schedule);
    } else if (isJob(file, YVSyncJob::Upload) || isJob(file, YVSyncJob::ForceUpload)) {
        renameInParent(parent, file, newName);
        setJob(file, YVSyncJob::Upload, YVSyncState::Schedule);
    }
    // Renamed back to the name the server has: nothing is left to do but an edit the rename carried.
    if (YVUnicodeText::decomposed(file->orgName().value_or("")) == YVUnicodeText::decomposed(file->name())) {
        file->setOrgName(std::nullopt);
        if (!file->isExist(YVExistPosition::Local) || file->isSame(kLocal, kDB)) {
            setJob(file, YVSyncJob::NoJob, YVSyncState::Success);
            return nullptr;
        }
        setJob(file, YVSyncJob::Upload, YVSyncState::Schedule);
    }
    badgeFile(file, job->destPath, kBadgeSyncing);
    return file;
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyLocalDeleteFile(const std::shared_ptr<YVJobInfo>& job,
                                                                       const std::shared_ptr<YVMergeFolder>& parent,
                                                                       const std::string& name)
{
    const std::string& path = job->localPath;
    const auto file = localFileNode(parent, name, path);
    if (!file)
        return nullptr;
    if (file->fileSyncState() == static_cast<std::int64_t>(YVSyncState::Ignore)) {
        detachFromParent(parent, file);
        if (const auto facade = database())
            facade->removeFailItem(path);
        sendNotification(kSyncFailedNotification);
        // The server's copy comes back as a server addition.
        job->serverPath = file->getFullPath(YVExistPosition::Server).value_or("");
        job->eventType = YVChangeEvent::ServerAdd;
        job->resourceKey = file->resourceKey();
        job->localPath.clear();
        applyJob_ServerFile(job);
        return nullptr;
    }
    if (!onServer(file) && !file->isAddIntoQueue()) {
        setJob(file, YVSyncJob::NoJob, YVSyncState::Success);
        removeFailedItemOf(*file);
        sendNotification(kSyncFailedNotification);
        detachFromParent(parent, file);
        badgeFile(file, path, kBadgeNone);
        return nullptr;
    }
    if (localFacts(path))
        return nullptr;
    file->setExistPos(kLocal, false);
    if (!mayDeleteOriginOfCopy(file)) {
        // The copy made from this file did not reach the server: its origin stays there for the next pass.
        setJob(file, YVSyncJob::NoJob, YVSyncState::Success);
        YVLogInfo(YVLogCategoryDetermineMonitor, "copy not done, origin kept on server: {}", file->getRelativePath());
        return nullptr;
    }
    if (isServerNewerThanSynced(*file)) {
        // Another device changed it since the last sync: the deletion never removes that version, which
        // comes down again.
        YVLogInfo(YVLogCategoryDetermineMonitor, "deleted here, changed on the server, downloaded: {}",
                  file->getRelativePath());
        setJob(file, YVSyncJob::Download, YVSyncState::Schedule);
        return file;
    }
    YVLogInfo(YVLogCategoryDetermineMonitor, "set sync job delete server file: {}", file->getRelativePath());
    setJob(file, YVSyncJob::DeleteServer, YVSyncState::Schedule);
    return file;
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyLocalFreeFile(const std::shared_ptr<YVJobInfo>& job,
                                                                     const std::shared_ptr<YVMergeFolder>& parent,
                                                                     const std::string& name)
{
    const auto file = localFileNode(parent, name, job->localPath);
    if (!file)
        return nullptr;
    if (isStore(file, YVStoreState::Online)) {
        setJob(file, YVSyncJob::NoJob, YVSyncState::Success);
        badgeFile(file, job->localPath, file->getFinderIconState());
        return nullptr;
    }
    if (onServer(file) && file->isSame(kLocal, kServer)) {
        setStore(file, YVStoreState::Online);
        setJob(file, YVSyncJob::Free, YVSyncState::Schedule);
        file->setPriority(file->uploadCount() > 0 ? 3 : job->priority);
        badgeFile(file, job->localPath, kBadgeSyncing);
    }
    return file;
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyUserStoreFile(const std::shared_ptr<YVJobInfo>& job,
                                                                     const std::shared_ptr<YVMergeFolder>& parent,
                                                                     const std::string& name)
{
    const auto file = localFileNode(parent, name, job->localPath);
    if (!file)
        return nullptr;
    const bool keepLocal = job->eventType == YVChangeEvent::LocalUserStore;
    if (!keepLocal && !YVSparseFileManager::isSparseFile(job->localPath) && file->isSame(kLocal, kServer)) {
        YVLogInfo(YVLogCategoryDetermineMonitor, "duplicate download: {}", job->localPath);
        return nullptr;
    }
    file->setPriority(userRequestPriority(*file, job->priority));
    if (!isStore(file, YVStoreState::Online)) {
        setJob(file, YVSyncJob::Store, YVSyncState::Success);
        if (keepLocal)
            setStore(file, YVStoreState::Local);
    } else {
        setStore(file, keepLocal ? YVStoreState::Local : YVStoreState::Cache);
        setJob(file, YVSyncJob::Download, YVSyncState::Schedule);
    }
    badgeFile(file, job->localPath, kBadgeSyncing);
    return file;
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyLocalCopyFile(const std::shared_ptr<YVJobInfo>& job,
                                                                     const std::shared_ptr<YVMergeFolder>& parent,
                                                                     const std::string& name)
{
    auto sourceParent = parent;
    if (sourceParent && sourceParent->isSharedRoot())
        sourceParent = YVTreeNodeManger::getParent(job->destPath, false, job->syncType);
    if (!sourceParent)
        return nullptr;
    const auto source = localFileNode(sourceParent, name, job->localPath);
    if (!source)
        return reapplyAsLocalAdd(job, job->destPath);
    const auto engine = delegate();
    const std::string rootPath = engine ? engine->determinWithSyncRootPath() : std::string();
    const auto destTarget = YVCommonTool::judgeTypeFolder(job->destPath, rootPath);
    const auto destFolder = YVTreeNodeManger::getParent(job->destPath, false, destTarget);
    if (!destFolder)
        return nullptr;
    const std::string destName = YVPathText::lastPathComponent(job->destPath);
    if (destFolder == sourceParent && YVUnicodeText::equalIgnoringCase(name, destName)) {
        const auto facts = localFacts(job->destPath);
        if (!facts || source->fileNO() != facts->fileNumber || !isSameFile(source, job->destPath))
            return reapplyAsLocalAdd(job, job->destPath);
        return nullptr;
    }
    if (onServer(source))
        return copySyncedFile(job, source, destFolder, destName);
    const auto destFile = destFolder->getFileByNameHash(destName);
    if (!destFile || !updateLocalFileNode(destFile, job->destPath))
        return nullptr;
    if (isStore(destFile, YVStoreState::Online))
        setStore(destFile, YVStoreState::Cache);
    detachFromParent(sourceParent, source);
    setJob(destFile, YVSyncJob::Upload, YVSyncState::Schedule);
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(job->destPath, kBadgeSyncing, false, destFile->isLink());
    return destFile;
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::copySyncedFile(const std::shared_ptr<YVJobInfo>& job,
                                                                 const std::shared_ptr<YVMergeFile>& source,
                                                                 const std::shared_ptr<YVMergeFolder>& destFolder,
                                                                 const std::string& destName)
{
    auto copy = YVMergeFile::make();
    updateLocalFileNode(copy, job->destPath);
    copy->setOrgNode(source);
    copy->setName(destName);
    setJob(copy, YVSyncJob::CopyServer, YVSyncState::Schedule);
    const auto sourceState = static_cast<YVStoreState>(source->storeState());
    setStore(copy, sourceState == YVStoreState::Local ? YVStoreState::Cache : sourceState);
    copy->setFileInfo(destName, source->getSize(YVExistPosition::Server), source->getDate(YVExistPosition::Server),
                      kServer);
    copy->setSyncType(destFolder->syncType());
    if (const auto existing = destFolder->getFileByNameHash(destName)) {
        detachFromParent(destFolder, existing);
        YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(existing);
    }
    destFolder->addSubItem(copy);
    if (!destFolder->isRoot() && !isSharingRoot(*destFolder)) {
        YVTreeNodeManger::shareManager().mapTreeNode(copy, job->destPath);
        // The origin's deletion (a move across root folders) waits for this copy's outcome.
        source->setCopyNode(copy);
        badgeFile(copy, job->destPath, kBadgeSyncing);
        return copy;
    }
    // Files directly in the sync root or in a sharing root are not synced: the copy leaves the tree.
    copy->setFileSyncState(static_cast<std::int32_t>(YVSyncState::Schedule));
    updateLocalSyncInfoListByDelete(copy->getFullPath(YVExistPosition::Local).value_or(job->destPath), true);
    setJob(copy, YVSyncJob::NoJob, YVSyncState::Success);
    copy->setExistPos(kServer, false);
    copy->setExistPos(kLocal, false);
    if (YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(copy))
        copy->setExistPos(kDB, false);
    detachFromParent(destFolder, copy);
    YVTreeNodeManger::shareManager().mapTreeNode(copy, job->destPath);
    badgeFile(copy, job->destPath, kBadgeNone);
    return copy;
}

bool YVTreeNodeDetermine::isSameFile(const std::shared_ptr<YVMergeFile>& file, const std::string& withPath)
{
    if (!file || withPath.empty() || !file->isExist(YVExistPosition::Local))
        return false;
    const auto facts = localFacts(withPath);
    const auto date = file->getDate(YVExistPosition::Local);
    if (!facts || !date)
        return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
    return seconds == facts->modifiedSeconds && file->getSize(YVExistPosition::Local) == facts->size;
}

void YVTreeNodeDetermine::updateLocalSyncInfoListByDelete(const std::string& path, bool isFile)
{
    if (path.empty())
        return;
    const auto facade = database();
    if (!facade)
        return;
    const std::string compared =
        isFile ? YVPathText::appendingPathComponent(
                     YVPathText::appendingPathComponent(YVPathText::deletingLastPathComponent(path), kNotInFolderFiles),
                     YVPathText::lastPathComponent(path))
               : path;
    for (const auto& row : facade->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>())) {
        const std::string rowPath = row.localPath();
        const auto relation = YVCommonDef::comparePath(compared, rowPath);
        if (relation != YVCommonDef::kSamePath && relation != YVCommonDef::kBaseInsidePath)
            continue;
        facade->remveConfigInfo(row.syncNo());
        facade->removeFailItemUnderFolder(rowPath);
        platform::NotificationCenter::defaultCenter().post(kSyncConfigReloadNotification);
    }
}
