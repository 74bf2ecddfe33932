// The job branches of the file task. Each runs with the tree held by its caller and lets go of it only
// for a server call; after one it re-checks that the node still stands in the tree before writing.
#include "app/engine/YVDispatchSyncAction.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFileInformationDB.h"
#include "app/engine/YVConflictLocalCopy.h"
#include "app/engine/YVDispatchSyncActionFileSupport.h"
#include "app/engine/YVDispatchSyncActionLocalSide.h"
#include "app/engine/YVDispatchSyncActionNodesSupport.h"
#include "app/engine/YVDispatchSyncActionServerOpsSupport.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/engine/seam/YVUnfinishedDownloads.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVFileManager.h"
#include "app/foundation/YVServerResult.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVPlaceholderBuilder.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVDownloadedFile.h"
#include "app/serverapi/YVServerDataModel.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/UniqueFd.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>

using namespace yvdispatch;

namespace {

constexpr YVSyncFailCode kFailPlaceholder = 102;
constexpr YVSyncFailCode kFailDuplicateName = 4;
// Free space and mark the open-with attribute pending.
constexpr std::int64_t kFreeFlags = YVSparseFileManager::kFreeSpace | YVSparseFileManager::kSetOpenWith;

std::optional<struct stat> statOf(const std::string& path)
{
    struct stat info
    {
    };
    if (path.empty() || ::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

bool existsAt(const std::string& path)
{
    return statOf(path).has_value();
}

// Where the node's file stands. Deleted on the server before a server rename reached the disk, it still
// stands under its old name: there when the file there is this very file (its number and size), so that
// nothing else of that name is taken for it.
std::string standingPathOf(const YVMergeFile& node)
{
    const auto path = localPathOf(node);
    if (existsAt(path))
        return path;
    const auto old = oldLocalPathOf(node);
    const auto info = statOf(old);
    const bool sameFile = info && S_ISREG(info->st_mode) && node.fileNO() > 0 &&
                          static_cast<std::int64_t>(info->st_ino) == node.fileNO() &&
                          static_cast<std::int64_t>(info->st_size) == node.getSize(kLocal);
    return old != path && sameFile ? old : path;
}

void takeFileNumber(YVMergeBase& node, const std::string& path)
{
    if (const auto info = statOf(path))
        node.setFileNO(static_cast<std::int64_t>(info->st_ino));
}

void setModificationDate(const std::string& path, const std::optional<YVMergeFile::Date>& date)
{
    const auto modified = yvnodes::timespecOf(date);
    if (!modified)
        return;
    // A file that already carries the date (a placeholder dated before it took its name) is not touched: the
    // write would read as a change of it.
    struct stat current
    {
    };
    if (::lstat(path.c_str(), &current) == 0 && current.st_mtim.tv_sec == modified->tv_sec &&
        current.st_mtim.tv_nsec == modified->tv_nsec)
        return;
    const timespec times[2] = {{0, UTIME_OMIT}, *modified};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        YVLogWarn(YVLogCategorySyncAction, "cannot set the date of {}: errno {}", path, errno);
}

// Copies one side's size and date onto others.
// The local content changed since the last sync (an edit made while a rename or move waited).
bool hasUnsentEdit(const YVMergeFile& node)
{
    return node.isExist(kLocal) && node.isExist(kDB) && !node.isSame(static_cast<std::int64_t>(kLocal), static_cast<std::int64_t>(kDB));
}

// The local copy is content the last sync did not leave there: an edit since, or a file that never synced.
bool hasLocalContentOfItsOwn(const YVMergeFile& node)
{
    return hasUnsentEdit(node) || (node.isExist(kLocal) && !node.isExist(kDB));
}

// After a rename or move that carried an edit: the row keeps the server's side as the last synced one,
// so the edit still counts as a local change (never taken for synced, never overwritten by a download),
// and the engine gets the edit as a modification at the new path.
void saveRowAndSendEdit(const std::shared_ptr<YVMergeFile>& node)
{
    auto& manager = YVSyncDataBaseMgr::shareManager();
    auto row = manager.mergeBaseTranslateToFileInfo(*node);
    row.fileSize = node->getSize(kServer);
    row.revision = node->revision(kServer);
    if (const auto date = node->getDate(kServer))
        row.fileTime = YVCommonTool::rowDateToString(*date);
    if (const auto facade = manager.getDBMgr(); facade && facade->updateFileInfoToDB(row)) {
        node->setExistPos(kDB, true);
        copySide(*node, kServer, {kDB});
    }
    auto job = std::make_shared<YVJobInfo>();
    job->localPath = localPathOf(*node);
    job->destPath = job->localPath;
    job->eventType = YVChangeEvent::LocalModify;
    job->syncType = node->syncType();
    platform::DispatchQueue::global().async(
        [job = std::move(job)] { YVCoreSyncController::sharedInstance().addJobToSyncEngine(job); });
}

// Still marked as a placeholder and holding no byte of its own. A marked file some program wrote into
// holds the user's bytes: it is content, not a reference to the server's copy.
bool isPlaceholderWithoutData(const std::string& path)
{
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd && YVPlaceholderBuilder::isPlaceholderWithoutData(fd.get());
}

void zeroServerAndDBSizes(YVMergeFile& node)
{
    node.setSize(0, static_cast<std::int64_t>(kServer));
    node.setSize(0, static_cast<std::int64_t>(kDB));
}

bool hasRecord(const YVServerResult& result)
{
    const auto& answer = result.result();
    return answer.is_object() && answer.contains("result") && answer["result"].is_object();
}

std::string extensionOf(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : YVUnicodeText::lowercased(name.substr(dot + 1));
}

void logTreeChanged(const YVMergeBase& node)
{
    YVLogWarn(YVLogCategorySyncAction, "{} left the tree during its task; outcome not written", node.getRelativePath());
}

} // namespace

// ---- Upload and ForceUpload ----

YVSyncFailCode YVDispatchSyncAction::uploadFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree)
{
    const auto path = localPathOf(*node);
    const auto info = statOf(path);
    if (!info || S_ISDIR(info->st_mode)) {
        node->setExistPos(kLocal, false);
        node->setSyncJob(static_cast<std::int64_t>(YVSyncJob::NoJob));
        node->setFileSyncState(0);
        return kYVSyncFailCodeUnknown;
    }
    if (YVFileTypeManager::getTypeOfFile(path) == 0) {
        if (isPlaceholderWithoutData(path))
            return copyPlaceholderJob(node, path, tree);
        return writtenPlaceholderJob(node, path, tree);
    }
    tree.unlock();
    const auto result = uploadFileSession(node);
    // Looked at before the tree is taken again: the other lanes need not wait for the file system.
    const bool stillThere = existsAt(path);
    tree.lock();
    if (!stillThere)
        finishNode(*node);
    else if (result >= 2)
        failNode(*node);
    return result;
}

// Written into before its content came down: the zeros where the server's bytes belong would replace them,
// so nothing goes up. It is a conflict the server's copy wins: the file as it stands is kept in the Trash
// and the server's content comes down in its place. Without a server copy, or without the Trash copy, the
// file stays as it is and fails as the refused upload it is.
YVSyncFailCode YVDispatchSyncAction::writtenPlaceholderJob(const std::shared_ptr<YVMergeFile>& node,
                                                           const std::string& path, TreeHold& tree)
{
    if (!node->isExist(kServer) || !yvconflict::keepCopyInTrash(path)) {
        YVLogWarn(YVLogCategorySyncAction, "a placeholder written into is not uploaded, both copies kept: {}", path);
        callAPIFinishedReturnStatus(kYVSyncFailCodePlaceholder, node, YVAPIFactory::putCommandPath());
        return kYVSyncFailCodePlaceholder;
    }
    YVLogWarn(YVLogCategorySyncAction, "a placeholder written into is not uploaded, the server's content comes down: {}",
              path);
    // The download replaces the file as it was kept; a later edit still stops it.
    yvconflict::takeLocalSide(*node, path);
    setStore(*node, YVStoreState::Local);
    node->setSyncJob(static_cast<std::int64_t>(YVSyncJob::Download));
    return downloadFileJob(node, tree);
}

// A placeholder holds no content: where it was copied inside the sync root, the server copies its item.
YVSyncFailCode YVDispatchSyncAction::copyPlaceholderJob(const std::shared_ptr<YVMergeFile>& node,
                                                        const std::string& path, TreeHold& tree)
{
    setStore(*node, YVStoreState::Online);
    const auto keptKey = YVSharePropertyHelper::getResourcekeyByPath(path);
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    std::optional<YVFileInformationDB> row;
    if (keptKey && database)
        row = database->getFileInformationDBWithResourcekey(*keptKey);
    if (row && YVUnicodeText::decomposed(row->relativePath()) == YVUnicodeText::decomposed(node->getRelativePath())) {
        node->setIsAddIntoQueue(false);
        finishNode(*node);
        return kYVSyncFailCodeUnknown;
    }
    const auto parent = node->parent();
    const std::optional<std::string> parentKey = parent ? std::optional(parent->resourceKey()) : std::nullopt;
    const auto parentPath = parent ? parent->getRelativePath() : std::string();
    YVLogInfo(YVLogCategorySyncAction, "copy on the server, overwriting a same-name item: {} to {}",
              node->getRelativePath(), parentPath);
    std::optional<std::string> newKey;
    tree.unlock();
    const auto result =
        YVServerDataModel::copyServerItem(keptKey, parentKey, node->name(), parentPath, true,
                                          [&newKey](const std::optional<std::string>& key) { newKey = key; });
    tree.lock();
    node->setResourceKey(newKey.value_or(std::string()));
    if (result == kYVSyncFailCodeSuccess) {
        YVSharePropertyHelper::saveResourcekey(node->resourceKey(), path);
    } else {
        const bool deleted =
            row && YVSyncDataBaseMgr::shareManager().deleteItemFromFileInfoWithPath(row->relativePath(), false);
        if (row && !deleted) {
            YVLogError(YVLogCategorySyncAction, "dbFileInfo delete failed: {}", path);
        } else if (isPlaceholderWithoutData(path)) {
            // Checked again just before: only a placeholder is removed, never content.
            YVSparseFileManager::removeFileIfExistWith(path);
            YVLogInfo(YVLogCategorySyncAction, "delete online file: {}", path);
        }
    }
    if (parent && isStore(*parent, YVStoreState::Local)) {
        setStore(*node, YVStoreState::Local);
        addJobForStore(node);
    } else {
        setStore(*node, YVStoreState::Online);
    }
    callAPIFinishedReturnStatus(result, node, YVAPIFactory::putCommandPath());
    return result;
}

// ---- Download and Store ----

YVSyncFailCode YVDispatchSyncAction::downloadFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree)
{
    if (!node->isExist(kServer)) {
        finishNode(*node);
        return kYVSyncFailCodeUnknown;
    }
    setTransferPriority(*node);
    const auto path = localPathOf(*node);
    if (isStore(*node, YVStoreState::Online)) {
        if (!YVSparseFileManager::updateSparseFileWith(path, static_cast<std::uint64_t>(node->getSize(kServer)), {},
                                                       yvnodes::timespecOf(node->getDate(kServer)))) {
            failNode(*node);
            return kFailPlaceholder;
        }
        YVOpenWithBridge::shared().pendingOpenWithAttribute(path);
        takeFileNumber(*node, path);
        copySide(*node, kServer, {kLocal, kDB});
        finishNode(*node);
        // Like a download's, the row joins the database's shared commit, queued with the tree held.
        YVSyncDataBaseMgr::shareManager().queueLocalNodeInfoToSqlite(node);
        sendNodeBadge(*node);
        return kYVSyncFailCodeSuccess;
    }
    if (!isNeedDownloadServer(node)) {
        finishNode(*node);
        YVSyncDataBaseMgr::shareManager().queueLocalNodeInfoToSqlite(node);
        sendNodeBadge(*node);
        return kYVSyncFailCodeUnknown;
    }
    // Keeping a folder local gives each of its files a Store task, also one whose edit still waits to go up:
    // the edit goes up, or meets the server's own change as a conflict at the next pass; it is never replaced.
    if (node->syncJob() == static_cast<std::int64_t>(YVSyncJob::Store) && hasLocalContentOfItsOwn(*node)) {
        const bool serverAsSynced =
            node->isExist(kDB) && node->isSame(static_cast<std::int64_t>(kServer), static_cast<std::int64_t>(kDB));
        if (serverAsSynced) {
            YVLogInfo(YVLogCategorySyncAction, "kept local with an edit that waits to go up: {}", path);
            node->setSyncJob(static_cast<std::int64_t>(YVSyncJob::Upload));
            return uploadFileJob(node, tree);
        }
        YVLogWarn(YVLogCategorySyncAction, "kept local with an edit while the server's copy changed too: {}", path);
        failNode(*node);
        return YVDownloadedFile::kLocalFileChanged;
    }
    // Moved or deleted since the download was decided (the task waited in its queue, the watcher's event
    // not applied yet): nothing is written at the path the user left, which would bring the file back there
    // beside the moved one. The row stays, so the move is followed under the new name.
    if (node->isExist(kLocal) && !existsAt(path)) {
        YVLogWarn(YVLogCategorySyncAction, "gone from its path since its download was decided, not written: {}", path);
        failNode(*node);
        return YVDownloadedFile::kLocalFileChanged;
    }
    // Saved since the download was decided (the task waited in its queue): the edit is not replaced; the
    // server's version stays the server's, and the next pass meets both as a conflict.
    if (!standsAsDecided(*node, path)) {
        YVLogWarn(YVLogCategorySyncAction, "changed since its download was decided, kept as it is: {}", path);
        failNode(*node);
        return YVDownloadedFile::kLocalFileChanged;
    }
    tree.unlock();
    updateLockDetailInfo(node);
    const auto result = downloadFileSession(node);
    // A program may be waiting to open the file: it is told why at once, not at the guard's bound.
    if (result != kYVSyncFailCodeSuccess)
        platform::MainQueue::shared().post(
            [path, result] { YVOpenWithBridge::shared().fileDownLoadFailed(path, result); });
    tree.lock();
    // Not on the server any more: the completion has finished the node, and its removal follows as a job
    // of its own; no failed item stays for a file that is gone. A file the user moved or deleted during the
    // download keeps its row: the next pass finds it under its new name by it, or asks about the deletion.
    if (result > 1 && result != kYVSyncFailCodeFileNotExist) {
        if (result != YVDownloadedFile::kLocalFileChanged && !existsAt(path))
            YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
        failNode(*node);
    }
    return result;
}

// ---- Deletions ----

YVSyncFailCode YVDispatchSyncAction::deleteServerFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree)
{
    const auto path = localPathOf(*node);
    tree.unlock();
    const auto result = removeServerFileSession(node);
    YVOpenWithBridge::shared().removeOpenWithAttribute(path);
    tree.lock();
    if (!isStillInTree(node)) {
        logTreeChanged(*node);
        return result;
    }
    if (result == kYVSyncFailCodeSuccess) {
        sendBadge(*node, path, kBadgeNone);
        updateLocalSyncInfoListByDelete(path, true);
        finishNode(*node);
        node->setExistPos(kServer, false);
        node->setExistPos(kLocal, false);
        deleteRowAndUnmark(node);
        removeFromParent(node);
        return result;
    }
    if (node->isLocked()) {
        deleteRowAndUnmark(node);
        removeFromParent(node);
    }
    failNode(*node);
    return result;
}

YVSyncFailCode YVDispatchSyncAction::deleteLocalFileJob(const std::shared_ptr<YVMergeFile>& node)
{
    // Gone from the server: a download of it that was cut off can never go on.
    YVUnfinishedDownloads::forget(yvserverops::syncRootOf(node), yvserverops::keyOf(node).value_or(""));
    const auto path = standingPathOf(*node);
    YVOpenWithBridge::shared().removeOpenWithAttribute(path);
    sendBadge(*node, path, kBadgeNone);
    if (!existsAt(path)) {
        finishNode(*node);
        return kYVSyncFailCodeUnknown;
    }
    // Only an empty placeholder, the very file the node knows, is removed outright; content (a placeholder
    // the user has since filled or written into, too) goes to the Trash.
    const bool removed = asOwnChange(platform::fswatch::OwnChangeKind::Remove, {path}, {}, [&] {
        return isStore(*node, YVStoreState::Online) && isEmptyPlaceholder(path, node->fileNO())
                   ? !YVSparseFileManager::removeFileIfExistWith(path).has_value()
                   : YVFileManager::trashFileAtPath(path);
    });
    if (!removed) {
        failNode(*node);
        return kYVSyncFailCodeUnknown;
    }
    updateLocalSyncInfoListByDelete(path, true);
    finishNode(*node);
    node->setExistPos(kLocal, false);
    node->setExistPos(kServer, false);
    if (path != localPathOf(*node))
        YVSyncDataBaseMgr::shareManager().deleteItemFromFileInfoWithPath(oldServerPathOf(*node), false);
    deleteRowAndUnmark(node);
    removeFromParent(node);
    return kYVSyncFailCodeUnknown;
}

// ---- Renames ----

YVSyncFailCode YVDispatchSyncAction::renameLocalFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree)
{
    const auto oldLocal = oldLocalPathOf(*node);
    const auto local = localPathOf(*node);
    // The server may have changed the content along with the name. A file not edited here since the last
    // sync then takes the server's content once renamed: the rename alone leaves the old bytes under the new
    // name, and the row it writes would make them look synced.
    const auto side = [](YVExistPosition position) { return static_cast<std::int64_t>(position); };
    const bool takesServerContent = node->isExist(kDB) && node->isExist(kServer) &&
                                    node->isSame(side(kDB), side(kLocal)) && !node->isSame(side(kLocal), side(kServer));
    if (!existsAt(oldLocal)) {
        if (!node->isExist(kLocal) && !existsAt(local))
            return renameWithoutLocalItem(node);
        failNode(*node);
        return kYVSyncFailCodeUnknown;
    }
    sendPlainBadge(oldLocal, kBadgeNone);
    // Never over an item that stands at the new name: both stay and the rename fails.
    YVError error;
    if (!asOwnChange(platform::fswatch::OwnChangeKind::Rename, {oldLocal, local}, local,
                     [&] { return YVFileManager::moveItemAtPath(oldLocal, local, &error); })) {
        YVLogWarn(YVLogCategorySyncAction, "local rename failed: {}", error.description());
        failNode(*node);
        return error.domain == YVPOSIXErrorDomain && error.code == EEXIST
                   ? kFailDuplicateName
                   : YVCommonTool::getFailCodeByError(error, local);
    }
    const auto oldServer = oldServerPathOf(*node);
    const auto server = serverPathOf(*node);
    node->setExistPos(kServer, true);
    node->setExistPos(kLocal, true);
    renameChildInParent(node);
    if (isStore(*node, YVStoreState::Online))
        YVSharePropertyHelper::saveResourcekey(node->resourceKey(), local);
    YVSyncDataBaseMgr::shareManager().deleteItemFromFileInfoWithPath(oldServer, false);
    saveRowAndMark(node);
    YVLogInfo(YVLogCategorySyncAction, "local move success\nfrom: {}\nto:{}", oldLocal, local);
    updateLocalSyncInfoListByRename(oldLocal, local, oldServer, server, true);
    node->setOrgName(node->name());
    finishNode(*node);
    node->setIsRestirctedFile(YVCommonTool::isFileForbidByServer(node->name()));
    sendNodeBadge(*node);
    if (takesServerContent) {
        YVLogInfo(YVLogCategorySyncAction, "renamed with a newer version on the server, fetched: {}", local);
        node->setSyncJob(static_cast<std::int64_t>(YVSyncJob::Download));
        return downloadFileJob(node, tree);
    }
    return kYVSyncFailCodeUnknown;
}

// The server renamed an item that this client never had on disk: nothing is there to rename. The node takes
// the new name and the item is fetched under it like a new one; failing would leave it missing for good, as
// every later listing asks for the same rename again.
YVSyncFailCode YVDispatchSyncAction::renameWithoutLocalItem(const std::shared_ptr<YVMergeFile>& node)
{
    const auto oldServer = oldServerPathOf(*node);
    renameChildInParent(node);
    node->setOrgName(node->name());
    YVSyncDataBaseMgr::shareManager().deleteItemFromFileInfoWithPath(oldServer, false);
    finishNode(*node);
    YVLogInfo(YVLogCategorySyncAction, "renamed on the server, not on disk: fetched as {}", localPathOf(*node));
    addJobForDownload(node);
    return kYVSyncFailCodeUnknown;
}

YVSyncFailCode YVDispatchSyncAction::renameServerFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree)
{
    const auto oldLocal = oldLocalPathOf(*node);
    const auto local = localPathOf(*node);
    const auto oldServer = oldServerPathOf(*node);
    const auto server = serverPathOf(*node);
    const auto oldName = node->orgName().value_or(std::string());
    const bool editWaiting = hasUnsentEdit(*node);
    const bool replace = yvserverops::mayReplaceSameName(*node, node->parent(), node->name());
    tree.unlock();
    const auto answer = renameItemSession(node, replace);
    tree.lock();
    if (!isStillInTree(node)) {
        logTreeChanged(*node);
        return answer.resultCode();
    }
    if (const auto copied = node->orgNode()) {
        removeFromParent(copied);
        node->setOrgNode(nullptr);
    }
    const auto result = answer.resultCode();
    if (cutOffByStop(result))
        return result;
    if (result == kYVSyncFailCodeSuccess) {
        if (hasRecord(answer))
            changeNode(node, answer);
        updateLocalSyncInfoListByRename(oldLocal, local, oldServer, server, true);
        finishNode(*node);
        node->setExistPos(kServer, true);
        node->setExistPos(kLocal, true);
        renameChildInParent(node);
        node->setOrgName(node->name());
        if (isStore(*node, YVStoreState::Online))
            YVSharePropertyHelper::saveResourcekey(node->resourceKey(), local);
        YVSyncDataBaseMgr::shareManager().deleteItemFromFileInfoWithPath(oldServer, false);
        if (editWaiting)
            saveRowAndSendEdit(node);
        else if (YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node))
            copySide(*node, kLocal, {kDB});
        // A document saved through a temporary "$$$" file comes back as a new upload of its real name.
        if (extensionOf(node->name()) == "hwp" && extensionOf(oldName) == "$$$") {
            node->setDestParent(node->parent());
            addjobForLocalUpload(node);
        } else {
            sendNodeBadge(*node);
        }
        return result;
    }
    sendUnmonitorToAgent(node);
    YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
    node->setIsLocked(false);
    if (result == kYVSyncFailCodeFileNameMaxLength) {
        node->setExistPos(kLocal, true);
        node->setExistPos(kServer, true);
    } else {
        node->setExistPos(kServer, false);
        node->setExistPos(kDB, false);
    }
    zeroServerAndDBSizes(*node);
    renameChildInParent(node);
    node->setOrgName(node->name());
    failNode(*node);
    return result;
}

// ---- Moves ----

YVSyncFailCode YVDispatchSyncAction::moveServerFileJob(const std::shared_ptr<YVMergeFile>& node, TreeHold& tree,
                                                       bool& recordFailure)
{
    const auto entryJob = node->syncJob();
    const auto oldLocal = localPathOf(*node);
    const bool editWaiting = hasUnsentEdit(*node);
    // A move that also renames goes to the new name in one call: under the old name, with overwrite, it
    // would replace an unrelated file of that name in the destination.
    const auto entryOrgName = node->orgName();
    const bool movesUnderNewName = entryOrgName && node->destParent() &&
                                   YVUnicodeText::decomposed(*entryOrgName) != YVUnicodeText::decomposed(node->name());
    YVServerResult answer;
    if (movesUnderNewName) {
        const auto destination = node->destParent();
        const auto key = node->resourceKey();
        const auto destinationKey = destination->resourceKey();
        const auto destinationPath = destination->getRelativePath();
        const auto name = node->name();
        const bool replace = yvserverops::mayReplaceSameName(*node, destination, name);
        YVLogInfo(YVLogCategorySyncAction, "server move of {} to {}/{}, {}", node->getRelativePath(), destinationPath,
                  name, replace ? "overwriting a same-name item" : "not overwriting");
        tree.unlock();
        answer = YVServerDataModel::moveItemAtPath(key, destinationKey, name, destinationPath, replace, nullptr);
    } else {
        const bool replace =
            yvserverops::mayReplaceSameName(*node, node->destParent(), node->orgName().value_or(node->name()));
        tree.unlock();
        answer = moveItemSeesion(node, replace);
    }
    tree.lock();
    if (!isStillInTree(node)) {
        logTreeChanged(*node);
        return answer.resultCode();
    }
    auto result = answer.resultCode();
    const auto destination = node->destParent();
    if (cutOffByStop(result)) {
        recordFailure = false;
        return result;
    }
    if (result != kYVSyncFailCodeSuccess) {
        YVOpenWithBridge::shared().removeOpenWithAttribute(oldLocal);
        YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
        node->setExistPos(kLocal, false);
        node->setExistPos(kDB, false);
        failNode(*node);
        const auto sameName = destination ? destination->getFileByNameHash(node->name()) : nullptr;
        if (sameName && sameName != node) {
            sendBadge(*sameName, localPathOf(*sameName), kBadgeFailed);
            setState(*sameName, YVSyncState::Fail);
            addFailDetail(sameName, static_cast<YVSyncJob>(entryJob), result);
            recordFailure = false;
            return result;
        }
        const auto inDestination = pathInDestinationOf(*node);
        sendPlainBadge(inDestination, kBadgeFailed);
        if (!inDestination.empty())
            YVSharePropertyHelper::deleteExtrShareProperty(inDestination);
        return result;
    }
    bool keepLocal = false;
    if (destination && isStore(*destination, YVStoreState::Local)) {
        if (isStore(*node, YVStoreState::Online))
            keepLocal = true;
        else
            setStore(*node, YVStoreState::Local);
    }
    if (hasRecord(answer))
        changeNode(node, answer);
    const auto orgName = node->orgName();
    bool renamed = true;
    if (!movesUnderNewName && orgName &&
        YVUnicodeText::decomposed(*orgName) != YVUnicodeText::decomposed(node->name()) && destination) {
        YVLogInfo(YVLogCategorySyncAction, "rename after move, overwriting a same-name item: {} to {}", *orgName,
                  node->name());
        const auto key = node->resourceKey();
        const auto destinationKey = destination->resourceKey();
        const auto destinationPath = destination->getRelativePath();
        const auto name = node->name();
        const bool replace = yvserverops::mayReplaceSameName(*node, destination, name);
        tree.unlock();
        const auto rename =
            YVServerDataModel::moveItemAtPath(key, destinationKey, name, destinationPath, replace, nullptr);
        tree.lock();
        result = rename.resultCode();
        if (result == kYVSyncFailCodeSuccess) {
            changeNode(node, rename);
        } else {
            renamed = false;
            keepLocal = false;
        }
    }
    if (destination)
        if (const auto sameName = destination->getFileByNameHash(node->name()); sameName && sameName != node)
            YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(sameName);
    const auto moved = moveNode(node);
    finishNode(*moved);
    moved->setExistPos(kServer, true);
    moved->setExistPos(kLocal, true);
    moved->setOrgName(moved->name());
    const auto newLocal = localPathOf(*moved);
    updateLocalSyncInfoListByDelete(oldLocal, true);
    checkFilePathIsNeedChange(moved, newLocal);
    if (renamed) {
        if (isStore(*moved, YVStoreState::Online))
            YVSharePropertyHelper::saveResourcekey(moved->resourceKey(), newLocal);
        if (const auto file = std::dynamic_pointer_cast<YVMergeFile>(moved); file && editWaiting)
            saveRowAndSendEdit(file);
        else
            saveRowAndMark(moved);
        YVFinderSyncBridge::shareBridge().updateSyncStatusWithSyncPath(oldLocal, kBadgeNone);
    } else {
        // The server kept the old name: so does the row.
        const auto name = moved->name();
        moved->setName(orgName.value_or(name));
        saveRowAndMark(moved);
        moved->setName(name);
    }
    sendNodeBadge(*moved);
    if (keepLocal)
        addJobForStore(moved);
    return result;
}

YVSyncFailCode YVDispatchSyncAction::moveLocalFileJob(const std::shared_ptr<YVMergeFile>& node)
{
    const auto source = localPathOf(*node);
    const auto target = pathInDestinationOf(*node);
    if (target.empty() || !existsAt(source))
        return kYVSyncFailCodeUnknown;
    // Never over an item that stands at the target: both stay and the move fails.
    YVError error;
    if (!asOwnChange(platform::fswatch::OwnChangeKind::Rename, {source, target}, target,
                     [&] { return YVFileManager::moveItemAtPath(source, target, &error); })) {
        YVLogWarn(YVLogCategorySyncAction, "local move failed: {}", error.description());
        node->setDestParent(nullptr);
        failNode(*node);
        sendBadge(*node, source, kBadgeFailed);
        return kYVSyncFailCodeFileNotExist;
    }
    const auto destination = node->destParent();
    const bool keepLocal =
        destination && isStore(*destination, YVStoreState::Local) && isStore(*node, YVStoreState::Online);
    finishNode(*node);
    sendBadge(*node, source, kBadgeNone);
    YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
    const auto moved = moveNode(node);
    sendNodeBadge(*moved);
    saveRowAndMark(moved);
    YVFolderIconManager::setPermissionWithNode(moved);
    YVFileTypeManager::setPath(target, moved->isReadOnly());
    if (keepLocal)
        addJobForStore(moved);
    return kYVSyncFailCodeSuccess;
}

// ---- Store states ----

YVSyncFailCode YVDispatchSyncAction::freeFileJob(const std::shared_ptr<YVMergeFile>& node)
{
    setTransferPriority(*node);
    const auto path = localPathOf(*node);
    if (!YVSparseFileManager::operateSparseFileWith(kFreeFlags, path, 0)) {
        failNode(*node);
        sendBadge(*node, path, kBadgeFailed);
        return kFailPlaceholder;
    }
    takeFileNumber(*node, path);
    setStore(*node, YVStoreState::Online);
    finishNode(*node);
    sendNodeBadge(*node);
    setModificationDate(path, node->getDate(kServer));
    YVSharePropertyHelper::saveResourcekey(node->resourceKey(), path);
    YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
    return kYVSyncFailCodeSuccess;
}

YVSyncFailCode YVDispatchSyncAction::cacheFileJob(const std::shared_ptr<YVMergeFile>& node)
{
    finishNode(*node);
    setTransferPriority(*node);
    sendNodeBadge(*node);
    YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
    return kYVSyncFailCodeUnknown;
}

// ---- Copy, then delete the source ----

YVSyncFailCode YVDispatchSyncAction::copyAndDeleteServerFileJob(const std::shared_ptr<YVMergeFile>& node,
                                                                TreeHold& tree)
{
    // The copy forgets its source once made: keep it.
    const auto source = node->orgNode();
    auto result = copyWithoutTree(node, tree);
    if (result == kYVSyncFailCodeSuccess && source) {
        checkFilePathIsNeedChange(node, localPathOf(*node));
        tree.unlock();
        result = removeServerFileSession(source);
        tree.lock();
        const auto sourcePath = localPathOf(*source);
        if (result == kYVSyncFailCodeSuccess) {
            sendBadge(*source, sourcePath, kBadgeNone);
            updateLocalSyncInfoListByDelete(sourcePath, true);
            finishNode(*source);
            source->setExistPos(kServer, false);
            source->setExistPos(kLocal, false);
            deleteRowAndUnmark(source);
            removeFromParent(source);
        } else {
            if (isLockedNode(*source)) {
                deleteRowAndUnmark(source);
                removeFromParent(source);
            }
            failNode(*source);
        }
    }
    if (source)
        source->setIsAddIntoQueue(false);
    return result;
}
