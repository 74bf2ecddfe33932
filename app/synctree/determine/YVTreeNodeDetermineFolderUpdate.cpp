// The comparison of a folder whose children changed on the server: its children are decided again from
// their positions alone, without events, and a new server folder is followed down.

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"

namespace {

using namespace yvdetermine;

constexpr int kMqttCategory = YVLogCategoryDetermineMqtt;

bool hasState(const YVMergeBase& node, YVSyncState state)
{
    return node.fileSyncState() == static_cast<std::int64_t>(state);
}

} // namespace

void YVTreeNodeDetermine::determineNodeForChildren(const std::shared_ptr<YVMergeFolder>& folder)
{
    confirmFolderForChildren(folder);
}

// Takes the direct subfolders before the direct files. The descent to deeper levels comes from
// compareFolder, which calls back here for a folder that exists on the server alone and for a
// changed local folder uploaded again.
void YVTreeNodeDetermine::confirmFolderForChildren(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!folder || !isSyncEngineRunning(kMqttCategory))
        return;
    folder->enumerateSubFolders([this](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool& stop) {
        // The stop flag ends the walk after this entry but does not skip the entry itself. If the
        // engine has stopped, compareFolder tests it again and returns false, so nothing is
        // decided or badged.
        stop = !isSyncEngineRunning(kMqttCategory);
        // The shared, group and shared-drive root folders are lists of their own.
        if (sub->isNotMyFolder() || sub->isSideUnknown())
            return;
        if (!compareFolder(sub))
            return;
        const auto path = sub->getFullPath(YVExistPosition::Local);
        if (!path)
            return;
        // A scheduled folder that is not on the disk yet, such as one still to be downloaded,
        // takes the node's own icon state instead of the syncing badge.
        const std::uint16_t badge = hasState(*sub, YVSyncState::Schedule) && sub->isExist(YVExistPosition::Local)
                                        ? kBadgeSyncing
                                        : sub->getFinderIconState();
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(*path, badge, false, sub->isLink());
    });
    folder->enumerateSubFiles([this](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
        stop = !isSyncEngineRunning(kMqttCategory);
        if (file->isSideUnknown() || !compareFile(file))
            return;
        // An online file with a download job gets no badge message from here, even while its state
        // is Schedule.
        if (file->syncJob() == static_cast<std::int64_t>(YVSyncJob::Download) && isOnline(*file))
            return;
        // For a failed or ignored file no message is sent either, so this pass does not replace
        // its badge with another.
        if (hasState(*file, YVSyncState::Fail) || hasState(*file, YVSyncState::Ignore))
            return;
        const auto path = file->getFullPath(YVExistPosition::Local);
        if (!path)
            return;
        const std::uint16_t badge = hasState(*file, YVSyncState::Schedule) ? kBadgeSyncing : file->getFinderIconState();
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(*path, badge, file->isLocked(), file->isLink());
    });
}

// Decides this one folder. Its children are walked only if compareFolder takes one of the branches
// that descend. With the engine stopped the node keeps its job and state.
void YVTreeNodeDetermine::compareAndConfirmNode(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (folder)
        compareFolder(folder);
}

void YVTreeNodeDetermine::compareAndConfirmFile(const std::shared_ptr<YVMergeFile>& file)
{
    if (file)
        compareFile(file);
}

// The reload of the folder met the item under a new server name (same key) and marked the local rename:
// that is the item's work, handed over as the decision pass does; comparing its sides would undo it.
bool YVTreeNodeDetermine::handOverRenameFoundByReload(const std::shared_ptr<YVMergeBase>& node)
{
    if (node->syncJob() != static_cast<std::int64_t>(YVSyncJob::RenameLocal))
        return false;
    YVLogInfo(kMqttCategory, "rename local item: {}", localPathOf(*node));
    handOver(node, kMqttCategory);
    return true;
}

// Expects the caller to have set the job to Download and the state to Schedule already. This
// method only picks the route: a real download if checkDownloadNecessity asks for one, otherwise a
// placeholder.
void YVTreeNodeDetermine::downloadIfNeeded(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return;
    if (checkDownloadNecessity(node))
        handOver(node, kMqttCategory);
    else
        handOverPlaceholder(node, kMqttCategory);
}

// Chooses among the eight combinations of local, server and DB. The order of the tests matters:
// the later, shorter conditions rely on the earlier ones, so "local && server" is reached only
// without a DB record, and "local" alone only when both others are absent. The result is false
// only when the engine is stopped; true means the folder was handled, even if no job came out of
// it.
bool YVTreeNodeDetermine::compareFolder(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!isSyncEngineRunning(kMqttCategory))
        return false;
    const auto node = std::static_pointer_cast<YVMergeBase>(folder);
    if (handOverRenameFoundByReload(node))
        return true;
    const bool local = folder->isExist(YVExistPosition::Local);
    const bool server = folder->isExist(YVExistPosition::Server);
    const bool db = folder->isExist(YVExistPosition::DB);
    const std::string path = localPathOf(*folder);

    // Present in all three places is enough for a folder to count as synced; the files and folders
    // below it are not looked at here.
    if (local && server && db) {
        setJobAndState(*folder, YVSyncJob::NoJob, YVSyncState::Success);
        YVFolderIconManager::setIconWithNode(node);
    } else if (local && db && !server) {
        if (hasLocalChangeBelow(*folder)) {
            // What only the local side has goes back to the server under the folder made again there.
            YVLogInfo(kMqttCategory, "local changes below a folder deleted on the server, upload again: {}", path);
            setJobAndState(*folder, YVSyncJob::Upload, YVSyncState::Schedule);
            // The children are decided after the folder itself was handed over, and not at all if
            // that handover fails.
            if (handOver(node, kMqttCategory))
                confirmFolderForChildren(folder);
        } else {
            YVLogInfo(kMqttCategory, "set sync job delete local folder: {}", path);
            setJobAndState(*folder, YVSyncJob::DeleteLocal, YVSyncState::Schedule);
            handOver(node, kMqttCategory);
        }
    } else if (server && db && !local) {
        // Only the job is cleared here; the sync state stays as it was.
        if (folder->isIgnoreDeleteEvent()) {
            folder->setSyncJob(static_cast<std::int64_t>(YVSyncJob::NoJob));
        } else if (isDeleteConfirmed(node)) {
            YVLogInfo(kMqttCategory, "set sync job delete server folder: {} {}", folder->getRelativePath(), path);
            setJobAndState(*folder, YVSyncJob::DeleteServer, YVSyncState::Schedule);
            handOver(node, kMqttCategory);
        } else {
            // While the question is open the node carries no job, so no deletion is scheduled. The
            // three existence flags are not changed here, so a later comparison with the same
            // flags returns to this branch and asks isDeleteConfirmed again.
            folder->setSyncJob(static_cast<std::int64_t>(YVSyncJob::NoJob));
            askDeleteConfirmation(node, path);
        }
    } else if (db && !local && !server) {
        setJobAndState(*folder, YVSyncJob::NoJob, YVSyncState::Success);
        YVLogWarn(kMqttCategory, "folder exist only in DB: {}", folder->getRelativePath());
        // Both sides have the folder and only the record is missing, so nothing is transferred.
        // Once the record is saved the DB flag is set, and the next comparison then takes the
        // first branch.
        YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
    } else if (local && server) {
        setJobAndState(*folder, YVSyncJob::NoJob, YVSyncState::Success);
        YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
        YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(*folder);
        folder->setExistPos(YVExistPosition::DB, true);
        YVFolderIconManager::setIconWithNode(node);
    } else if (local) {
        setJobAndState(*folder, YVSyncJob::Upload, YVSyncState::Schedule);
        handOver(node, kMqttCategory);
    } else if (server) {
        setJobAndState(*folder, YVSyncJob::Download, YVSyncState::Schedule);
        downloadIfNeeded(node);
        // This is how a new server tree is followed down: if server-only A holds server-only B, A
        // is routed first and the walk then compares B. It happens whether A went out as a
        // download or as a placeholder.
        confirmFolderForChildren(folder);
    } else {
        setJobAndState(*folder, YVSyncJob::NoJob, YVSyncState::Success);
    }
    return true;
}

// Chooses first by where the file exists, then by which side changed. False again means only that
// the engine is stopped. A rename handed over at the top returns early and so skips the lock state
// message at the end.
bool YVTreeNodeDetermine::compareFile(const std::shared_ptr<YVMergeFile>& file)
{
    if (!isSyncEngineRunning(kMqttCategory))
        return false;
    const auto node = std::static_pointer_cast<YVMergeBase>(file);
    if (handOverRenameFoundByReload(node))
        return true;
    // The facts are taken once, before the scanned marks are dropped. The branches for files
    // without a DB record call placeholderContentOf again after that point instead of using
    // "written".
    const auto facts = fileFactsOf(*file);
    file->forgetScannedMarks(); // a decision of its own: later ones read the marks again
    const bool written = facts.placeholder == PlaceholderContent::Written;
    auto& database = YVSyncDataBaseMgr::shareManager();
    auto& openWith = YVOpenWithBridge::shared();
    const std::string path = localPathOf(*file);

    if (facts.local && facts.db && !facts.server) {
        // Deleted on the server: an unchanged local file follows the deletion, a placeholder that
        // was written to is refused as an upload, and any other local edit outlives the deletion
        // and is uploaded again.
        if (facts.localUnchanged) {
            setJobAndState(*file, YVSyncJob::DeleteLocal, YVSyncState::Schedule);
            if (isOnline(*file))
                openWith.removeOpenWithAttribute(path);
            YVLogInfo(kMqttCategory, "set sync job delete local file: {}", path);
            handOver(node, kMqttCategory);
        } else if (written) {
            refusePlaceholderUpload(file);
        } else {
            setJobAndState(*file, YVSyncJob::Upload, YVSyncState::Schedule);
            if (isOnline(*file))
                openWith.removeOpenWithAttribute(path);
            handOver(node, kMqttCategory);
        }
    } else if (facts.server && facts.db && !facts.local) {
        // A deletion waiting for the user's answer stays as it is; any other one is asked first.
        if (file->isIgnoreDeleteEvent()) {
            file->setSyncJob(static_cast<std::int64_t>(YVSyncJob::NoJob));
        } else if (!isDeleteConfirmed(node)) {
            file->setSyncJob(static_cast<std::int64_t>(YVSyncJob::NoJob));
            askDeleteConfirmation(node, path);
        } else if (facts.serverUnchanged) {
            setJobAndState(*file, YVSyncJob::DeleteServer, YVSyncState::Schedule);
            YVLogInfo(kMqttCategory, "set sync job delete server file: {}", file->getRelativePath());
            handOver(node, kMqttCategory);
        } else {
            setJobAndState(*file, YVSyncJob::Download, YVSyncState::Schedule);
            downloadIfNeeded(node);
        }
    } else if (facts.db && !facts.local && !facts.server) {
        setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Success);
        YVLogWarn(kMqttCategory, "file exist only in DB: {}", file->getRelativePath());
        database.deleteLocalNodeFromSqlite(node);
    } else if (facts.local && facts.server && facts.db) {
        // The tests run in a fixed order: neither side changed, only the server changed, a written
        // placeholder, only the local side changed, both changed to the same content, both changed
        // differently. Because "written" is tested before "serverUnchanged", a placeholder that
        // was written to ends as a conflict even if the server did not move; with the two swapped
        // it would be uploaded over the server's copy.
        if (facts.localUnchanged && facts.serverUnchanged) {
            setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Success);
            if (file->virusType() == 1)
                YVFileTypeManager::setFileMalware(path);
            if (isOnline(*file)) {
                openWith.pendingOpenWithAttribute(path);
                YVFileTypeManager::setPath(path, file->isReadOnly());
            }
        } else if (facts.localUnchanged) {
            setJobAndState(*file, YVSyncJob::Download, YVSyncState::Schedule);
            downloadIfNeeded(node);
        } else if (written) {
            setJobAndState(*file, YVSyncJob::Conflict, YVSyncState::Schedule);
            handOver(node, kMqttCategory);
        } else if (facts.serverUnchanged) {
            setJobAndState(*file, YVSyncJob::Upload, YVSyncState::Schedule);
            if (isOnline(*file)) {
                // An online file whose edit is to be uploaded stops being online: the store state
                // and the open-with attribute change before the handover.
                file->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
                openWith.removeOpenWithAttribute(path);
            }
            handOver(node, kMqttCategory);
        } else if (facts.localEqualsServer) {
            // Both sides changed but now match, so no transfer is needed; saving the record brings
            // it level with them.
            setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Success);
            database.saveLocalNodeInfoToSqlite(node);
        } else {
            file->setSyncJob(static_cast<std::int64_t>(YVSyncJob::Conflict));
            handOver(node, kMqttCategory);
        }
    } else if (facts.local && facts.server) {
        // Without a DB record there is no last synced version, so the two sides can only be
        // compared with each other.
        const auto content = placeholderContentOf(*file);
        if (facts.localEqualsServer) {
            setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Success);
            // Any placeholder mark, empty or written, makes the matching file an online one.
            if (content != PlaceholderContent::NotMarked) {
                file->setStoreState(static_cast<std::int64_t>(YVStoreState::Online));
                openWith.pendingOpenWithAttribute(path);
                YVSharePropertyHelper::saveResourcekey(file->resourceKey(), path);
            }
            database.addNodeInfoToSqlite(node);
        } else if (content == PlaceholderContent::Empty) {
            // An empty placeholder holds no edit to lose, so the difference is no conflict. It is
            // handed over directly, without the necessity check of downloadIfNeeded.
            setJobAndState(*file, YVSyncJob::Download, YVSyncState::Schedule);
            file->setStoreState(static_cast<std::int64_t>(YVStoreState::Online));
            openWith.pendingOpenWithAttribute(path);
            handOver(node, kMqttCategory);
        } else {
            setJobAndState(*file, YVSyncJob::Conflict, YVSyncState::Schedule);
            handOver(node, kMqttCategory);
        }
    } else if (facts.local) {
        // Stricter than the branch for a file deleted on the server: any placeholder mark is
        // refused here, not just written content, because an empty placeholder has no data of its
        // own to send.
        if (placeholderContentOf(*file) != PlaceholderContent::NotMarked) {
            refusePlaceholderUpload(file);
        } else {
            setJobAndState(*file, YVSyncJob::Upload, YVSyncState::Schedule);
            handOver(node, kMqttCategory);
        }
    } else if (facts.server) {
        setJobAndState(*file, YVSyncJob::Download, YVSyncState::Schedule);
        downloadIfNeeded(node);
    } else {
        setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Success);
    }
    // Reached from each of the branches above, including those that set no job.
    sendLockStateToFinder(file);
    return true;
}
