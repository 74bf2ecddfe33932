/*
 * Turns each batch of watch records into local change events for the sync controller. A batch
 * first loses its duplicates and the removals covered by a removed folder; checkFileEvents then
 * picks a handler for each remaining record. Removals and renames are tested against the root
 * folders and configured folders first, and a hit removes configuration rows and posts a
 * notification instead of a change event. Deletions of items the server has can wait for a
 * confirmation, whose callback sends the event. The operation, its thread and the watched paths
 * share one mutex, and a new watch starts only after the old one was stopped.
 */
#include "app/localfolder/YVWatchFileSystemMgr.h"

#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVDeleteAlertManager.h"
#include "app/localfolder/YVTrashCleaner.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/core/NotificationCenter.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr const char* kMyDriveFolderName = "My Drive.localized";
// Limits how long startWatchPaths blocks. When it runs out, an error is logged and the operation
// keeps running.
constexpr std::chrono::seconds kWatchSetUpLimit{60};

// Works on the text alone: "/a/b" gives "/a", while "/a" and a path without a slash give an empty
// string.
std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool existsAt(const std::string& path)
{
    // The link itself is examined, so a dangling link still counts as existing. The error argument
    // keeps a failed look-up from throwing.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// A configuration row's folder is gone when neither its stored (decomposed) path nor the composed
// spelling of it names an item on disk.
bool isRowFolderGone(const YVLocalSyncInfo& row)
{
    // An accented letter has different bytes in the two spellings. Testing one alone could report
    // a folder that is still there as gone, and its row would be removed.
    return !existsAt(row.localPath()) && !existsAt(YVUnicodeText::precomposed(row.localPath()));
}

// A change with a single path passes it twice; rename, move and copy pass the old and the new
// path. A moved-in folder that is already gone passes an empty destination.
void send(const std::string& path, const std::string& destPath, YVChangeEvent event, YVSyncTarget target, bool isFolder)
{
    YVCoreSyncController::sharedInstance().onLocalUpdateWithPath(path, destPath, event, target, isFolder);
}

// A missing list counts as an empty one: no row is hit, and the change goes on as an ordinary
// event.
std::vector<YVLocalSyncInfo> configRows()
{
    return YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>{});
}

// Holds a moved-away item for the delete confirmation; a confirmed deletion goes out as moved out.
void confirmMoveOut(const std::string& path, const std::string& destPath, std::int64_t fileNO, bool isFolder,
                    YVSyncTarget target, const std::shared_ptr<YVMergeBase>& node)
{
    // The flag is set before the question is asked and cleared only by a confirmation. The
    // callback holds its own copies and a share of the node, so it does not depend on this call
    // still running.
    if (node)
        node->setIsIgnoreDeleteEvent(true);
    YVDeleteAlertManager::share().deleteAlert(path, fileNO, isFolder, false,
                                              [path, destPath, isFolder, target, node](bool confirmed) {
                                                  if (!confirmed)
                                                      return;
                                                  // Cleared before the event goes out, so the
                                                  // controller meets the node without the flag.
                                                  if (node)
                                                      node->setIsIgnoreDeleteEvent(false);
                                                  send(path, destPath, YVChangeEvent::LocalMoveOut, target, isFolder);
                                              });
}

// An unlinked item the server has waits for the delete confirmation like one moved away; a small burst of
// them goes on without a question. A confirmed removal goes out as the deletion it was.
void confirmRemoval(const std::string& path, bool isFolder, YVSyncTarget target)
{
    const auto node = YVTreeNodeManger::getTreeNodeWithPath(path, isFolder);
    // The deletion goes out at once when the alert is off, when the path has no tree node, or when
    // the node is not on the server.
    if (!YVPreferences::isDeleteAlertEnable() || !node || !node->isExist(YVExistPosition::Server)) {
        send(path, path, YVChangeEvent::LocalDelete, target, isFolder);
        return;
    }
    node->setIsIgnoreDeleteEvent(true);
    YVDeleteAlertManager::share().deleteAlertForRemoval(
        path, node->fileNO(), isFolder, [path, isFolder, target, node](bool confirmed) {
            if (!confirmed)
                return;
            node->setIsIgnoreDeleteEvent(false);
            send(path, path, YVChangeEvent::LocalDelete, target, isFolder);
        });
}

// The last-synced row of an item without a tree node (the tree is not built, or sync is paused).
std::optional<YVFileInformationDB> fileRowOf(const std::string& path)
{
    // Decomposing the relative path first lets both spellings of a name reach the same row.
    const std::string relative = YVUnicodeText::decomposed(YVCommonTool::syncTruePathWithLocalPath(path));
    return YVDBManager::shareManager().getFileInfoByRelativePath(relative);
}

bool isRemoval(const YVFileSystemEventObject& event)
{
    return event.event == YVFileSystemEventObject::kRemoved || event.event == YVFileSystemEventObject::kMovedAway;
}

bool isInside(const std::string& path, const std::string& folder)
{
    // The size test comes first and keeps the index in range. The slash test keeps "/s/ab" out of
    // "/s/a", and a folder is not inside itself.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The removal of an item inside a folder that the same batch removes is part of the folder's removal:
// one change for the folder, and a removed root folder's synced folders are dealt with together.
std::vector<YVFileSystemEventObject> withoutRemovalsInsideRemovedFolders(std::vector<YVFileSystemEventObject> events)
{
    // The folders are collected from the whole batch first, so a child's removal is recognised
    // even when it comes before its folder's.
    std::vector<std::string> removedFolders;
    for (const auto& event : events)
        if (event.isFolder && isRemoval(event))
            removedFolders.push_back(event.destPath);
    if (removedFolders.empty())
        return events;
    // Removals of "/s/a", "/s/a/b" and "/s/a/b/f" leave only "/s/a". Records of other kinds stay,
    // even inside a removed folder.
    std::erase_if(events, [&](const YVFileSystemEventObject& event) {
        return isRemoval(event) && std::any_of(removedFolders.begin(), removedFolders.end(),
                                               [&](const auto& folder) { return isInside(event.destPath, folder); });
    });
    return events;
}

} // namespace

YVWatchFileSystemMgr::YVWatchFileSystemMgr() : YVWatchFileSystemMgr(YVWatchFileSystemOperation::Settings{}) {}

YVWatchFileSystemMgr::YVWatchFileSystemMgr(YVWatchFileSystemOperation::Settings settings) : settings_(settings) {}

YVWatchFileSystemMgr::~YVWatchFileSystemMgr()
{
    // The thread has to be joined or detached before its member is destroyed, or std::thread ends
    // the program. The operation also calls back into this manager by reference.
    stopWatch();
}

std::string YVWatchFileSystemMgr::rootPath() const
{
    // The copy is made under the lock. stopWatch leaves this path in place, so it still names the
    // last watch's root afterwards.
    std::lock_guard lock(mutex_);
    return mRootPath;
}

bool YVWatchFileSystemMgr::isWatching() const
{
    // Tells that an operation is installed, which is already so while its watches are still being
    // set up.
    std::lock_guard lock(mutex_);
    return operation_ != nullptr;
}

void YVWatchFileSystemMgr::startWatchPaths(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    // Also sets the alert manager's stop flag, which the end of this method takes back.
    stopWatch();
    std::string text = "will start watch file:\n";
    for (const auto& path : paths)
        text += "\n" + path;
    YVLogInfo(YVLogCategoryFileWatch, "{}", text);
    // Reloaded before the new thread exists, so no batch of the new watch is handled ahead of it.
    YVSyncDataBaseMgr::shareManager().reloadSyncConfig();
    std::shared_ptr<YVWatchFileSystemOperation> operation;
    {
        // Paths, operation and thread change under one lock, so a stop from another thread takes
        // the operation and its thread together.
        std::lock_guard lock(mutex_);
        mRootPath = paths.front();
        mWatchRootPaths = paths;
        // The local share lets the wait below run without the mutex, even if a stop empties the
        // member meanwhile.
        operation = operation_ = std::make_shared<YVWatchFileSystemOperation>(paths, *this, settings_);
        // The lambda's share keeps the operation alive until start() returns, also when the thread
        // was detached.
        thread_ = std::thread([operation] { operation->start(); });
    }
    // Changes made once this returns are seen: the watches are in place (a large tree takes a moment).
    if (!operation->waitUntilWatching(kWatchSetUpLimit))
        YVLogError(YVLogCategoryFileWatch, "watch of {} is not in place", paths.front());
    YVDeleteAlertManager::share().setIsStopWatch(false);
}

void YVWatchFileSystemMgr::stopWatch()
{
    // Set before the watch is taken down. The rest is harmless when nothing runs: the pointer is
    // empty and the thread is not joinable.
    YVDeleteAlertManager::share().setIsStopWatch(true);
    std::shared_ptr<YVWatchFileSystemOperation> operation;
    std::thread thread;
    {
        // Moving both members out lets a second stop find nothing to do. The join happens after
        // the lock is released, because a batch that asks for rootPath() would otherwise wait for
        // the thread that is joining it.
        std::lock_guard lock(mutex_);
        operation = std::move(operation_);
        thread = std::move(thread_);
        mWatchRootPaths.reset();
    }
    // Cancelled before the join, since the loop may be asleep in poll and would not end by itself.
    if (operation)
        operation->cancel();
    if (thread.joinable()) {
        // A thread cannot join itself; std::thread::join would throw.
        if (thread.get_id() == std::this_thread::get_id()) {
            // Stopped from its own batch: the thread ends after the batch, holding its operation.
            thread.detach();
        } else {
            thread.join();
        }
    }
    YVLogInfo(YVLogCategoryFileWatch, "stop");
}

// The watch loop calls this before it hands over the records of the same batch, so their deletions
// already meet the flag.
void YVWatchFileSystemMgr::notifyEventsDropped()
{
    // Changes in the lost window are unknown: deletions wait, and a fresh start reads the disk again.
    YVDeleteAlertManager::share().setIsEventDropped(true);
    YVCoreSyncController::sharedInstance().requestSyncRestart();
}

void YVWatchFileSystemMgr::notifyFolderChange(const std::vector<YVFileSystemEventObject>& events)
{
    // The paths are copied under the lock and the batch is handled without it. After a stop the
    // list of watched paths is empty, so no path is then ignored as a root.
    Snapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot.rootPath = mRootPath;
        snapshot.watchPaths = mWatchRootPaths.value_or(std::vector<std::string>{});
    }
    notifyFolderChange(events, snapshot);
}

void YVWatchFileSystemMgr::notifyFolderChange(const std::vector<YVFileSystemEventObject>& events,
                                              const Snapshot& snapshot)
{
    if (events.empty())
        return;
    // Duplicates are matched between neighbours, so that filter must see the original order. With
    // a creation of "/s/f", a covered removal and a rename to "/s/f", erasing the removal first
    // would make the other two neighbours and lose the creation.
    checkFileEvents(withoutRemovalsInsideRemovedFolders(filterDuplicateEvent(events)), snapshot);
}

// True for a file created at a path that the very next record renames another file onto. With
// "/s/a" created and then "/s/b" renamed to "/s/a", the creation is dropped and the rename kept.
bool YVWatchFileSystemMgr::isReplaceChooseBothExistAction(const YVFileSystemEventObject& event,
                                                          const YVFileSystemEventObject& nextEvent)
{
    return !event.isFolder && !nextEvent.isFolder && event.event == YVFileSystemEventObject::kCreated &&
           nextEvent.event == YVFileSystemEventObject::kRenamed &&
           YVUnicodeText::decomposed(event.destPath) == YVUnicodeText::decomposed(nextEvent.destPath);
}

std::vector<YVFileSystemEventObject>
YVWatchFileSystemMgr::filterDuplicateEvent(const std::vector<YVFileSystemEventObject>& events)
{
    std::vector<YVFileSystemEventObject> kept;
    kept.reserve(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        // The index test keeps the last record from being compared with one past the end.
        if (i + 1 < events.size() && isReplaceChooseBothExistAction(events[i], events[i + 1]))
            continue;
        kept.push_back(events[i]);
    }
    return kept;
}

// Records are handled in batch order, and one log entry for all of them follows at the end.
void YVWatchFileSystemMgr::checkFileEvents(const std::vector<YVFileSystemEventObject>& events, const Snapshot& snapshot)
{
    std::string log;
    for (const auto& event : events) {
        // Judged from the destination. The rename and move handlers judge the kind again
        // themselves, as a rename needs it for both ends.
        const YVSyncTarget target = YVCommonTool::judgeTypeFolder(event.destPath, snapshot.rootPath);
        if (event.event != YVFileSystemEventObject::kOther)
            log += "\n" + event.description();
        switch (event.event) {
        case YVFileSystemEventObject::kRemoved:
            // The check acts as well as answers: true means rows were removed and a notification
            // was posted, so no deletion is sent.
            if (!checkShareAndGroupByDeleted(event.destPath))
                confirmRemoval(event.destPath, event.isFolder, target);
            break;
        case YVFileSystemEventObject::kCreated:
            // The creation of a watched root itself is not a change inside it and is not sent.
            if (!isIgnoreRoot(event.destPath, snapshot))
                send(event.destPath, event.destPath, YVChangeEvent::LocalAdd, target, event.isFolder);
            break;
        case YVFileSystemEventObject::kRenamed:
            processMoveFileEvent(event, snapshot);
            break;
        case YVFileSystemEventObject::kMovedIn:
            processMoveInFileEvent(event, snapshot);
            break;
        case YVFileSystemEventObject::kModified:
            send(event.destPath, event.destPath, YVChangeEvent::LocalModify, target, event.isFolder);
            break;
        case YVFileSystemEventObject::kMovedAway:
            processMoveAwayFileEvent(event, snapshot);
            break;
        case YVFileSystemEventObject::kRootChanged:
            notifyRootFolderChanged();
            break;
        default:
            break;
        }
    }
    if (!log.empty())
        YVLogLocal(YVLogCategoryFileWatch, "file watch events: {}", "file watch events:" + log);
}

// Sorts a rename by the kinds of its two ends: the same kind gives a rename or move, an unknown
// origin gives a move in, and the rest becomes a copy that a deletion may follow.
void YVWatchFileSystemMgr::processMoveFileEvent(const YVFileSystemEventObject& event, const Snapshot& snapshot)
{
    const std::string orgPath = event.orgPath.value_or(std::string());
    const std::string& destPath = event.destPath;
    const YVSyncTarget originKind = YVCommonTool::judgeTypeFolder(orgPath, snapshot.rootPath);
    const YVSyncTarget destKind = YVCommonTool::judgeTypeFolder(destPath, snapshot.rootPath);
    if (originKind == destKind) {
        // A renamed root or configured folder ends here: its rows go and the notification carries
        // the new path.
        if (checkIsRootPathChanged(orgPath, destPath))
            return;
        // "/s/a/f" to "/s/a/g" is a rename, to "/s/b/f" a move. Parents are compared decomposed,
        // so a different spelling alone does not make a move.
        const bool sameParent =
            YVUnicodeText::decomposed(parentOf(orgPath)) == YVUnicodeText::decomposed(parentOf(destPath));
        send(orgPath, destPath, sameParent ? YVChangeEvent::LocalRename : YVChangeEvent::LocalMove, destKind,
             event.isFolder);
        return;
    }
    if (originKind == YVSyncTarget::Unknown) {
        send(destPath, destPath, YVChangeEvent::LocalMoveIn, destKind, event.isFolder);
        return;
    }
    if (checkIsRootPathChanged(orgPath, destPath))
        return;
    // The new place is announced before the old one is deleted, and both events carry the origin's
    // kind. An unknown destination also takes this way.
    send(orgPath, destPath, YVChangeEvent::LocalCopy, originKind, event.isFolder);
    // An item that lands directly in a root folder gets the copy alone. With a group root "/s/g",
    // "/s/g/f" stops here, while "/s/g/d/f" goes on to the deletion.
    if (checkDestIsRoot(destPath))
        return;
    send(orgPath, orgPath, YVChangeEvent::LocalDelete, originKind, event.isFolder);
}

void YVWatchFileSystemMgr::processMoveInFileEvent(const YVFileSystemEventObject& event, const Snapshot& snapshot)
{
    const std::string& path = event.destPath;
    if (isIgnoreRoot(path, snapshot))
        return;
    const YVSyncTarget target = YVCommonTool::judgeTypeFolder(path, snapshot.rootPath);
    // Only folders are looked up on disk; a file goes out as moved in without this test.
    if (event.isFolder && !existsAt(path)) {
        // Gone again before its record was handled: it left the sync root.
        YVTrashCleaner::shared().itemMovedOut(path);
        const auto node = YVTreeNodeManger::getTreeNodeWithPath(path, event.isFolder);
        const std::int64_t fileNO = node ? node->fileNO() : 0;
        // Both ways pass an empty destination, unlike the move-away handler, which passes the path
        // twice.
        if (YVPreferences::isDeleteAlertEnable() && node && node->isExist(YVExistPosition::Server))
            confirmMoveOut(path, std::string(), fileNO, event.isFolder, target, node);
        else
            send(path, std::string(), YVChangeEvent::LocalMoveOut, target, event.isFolder);
        return;
    }
    send(path, path, YVChangeEvent::LocalMoveIn, target, event.isFolder);
}

void YVWatchFileSystemMgr::processMoveAwayFileEvent(const YVFileSystemEventObject& event, const Snapshot& snapshot)
{
    const std::string& path = event.destPath;
    // Sent to the Trash: what holds no data of the user's is cleared from there.
    YVTrashCleaner::shared().itemMovedOut(path);
    // The Trash look-up was requested before this return, so root and configured folders get it
    // too.
    if (checkShareAndGroupByDeleted(path))
        return;
    const YVSyncTarget target = YVCommonTool::judgeTypeFolder(path, snapshot.rootPath);
    const auto node = YVTreeNodeManger::getTreeNodeWithPath(path, event.isFolder);
    const std::int64_t fileNO = node ? node->fileNO() : 0;
    // With the alert off nothing waits, and temporary files are sent like the others.
    if (!YVPreferences::isDeleteAlertEnable()) {
        send(path, path, YVChangeEvent::LocalMoveOut, target, event.isFolder);
        return;
    }
    // With the alert on, a temporary file is logged and no event follows.
    if (event.isTemp) {
        YVLogLocal(YVLogCategoryFileWatch, "temp file deleted: {}", path);
        return;
    }
    // An existing node decides alone; the stored row is not asked, even when the node is not on
    // the server.
    if (node) {
        if (node->isExist(YVExistPosition::Server))
            confirmMoveOut(path, path, fileNO, event.isFolder, target, node);
        else
            send(path, path, YVChangeEvent::LocalMoveOut, target, event.isFolder);
        return;
    }
    // Without a node the last-synced row decides: an item the server has waits for the confirmation.
    if (const auto row = fileRowOf(path); row && !row->resourceKey.empty()) {
        // There is no node to flag, so the confirmation gets a null one and takes the file number
        // from the row.
        confirmMoveOut(path, path, row->systemFileNumber, event.isFolder, target, nullptr);
        return;
    }
    send(path, path, YVChangeEvent::LocalMoveOut, target, event.isFolder);
}

bool YVWatchFileSystemMgr::isIgnoreRoot(const std::string& path, const Snapshot& snapshot)
{
    // Compared byte for byte, so only the exact spelling given to startWatchPaths matches.
    for (const auto& root : snapshot.watchPaths)
        if (root == path)
            return true;
    return false;
}

// Only a direct child of one of these four folders counts, not an item deeper down.
bool YVWatchFileSystemMgr::checkDestIsRoot(const std::string& path) const
{
    const std::string parent = parentOf(path);
    return parent == YVPreferences::getShareFolderRootDirectory() ||
           parent == YVPreferences::getGroupFolderRootDirectory() ||
           parent == YVPreferences::getPublicFolderRootDirectory() ||
           parent == YVPreferences::getLocationSyncRootPath();
}

// ---- Sync-root and root-folder changes ----

void YVWatchFileSystemMgr::notifyRootFolderChanged()
{
    platform::NotificationCenter::defaultCenter().postOnMain(kDissmissSyncLocationNotification);
}

std::string YVWatchFileSystemMgr::getMyDriveRootPath() const
{
    return YVPreferences::getLocationSyncRootPath() + "/" + kMyDriveFolderName;
}

// Matches the root folders themselves. A path below one gives Unknown, which sends the callers on
// to the configured folders.
YVSyncTarget YVWatchFileSystemMgr::getChangedTarget(const std::string& path) const
{
    if (path == YVPreferences::getGroupFolderRootDirectory())
        return YVSyncTarget::Group;
    if (path == YVPreferences::getShareFolderRootDirectory())
        return YVSyncTarget::Share;
    if (path == YVPreferences::getPublicFolderRootDirectory())
        return YVSyncTarget::Public;
    if (path == getMyDriveRootPath())
        return YVSyncTarget::Personal;
    return YVSyncTarget::Unknown;
}

std::vector<YVLocalSyncInfo>
YVWatchFileSystemMgr::findChangedFoldersInConfigPaths(const std::vector<YVLocalSyncInfo>& rows,
                                                      YVSyncTarget syncType) const
{
    std::vector<YVLocalSyncInfo> changed;
    // A row whose folder is still on disk is left out, so a reported change that left it in place
    // cannot remove it.
    for (const auto& row : rows)
        if (row.syncInfoType == static_cast<std::int64_t>(syncType) && isRowFolderGone(row))
            changed.push_back(row);
    return changed;
}

// Picks configured folders, not single files, outside the personal area. A row needs a fitting
// path relation and must be gone from disk.
std::vector<YVLocalSyncInfo> YVWatchFileSystemMgr::checkIsSubrootChanged(const std::string& path) const
{
    const std::string decomposedPath = YVUnicodeText::decomposed(path);
    std::vector<YVLocalSyncInfo> hit;
    for (const auto& row : configRows()) {
        const auto kind = static_cast<YVSyncTarget>(row.syncInfoType);
        if (kind == YVSyncTarget::Personal || !row.isDir)
            continue;
        const std::int32_t relation = YVCommonDef::comparePath(decomposedPath, row.localPath());
        bool caught = relation == YVCommonDef::kBaseInsidePath;
        // An identical path counts only for a folder directly in the root of its kind. With a
        // share root "/s/h", the row "/s/h/p" qualifies and "/s/h/p/q" does not.
        if (relation == YVCommonDef::kSamePath && kind != YVSyncTarget::Unknown) {
            // Personal and Unknown cannot get here; a kind that is neither Share nor Group takes
            // the public root.
            const std::string root = kind == YVSyncTarget::Share   ? YVPreferences::getShareFolderRootDirectory()
                                     : kind == YVSyncTarget::Group ? YVPreferences::getGroupFolderRootDirectory()
                                                                   : YVPreferences::getPublicFolderRootDirectory();
            caught = YVUnicodeText::decomposed(parentOf(row.localPath())) == YVUnicodeText::decomposed(root);
        }
        // The comparison ignores letter case; a row whose own folder is still there was not hit.
        if (caught && isRowFolderGone(row))
            hit.push_back(row);
    }
    return hit;
}

// Removes the file records and then the configuration row of each entry, and reloads the
// configuration once at the end.
void YVWatchFileSystemMgr::dealWithArrayDeleteSyncSetting(const std::vector<YVLocalSyncInfo>& rows)
{
    if (rows.empty())
        return;
    auto& manager = YVSyncDataBaseMgr::shareManager();
    const auto facade = manager.getDBMgr();
    for (const auto& row : rows) {
        // A failure is logged and the loop goes on: the configuration row is still removed as long
        // as there is a facade. Without one, every row is logged and none removed.
        if (!facade || !facade->deleteItemFromFileInfoWithPath(row.serverPath(), row.isDir != 0))
            YVLogError(YVLogCategoryFileWatch,
                       "delete DB files data failed, it will lead to files be deleted, when re-login: {}",
                       row.serverPath());
        if (facade)
            facade->remveConfigInfo(row.syncNo());
    }
    manager.reloadSyncConfig();
}

bool YVWatchFileSystemMgr::removeRowsAndNotify(const std::vector<YVLocalSyncInfo>& rows,
                                               const std::string& notifiedPath)
{
    // Has to precede rows.front() below. False tells the caller that the change is still its own
    // to send.
    if (rows.empty())
        return false;
    dealWithArrayDeleteSyncSetting(rows);
    // One notification covers all rows and carries the kind of the first.
    platform::NotificationCenter::defaultCenter().postOnMain(
        kFirstLayerRootFolderChange,
        {{kSharedFolderNameKey, notifiedPath}, {kSyncTypeKey, static_cast<std::int64_t>(rows.front().syncInfoType)}});
    return true;
}

bool YVWatchFileSystemMgr::checkShareAndGroupByDeleted(const std::string& path)
{
    if (path.empty())
        return false;
    const YVSyncTarget kind = getChangedTarget(path);
    // A root folder looks only at rows of its own kind. If none is gone the answer is false,
    // without a second try among the configured folders.
    if (kind != YVSyncTarget::Unknown)
        return removeRowsAndNotify(findChangedFoldersInConfigPaths(configRows(), kind), path);
    return removeRowsAndNotify(checkIsSubrootChanged(path), path);
}

// Rows are looked up by the old path, which the rename has already emptied on disk, while the
// notification names the new one.
bool YVWatchFileSystemMgr::checkIsRootPathChanged(const std::string& oldPath, const std::string& newPath)
{
    if (oldPath.empty())
        return false;
    const YVSyncTarget kind = getChangedTarget(oldPath);
    if (kind != YVSyncTarget::Unknown)
        return removeRowsAndNotify(findChangedFoldersInConfigPaths(configRows(), kind), newPath);
    return removeRowsAndNotify(checkIsSubrootChanged(oldPath), newPath);
}
