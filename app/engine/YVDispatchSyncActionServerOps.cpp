// The executor's server operations: each prepares its arguments from the node and makes one blocking
// call of the server facade (renames and folder creation repeat a call that answered 1). Transfers
// report to the executor's completion before they return.
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/YVDispatchSyncActionServerOpsSupport.h"
#include "app/engine/seam/YVDiskSpaceMargin.h"
#include "app/engine/seam/YVUnfinishedDownloads.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVServerResult.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVAlertManager.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVDownloadedFile.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/core/MainQueue.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

using namespace yvserverops;

namespace {

constexpr std::int64_t kUploadRetryTime = 3;
// Renames and folder creation: a call answered 1 is made again, up to this many calls in all.
constexpr int kMaxCallsOnUnknown = 3;
constexpr const char* kDeleteType = "normal";
constexpr const char* kDeleteNotify = "all";

// The bytes an earlier try of the download left in its partial file: they need no room again.
std::int64_t partialBytes(const std::string& temporaryPath)
{
    // With the error_code form, a missing partial file gives an error instead of an exception and
    // counts as 0 bytes.
    std::error_code error;
    const auto size = std::filesystem::file_size(temporaryPath + ".yvpart", error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

void showNotEnoughSpaceAlert()
{
    // The alert goes through the main queue because user interface work belongs on the main
    // thread.
    platform::MainQueue::shared().post([] {
        YVAlertManager::shared().showAlertWithTitle({}, "alt_filedl_notenoughspace", "OK", nullptr);
    });
}

const char* overwriteText(bool overwrite)
{
    return overwrite ? "overwrites an item of the same name" : "does not overwrite";
}

} // namespace

// Hands the upload to the facade and returns its code unchanged. The size sent is the one the node
// holds for the local side, not one measured here.
YVSyncFailCode YVDispatchSyncAction::uploadFileSession(const std::shared_ptr<YVMergeFile>& node)
{
    if (!node)
        return kYVSyncFailCodeFileNotExist;
    const auto parent = node->parent();
    const std::string localPath = localPathOf(*node);
    // Until the upload answers with the revision it made, the one the server will hold is not known.
    node->setRevision(0, YVExistPosition::Server);
    return YVServerDataModel::uploadFileMergeFile(node, keyOf(parent), localPath, node->name(),
                                                  node->getSize(YVExistPosition::Local), kUploadRetryTime,
                                                  borrowedDelegate(this));
}

// Runs in a fixed order: refuse malware, get a temporary path, check the room, record what stands
// at the local path, download, then settle the temporary file. Once a temporary path exists, each
// way out reports its end to YVUnfinishedDownloads.
YVSyncFailCode YVDispatchSyncAction::downloadFileSession(const std::shared_ptr<YVMergeFile>& node)
{
    if (!node)
        return kYVSyncFailCodeFileNotExist;
    const std::string localPath = localPathOf(*node);
    // The same mark is tested by syncFailCodeWithTask, and 31 is the code it gives too. Testing
    // here, before a temporary path is asked for, leaves nothing to settle.
    if (node->virusType() == 1) {
        YVLogInfo(YVLogCategoryFileDownload, "not downloaded, marked as malware: {}", localPath);
        return 31;
    }
    const std::string syncRoot = syncRootOf(node);
    const std::int64_t size = node->getSize(YVExistPosition::Server);
    const std::string key = keyOf(node).value_or("");
    const auto tempPath = YVUnfinishedDownloads::temporaryPathFor(
        syncRoot, {key, size, node->getDate(YVExistPosition::Server)});
    // Without a temporary path there is nowhere to write, which is reported as lack of space,
    // though without the alert.
    if (!tempPath)
        return kYVSyncFailCodeLocalNoSpace;
    // Only the missing bytes count, plus the margin: a size of 1000 with 400 already in the
    // partial file and a margin of 100 needs 700. A partial file larger than the size would give a
    // negative rest, so that is cut to 0 and only the margin is needed. Exactly enough free space
    // passes.
    const std::int64_t needed =
        std::max<std::int64_t>(0, size - partialBytes(*tempPath)) + YVDiskSpaceMargin::forPath(syncRoot);
    const std::int64_t freeSpace = YVCommonDef::getFreeDiskSpaceLeft(syncRoot);
    if (needed > freeSpace) {
        YVLogError(YVLogCategoryFileDownload, "not enough disk space for {}: {} bytes needed, {} free", localPath,
                   needed, freeSpace);
        showNotEnoughSpaceAlert();
        // This try ends before the facade is called, so it is settled here as unsuccessful; the
        // call at the end of the method is not reached.
        YVUnfinishedDownloads::settle(key, *tempPath, false);
        return kYVSyncFailCodeLocalNoSpace;
    }
    // What stands at the local path now: the download replaces only that, never an edit made meanwhile.
    const auto expected = YVDownloadedFile::factsOf(localPath);
    const auto failCode =
        YVServerDataModel::downloadFileMergeFile(node, *tempPath, localPath, keyOf(node), borrowedDelegate(this),
                                                 node->getDate(YVExistPosition::Server), expected);
    // When the server no longer has the file, the entry is forgotten by its key, as there is
    // nothing left to continue. Any other result is settled, and only success passes true.
    if (failCode == kYVSyncFailCodeFileNotExist)
        YVUnfinishedDownloads::forget(syncRoot, key);
    else
        YVUnfinishedDownloads::settle(key, *tempPath, failCode == kYVSyncFailCodeSuccess);
    return failCode;
}

// copyItemSession blocks on the server and then takes the tree lock itself, so the caller's hold
// must be released around it. The tree may change meanwhile: what the caller read from it before
// the call has to be read again.
YVSyncFailCode YVDispatchSyncAction::copyWithoutTree(const std::shared_ptr<YVMergeBase>& node, TreeHold& tree)
{
    tree.unlock();
    const auto result = copyItemSession(node);
    tree.lock();
    return result;
}

// Works in two phases: the server call runs without the tree lock, then the node, its row and its
// follow-up jobs are updated under it. Callers that hold the tree go through copyWithoutTree.
YVSyncFailCode YVDispatchSyncAction::copyItemSession(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return kYVSyncFailCodeFileNotExist;
    const auto source = node->orgNode();
    const auto parent = node->parent();
    // Also passed as the overwrite choice: a copied file replaces an item of the same name, a
    // copied folder does not.
    const bool isFile = !node->isDir();
    const std::string parentPath = parent ? parent->getRelativePath() : std::string();
    YVLogInfo(YVLogCategorySyncAction, "server copy of {} to {}/{}, {}", source ? source->getRelativePath() : "",
              parentPath, node->name(), overwriteText(isFile));
    // Filled by the callback while the blocking call runs. It stays empty if no key is reported,
    // and the node then keeps the key it has.
    std::optional<std::string> newKey;
    const std::int64_t result =
        YVServerDataModel::copyServerItem(keyOf(source), keyOf(parent), node->name(), parentPath, isFile,
                                          [&newKey](const std::optional<std::string>& key) { newKey = key; });
    // The source waited for the copy (a delete of it must not run before); the copy has ended.
    if (source)
        source->setIsAddIntoQueue(false);

    // Held until the method returns, so the state, the row and the new jobs change as one step for
    // others that take this lock.
    std::lock_guard tree(YVTreeNodeManger::shareManager().treeLock());
    const std::string localPath = localPathOf(*node);
    auto& database = YVSyncDataBaseMgr::shareManager();
    if (result != kYVSyncFailCodeSuccess) {
        YVLogError(YVLogCategorySyncAction, "server copy failed ({}): {}", result, localPath);
        // A copy that fails directly under the root or a sharing root is marked Ignore and its
        // badge is reset. Elsewhere it is marked Fail and loses its Server and DB sides, so the
        // node no longer claims a server copy that was not made.
        if (parent && (parent->isRoot() || yvdetermine::isSharingRoot(*parent))) {
            node->setSyncInfo(static_cast<std::int64_t>(YVSyncJob::NoJob),
                              static_cast<std::int32_t>(YVSyncState::Ignore));
            sendBadge(localPath, 0);
        } else {
            node->setSyncInfo(static_cast<std::int64_t>(YVSyncJob::NoJob),
                              static_cast<std::int32_t>(YVSyncState::Fail));
            node->setExistPos(YVExistPosition::Server, false);
            node->setExistPos(YVExistPosition::DB, false);
            if (auto file = std::dynamic_pointer_cast<YVMergeFile>(node)) {
                file->setSize(0, static_cast<std::int64_t>(YVExistPosition::Server));
                file->setSize(0, static_cast<std::int64_t>(YVExistPosition::DB));
            }
        }
        // Both kinds of failure drop the row. The link to the source node stays, as it is cleared
        // only after a successful copy.
        database.deleteLocalNodeFromSqlite(node);
        return result;
    }

    if (newKey)
        node->setResourceKey(*newKey);
    node->setOrgNode(nullptr);
    // Read before any store state changes below: true when the parent is kept locally and the node
    // is not yet, which makes the node follow its parent.
    const bool keepLocal = parent && isStore(*parent, YVStoreState::Local) && !isStore(*node, YVStoreState::Local);
    auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    if (file) {
        const auto size = file->getSize(YVExistPosition::Local);
        const auto date = file->getDate(YVExistPosition::Local);
        // The server copy is taken to equal the local file, so a local size of 2048 becomes the DB
        // and Server size too, and likewise the date. Size and date then show no difference
        // between the sides.
        for (const auto position : {YVExistPosition::DB, YVExistPosition::Server}) {
            file->setSize(size, static_cast<std::int64_t>(position));
            file->setDate(date, static_cast<std::int64_t>(position));
        }
        if (yvdetermine::isOnline(*file))
            YVSharePropertyHelper::saveResourcekey(file->resourceKey(), localPath);
    } else {
        // A folder has no size or date to copy, so its two sides are marked as existing directly.
        node->setExistPos(YVExistPosition::Server, true);
        node->setExistPos(YVExistPosition::DB, true);
    }
    // Must follow the updates above, as the row is written from the node's present key and sides.
    database.saveLocalNodeInfoToSqlite(node);
    // Comes before the follow-up jobs are added: clearing the job after them would wipe out one
    // they had set on the node.
    node->setSyncInfo(static_cast<std::int64_t>(YVSyncJob::NoJob), static_cast<std::int32_t>(YVSyncState::Success));
    if (file) {
        checkFilePathIsNeedChange(node, localPath);
        if (keepLocal)
            addJobForStore(node);
    } else {
        checkFolderPathIsNeedChange(node, localPath);
        if (keepLocal)
            node->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
        // A folder gets a download job whether or not it is kept locally; a file gets a store job
        // here only when keepLocal is true.
        addJobForDownload(node);
    }
    sendNodeBadge(node, file != nullptr);
    return result;
}

// Tells whether sending the node under this name may overwrite the server file that has it.
// Folders, a missing destination, a free name and the node's own entry need no proof. Otherwise
// the local disk must show that the node already took that file's place.
bool yvserverops::mayReplaceSameName(const YVMergeBase& node, const std::shared_ptr<YVMergeFolder>& folder,
                                     const std::string& name)
{
    if (node.isDir() || !folder)
        return true;
    const auto sameName = folder->getFileByNameHash(name);
    if (!sameName || sameName.get() == &node || !sameName->isExist(YVExistPosition::Server))
        return true;
    const auto folderPath = folder->getFullPath(YVExistPosition::Local);
    struct stat property
    {
    };
    // The proof is the inode: with a recorded number of 812, the entry at that name must have
    // inode 812 as well. A node without a recorded number, or a failed lstat, proves nothing and
    // answers false. lstat reads the entry itself, so the target of a link cannot match.
    const bool replaced = folderPath && node.fileNO() > 0 &&
                          ::lstat((*folderPath + "/" + name).c_str(), &property) == 0 &&
                          static_cast<std::int64_t>(property.st_ino) == node.fileNO();
    if (!replaced)
        YVLogWarn(YVLogCategorySyncAction, "{} is not replaced on the service by {}", sameName->getRelativePath(),
                  node.getRelativePath());
    return replaced;
}

// Makes a single call and returns its result as it came; unlike a rename, an unknown answer is not
// repeated. The tree is not changed here.
YVServerResult YVDispatchSyncAction::moveItemSeesion(const std::shared_ptr<YVMergeBase>& node, bool isOverWrite)
{
    YVServerResult result;
    if (!node) {
        result.setResultCode(kYVSyncFailCodeFileNotExist);
        return result;
    }
    const auto destination = node->destParent();
    // The caller's choice can only be raised to true below, not lowered, and only for a folder.
    // For a file it is sent as given.
    bool overwrite = isOverWrite;
    // A folder moved onto a server folder of the same name merges into it.
    if (node->isDir() && destination) {
        const auto sameName = destination->getSubFolderByNameHash(node->name());
        if (sameName && sameName != node && sameName->isExist(YVExistPosition::Server))
            overwrite = true;
    }
    // A move that also renames goes under the old name; the caller renames afterwards.
    const std::string name = node->orgName().value_or(node->name());
    const std::string destPath = destination ? destination->getRelativePath() : std::string();
    YVLogInfo(YVLogCategorySyncAction, "server move of {} to {}/{}, {}", node->getRelativePath(), destPath, name,
              overwriteText(overwrite));
    return YVServerDataModel::moveItemAtPath(keyOf(node), keyOf(destination), name, destPath, overwrite, nullptr);
}

// A rename is sent as a move into the node's own parent under the new name. The result goes back
// to the caller without changes to the tree.
YVServerResult YVDispatchSyncAction::renameItemSession(const std::shared_ptr<YVMergeBase>& node, bool isOverWrite)
{
    YVServerResult result;
    if (!node) {
        result.setResultCode(kYVSyncFailCodeFileNotExist);
        return result;
    }
    const auto parent = node->parent();
    const auto orgName = node->orgName();
    if (parent && orgName) {
        // If either server path is unknown, the names cannot be compared and the rename is sent.
        const auto serverPath = node->getFullPath(YVExistPosition::Server);
        const auto parentPath = parent->getFullPath(YVExistPosition::Server);
        if (serverPath && parentPath) {
            // The path before the rename, rebuilt from the parent's server path and the old name.
            // Comparing decomposed forms makes é as one character equal to e with a combining
            // accent, so that rename ends as a success without a call.
            const std::string oldPath = *parentPath + "/" + *orgName;
            // The same name (its decomposed form): nothing to send. A name that differs in letter case only is
            // another name on this file system and is sent like any rename.
            if (YVUnicodeText::decomposed(*serverPath) == YVUnicodeText::decomposed(oldPath)) {
                YVLogInfo(YVLogCategorySyncAction, "rename of {} keeps the name, not sent", *serverPath);
                result.setResultCode(kYVSyncFailCodeSuccess);
                return result;
            }
        }
    }
    const std::string parentPath = parent ? parent->getRelativePath() : std::string();
    YVLogInfo(YVLogCategorySyncAction, "server rename of {} to {}, {}", node->getRelativePath(), node->name(),
              overwriteText(isOverWrite));
    // Only the unknown answer is repeated. Unknown, unknown, success takes three calls and returns
    // success; three unknown answers return the last one; any other failure ends the loop at once.
    for (int call = 0; call < kMaxCallsOnUnknown; ++call) {
        result = YVServerDataModel::moveItemAtPath(keyOf(node), keyOf(parent), node->name(), parentPath, isOverWrite,
                                                   nullptr);
        if (result.resultCode() != kYVSyncFailCodeUnknown)
            break;
    }
    return result;
}

YVSyncFailCode YVDispatchSyncAction::removeServerFileSession(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return kYVSyncFailCodeFileNotExist;
    // Without a key there is nothing to address on the server, so the node just loses its Server
    // mark. The answer is still unknown, not success, since no delete was made.
    if (!keyOf(node)) {
        node->setExistPos(YVExistPosition::Server, false);
        return kYVSyncFailCodeUnknown;
    }
    return YVServerDataModel::removeFileAtPath(node, kDeleteType, kDeleteNotify, this);
}

// Unlike the removal of a single file, a folder without a key is left as it is, Server mark
// included, and a null node gives the unknown code too.
YVSyncFailCode YVDispatchSyncAction::removeFolderAndSubItemSession(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node || !keyOf(node))
        return kYVSyncFailCodeUnknown;
    const std::int64_t result = YVServerDataModel::removeFileAtPath(node, kDeleteType, kDeleteNotify, this);
    // One call removes the folder with its content, so the node's status is updated only once the
    // server has confirmed it; after a failure the tree still shows the folder as before.
    if (result == kYVSyncFailCodeSuccess)
        setServerRemoveStatus(node);
    return result;
}

// Repeats like renameItemSession: an unknown answer is tried again up to the shared limit, and any
// other code is returned at once.
YVSyncFailCode YVDispatchSyncAction::createFolderSession(const std::shared_ptr<YVMergeFolder>& node)
{
    if (!node)
        return kYVSyncFailCodeFileNotExist;
    std::int64_t result = kYVSyncFailCodeUnknown;
    for (int call = 0; call < kMaxCallsOnUnknown; ++call) {
        // The parent's key is read anew for each call, so a key that the parent receives between
        // two tries is used by the next one.
        result = YVServerDataModel::createDirectoryAtPath(node, keyOf(node->parent()), nullptr);
        if (result != kYVSyncFailCodeUnknown)
            break;
    }
    return result;
}
