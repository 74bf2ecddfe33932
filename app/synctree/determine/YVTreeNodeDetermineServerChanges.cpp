// The server half's changes of one folder or file: add, delete, restore, rename, move and lock, as a
// server job brings them, and the helpers the server jobs share (server records, names from jobs, the
// dates of files that may hold local edits).

#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVPlaceholderBuilder.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVNetwork.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVServerValue.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "app/synctree/build/YVTreeNodeMangerServerLoad.h"

#include "platform/files/UniqueFd.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace {

using namespace yvdetermine;

using Date = YVMergeFile::Date;
using namespace YVServerValue;

// Files badge with their lock flag; folders pass none.
void badge(const std::string& path, std::uint16_t status, const YVMergeBase& node)
{
    const auto* file = dynamic_cast<const YVMergeFile*>(&node);
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, status, file && file->isLocked(), node.isLink());
}

void badgePlain(const std::string& path, std::uint16_t status)
{
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(path, status, false, false);
}

// Compares names in decomposed form, so "é" as one code point equals "e" followed by a combining
// accent. A missing first name equals nothing.
bool sameDecomposed(const std::optional<std::string>& a, const std::string& b)
{
    return a && YVUnicodeText::decomposed(*a) == YVUnicodeText::decomposed(b);
}

// Cuts off the fraction, so 1700000000.9 becomes 1700000000. Date comparisons in this file go
// through it, which keeps differences in sub-second precision from looking like edits.
std::int64_t wholeSeconds(Date date)
{
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

// Size and mtime of the item at the path, not following a link.
struct DiskFacts
{
    std::int64_t size = 0;
    Date modified{};
};

// Returns nothing for an empty path and for any lstat failure, so callers cannot tell a missing
// item from one that could not be read.
std::optional<DiskFacts> lstatFacts(const std::string& path)
{
    struct stat property
    {
    };
    if (path.empty() || ::lstat(path.c_str(), &property) != 0)
        return std::nullopt;
    const auto since =
        std::chrono::seconds(property.st_mtim.tv_sec) + std::chrono::nanoseconds(property.st_mtim.tv_nsec);
    return DiskFacts{static_cast<std::int64_t>(property.st_size),
                     Date(std::chrono::duration_cast<Date::duration>(since))};
}

// A missing date counts as a difference. With equal sizes, 100.9 s and 100.2 s are the same, but
// 100.9 s and 101.0 s differ, because whole seconds are compared and not the distance.
bool differs(const DiskFacts& facts, std::int64_t size, const std::optional<Date>& date)
{
    return !date || facts.size != size || wholeSeconds(facts.modified) != wholeSeconds(*date);
}

// A placeholder that holds no data carries nothing the server lacks, whatever its dates say.
bool isEmptyPlaceholder(const std::string& path)
{
    if (!YVSparseFileManager::isSparseFile(path))
        return false;
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting on a
    // pipe. A failed open returns false, so an unreadable item is treated as one that holds data.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd && YVPlaceholderBuilder::isPlaceholderWithoutData(fd.get());
}

// A pushed destination names a place in the root only with plain components (no empty one, no "." or
// "..", no NUL), and a rename stays in the item's own folder: a new name holding "/" would otherwise land
// the item elsewhere or under its last part. A refused destination changes nothing and is a failed item.
bool acceptDestination(const YVJobInfo& job, bool isDir, bool rename)
{
    const std::string& path = job.destPath;
    // The size test refuses both an empty path and "/" alone, neither of which names an item.
    bool plain = path.size() > 1 && path.front() == '/' && path.find('\0') == std::string::npos;
    // For "/a/b" the parts are "a" (start 1, end 2) and "b" (start 3, end 4), and start 5 ends the
    // loop. The bound is <= so that a trailing slash shows up: "/a/" gives an empty part at start
    // 3 and is refused.
    for (std::size_t start = 1; plain && start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        plain = !part.empty() && part != "." && part != "..";
        start = end + 1;
    }
    if (plain && rename) {
        // Keeps everything up to and including the last slash. Renaming "/a/b" to "/a/c" compares
        // "/a/" with "/a/" and passes, while "/a/x/y" gives "/a/x/" and is refused. Both sides are
        // decomposed first, so that a different Unicode form of the same folder does not block the
        // rename.
        const auto folderOf = [](const std::string& at) { return at.substr(0, at.rfind('/') + 1); };
        plain = YVUnicodeText::decomposed(folderOf(path)) == YVUnicodeText::decomposed(folderOf(job.serverPath));
    }
    if (plain)
        return true;
    YVLogWarn(YVLogCategoryDetermineMqtt, "pushed destination refused, nothing changed: {} -> {}", job.serverPath,
              path);
    serverload::refuseName(path, isDir, job.syncType, serverload::kFailCodeInvalidName);
    return false;
}

std::shared_ptr<YVDBMgr> serverChangeDatabase()
{
    return YVSyncDataBaseMgr::shareManager().getDBMgr();
}

} // namespace

// ---- Shared helpers of the server half ----

std::string YVTreeNodeDetermine::localPathOfServerPath(const std::string& serverPath) const
{
    // Without a delegate the sync root is unknown and the result is empty. lstatFacts and
    // copyServerDate both check for an empty path.
    const auto engine = delegate();
    if (!engine)
        return {};
    std::string root = engine->determinWithSyncRootPath();
    // Trailing slashes go first, so that the join has a single one: "/data/root//" with "a/b"
    // gives "/data/root/a/b". A root of "/" shrinks to nothing and "/a" stays "/a".
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + (serverPath.starts_with("/") ? "" : "/") + serverPath;
}

// On refusal the name is already logged and handed to refuseName with its code, so a caller just
// drops the job. Callers ask before they change a node.
bool YVTreeNodeDetermine::acceptServerName(const std::string& name, const std::string& serverPath, bool isDir,
                                           YVSyncTarget syncType)
{
    auto code = serverload::nameRefusal(name);
    // Checked only when the name rules found nothing, so that a more specific refusal code is
    // kept.
    if (code == kYVSyncFailCodeSuccess && !YVUnicodeText::isValidUTF8(name))
        code = serverload::kFailCodeInvalidName;
    if (code == kYVSyncFailCodeSuccess)
        return true;
    YVLogWarn(YVLogCategoryDetermineMqtt, "job name refused (code {}), job dropped: {}", code, serverPath);
    serverload::refuseName(serverPath, isDir, syncType, code);
    return false;
}

std::optional<nlohmann::json> YVTreeNodeDetermine::fetchFileRecord(const std::shared_ptr<YVMergeBase>& node,
                                                                   std::int64_t* errorCode)
{
    // Reset up front, so that a caller never reads a code left over from an earlier request.
    if (errorCode)
        *errorCode = 0;
    if (!node)
        return std::nullopt;
    const std::string key = node->resourceKey();
    const std::string relative = node->getRelativePath();
    YVNetworkError error;
    const auto record = YVNetwork::getFileInfoWithResourceKey(
        key, YVResourceConfig::resourceLocationForResourceKey(key, relative), &error);
    if (!record) {
        // Only plain errors carry a code that is passed on. Other failures leave it at 0, so 0
        // does not mean success; the returned optional decides that.
        if (errorCode && error.kind == YVNetworkError::Kind::Plain)
            *errorCode = error.error.code;
        return std::nullopt;
    }
    return record->dictionary();
}

// Compares what is on disk now with the last synced row. With a row of 10 bytes at 100 s, a file
// of 10 bytes at 250 s counts as changed, although its content may be the same.
bool YVTreeNodeDetermine::hasUnsyncedLocalChange(const YVMergeFile& file)
{
    const std::string path = localPathOf(file);
    const auto facts = lstatFacts(path);
    // Nothing on disk, or a placeholder without data, leaves no edit to lose.
    if (!facts || isEmptyPlaceholder(path))
        return false;
    // With no synced row there is nothing to prove that the server has this content, so it counts
    // as a local change.
    if (!file.isExist(YVExistPosition::DB))
        return true;
    return differs(*facts, file.getSize(kDB), file.getDate(kDB));
}

// True only if the given date, the node's server date, the synced date and the date on disk agree
// to the second and the size on disk is the synced one. Copying the date can then change no more
// than the fraction of a second.
bool YVTreeNodeDetermine::mayCopyServerDate(const YVMergeFile& file, std::chrono::system_clock::time_point serverDate)
{
    // A record without date reads as the epoch; that date is never written.
    if (serverDate.time_since_epoch().count() <= 0)
        return false;
    const auto known = file.getDate(kServer);
    const auto synced = file.getDate(kDB);
    if (!known || !synced || wholeSeconds(*known) != wholeSeconds(serverDate) ||
        wholeSeconds(*synced) != wholeSeconds(serverDate))
        return false;
    const auto facts = lstatFacts(localPathOf(file));
    // Unlike in hasUnsyncedLocalChange, an item that cannot be read means no here: there is no
    // file whose date could be set.
    return facts && !differs(*facts, file.getSize(kDB), synced);
}

// Makes no check of its own; mayCopyServerDate has to have agreed first, or a pending edit would
// lose the date that gives it away. The node's three sides are set before the disk, and a failure
// on disk is logged without undoing them.
void YVTreeNodeDetermine::copyServerDate(const std::shared_ptr<YVMergeFile>& file,
                                         std::chrono::system_clock::time_point serverDate)
{
    file->setDate(serverDate, kServer);
    file->setDate(serverDate, kDB);
    file->setDate(serverDate, kLocal);
    const std::string path = localPathOf(*file);
    const auto since = serverDate.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time untouched; with this value the seconds field is ignored.
    times[0].tv_nsec = UTIME_OMIT;
    // The date is split into whole seconds and the rest: 1700000000.25 s becomes 1700000000 and
    // 250000000 ns. The rest cannot be negative, because mayCopyServerDate refuses dates at or
    // before the epoch.
    times[1].tv_sec = static_cast<time_t>(seconds.count());
    times[1].tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    // Not following a link matches lstatFacts, which reads the link's own date as well.
    if (path.empty() || ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        YVLogError(YVLogCategoryDetermineMqtt, "set modification date failed: {}", file->getRelativePath());
}

void YVTreeNodeDetermine::saveRowKeepingSyncedSide(const std::shared_ptr<YVMergeFile>& file)
{
    // This only updates. A file that was never synced must not gain a row here, since a row is
    // what hasUnsyncedLocalChange takes as proof of a sync.
    if (!file || !file->isExist(YVExistPosition::DB)) {
        YVLogInfo(YVLogCategoryDetermineMqtt, "no synced row to update: {}",
                  file ? file->getRelativePath() : std::string());
        return;
    }
    auto& manager = YVSyncDataBaseMgr::shareManager();
    auto row = manager.mergeBaseTranslateToFileInfo(*file);
    // Size, date and revision are set back to the synced side, so the row goes on describing the
    // last sync. If newer local values got in, a pending edit would match the row and no longer be
    // noticed.
    row.fileSize = file->getSize(kDB);
    row.fileTime = YVCommonTool::rowDateToString(file->getDate(kDB));
    row.revision = file->revision(kDB);
    const auto facade = manager.getDBMgr();
    if (!facade || !facade->updateFileInfoToDB(row))
        YVLogError(YVLogCategoryDetermineMqtt, "save row failed: {}", file->getRelativePath());
}

// Climbs from the node to the current root and checks at each step that the parent still files
// this very object under its name. A node that was detached, or replaced by another of the same
// name, fails although its parent pointer may still be set.
bool YVTreeNodeDetermine::isInCurrentTree(const std::shared_ptr<YVMergeBase>& node)
{
    const auto root = YVTreeNodeManger::shareManager().getRootNode();
    if (!node || !root)
        return false;
    std::shared_ptr<YVMergeBase> at = node;
    while (at != root) {
        const auto parent = at->parent();
        if (!parent)
            return false;
        const std::shared_ptr<YVMergeBase> filed =
            at->isDir() ? std::shared_ptr<YVMergeBase>(parent->getSubFolderByNameHash(at->name()))
                        : std::shared_ptr<YVMergeBase>(parent->getFileByNameHash(at->name()));
        // Compared by identity, because an equal name or key does not show that the tree still
        // uses this object.
        if (filed != at)
            return false;
        at = parent;
    }
    return true;
}

// ---- Entries ----

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyJob_ServerFolder(const std::shared_ptr<YVJobInfo>& job)
{
    if (!isSyncEngineRunning(YVLogCategoryDetermineMqtt) || !job)
        return nullptr;
    const std::string name = lastComponent(job->serverPath);
    // The job applies only below a parent that the tree can supply; otherwise it is dropped
    // without a change.
    const auto parent = YVTreeNodeManger::getParent(job->serverPath, true, job->syncType);
    if (!parent)
        return nullptr;
    return composeNodeByInfoWithParent(job, parent, name);
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyJob_ServerFile(const std::shared_ptr<YVJobInfo>& job)
{
    if (!isSyncEngineRunning(YVLogCategoryDetermineMqtt) || !job)
        return nullptr;
    const std::string name = lastComponent(job->serverPath);
    const auto parent = YVTreeNodeManger::getParent(job->serverPath, true, job->syncType);
    if (!parent)
        return nullptr;
    return composeFileByInfo(job, parent, name);
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::applyJob_restoreServerFolder(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job)
        return nullptr;
    // The job itself is relabelled, so the caller sees ServerAdd afterwards too. Without this the
    // ServerRestore case of composeNodeByInfoWithParent would call back here without end.
    job->eventType = YVChangeEvent::ServerAdd;
    return applyJob_ServerFolder(job);
}

std::shared_ptr<YVMergeFile> YVTreeNodeDetermine::findItemFile(const std::shared_ptr<YVMergeFolder>& folder,
                                                               const std::string& itemResourceKey)
{
    // An empty key would match files that have no key yet, so it finds nothing.
    if (!folder || itemResourceKey.empty())
        return nullptr;
    // Keys are compared without regard to case, and only among the folder's direct files.
    const std::string wanted = YVUnicodeText::caseFolded(itemResourceKey);
    std::shared_ptr<YVMergeFile> found;
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
        if (YVUnicodeText::caseFolded(file->resourceKey()) == wanted) {
            found = file;
            stop = true;
        }
    });
    return found;
}

// Fills the server side of the node from a fresh record. The request is built from the node's key
// and relative path, so key, parent and name must be set before the call. On failure the node is
// left unchanged.
bool YVTreeNodeDetermine::setAttributesByServer(const std::shared_ptr<YVMergeFile>& file, const std::string& name)
{
    if (!file)
        return false;
    const auto record = fetchFileRecord(file, nullptr);
    if (!record)
        return false;
    file->setVirusType(YVMergeFile::getVirusTypeByStringValue(text(find(*record, "virus"))));
    file->setFileInfo(name, integerValue(find(*record, "resourceSize")), getModifyDateFromAttributes(&*record),
                      kServer);
    file->setRevision(integerValue(find(*record, "revision")), YVExistPosition::Server);
    return true;
}

std::optional<std::chrono::system_clock::time_point>
YVTreeNodeDetermine::getModifyDateFromAttributes(const nlohmann::json* attributes)
{
    return YVTreeNodeManger::getModifyDateFromAttributes(attributes);
}

YVStoreState YVTreeNodeDetermine::getFinderStatusByParent(const std::shared_ptr<YVMergeFolder>& parent,
                                                          YVChangeEvent action)
{
    // A parent kept locally decides for its children, whatever the event: an add below a Local
    // folder is Local, while below another folder it is Online.
    if (parent && parent->storeState() == static_cast<std::int64_t>(YVStoreState::Local))
        return YVStoreState::Local;
    if (action == YVChangeEvent::ServerAdd || action == YVChangeEvent::ServerRestore)
        return YVStoreState::Online;
    return YVStoreState::Cache;
}

// ---- Folders ----

std::shared_ptr<YVMergeBase>
YVTreeNodeDetermine::composeNodeByInfoWithParent(const std::shared_ptr<YVJobInfo>& job,
                                                 const std::shared_ptr<YVMergeFolder>& withParent,
                                                 const std::string& lastName)
{
    if (!job || !withParent)
        return nullptr;
    auto folder = withParent->getSubFolderByNameHash(lastName);
    // Below a shared root, a folder with the job's key takes precedence over the one found by
    // name. If no folder has that key, the match by name stands.
    if (folder && withParent->isSharedRoot()) {
        if (auto byKey = withParent->getSubFolderByResourcekeyPredicate(job->resourceKey))
            folder = std::move(byKey);
    }
    switch (job->eventType) {
    case YVChangeEvent::ServerAdd: {
        if (!folder) {
            if (!acceptServerName(lastName, job->serverPath, true, job->syncType))
                return nullptr;
            auto made = std::make_shared<YVMergeFolder>();
            made->setFolderInfo(lastName, kServer);
            made->setSyncInfo(jobValue(YVSyncJob::Download), stateValue(YVSyncState::Schedule));
            made->setSyncType(job->syncType);
            // The parent has to be set before localPathOf and the mapping below, which need the
            // folder's place in the tree.
            made->setParent(withParent);
            made->setResourceKey(job->resourceKey);
            made->setStoreState(static_cast<std::int64_t>(getFinderStatusByParent(withParent, job->eventType)));
            withParent->addSubItem(made);
            const std::string path = localPathOf(*made);
            YVTreeNodeManger::shareManager().mapTreeNode(made, path);
            badge(path, kBadgeSyncing, *made);
            return made;
        }
        folder->setResourceKey(job->resourceKey);
        // The folder is waiting to be deleted on the server, so it is not scheduled for download
        // again. It has already taken the job's key by then.
        if (folder->syncJob() == jobValue(YVSyncJob::DeleteServer))
            return nullptr;
        // Uses the node's own name and not lastName, since a folder found by its key may be called
        // something else.
        folder->setFolderInfo(folder->name(), kServer);
        if (withParent->storeState() == static_cast<std::int64_t>(YVStoreState::Local))
            folder->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
        folder->setSyncInfo(jobValue(YVSyncJob::Download), stateValue(YVSyncState::Schedule));
        return folder;
    }
    case YVChangeEvent::ServerDelete:
        if (!folder)
            return nullptr;
        folder->setResourceKey(job->resourceKey);
        folder->setExistPos(kServer, false);
        // The server side is cleared in any case. With no local side there is nothing to remove
        // from disk, and no job is returned.
        if (!folder->isExist(YVExistPosition::Local) || !scheduleLocalDelete(folder))
            return nullptr;
        badge(localPathOf(*folder), kBadgeSyncing, *folder);
        return folder;
    case YVChangeEvent::ServerRestore:
        if (folder)
            folder->setResourceKey(job->resourceKey);
        return applyJob_restoreServerFolder(job);
    case YVChangeEvent::ServerRename:
        return composeServerRenameFolder(job, folder);
    case YVChangeEvent::ServerMove:
        return composeServerMoveFolder(job, folder);
    default:
        return nullptr;
    }
}

std::shared_ptr<YVMergeBase>
YVTreeNodeDetermine::composeServerRenameFolder(const std::shared_ptr<YVJobInfo>& job,
                                               const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!folder)
        return nullptr;
    const std::string key = folder->resourceKey();
    // The same name with another key is a different folder, so the job is not applied to it. A
    // folder that has no key yet accepts the job.
    if (!key.empty() && key != job->resourceKey)
        return nullptr;
    const std::string newName = lastComponent(job->destPath);
    // Both tests come before the first change, so a refused rename leaves key, name and job as
    // they were.
    if (!acceptDestination(*job, true, true) || !acceptServerName(newName, job->destPath, true, job->syncType))
        return nullptr;
    folder->setResourceKey(job->resourceKey);
    // Holds the name from before the first pending rename and is not overwritten by later ones:
    // after A to B to C it is still A.
    if (!folder->orgName())
        folder->setOrgName(folder->name());
    if (folder->syncJob() == jobValue(YVSyncJob::NoJob)) {
        // Re-filed under the new name, so that lookups by name find it.
        const auto parent = folder->parent();
        // Removal has to come before setName, because the parent has the folder filed under its
        // former name.
        if (parent)
            parent->removeSubItem(folder);
        folder->setName(newName);
        if (parent)
            parent->addSubItem(folder);
        folder->setSyncInfo(jobValue(YVSyncJob::RenameLocal), stateValue(YVSyncState::Schedule));
        badge(localPathOf(*folder), kBadgeSyncing, *folder);
        return folder;
    }
    // A waiting download or rename keeps its job, takes the newest name and is scheduled afresh,
    // so that several renames in a row end in one job.
    if (folder->syncJob() == jobValue(YVSyncJob::Download) || folder->syncJob() == jobValue(YVSyncJob::RenameLocal)) {
        folder->setName(newName);
        folder->setFileSyncState(stateValue(YVSyncState::Schedule));
    }
    if (sameDecomposed(folder->orgName(), folder->name())) {
        // Renamed back to where it started: the pending rename is moot.
        folder->setSyncInfo(jobValue(YVSyncJob::NoJob), stateValue(YVSyncState::Success));
        folder->setOrgName(std::nullopt);
        return nullptr;
    }
    return folder;
}

// Only notes the move: new name, destination parent and a MoveLocal job. The folder is not
// re-filed here, and orgName keeps the name it had before. If the destination's parent cannot be
// found, the folder is scheduled for local deletion.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::composeServerMoveFolder(const std::shared_ptr<YVJobInfo>& job,
                                                                          const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!folder)
        return nullptr;
    const std::string newName = lastComponent(job->destPath);
    if (!acceptDestination(*job, true, false) || !acceptServerName(newName, job->destPath, true, job->syncType))
        return nullptr;
    folder->setResourceKey(job->resourceKey);
    // Read before setName below, since the path follows the node's name.
    const std::string oldPath = localPathOf(*folder);
    badgePlain(oldPath, kBadgeSyncing);
    badgePlain(localPathOfServerPath(job->destPath), kBadgeSyncing);
    const auto destParent = YVTreeNodeManger::getParent(job->destPath, true, job->syncType);
    if (!destParent) {
        // Deleted where it stands: it keeps the name it has on disk.
        YVLogInfo(YVLogCategoryDetermineMqtt, "server move folder to not existed dest: {}", oldPath);
        if (!scheduleLocalDelete(folder))
            return nullptr;
        badge(oldPath, kBadgeSyncing, *folder);
        return folder;
    }
    if (!folder->orgName())
        folder->setOrgName(folder->name());
    folder->setName(newName);
    folder->setDestParent(destParent);
    folder->setSyncInfo(jobValue(YVSyncJob::MoveLocal), stateValue(YVSyncState::Schedule));
    return folder;
}

// ---- Files ----

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::composeFileByInfo(const std::shared_ptr<YVJobInfo>& job,
                                                                    const std::shared_ptr<YVMergeFolder>& withParent,
                                                                    const std::string& fileName)
{
    if (!job || !withParent)
        return nullptr;
    const auto file = withParent->getFileByNameHash(fileName);
    switch (job->eventType) {
    // Both events share one path. They part only where a delete is already waiting for the server,
    // which a restore overrides.
    case YVChangeEvent::ServerAdd:
    case YVChangeEvent::ServerRestore:
        return composeServerAddFile(job, withParent, file, fileName);
    case YVChangeEvent::ServerDelete:
        return composeServerDeleteFile(job, file);
    case YVChangeEvent::ServerRename:
        return composeServerRenameFile(job, file);
    case YVChangeEvent::ServerMove:
        return composeServerMoveFile(job, file);
    case YVChangeEvent::ServerFileLock:
    case YVChangeEvent::ServerFileUnlock:
        return composeServerLockFile(job, file);
    default:
        return nullptr;
    }
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::composeServerAddFile(const std::shared_ptr<YVJobInfo>& job,
                                                                       const std::shared_ptr<YVMergeFolder>& parent,
                                                                       const std::shared_ptr<YVMergeFile>& file,
                                                                       const std::string& fileName)
{
    if (!file) {
        // The folder already has this server file under another name, so a second node for the
        // same key is not made.
        if (findItemFile(parent, job->resourceKey))
            return nullptr;
        if (!acceptServerName(fileName, job->serverPath, false, job->syncType))
            return nullptr;
        auto made = YVMergeFile::make();
        made->setParent(parent);
        made->setSyncType(job->syncType);
        made->setResourceKey(job->resourceKey);
        made->setStoreState(static_cast<std::int64_t>(getFinderStatusByParent(parent, job->eventType)));
        made->setName(fileName);
        // Key, parent and name are set above because the request depends on them. The node joins
        // the parent only after this succeeds, so a failure leaves the tree unchanged.
        if (!setAttributesByServer(made, fileName)) {
            // A node the server cannot describe would have no server side to download from.
            YVLogWarn(YVLogCategoryDetermineMqtt, "server record of new file unreadable, job dropped: {}",
                      job->serverPath);
            return nullptr;
        }
        made->setSyncInfo(jobValue(YVSyncJob::Download), stateValue(YVSyncState::Schedule));
        parent->addSubItem(made);
        const std::string path = localPathOf(*made);
        YVTreeNodeManger::shareManager().mapTreeNode(made, path);
        badge(path, kBadgeSyncing, *made);
        return made;
    }
    // A plain add gives way to the waiting delete; a restore goes on and replaces that job with
    // one of those below.
    if (job->eventType == YVChangeEvent::ServerAdd && file->syncJob() == jobValue(YVSyncJob::DeleteServer))
        return nullptr;
    file->setResourceKey(job->resourceKey);
    // The result is not checked: if the record cannot be read, the decisions below use the server
    // values the node already has.
    setAttributesByServer(file, fileName);
    if (parent->storeState() == static_cast<std::int64_t>(YVStoreState::Local))
        file->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    const std::string path = localPathOf(*file);
    if (!file->isExist(YVExistPosition::Local)) {
        file->setSyncInfo(jobValue(YVSyncJob::Download), stateValue(YVSyncState::Schedule));
        badge(path, kBadgeSyncing, *file);
        return file;
    }
    // What stands on disk now decides, not what the build saw.
    const auto facts = lstatFacts(path);
    // Size and whole-second date on disk are compared with the server's: 2048 bytes at 500.7 s
    // equal 2048 bytes at 500.0 s. If the disk cannot be read, the sides held by the node are
    // compared instead.
    const bool equal =
        facts ? !differs(*facts, file->getSize(kServer), file->getDate(kServer)) : file->isSame(kServer, kLocal);
    // Tested before the pending job, so that a waiting upload or conflict ends here without a
    // conflict when both sides already agree.
    if (equal) {
        file->setSyncInfo(jobValue(YVSyncJob::NoJob), stateValue(YVSyncState::Success));
        badge(path, file->getFinderIconState(), *file);
        return nullptr;
    }
    const auto pending = file->syncJob();
    // A waiting upload or conflict is enough by itself; hasUnsyncedLocalChange adds edits for
    // which no job exists yet.
    if (pending == jobValue(YVSyncJob::Upload) || pending == jobValue(YVSyncJob::Conflict) ||
        hasUnsyncedLocalChange(*file)) {
        // A local edit not yet on the server is never downloaded over.
        file->setSyncInfo(jobValue(YVSyncJob::Conflict), stateValue(YVSyncState::Schedule));
        return file;
    }
    // Reached only when the item on disk still matches its synced row, is a placeholder without
    // data, or could not be read.
    file->setSyncInfo(jobValue(YVSyncJob::Download), stateValue(YVSyncState::Schedule));
    badge(path, kBadgeSyncing, *file);
    return file;
}

// Decides between keeping and deleting the local copy. A file without a synced row counts as
// changed in hasUnsyncedLocalChange, so it is uploaded and not deleted.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::composeServerDeleteFile(const std::shared_ptr<YVJobInfo>& job,
                                                                          const std::shared_ptr<YVMergeFile>& file)
{
    if (!file)
        return nullptr;
    // Cleared first, because the server's copy is gone whichever way the local one is handled.
    file->setExistPos(kServer, false);
    if (file->isExist(YVExistPosition::Local)) {
        file->setResourceKey(job->resourceKey);
        if (hasUnsyncedLocalChange(*file)) {
            // The edit is kept: it goes back to the server.
            YVLogInfo(YVLogCategoryDetermineMqtt, "server deleted a locally changed file, upload: {}",
                      file->getRelativePath());
            file->setSyncInfo(jobValue(YVSyncJob::Upload), stateValue(YVSyncState::Schedule));
        } else {
            YVLogInfo(YVLogCategoryDetermineMqtt, "set sync job delete local file: {}", file->getRelativePath());
            file->setSyncInfo(jobValue(YVSyncJob::DeleteLocal), stateValue(YVSyncState::Schedule));
        }
        badge(localPathOf(*file), kBadgeSyncing, *file);
        return file;
    }
    // Without a local copy there is nothing to schedule. What remains is to clear the badge of a
    // failed item with the same key.
    const auto facade = serverChangeDatabase();
    const auto items = facade ? facade->getFailItems() : std::nullopt;
    if (!items)
        return nullptr;
    const std::string key = file->resourceKey();
    for (const auto& item : *items) {
        const auto engine = delegate();
        const auto running = engine ? engine->isSyncEngineRunning() : std::nullopt;
        // Asked again for each item, so the search ends when the engine stops midway. Only a
        // definite no ends it; a missing delegate or an unknown state is logged and the search
        // goes on.
        if (running && !*running) {
            YVLogInfo(YVLogCategoryDetermineMqtt, "engine is not running");
            break;
        }
        if (!running)
            YVLogInfo(YVLogCategoryDetermineMqtt, "delegate is null");
        if (item.resourceKey == key) {
            YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(item.localPath(), kBadgeNone, file->isLocked(),
                                                                       file->isLink());
            break;
        }
    }
    return nullptr;
}

std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::composeServerRenameFile(const std::shared_ptr<YVJobInfo>& job,
                                                                          const std::shared_ptr<YVMergeFile>& file)
{
    if (!file)
        return nullptr;
    const std::string newName = lastComponent(job->destPath);
    if (!acceptDestination(*job, false, true) || !acceptServerName(newName, job->destPath, false, job->syncType))
        return nullptr;
    file->setResourceKey(job->resourceKey);
    const std::string oldPath = localPathOf(*file);
    if (!file->orgName())
        file->setOrgName(file->name());
    // Nothing on disk could be renamed, so the file takes the new name at once and is downloaded
    // under it. The badge moves from the old path to the new one.
    if (!file->isExist(YVExistPosition::Local)) {
        file->setName(newName);
        file->setSyncInfo(jobValue(YVSyncJob::Download), stateValue(YVSyncState::Schedule));
        badge(oldPath, kBadgeNone, *file);
        badge(localPathOfServerPath(job->destPath), kBadgeSyncing, *file);
        return file;
    }
    // An idle file gets a rename job, while a waiting download or rename keeps its job and takes
    // the new name. The badges go to oldPath, read before setName, because that is where the item
    // still is on disk.
    const auto pending = file->syncJob();
    if (pending == jobValue(YVSyncJob::NoJob) || pending == jobValue(YVSyncJob::Conflict)) {
        file->setName(newName);
        file->setSyncInfo(jobValue(YVSyncJob::RenameLocal), stateValue(YVSyncState::Schedule));
        badge(oldPath, kBadgeSyncing, *file);
    } else if (pending == jobValue(YVSyncJob::Download) || pending == jobValue(YVSyncJob::RenameLocal)) {
        file->setName(newName);
        file->setFileSyncState(stateValue(YVSyncState::Schedule));
        badge(oldPath, kBadgeSyncing, *file);
    }
    // After a.txt to b.txt and back to a.txt, orgName and name agree and the disk needs no change.
    // Clearing orgName lets the next rename record its own starting name.
    if (sameDecomposed(file->orgName(), file->name())) {
        file->setSyncInfo(jobValue(YVSyncJob::NoJob), stateValue(YVSyncState::Success));
        file->setOrgName(std::nullopt);
        return nullptr;
    }
    return file;
}

// A file that waits for download or is not on disk is re-filed at once, since only the tree has to
// change. One that is on disk gets a MoveLocal job with its new name and destination parent and
// stays filed where it is.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::composeServerMoveFile(const std::shared_ptr<YVJobInfo>& job,
                                                                        const std::shared_ptr<YVMergeFile>& file)
{
    if (!file)
        return nullptr;
    const std::string newName = lastComponent(job->destPath);
    if (!acceptDestination(*job, false, false) || !acceptServerName(newName, job->destPath, false, job->syncType))
        return nullptr;
    file->setResourceKey(job->resourceKey);
    // Read while the node still has its former name and parent; the badges below need both paths.
    const std::string oldPath = localPathOf(*file);
    if (!file->orgName())
        file->setOrgName(file->name());
    const auto destParent = YVTreeNodeManger::getParent(job->destPath, true, job->syncType);
    const std::string destPath = localPathOfServerPath(job->destPath);
    // Out of the old parent under the former name, renamed, into the destination.
    const auto refile = [&] {
        // destParent is not checked in here, so callers must know that it exists before they run
        // this.
        if (const auto parent = file->parent())
            parent->removeSubItem(file);
        file->setName(newName);
        destParent->addSubItem(file);
    };
    const auto pending = file->syncJob();
    // The waiting job stays as it is; re-filing the node is enough to point the download at the
    // new path.
    if (pending == jobValue(YVSyncJob::Download)) {
        file->setFileSyncState(stateValue(YVSyncState::Schedule));
        if (destParent) {
            refile();
            badge(localPathOf(*file), kBadgeSyncing, *file);
        }
        return file;
    }
    if (pending == jobValue(YVSyncJob::Conflict)) {
        badgePlain(oldPath, kBadgeSyncing);
        badgePlain(destPath, kBadgeSyncing);
        file->setName(newName);
        file->setDestParent(destParent);
        file->setSyncJob(jobValue(YVSyncJob::MoveLocal));
        return file;
    }
    if (file->isExist(YVExistPosition::Local)) {
        badge(destPath, kBadgeSyncing, *file);
        badge(oldPath, kBadgeNone, *file);
        if (!destParent) {
            // Deleted where it stands: it keeps the name it has on disk.
            scheduleLocalDelete(file);
            badge(oldPath, kBadgeSyncing, *file);
            return file;
        }
        // orgName still holds the former name, so the node carries both ends of the move.
        file->setName(newName);
        file->setDestParent(destParent);
        file->setSyncInfo(jobValue(YVSyncJob::MoveLocal), stateValue(YVSyncState::Schedule));
        return file;
    }
    // Neither a local copy nor a known destination is left, so the node leaves the tree and no job
    // is needed.
    if (!destParent) {
        badge(oldPath, kBadgeNone, *file);
        if (const auto parent = file->parent())
            parent->removeSubItem(file);
        return nullptr;
    }
    // Has to precede the badge below, whose path is the destination only once the node is filed
    // there.
    refile();
    file->setSyncInfo(jobValue(YVSyncJob::Download), stateValue(YVSyncState::Schedule));
    badge(localPathOf(*file), kBadgeSyncing, *file);
    badge(oldPath, kBadgeNone, *file);
    return file;
}

// Applies the lock change in place and returns no job.
std::shared_ptr<YVMergeBase> YVTreeNodeDetermine::composeServerLockFile(const std::shared_ptr<YVJobInfo>& job,
                                                                        const std::shared_ptr<YVMergeFile>& file)
{
    if (!file)
        return nullptr;
    // A lock event sets the flag and an unlock event clears it. It comes first because the badge
    // below shows it.
    file->setIsLocked(job->eventType == YVChangeEvent::ServerFileLock);
    // The server date is copied only when nothing waits either way; a pending edit keeps its dates.
    if (const auto serverDate = file->getDate(kServer); serverDate && mayCopyServerDate(*file, *serverDate))
        copyServerDate(file, *serverDate);
    badge(localPathOf(*file), file->getFinderIconState(), *file);
    // Comes after the date copy, because the row takes its date from the synced side that
    // copyServerDate may just have set.
    saveRowKeepingSyncedSide(file);
    return nullptr;
}
