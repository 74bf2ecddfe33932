// The job branches of the folder task. As with files, each runs with the tree held by its caller and lets
// go of it only for a server call, after which it re-checks that the folder still stands in the tree.
// Folders on disk are renamed and moved without ever replacing what stands at the target.
#include "app/engine/YVDispatchSyncAction.h"

#include "app/engine/YVDispatchSyncActionFileSupport.h"
#include "app/engine/YVDispatchSyncActionLocalSide.h"
#include "app/engine/YVSyncFileHandleHelper.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/finder/YVFinderSyncBridge.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVFileManager.h"
#include "app/foundation/YVPathFacts.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVServerResult.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVCleanSparseFileHelper.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetwork.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVFileMemberShare.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <sys/stat.h>

using namespace yvdispatch;

namespace {

// A server rename or move answered "duplicated file exists" is recorded as "same folder exists".
constexpr YVSyncFailCode kFailDuplicateFolderName = 4;
// A folder with this ending is shown by macOS as one document, so the open-with attribute has to
// be cleared on the folder itself once it is present as real content.
constexpr const char* kDocumentPackageSuffix = ".rtfd";

// Uses lstat, which does not follow links: a symbolic link that points to a folder gives false, as
// do an empty path and a path that cannot be read. Jobs that rename, move or upload a folder
// therefore act on a real directory and not on what a link leads to.
bool isDirectoryEntry(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True for an entry of whatever type, including a symbolic link whose target is gone, since lstat
// looks at the link itself. Every lstat error counts as absent, not just a missing entry.
bool entryExistsAt(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// The code of a folder rename or move the server answered.
YVSyncFailCode folderResultOf(const YVServerResult& answer)
{
    // Only the duplicate answer is translated: 4 becomes kYVSyncFailCodeSameFolder, while success
    // and the other codes pass through unchanged, so callers can still compare the result with
    // success.
    const auto code = answer.resultCode();
    return code == kFailDuplicateFolderName ? kYVSyncFailCodeSameFolder : code;
}

// The fail code of a failed local rename or move: a taken target is the duplicate name it is.
YVSyncFailCode failCodeOfMove(const YVError& error, const std::string& path)
{
    // Tested before the general mapping, so that a taken target gives 4. Unlike a server answer,
    // this 4 is not turned into the same-folder code, because local results do not pass through
    // folderResultOf.
    if (error.domain == YVPOSIXErrorDomain && error.code == EEXIST)
        return kFailDuplicateFolderName;
    const auto code = YVCommonTool::getFailCodeByError(error, path);
    // This runs only after an operation has failed, so a mapping that yields the success code is
    // replaced by Unknown; otherwise the failure would be returned to the caller as success.
    return code == kYVSyncFailCodeSuccess ? kYVSyncFailCodeUnknown : code;
}

// A node without share properties or without a member share counts as writable.
bool isReadOnlyShare(const YVMergeBase& node)
{
    const auto share = node.sharePropery();
    return share && share->memberShare() && share->memberShare()->isReadOnly();
}

// A folder with a permission of its own carries a custom icon.
bool hasPermissionIcon(const YVMergeBase& node)
{
    const auto share = node.sharePropery();
    if (!share || !share->memberShare())
        return false;
    // An absent, an empty and a "0" permission id all mean that the folder has no permission of
    // its own, and so no icon to take away.
    const auto& permission = share->memberShare()->permissionId();
    return permission && !permission->empty() && *permission != "0";
}

// A share root or shared-drive root taken away on the server: a group folder counts as any other folder.
bool isCancelledShareRoot(const YVMergeFolder& node, const std::string& path)
{
    // Both tests must hold: the kind is Share or Public, and the path lies directly in the first
    // layer under the sync root. A folder deeper inside a share is deleted like an ordinary one.
    const auto kind = node.syncType();
    if (kind != YVSyncTarget::Share && kind != YVSyncTarget::Public)
        return false;
    return YVCommonTool::isUnderRootFolderFirstLayer(path, YVPreferences::getLocationSyncRootPath(), kind);
}

// Where the folder stood before its pending rename or move: its parent's paths joined with its old name.
struct OldPlace
{
    // Path on disk, used as the source of a local move and to drop the old entries from the local
    // sync list.
    std::string local;
    // Path under which the database rows stand until the move is written; it is what the later
    // save or delete is given to find them.
    std::string server;
};

// Must be called before the move is applied to the tree, because it reads the node's current
// parent. With a parent at /r/P, an earlier name A and a current name B, local becomes /r/P/A. A
// node with no earlier name keeps its current one, so a plain move works too. Without a parent,
// the old name replaces the last part of the node's own paths.
OldPlace oldPlaceOf(const YVMergeFolder& node)
{
    const auto name = node.orgName().value_or(node.name());
    const auto parent = node.parent();
    if (!parent)
        return {siblingPath(localPathOf(node), name), siblingPath(serverPathOf(node), name)};
    return {localPathOf(*parent) + "/" + name, serverPathOf(*parent) + "/" + name};
}

void logFolderLeftTree(const YVMergeBase& node)
{
    YVLogWarn(YVLogCategorySyncAction, "folder {} left the tree during its task; outcome not written",
              node.getRelativePath());
}

// The folder's server record, fetched after its creation; the answer arrives on the network's queue.
void fetchServerRecord(const std::shared_ptr<YVMergeFolder>& node)
{
    // Without a resource key there is nothing to ask the server for.
    const auto key = node->resourceKey();
    if (key.empty())
        return;
    const auto location = YVResourceConfig::resourceLocationForResourceKey(key, node->getRelativePath());
    // The request holds the folder weakly, so it does not keep a removed folder alive: an answer
    // that arrives after the folder is gone, or that is not a JSON object, is dropped. A failed
    // request is ignored and leaves the folder as the creation left it.
    YVNetwork::asyncGetFileInfoWithResourceKey(
        key, location,
        [weak = std::weak_ptr<YVMergeFolder>(node)](const nlohmann::json& dictionary) {
            const auto folder = weak.lock();
            if (!folder || !dictionary.is_object())
                return;
            // The answer comes in on another queue, outside the task's own hold of the tree, so
            // the lock has to be taken here before the node is changed.
            std::lock_guard tree(YVTreeNodeManger::shareManager().treeLock());
            folder->setServerPropertyWithServerData(dictionary);
            YVFolderIconManager::setIconWithNode(folder);
        },
        [](const auto&) {});
}

} // namespace

// ---- Entry ----

void YVDispatchSyncAction::refuseFolderTask(const std::shared_ptr<YVMergeFolder>& node, YVSyncJob entryJob,
                                            YVSyncFailCode code)
{
    // The job is passed in as entryJob because the node's own job is reset to NoJob further down;
    // the failure detail must still name the job that was refused.
    sendUnmonitorToAgent(node);
    setState(*node, YVSyncState::Fail);
    duringErrorUpdateDataBase(node);
    addFailDetail(node, entryJob, code);
    // Below the folder nothing keeps its server identity: the next pass rebuilds it from disk and server.
    node->setNodeStates(static_cast<std::int32_t>(YVSyncState::Fail), static_cast<std::int64_t>(YVSyncJob::NoJob),
                        kBadgeFailed);
    // Only a server move refused with code 33 needs the clean-up at the destination; other
    // refusals end with the failed state set above.
    if (code != 33 || entryJob != YVSyncJob::MoveServer)
        return;
    // Moved into a read-only place: its placeholders there go, what has content stays and shows failed.
    const auto destination = pathInDestinationOf(*node);
    // The path is empty when the node has no destination folder or that folder has no local path.
    // The placeholder and badge steps are then skipped, but the move limit is still handled.
    if (!destination.empty()) {
        YVCleanSparseFileHelper::shareInstance().deleteAllSubSparseFile(destination);
        YVFinderSyncBridge::shareBridge().updateSyncStatusWithFolderPath(destination, kBadgeFailed);
    }
    handleTaskAfterMoveLimit(node);
}

// Runs the branch for one job and returns its code. Unknown is not proof of a failure: the purely
// local branches also return it after they finished, and the outcome is then read from the node's
// state. The branches that call the server receive the tree hold so that they can release it
// meanwhile; the others keep it throughout.
YVSyncFailCode YVDispatchSyncAction::runFolderJob(const std::shared_ptr<YVMergeFolder>& node, std::int64_t job,
                                                  TreeHold& tree, bool& recordFailure)
{
    switch (static_cast<YVSyncJob>(job)) {
    case YVSyncJob::Upload:
        return uploadFolderJob(node, tree);
    case YVSyncJob::Download:
    // For a folder, Store has nothing more to do than Download: both make sure that the local
    // folder exists.
    case YVSyncJob::Store:
        return downloadFolderJob(node);
    case YVSyncJob::DeleteServer:
        return deleteServerFolderJob(node, tree);
    case YVSyncJob::DeleteLocal:
        return deleteLocalFolderJob(node);
    case YVSyncJob::RenameLocal:
        return renameLocalFolderJob(node);
    case YVSyncJob::RenameServer:
        return renameServerFolderJob(node, tree);
    case YVSyncJob::MoveServer:
        return moveServerFolderJob(node, tree);
    case YVSyncJob::MoveLocal:
        return moveLocalFolderJob(node);
    case YVSyncJob::Free:
    case YVSyncJob::Cache:
    case YVSyncJob::FolderTypeFileDownload:
        return storeStateFolderJob(node, static_cast<YVSyncJob>(job));
    case YVSyncJob::CopyServer:
        return copyWithoutTree(node, tree);
    case YVSyncJob::CopyAndDeleteServer:
        return copyAndDeleteServerFolderJob(node, tree);
    case YVSyncJob::CreatePlacheHolder:
        // The Unknown returned below is no failure of this job, so the caller is told not to
        // record one.
        recordFailure = false;
        handleCloudFolder(node);
        return kYVSyncFailCodeUnknown;
    // A job that no branch handles is cleared to NoJob with state Fail, so it does not stay
    // pending on the node.
    default:
        failNode(*node);
        return kYVSyncFailCodeUnknown;
    }
}

// ---- Upload: the folder is created on the server ----

YVSyncFailCode YVDispatchSyncAction::uploadFolderJob(const std::shared_ptr<YVMergeFolder>& node, TreeHold& tree)
{
    // Taken while the tree is still held, because the failure badge needs it after the server
    // call, during which the tree may change.
    const auto path = localPathOf(*node);
    // The folder has vanished, or a file or link has taken its place: there is nothing to create
    // on the server, so the job ends as finished and only the Local mark goes.
    if (!isDirectoryEntry(path)) {
        node->setExistPos(kLocal, false);
        finishNode(*node);
        return kYVSyncFailCodeUnknown;
    }
    tree.unlock();
    const auto result = createFolderSession(node);
    tree.lock();
    // While the tree was released, the node may have been removed or replaced by another under the
    // same name. Writing the outcome then would bring back a row or marks for a node the tree no
    // longer holds.
    if (!isStillInTree(node)) {
        logFolderLeftTree(*node);
        return result;
    }
    if (result != kYVSyncFailCodeSuccess) {
        failNode(*node);
        sendPlainBadge(path, kBadgeFailed);
        return result;
    }
    checkFolderPathIsNeedChange(node, path);
    finishNode(*node);
    const auto orgName = node->orgName();
    // Names are compared in decomposed form, because the same text can be stored in two ways: é as
    // one code point or as e plus a combining accent. Compared byte by byte, these would look like
    // a rename.
    if (orgName && YVUnicodeText::decomposed(*orgName) != YVUnicodeText::decomposed(node->name())) {
        updateRenameLocalSyncList(node);
        // Has to come before setOrgName: it finds the parent's entry by the earlier name, and once
        // both names are equal it does nothing.
        renameChildInParent(node);
        node->setOrgName(node->name());
    }
    node->setExistPos(kServer, true);
    node->setExistPos(kLocal, true);
    fetchServerRecord(node);
    // The DB side of the folder is filled in only after its row was really written, so the node
    // does not claim a row that does not exist.
    if (YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node))
        node->setFolderInfo(node->name(), static_cast<std::int64_t>(kDB));
    YVFileTypeManager::setFolderReadOnly(node, isReadOnlyShare(*node));
    sendNodeBadge(*node);
    return result;
}

// ---- Download and Store: the local folder is created or confirmed ----

YVSyncFailCode YVDispatchSyncAction::downloadFolderJob(const std::shared_ptr<YVMergeFolder>& node)
{
    // The folder has gone from the server since the job was set; creating it locally would leave a
    // folder without a counterpart, so the job simply ends.
    if (!node->isExist(kServer)) {
        finishNode(*node);
        return kYVSyncFailCodeUnknown;
    }
    const auto path = localPathOf(*node);
    if (!entryExistsAt(path)) {
        YVError error;
        if (!YVPathFacts::createFolder(path, &error)) {
            YVLogWarn(YVLogCategorySyncAction, "folder not created at {}: {}", path, error.description());
            failNode(*node);
            sendPlainBadge(path, kBadgeFailed);
            return failCodeOfMove(error, path);
        }
        finishNode(*node);
        node->setExistPos(kLocal, true);
        // The file number can be read only now, as the folder did not exist on disk before.
        node->setFileNO(YVPathFacts::fileSystemFileNumber(path));
        if (YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node))
            node->setFolderInfo(node->name(), static_cast<std::int64_t>(kDB));
        sendNodeBadge(*node);
        YVSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(path);
        return kYVSyncFailCodeUnknown;
    }
    // Something already stands at the path, so nothing is created: the icon, state, row and badge
    // are brought up to date.
    YVFolderIconManager::setIconWithNode(node);
    finishNode(*node);
    YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
    sendNodeBadge(*node);
    if (node->name().ends_with(kDocumentPackageSuffix))
        YVOpenWithBridge::shared().removeOpenWithAttribute(path);
    return kYVSyncFailCodeUnknown;
}

// ---- Deletions ----

YVSyncFailCode YVDispatchSyncAction::deleteServerFolderJob(const std::shared_ptr<YVMergeFolder>& node, TreeHold& tree)
{
    // Kept in a local because the last badge is sent after the node has left its parent.
    const auto path = localPathOf(*node);
    // Done before the server is asked, so it also takes effect when the deletion is then refused.
    YVOpenWithBridge::shared().removeAllChildrenOpenWithAttribute(path);
    tree.unlock();
    const auto result = removeFolderAndSubItemSession(node);
    tree.lock();
    if (!isStillInTree(node)) {
        logFolderLeftTree(*node);
        return result;
    }
    if (result == kYVSyncFailCodeSuccess) {
        sendPlainBadge(path, kBadgeNone);
        updateLocalSyncInfoListByDelete(path, false);
        finishNode(*node);
        node->setExistPos(kServer, false);
        node->setExistPos(kLocal, false);
        deleteRowAndUnmark(node);
        removeFromParent(node);
    } else {
        // A refused deletion drops the row and the tree entry as well, but keeps the Server and
        // Local marks and ends in Fail instead of Success.
        deleteRowAndUnmark(node);
        removeFromParent(node);
        failNode(*node);
    }
    sendPlainBadge(path, kBadgeNone);
    return result;
}

YVSyncFailCode YVDispatchSyncAction::deleteLocalFolderJob(const std::shared_ptr<YVMergeFolder>& node)
{
    const auto path = localPathOf(*node);
    sendUnmonitorToAgent(node);
    // The folder is already gone from disk, which is what the job wanted: the row and the Local
    // mark are cleared, and the job counts as finished.
    if (!entryExistsAt(path)) {
        deleteRowAndUnmark(node);
        finishNode(*node);
        node->setExistPos(kLocal, false);
        sendPlainBadge(path, kBadgeNone);
        return kYVSyncFailCodeUnknown;
    }
    if (isCancelledShareRoot(*node, path)) {
        // Local work the server never got stays; the rest goes to the Trash.
        YVSyncFileHandleHelper::handleCancelSharedFolder(node);
    } else {
        // Placeholders are taken out first, so that the Trash receives the folder without them.
        removeSubSparsefile(node);
        YVError error;
        // The removal is announced as the client's own change, so that the file watcher can tell
        // it from a deletion by the user. If the move to the Trash fails, the node keeps its row,
        // its marks and its place in the tree.
        if (!asOwnChange(platform::fswatch::OwnChangeKind::Remove, {path}, {},
                         [&] { return YVFileManager::newTrashItemAtURL(path, nullptr, &error); })) {
            YVLogWarn(YVLogCategorySyncAction, "folder not moved to the Trash: {}: {}", path, error.description());
            sendPlainBadge(path, kBadgeNone);
            failNode(*node);
            return failCodeOfMove(error, path);
        }
    }
    sendPlainBadge(path, kBadgeNone);
    updateLocalSyncInfoListByDelete(path, false);
    finishNode(*node);
    node->setExistPos(kLocal, false);
    node->setExistPos(kServer, false);
    deleteRowAndUnmark(node);
    // Fetched before the node is removed, since the container check below still needs the parent
    // afterwards.
    const auto parent = node->parent();
    removeFromParent(node);
    // The shared-folder or group-folder container goes once its last folder has.
    const auto parentPath = parent ? localPathOf(*parent) : std::string();
    if (parentPath == YVPreferences::getShareFolderRootDirectory() ||
        parentPath == YVPreferences::getGroupFolderRootDirectory())
        YVCommonTool::deleteParentFolderWhenChildNone(parentPath);
    return kYVSyncFailCodeUnknown;
}

// ---- Renames ----

YVSyncFailCode YVDispatchSyncAction::renameLocalFolderJob(const std::shared_ptr<YVMergeFolder>& node)
{
    // Both paths differ only in the last part: with earlier name A and current name B, a folder at
    // /r/B in the tree is still /r/A on disk. They must be read before setOrgName makes the two
    // names equal.
    const auto oldLocal = oldLocalPathOf(*node);
    const auto local = localPathOf(*node);
    if (!isDirectoryEntry(oldLocal)) {
        failNode(*node);
        return kYVSyncFailCodeUnknown;
    }
    YVError error;
    if (!handleLocalFolder(node, oldLocal, local, &error)) {
        YVLogWarn(YVLogCategorySyncAction, "local folder rename failed: {}", error.description());
        // The badge moves to the new name even though the rename failed: the old path is cleared
        // and the new one is marked as failed.
        sendPlainBadge(oldLocal, kBadgeNone);
        sendPlainBadge(local, kBadgeFailed);
        failNode(*node);
        return failCodeOfMove(error, local);
    }
    const auto oldServer = oldServerPathOf(*node);
    updateLocalSyncInfoListByRename(oldLocal, local, oldServer, serverPathOf(*node), false);
    // The row still stands under the old server path, so that path goes along with the save.
    if (YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node, oldServer))
        node->setExistPos(kDB, true);
    // Reads the earlier name to find the parent's entry, so it must run before that name is
    // overwritten on the next line.
    renameChildInParent(node);
    node->setOrgName(node->name());
    finishNode(*node);
    sendNodeBadge(*node);
    YVFinderSyncBridge::shareBridge().migrateDataAfterRenameFolder(oldLocal, local);
    YVLogInfo(YVLogCategorySyncAction, "local folder rename success\nfrom: {}\nto:{}", oldLocal, local);
    return kYVSyncFailCodeUnknown;
}

YVSyncFailCode YVDispatchSyncAction::renameServerFolderJob(const std::shared_ptr<YVMergeFolder>& node, TreeHold& tree)
{
    // Read before the tree is released and before the earlier name is replaced; both the save and
    // the clean-up after a refusal need the path the rows stand under.
    const auto oldServer = oldServerPathOf(*node);
    tree.unlock();
    const auto answer = renameItemSession(node, false);
    tree.lock();
    const auto result = folderResultOf(answer);
    if (!isStillInTree(node)) {
        logFolderLeftTree(*node);
        return result;
    }
    // Must come before the clean-up below, which deletes the rows. A success is never treated as
    // cut off, so it is written even while the engine is stopping.
    if (cutOffByStop(result))
        return result;
    // The linked node leaves the tree after a success and after a refusal alike, but stays when
    // the rename was cut off by a stop.
    if (const auto copied = node->orgNode()) {
        removeFromParent(copied);
        node->setOrgNode(nullptr);
    }
    if (result == kYVSyncFailCodeSuccess) {
        if (YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node, oldServer))
            node->setExistPos(kDB, true);
        changeNode(node, answer);
        updateRenameLocalSyncList(node);
        renameChildInParent(node);
        node->setOrgName(node->name());
        finishNode(*node);
        node->setExistPos(kServer, true);
        node->setExistPos(kLocal, true);
        sendNodeBadge(*node);
        refreshFinderSubFolderIcon(node);
        return result;
    }
    sendUnmonitorToAgent(node);
    removeSubSparsefile(node);
    setState(*node, YVSyncState::Fail);
    // The key goes so that the folder is no longer tied to the server's item, which still has the
    // old name.
    node->setResourceKey(std::string());
    duringErrorUpdateDataBase(node);
    node->setSyncJob(static_cast<std::int64_t>(YVSyncJob::NoJob));
    node->setNodeStates(static_cast<std::int32_t>(YVSyncState::Fail), static_cast<std::int64_t>(YVSyncJob::NoJob),
                        kBadgeFailed);
    if (hasPermissionIcon(*node))
        YVFolderIconManager::removeIconAtPath(localPathOf(*node));
    removeFromParent(node);
    YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
    // The rows still stand under the old name: left there, the next pass would take the server folder
    // for one the user deleted.
    YVSyncDataBaseMgr::shareManager().deleteItemFromFileInfoWithPath(oldServer, true);
    return result;
}

// ---- Moves ----

YVSyncFailCode YVDispatchSyncAction::moveServerFolderJob(const std::shared_ptr<YVMergeFolder>& node, TreeHold& tree)
{
    // The destination and both places are read before the tree is released. The pointer also
    // serves to clear the destination's queue flag on each way out: success, refusal, stop, or a
    // node that left the tree.
    const auto destination = node->destParent();
    const auto before = oldPlaceOf(*node);
    const auto inDestination = pathInDestinationOf(*node);
    tree.unlock();
    const auto answer = moveItemSeesion(node, false);
    tree.lock();
    auto result = folderResultOf(answer);
    if (!isStillInTree(node)) {
        logFolderLeftTree(*node);
        if (destination)
            destination->setIsAddIntoQueue(false);
        return result;
    }
    // The result is passed by reference, because a second request for the new name may still turn
    // the successful move into a failure. When a stop cut the move off, neither branch runs and
    // the node keeps its row and marks for the next start.
    if (result == kYVSyncFailCodeSuccess)
        finishMovedFolder(node, answer, before.local, before.server, result, tree);
    else if (!cutOffByStop(result))
        failMovedFolder(node, before.server, inDestination);
    if (destination)
        destination->setIsAddIntoQueue(false);
    return result;
}

// The server kept the folder where it was: the moved folder leaves the tree and the rows, and shows failed
// where it stands now; the next pass finds it there as a new folder.
void YVDispatchSyncAction::failMovedFolder(const std::shared_ptr<YVMergeFolder>& node, const std::string& oldServer,
                                           const std::string& inDestination)
{
    // Without a known place at the destination there is nothing on disk to clean up; the tree and
    // the rows are still corrected below.
    if (!inDestination.empty()) {
        YVCleanSparseFileHelper::shareInstance().deleteAllSubSparseFile(inDestination);
        YVOpenWithBridge::shared().removeAllChildrenOpenWithAttribute(inDestination);
    }
    setState(*node, YVSyncState::Fail);
    duringErrorUpdateDataBase(node);
    node->setSyncJob(static_cast<std::int64_t>(YVSyncJob::NoJob));
    // The Local and DB marks go, but the Server mark is left alone, since the server still has the
    // folder at its old place.
    node->setExistPos(kLocal, false);
    node->setExistPos(kDB, false);
    removeFromParent(node);
    // The rows stand under the old place: left there, the next pass would take the server folder for one
    // the user deleted.
    YVSyncDataBaseMgr::shareManager().deleteItemFromFileInfoWithPath(oldServer, true);
    sendPlainBadge(inDestination, kBadgeFailed);
    if (hasPermissionIcon(*node))
        YVFolderIconManager::removeIconAtPath(inDestination);
}

void YVDispatchSyncAction::finishMovedFolder(const std::shared_ptr<YVMergeFolder>& node, const YVServerResult& answer,
                                             const std::string& oldLocal, const std::string& oldServer,
                                             YVSyncFailCode& result, TreeHold& tree)
{
    const auto destination = node->destParent();
    // True when a folder that is not kept Local itself goes into one that is; its content must
    // then be stored there. Decided before the answer and the move change the node.
    bool keepLocal = destination && isStore(*destination, YVStoreState::Local) && !isStore(*node, YVStoreState::Local);
    changeNode(node, answer);
    const auto orgName = node->orgName();
    bool renamed = true;
    // A folder that was moved and renamed at once takes two requests: the move is done, and this
    // one gives the folder its new name inside the same destination. Names that differ only in
    // Unicode form need no second request.
    if (orgName && destination && YVUnicodeText::decomposed(*orgName) != YVUnicodeText::decomposed(node->name())) {
        // Copied while the tree is held, so that the request below does not read the nodes after
        // it is released.
        const auto key = node->resourceKey();
        const auto destinationKey = destination->resourceKey();
        const auto destinationPath = destination->getRelativePath();
        const auto name = node->name();
        tree.unlock();
        const auto rename = YVServerDataModel::moveItemAtPath(key, destinationKey, name, destinationPath, false, nullptr);
        tree.lock();
        result = rename.resultCode();
        if (result == kYVSyncFailCodeSuccess) {
            changeNode(node, rename);
        } else {
            YVLogWarn(YVLogCategorySyncAction, "rename after the move failed ({}): {} stays {} on the server", result,
                      name, *orgName);
            // The move itself stands, so the work goes on below, with two changes: the row is
            // written under the old name, and the content gets a download instead of a store job.
            renamed = false;
            keepLocal = false;
        }
    }
    // From here on the node returned by moveNode is the one to use; the old list entries are
    // removed by the path captured before the move.
    const auto moved = std::static_pointer_cast<YVMergeFolder>(moveNode(node));
    updateLocalSyncInfoListByDelete(oldLocal, false);
    checkFolderPathIsNeedChange(moved, localPathOf(*moved));
    // The rows follow the folder; where the server kept the old name, so do they.
    const auto name = moved->name();
    // The name is swapped only for the save. If A was to become B and the server refused, the row
    // is written as A, and the node is called B again right after, matching the folder on disk.
    if (!renamed)
        moved->setName(orgName.value_or(name));
    if (YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(moved, oldServer))
        moved->setExistPos(kDB, true);
    moved->setName(name);
    // Equal names end the pending rename; left different, the old-name paths would still point to
    // the former name.
    moved->setOrgName(moved->name());
    finishNode(*moved);
    moved->setExistPos(kServer, true);
    moved->setExistPos(kLocal, true);
    sendNodeBadge(*moved);
    refreshFinderSubFolderIcon(moved);
    // The content follows at the new place: a download brings it in line with the server there.
    if (!YVCoreSyncController::sharedInstance().isSyncEngineStoped()) {
        // No new jobs are queued while the engine is stopping.
        if (keepLocal)
            addJobForStore(moved);
        else
            addJobForDownload(moved);
    }
    YVFolderIconManager::removeIconAtPath(setMemberShareProperties(moved));
    recursiveSetFolderPermission(moved);
}

YVSyncFailCode YVDispatchSyncAction::moveLocalFolderJob(const std::shared_ptr<YVMergeFolder>& node)
{
    const auto before = oldPlaceOf(*node);
    const auto source = before.local;
    const auto target = pathInDestinationOf(*node);
    // Cleared before the move, while the badge still has a folder at this path to apply to.
    sendPlainBadge(source, kBadgeNone);
    if (!isDirectoryEntry(source) || target.empty())
        return kYVSyncFailCodeUnknown;
    auto& database = YVSyncDataBaseMgr::shareManager();
    YVError error;
    // Both paths are announced as the client's own rename, so that the watcher does not take the
    // move for one by the user.
    if (!asOwnChange(platform::fswatch::OwnChangeKind::Rename, {source, target}, target,
                     [&] { return YVFileManager::moveItemAtPath(source, target, &error); })) {
        YVLogWarn(YVLogCategorySyncAction, "local folder move failed: {}", error.description());
        // After a failed move the pending destination is dropped and the rows of the old place are
        // deleted; the folder stays where it is on disk and shows failed there.
        database.deleteItemFromFileInfoWithPath(before.server, true);
        node->setDestParent(nullptr);
        sendPlainBadge(source, kBadgeFailed);
        failNode(*node);
        return failCodeOfMove(error, source);
    }
    const auto destination = node->destParent();
    // The same rule as for a server move, again read before moveNode runs.
    const bool keepLocal =
        destination && isStore(*destination, YVStoreState::Local) && !isStore(*node, YVStoreState::Local);
    updateLocalSyncInfoListByDelete(source, false);
    finishNode(*node);
    // The rows stand under the old place; the moved folder's are written anew below.
    database.deleteItemFromFileInfoWithPath(before.server, true);
    const auto moved = std::static_pointer_cast<YVMergeFolder>(moveNode(node));
    // The children's rows are written only if the folder's own row was saved, so no child rows are
    // added below a folder that failed to save.
    if (saveRowAndMark(moved))
        saveAllChildrenToDB(moved);
    sendNodeBadge(*moved);
    recursiveSetFolderPermission(moved);
    YVFileTypeManager::setFolderReadOnly(moved, moved->isReadOnly());
    // No download follows otherwise: the content travelled with the folder on disk.
    if (keepLocal)
        addJobForStore(moved);
    YVLogInfo(YVLogCategorySyncAction, "local folder move success\nfrom: {}\nto:{}", source, target);
    return kYVSyncFailCodeUnknown;
}

// ---- Store states ----

YVSyncFailCode YVDispatchSyncAction::storeStateFolderJob(const std::shared_ptr<YVMergeFolder>& node, YVSyncJob job)
{
    // Free gives Online; Cache and FolderTypeFileDownload both give Cache. The job only records
    // the state and touches no content on disk.
    setStore(*node, job == YVSyncJob::Free ? YVStoreState::Online : YVStoreState::Cache);
    node->setPriority(1);
    finishNode(*node);
    sendNodeBadge(*node);
    YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
    const auto path = localPathOf(*node);
    // A finished package download is also reported to the open-with bridge, whatever the folder's
    // ending; for Free and Cache only a folder with the package ending loses the attribute.
    if (job == YVSyncJob::FolderTypeFileDownload) {
        YVOpenWithBridge::shared().removeOpenWithAttribute(path);
        YVOpenWithBridge::shared().fileDownLoadSuccess(path);
    } else if (node->name().ends_with(kDocumentPackageSuffix)) {
        YVOpenWithBridge::shared().removeOpenWithAttribute(path);
    }
    return kYVSyncFailCodeUnknown;
}

// ---- Copy, then delete the source ----

YVSyncFailCode YVDispatchSyncAction::copyAndDeleteServerFolderJob(const std::shared_ptr<YVMergeFolder>& node,
                                                                  TreeHold& tree)
{
    // The copy forgets its source once made: keep it.
    const auto source = node->orgNode();
    const auto result = copyWithoutTree(node, tree);
    const auto sourceFolder = std::dynamic_pointer_cast<YVMergeFolder>(source);
    // The source is deleted only after the copy succeeded, so a failed copy never costs the user
    // the original. The cast gives null when there is no source or it is not a folder, and the
    // deletion is skipped.
    if (result == kYVSyncFailCodeSuccess && sourceFolder) {
        tree.unlock();
        const auto removed = removeFolderAndSubItemSession(sourceFolder);
        tree.lock();
        const auto sourcePath = localPathOf(*sourceFolder);
        if (removed == kYVSyncFailCodeSuccess) {
            sendPlainBadge(sourcePath, kBadgeNone);
            updateLocalSyncInfoListByDelete(sourcePath, false);
            finishNode(*sourceFolder);
            sourceFolder->setExistPos(kServer, false);
            sourceFolder->setExistPos(kLocal, false);
            deleteRowAndUnmark(sourceFolder);
            removeFromParent(sourceFolder);
            sendPlainBadge(sourcePath, kBadgeNone);
        } else {
            deleteRowAndUnmark(sourceFolder);
            failNode(*sourceFolder);
            // The failure is recorded here, against the source, because the caller receives the
            // copy's result, which is still success.
            addFailDetail(sourceFolder, YVSyncJob::CopyAndDeleteServer, removed);
        }
    }
    // Cleared whether or not the copy or the deletion succeeded, so the source does not stay
    // marked as queued.
    if (source)
        source->setIsAddIntoQueue(false);
    return result;
}
