/*
 * Walks the merged tree, in which a node can exist on disk, on the server and in the database, and
 * turns the combination found into a sync job, a sync state and at times a store state. A pass
 * goes depth first: a folder is decided and badged, then its sub-folders, then its files. Work is
 * handed to the engine through a weakly held delegate, and the running check is repeated at each
 * node so that a stop ends the pass early. During a whole-tree pass the files share one snapshot
 * of the interrupted-download keys; decisions outside it read the settings. A node's job and
 * states are set before its hand-over, because the engine may act on them at once.
 */
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "app/synctree/determine/YVTreeNodeDetermineSupport.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/finder/YVFolderIconManager.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVPlaceholderBuilder.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVEventsManager.h"
#include "app/synctree/YVMergeBase.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVSyncState.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace yvdetermine;

constexpr int kCategory = YVLogCategoryDetermine;
constexpr std::uint16_t kBadgeNormal = 0;
constexpr YVSyncFailCode kFailCodeNoAccess = 111;
// "Duplicated File Exist": a local item takes the name.
constexpr YVSyncFailCode kFailCodeTakenName = 4;

// Jobs and store states are handled as 64-bit numbers and sync states as 32-bit ones; these three
// helpers keep the widths in one place.
constexpr std::int64_t job(YVSyncJob value)
{
    return static_cast<std::int64_t>(value);
}
constexpr std::int32_t state(YVSyncState value)
{
    return static_cast<std::int32_t>(value);
}
constexpr std::int64_t store(YVStoreState value)
{
    return static_cast<std::int64_t>(value);
}

// One of the four folders directly below the sync root.
bool isRootFolder(const YVMergeFolder& folder)
{
    return folder.isPersonalRoot() || folder.isSharedRoot() || folder.isGroupRoot() || folder.isPublicRoot();
}

// The server item of this file stands under another name in the same folder, where a file of that name
// already stood on disk: the server renamed it onto a taken name. The file at the old name is not gone
// from the server.
bool renamedOntoTakenName(const YVMergeFile& file)
{
    const std::string key = file.resourceKey();
    const auto parent = file.parent();
    // Without this test, a file with no key would match a sibling that has none either.
    if (key.empty() || !parent)
        return false;
    bool found = false;
    parent->enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& sibling, bool& stop) {
        found = sibling.get() != &file && sibling->resourceKey() == key && sibling->isExist(YVExistPosition::Server) &&
                sibling->isExist(YVExistPosition::Local);
        // Stopping at the first match also protects the result: the next sibling would overwrite
        // found with its own answer.
        stop = found;
    });
    return found;
}

// Looks at the direct parent only; a kept folder further up does not count, and a file without a
// parent answers false.
bool inKeptLocalFolder(const YVMergeFile& file)
{
    const auto parent = file.parent();
    return parent && parent->storeState() == static_cast<std::int64_t>(YVStoreState::Local);
}

std::shared_ptr<YVMergeBase> asBase(const std::shared_ptr<YVMergeFolder>& folder)
{
    return std::static_pointer_cast<YVMergeBase>(folder);
}

// The temporary file of an interrupted download, deleted only when it is a regular file of this user
// directly in the system's temporary folder, where downloads put it.
void removeResumeTempFile(const std::string& resourceKey)
{
    const std::string path = YVPreferences::getTempPath(resourceKey);
    if (path.empty())
        return;
    // An unset and an empty TMPDIR both fall back to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::error_code tempError;
    std::error_code folderError;
    // Both folders are resolved before they are compared, so that two spellings of one place, such
    // as a path through a symbolic link and its target, count as equal. The file itself is left
    // out of this, since only its parent path is resolved.
    const auto tempFolder = std::filesystem::weakly_canonical(tmp && *tmp ? tmp : "/tmp", tempError);
    const auto folder = std::filesystem::weakly_canonical(std::filesystem::path(path).parent_path(), folderError);
    struct stat info
    {
    };
    // lstat describes the item itself, so a symbolic link fails the regular-file test even when
    // its target would pass. Any failed condition leaves the item on disk and logs it, including
    // when the file is already gone.
    if (tempError || folderError || folder != tempFolder || ::lstat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        YVLogWarn(kCategory, "resume file left in place: {}", path);
        return;
    }
    // ENOENT means the file vanished after the lstat above, which is the wanted result and needs
    // no warning.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        YVLogWarn(kCategory, "resume file not deleted: {} ({})", path, errno);
}

} // namespace

YVTreeNodeDetermine& YVTreeNodeDetermine::shareManager()
{
    static platform::NoDestructor<YVTreeNodeDetermine> instance;
    return *instance;
}

// Turns the weak reference into a strong one under the lock. The answer is null once the engine is
// gone; otherwise the engine stays alive for as long as the caller holds the pointer.
std::shared_ptr<YVDetermineDelegate> YVTreeNodeDetermine::delegate() const
{
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void YVTreeNodeDetermine::setDelegate(const std::shared_ptr<YVDetermineDelegate>& delegate)
{
    std::lock_guard lock(delegateMutex_);
    delegate_ = delegate;
}

bool YVTreeNodeDetermine::isSyncEngineRunning(int category) const
{
    return isEngineRunning(category, "engine is not running");
}

bool YVTreeNodeDetermine::isEngineRunning(int category, const char* stoppedLine) const
{
    return runningEngine(category, stoppedLine) != nullptr;
}

// Gives back the very engine that answered the check, so a caller can use it without fetching the
// delegate again and finding it gone. A missing delegate and one that gives no answer are treated
// and logged alike.
std::shared_ptr<YVDetermineDelegate> YVTreeNodeDetermine::runningEngine(int category, const char* stoppedLine) const
{
    auto engine = delegate();
    const auto running = engine ? engine->isSyncEngineRunning() : std::nullopt;
    // This tests whether there is an answer, not what it is: an optional holding false passes here
    // and is caught by the next test, which logs the stop instead.
    if (!running) {
        YVLogInfo(category, "delegate is null");
        return nullptr;
    }
    if (!*running) {
        YVLogInfo(category, "{}", stoppedLine);
        return nullptr;
    }
    return engine;
}

bool YVTreeNodeDetermine::handOver(const std::shared_ptr<YVMergeBase>& node, int category)
{
    if (!isSyncEngineRunning(category))
        return false;
    if (const auto engine = delegate())
        engine->determineTask(node);
    return true;
}

bool YVTreeNodeDetermine::handOverPlaceholder(const std::shared_ptr<YVMergeBase>& node, int category)
{
    if (!isSyncEngineRunning(category))
        return false;
    if (const auto engine = delegate())
        engine->placeHolderDetermineTask(node);
    return true;
}

bool YVTreeNodeDetermine::checkDownloadNecessity(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node || node->isDir())
        return false;
    return node->storeState() != static_cast<std::int64_t>(YVStoreState::Online);
}

void YVTreeNodeDetermine::sendLockStateToFinder(const std::shared_ptr<YVMergeFile>& file)
{
    if (!file || !file->isLocked())
        return;
    // The mask keeps the low 16 bits, the width of a badge: 0x10003 would be sent as 0x0003.
    // Without a local path there is nothing to badge.
    if (const auto path = file->getFullPath(YVExistPosition::Local))
        YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(*path, file->getFinderIconState() & 0xFFFF, true,
                                                                   file->isLink());
}

// ---- The whole-tree pass and the node visit ----

void YVTreeNodeDetermine::startDetermineNode(const std::shared_ptr<YVMergeFolder>& rootNode)
{
    YVLogInfo(kCategory, "start to determine:{}", rootNode ? rootNode->name() : std::string());
    if (rootNode) {
        {
            // The settings are read before the lock is taken, so the mutex is held only while the
            // set is filled. The scope then releases it, because the file decisions below lock it
            // again in hasResumeEntry and would otherwise deadlock.
            const auto keys = YVPreferences::resumeKeys();
            std::lock_guard lock(passResumeMutex_);
            passResumeKeys_.emplace(keys.begin(), keys.end());
        }
        confirmSyncState(asBase(rootNode));
        std::lock_guard lock(passResumeMutex_);
        // Dropping the snapshot sends later single decisions back to the settings, where keys may
        // have been added or removed since the pass began.
        passResumeKeys_.reset();
    }
    // Also after a stop: the events belong to this build only, and the engine waits for the end.
    YVEventsManager::shareManager().clear();
    // Reached for a null root as well, so an engine waiting for the end of the pass is told even
    // when there was nothing to decide.
    if (const auto engine = delegate(); engine && engine->respondsToDeterminTaskCompleted()) {
        YVLogInfo(kCategory, "determine completed:{}", "delegate");
        engine->determinTaskCompleted();
    }
    YVLogInfo(kCategory, "determine completed:{}", "end");
}

// Unlike the whole-tree pass, this takes no snapshot of the resume keys, leaves the recorded
// events in place and reports no end to the engine.
void YVTreeNodeDetermine::determineNode(const std::shared_ptr<YVMergeBase>& node)
{
    confirmSyncState(node);
}

// The common entry for a node of either kind, and the recursion step of visitFolder. As the check
// stands here, a stop in the middle of a pass leaves the remaining nodes with the job and state
// they had.
void YVTreeNodeDetermine::confirmSyncState(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node || !isSyncEngineRunning(kCategory))
        return;
    if (const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node))
        visitFolder(folder);
    else if (const auto file = std::dynamic_pointer_cast<YVMergeFile>(node))
        visitFile(file);
}

// A true authPermission() stands for refused access, here as in decideFolder. A file, or a folder
// whose side is unknown for another reason, keeps its state untouched.
void YVTreeNodeDetermine::reportUnknownSide(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node->isDir() || !node->authPermission())
        return;
    // The server refused the folder: its failure shows, nothing below it is touched.
    node->setFileSyncState(state(YVSyncState::Fail));
    YVSyncDataBaseMgr::addFailDetail(node, job(YVSyncJob::NoJob), kFailCodeNoAccess);
}

void YVTreeNodeDetermine::visitFolder(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (folder->isSideUnknown()) {
        reportUnknownSide(asBase(folder));
        return;
    }
    // False comes back only when the engine was not running at the start of the decision; the
    // folder then gets no badge and its children are not visited.
    if (!decideFolder(folder))
        return;
    sendFolderBadge(folder);
    // decideFolder chooses this job only after hasLocalChangeBelow found nothing worth keeping, so
    // the one deletion covers the whole subtree and the children need no jobs of their own.
    if (folder->syncJob() == job(YVSyncJob::DeleteLocal))
        return;
    folder->enumerateSubFolders([this](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool& stop) {
        // The stop flag ends the enumeration after this sub-folder; confirmSyncState repeats the
        // check, so the current one is not decided either once the engine has stopped.
        stop = !isSyncEngineRunning(kCategory);
        confirmSyncState(asBase(sub));
    });
    // The files' badges take their paths from the folder's, made once after its sub-folders were decided.
    const auto folderPath = folder->getFullPath(YVExistPosition::Local);
    folder->enumerateSubFiles(
        [this, &folder, &folderPath](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
            stop = !isSyncEngineRunning(kCategory);
            // FolderPath holds a raw pointer and a view into folderPath, so both must outlive the
            // visit; they do, as locals of the enclosing call. When the folder has no local path,
            // each file works out its own.
            visitFile(file, folderPath ? FolderPath{folder.get(), *folderPath} : std::optional<FolderPath>());
        });
}

// A file whose side is unknown keeps its job, state and badge: comparing it with a side that was
// not read could look like a deletion.
bool YVTreeNodeDetermine::visitFile(const std::shared_ptr<YVMergeFile>& file,
                                    const std::optional<FolderPath>& folderPath)
{
    if (file->isSideUnknown())
        return false;
    if (!decideFile(file))
        return false;
    sendFileBadge(file, folderPath);
    return true;
}

void YVTreeNodeDetermine::sendFolderBadge(const std::shared_ptr<YVMergeFolder>& folder)
{
    const auto path = folder->getFullPath(YVExistPosition::Local);
    if (!path)
        return;
    std::uint16_t badge = folder->getFinderIconState();
    if (isRootFolder(*folder)) {
        // A root folder without sub-folders shows the normal badge whatever its own icon state
        // says; its files are not counted.
        if (folder->getSubFolderCount() == 0)
            badge = kBadgeNormal;
    } else if (folder->fileSyncState() == state(YVSyncState::Fail)) {
        return; // keeps the failed badge its failed item sent
    } else if (folder->fileSyncState() == state(YVSyncState::Schedule) && folder->isExist(YVExistPosition::Local)) {
        // Syncing shows only for a scheduled folder already on disk. One still to be created keeps
        // the badge from its icon state.
        badge = kBadgeSyncing;
    }
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(*path, badge, false, folder->isLink());
}

void YVTreeNodeDetermine::sendFileBadge(const std::shared_ptr<YVMergeFile>& file,
                                        const std::optional<FolderPath>& folderPath)
{
    // Leaves before the path is made, so an Online file waiting for its download gets neither a
    // badge nor the malware mark below.
    if (file->syncJob() == job(YVSyncJob::Download) && isOnline(*file))
        return;
    const auto path = folderPath ? file->localPathIn(*folderPath->folder, folderPath->path)
                                 : file->getFullPath(YVExistPosition::Local);
    if (!path)
        return;
    // Stands before the state test on purpose of order: a failed or ignored file gets no badge
    // from here, but it is still marked.
    if (file->virusType() == 1)
        YVFileTypeManager::setFileMalware(*path);
    const auto syncState = file->fileSyncState();
    if (syncState == state(YVSyncState::Fail) || syncState == state(YVSyncState::Ignore))
        return;
    const std::uint16_t badge = syncState == state(YVSyncState::Schedule) ? kBadgeSyncing : file->getFinderIconState();
    YVTreeNodeServices::shared().sendMessageToUpdateFinderIcon(*path, badge, file->isLocked(), file->isLink());
}

// An empty snapshot and no snapshot differ: the first belongs to a running pass and answers false
// at once, the second means no pass is on and the settings are asked, after the lock is released.
bool YVTreeNodeDetermine::hasResumeEntry(const YVMergeBase& node)
{
    {
        std::lock_guard lock(passResumeMutex_);
        // Most passes have no cut-off download at all: the key's text is not made for every file.
        if (passResumeKeys_)
            return !passResumeKeys_->empty() && passResumeKeys_->contains(node.resourceKey());
    }
    return YVPreferences::isResourceKeyExist(node.resourceKey());
}

// ---- Folder decision ----

void YVTreeNodeDetermine::confirmFolderSyncJob(const std::shared_ptr<YVMergeFolder>& folder)
{
    // Decides this folder alone: no badge is sent and the children are not visited, unlike
    // visitFolder.
    if (folder)
        decideFolder(folder);
}

// Chooses by where the folder exists. All three sides, or disk and server without a row, need no
// transfer; a folder missing from the server is uploaded again or deleted; one only on the server
// is created locally; one only in the database loses its row. The two cases that depend on what
// the user did, only local and missing locally, go to event matching. The answer is false only
// when the engine was already stopped on entry.
bool YVTreeNodeDetermine::decideFolder(const std::shared_ptr<YVMergeFolder>& folder)
{
    if (!isEngineRunning(kCategory, "engine not running"))
        return false;
    const auto node = asBase(folder);
    // Root folders leave before any side is compared, so none of them can be uploaded or deleted
    // by the rows below. True lets the pass go on to their children.
    if (folder->isRoot() || isRootFolder(*folder)) {
        folder->setSyncJob(job(YVSyncJob::NoJob));
        return true;
    }
    const std::string path = localPathOf(*folder);
    // A rename set earlier is passed on as it is. Going through the rows below would replace the
    // job with one derived from existence alone.
    if (folder->syncJob() == job(YVSyncJob::RenameLocal)) {
        YVLogInfo(kCategory, "rename local folder: {}", path);
        if (!isEngineRunning(kCategory, "stop running"))
            return true;
        if (const auto engine = delegate())
            engine->determineTask(node);
        return true;
    }
    const bool local = folder->isExist(YVExistPosition::Local);
    const bool server = folder->isExist(YVExistPosition::Server);
    const bool db = folder->isExist(YVExistPosition::DB);

    if (local && server && db) {
        // A true value means the server refuses access: the folder then fails with the no-access
        // code although all three sides exist.
        if (!folder->authPermission()) {
            setJobAndState(*folder, YVSyncJob::NoJob, YVSyncState::Success);
            YVFolderIconManager::setIconWithNode(node);
        } else {
            folder->setFileSyncState(state(YVSyncState::Fail));
            YVFolderIconManager::setIconWithNode(node);
            YVSyncDataBaseMgr::addFailDetail(node, job(YVSyncJob::NoJob), kFailCodeNoAccess);
        }
    } else if (local && db && !server) {
        // Gone from the server: deleting it locally would lose what only the local side has, so such a
        // folder is uploaded again and its children decided one by one.
        if (hasLocalChangeBelow(*folder)) {
            YVLogInfo(kCategory, "local changes below a folder deleted on the server, upload again: {}", path);
            setJobAndState(*folder, YVSyncJob::Upload, YVSyncState::Schedule);
        } else {
            YVLogInfo(kCategory, "set sync job delete local: {}", path);
            setJobAndState(*folder, YVSyncJob::DeleteLocal, YVSyncState::Schedule);
        }
        // Hands over whichever job was just set. If the engine has stopped meanwhile, the job and
        // state stay on the folder but no task is queued.
        handOver(node, kCategory);
    } else if (server && db && !local) {
        YVLogInfo(kCategory, "folder exist in DB&server: {}", path);
        handleNodeOccuredAction(node, path);
    } else if (db && !local && !server) {
        setJobAndState(*folder, YVSyncJob::NoJob, YVSyncState::Success);
        YVLogWarn(kCategory, "folder exist only in DB: {}", folder->getRelativePath());
        YVSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(node);
    } else if (local && server) {
        setJobAndState(*folder, YVSyncJob::NoJob, YVSyncState::Success);
        YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(node);
        YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(*folder);
        // The row was saved just above; the flag makes the node agree, so that the next decision
        // finds all three sides and does not save it again.
        folder->setExistPos(YVExistPosition::DB, true);
        YVFolderIconManager::setIconWithNode(node);
        if (folder->isReadOnly())
            YVFileTypeManager::setPath(path, true);
    } else if (local) {
        YVLogInfo(kCategory, "folder exist only local: {}", path);
        handleNodeOccuredAction(node, path);
    } else if (server) {
        // A folder never needs a download: it is made as a placeholder folder.
        setJobAndState(*folder, YVSyncJob::Download, YVSyncState::Schedule);
        handOverPlaceholder(node, kCategory);
    } else {
        setJobAndState(*folder, YVSyncJob::NoJob, YVSyncState::Success);
    }
    return true;
}

// ---- File decision ----

YVTreeNodeDetermine::PlaceholderContent YVTreeNodeDetermine::placeholderContentOf(const YVMergeFile& file)
{
    // The scanned mark is on the node only until decideFile forgets it. Code running after that
    // passes its saved copy to the overload below instead.
    return placeholderContentOf(file, file.scannedPlaceholderMark());
}

YVTreeNodeDetermine::PlaceholderContent YVTreeNodeDetermine::placeholderContentOf(const YVMergeFile& file,
                                                                                  std::optional<bool> scannedMark)
{
    // The scan just before this decision saw no marker: no read by path for it again.
    if (scannedMark == false)
        return PlaceholderContent::NotMarked;
    const auto path = file.getFullPath(YVExistPosition::Local);
    if (!path || !YVSparseFileManager::isSparseFile(*path))
        return PlaceholderContent::NotMarked;
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a pipe without a writer
    // from blocking the decision. A failed open counts as Written below.
    platform::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A marked file that cannot be read is taken as written: it is then kept, never uploaded.
    if (!fd)
        return PlaceholderContent::Written;
    return YVPlaceholderBuilder::isPlaceholderWithoutData(fd.get()) ? PlaceholderContent::Empty
                                                                    : PlaceholderContent::Written;
}

// Collects what the decision needs in one go, including the scan's marks, which decideFile clears
// from the node right afterwards.
YVTreeNodeDetermine::FileFacts YVTreeNodeDetermine::fileFactsOf(const YVMergeFile& file)
{
    constexpr auto L = static_cast<std::int64_t>(YVExistPosition::Local);
    constexpr auto S = static_cast<std::int64_t>(YVExistPosition::Server);
    constexpr auto D = static_cast<std::int64_t>(YVExistPosition::DB);
    FileFacts facts;
    facts.placeholderMark = file.scannedPlaceholderMark();
    facts.permissionRecord = file.scannedPermissionRecord();
    facts.local = file.isExist(L);
    facts.server = file.isExist(S);
    facts.db = file.isExist(D);
    facts.localUnchanged = file.isSame(D, L);
    facts.serverUnchanged = file.isSame(D, S);
    facts.localEqualsServer = file.isSame(L, S);
    // The content is looked at only when a row exists and differs, which spares unchanged files
    // the read. Without a row the placeholder field therefore stays NotMarked, and the decision
    // has to look for itself.
    if (facts.local && facts.db && !facts.localUnchanged) {
        facts.placeholder = placeholderContentOf(file, facts.placeholderMark);
        // Example: a file on all three sides whose placeholder differs from its row, with the
        // server unchanged, would read as a local edit and be uploaded. With this correction it
        // ends as NoJob and Success.
        if (facts.placeholder == PlaceholderContent::Empty)
            facts.localUnchanged = true;
    }
    return facts;
}

// Decides whether a folder gone from the server may be deleted locally. Files come first and
// sub-folders after, so that one changed file here saves the descent.
bool YVTreeNodeDetermine::hasLocalChangeBelow(const YVMergeFolder& folder)
{
    bool changed = false;
    folder.enumerateSubFiles([&](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
        // What could not be read counts as changed, because a wrong yes costs an upload while a
        // wrong no costs the data.
        if (file->isSideUnknown()) {
            changed = true;
        } else if (file->isExist(YVExistPosition::Local)) {
            const bool synced =
                file->isExist(YVExistPosition::DB) && file->isSame(static_cast<std::int64_t>(YVExistPosition::DB),
                                                                   static_cast<std::int64_t>(YVExistPosition::Local));
            // A file matching its row is synced and not read further. A differing or rowless one
            // counts as changed unless it is an empty placeholder; a placeholder that was written
            // into counts.
            changed = !synced && placeholderContentOf(*file) != PlaceholderContent::Empty;
        }
        // Ends the loop at the first change; otherwise a later unchanged file would set the flag
        // back to false.
        stop = changed;
    });
    if (changed)
        return true;
    folder.enumerateSubFolders([&](const std::string&, const std::shared_ptr<YVMergeFolder>& sub, bool& stop) {
        const bool local = sub->isExist(YVExistPosition::Local);
        // A sub-folder on disk without a row is new and counts even when empty. One that is not on
        // disk is not searched, as nothing below it could be lost.
        changed = sub->isSideUnknown() || (local && !sub->isExist(YVExistPosition::DB)) ||
                  (local && hasLocalChangeBelow(*sub));
        stop = changed;
    });
    return changed;
}

// The node ends with no job, while the failure detail names Upload as the job that was refused.
// Nothing is handed to the engine, so the bytes stay on disk.
void YVTreeNodeDetermine::refusePlaceholderUpload(const std::shared_ptr<YVMergeFile>& file)
{
    YVLogWarn(kCategory, "a placeholder is not uploaded: {}", localPathOf(*file));
    setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Fail);
    YVSyncDataBaseMgr::addFailDetail(file, job(YVSyncJob::Upload), kYVSyncFailCodePlaceholder);
}

void YVTreeNodeDetermine::confirmFileSyncJob(const std::shared_ptr<YVMergeFile>& file)
{
    if (file)
        decideFile(file);
}

// Holds the engine strongly for the whole decision, so every hand-over goes to the engine that
// passed the check. False means nothing was decided, and visitFile then sends no badge.
bool YVTreeNodeDetermine::decideFile(const std::shared_ptr<YVMergeFile>& file)
{
    const auto engine = runningEngine(kCategory, "engine is not running");
    if (!engine)
        return false;
    // What the scan saw serves this decision only, taken before any task of it can start: later
    // decisions and the tasks read the marks where they stand then.
    if (file->syncJob() == job(YVSyncJob::RenameLocal)) {
        file->forgetScannedMarks();
        engine->determineTask(file);
        return true;
    }
    const FileFacts facts = fileFactsOf(*file);
    // Must follow the line above, which copies the marks, and precede the rows below, which can
    // start a task that changes the file on disk.
    file->forgetScannedMarks();
    decideFileByRows(file, facts, *engine);
    sendLockStateToFinder(file);
    return true;
}

// The first matching row wins, so their order is part of the rule: the placeholder in a kept
// folder comes before the ordinary three-sided rows, which could take it for an unchanged file and
// leave it without content. Branches set job, state and store state before handing the node over,
// and those that return early skip the shared hand-over of their row.
void YVTreeNodeDetermine::decideFileByRows(const std::shared_ptr<YVMergeFile>& file, const FileFacts& facts,
                                           YVDetermineDelegate& engine)
{
    const auto node = std::static_pointer_cast<YVMergeBase>(file);
    auto& database = YVSyncDataBaseMgr::shareManager();
    auto& openWith = YVOpenWithBridge::shared();
    // The local path, made when a branch needs it: an unchanged file kept on disk needs none.
    std::optional<std::string> pathText;
    // The text is built on first use and kept, so later calls in the same branch return the same
    // string.
    const auto path = [&]() -> const std::string& {
        if (!pathText)
            pathText = localPathOf(*file);
        return *pathText;
    };
    const bool written = facts.placeholder == PlaceholderContent::Written;

    // The cheap tests come first, so the disk is read only for files in such a folder. The saved
    // mark is passed in because the node's own has been forgotten by now.
    if (facts.local && facts.server && inKeptLocalFolder(*file) &&
        placeholderContentOf(*file, facts.placeholderMark) == PlaceholderContent::Empty) {
        // A placeholder in a folder kept local (renamed or moved before its content came down): its content
        // comes down, or a write into it would meet zeros where the server's bytes belong.
        YVLogInfo(kCategory, "placeholder in a folder kept local, its content comes down: {}", path());
        setJobAndState(*file, YVSyncJob::Download, YVSyncState::Schedule);
        file->setStoreState(store(YVStoreState::Local));
        engine.determineTask(node);
    } else if (facts.local && facts.server && facts.db) {
        if (facts.localUnchanged && facts.serverUnchanged) {
            // Both sides match their row, yet a download of this key was cut off. The content is
            // still wanted, so the job becomes Store, and the partial file is left in place,
            // unlike in the next row.
            if (hasResumeEntry(*file)) {
                setJobAndState(*file, YVSyncJob::Store, YVSyncState::Schedule);
                file->setStoreState(store(YVStoreState::Cache));
                YVFolderIconManager::setPermissionWithNode(node, facts.permissionRecord);
                engine.determineTask(node);
                return;
            }
            setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Success);
            if (isOnline(*file))
                openWith.pendingOpenWithAttribute(path());
            if (file->virusType() != 0)
                database.saveLocalNodeInfoToSqlite(node);
            YVFolderIconManager::setPermissionWithNode(node, facts.permissionRecord);
        } else if (facts.localUnchanged) {
            if (hasResumeEntry(*file)) {
                setJobAndState(*file, YVSyncJob::Store, YVSyncState::Schedule);
                file->setStoreState(store(YVStoreState::Cache));
                // The server side no longer matches its row, so the partial file may belong to
                // older content; it is removed before the task can pick it up.
                removeResumeTempFile(file->resourceKey());
                engine.determineTask(node);
                return;
            }
            setJobAndState(*file, YVSyncJob::Download, YVSyncState::Schedule);
            // Only a file not marked Online gets its content; an Online one is handed over to be
            // made as a placeholder again.
            if (checkDownloadNecessity(node))
                engine.determineTask(node);
            else
                engine.placeHolderDetermineTask(node);
        } else if (written) {
            // Some program wrote into a placeholder: its bytes and the server copy are both kept.
            setJobAndState(*file, YVSyncJob::Conflict, YVSyncState::Schedule);
            engine.determineTask(node);
        } else if (facts.serverUnchanged) {
            setJobAndState(*file, YVSyncJob::Upload, YVSyncState::Schedule);
            if (isOnline(*file)) {
                // A local edit means there are bytes on disk, so the file stops being Online
                // before the upload is queued.
                file->setStoreState(store(YVStoreState::Cache));
                openWith.removeOpenWithAttribute(path());
            }
            YVFolderIconManager::setPermissionWithNode(node, facts.permissionRecord);
            engine.determineTask(node);
        } else if (facts.localEqualsServer) {
            setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Success);
            setSyncedFromEqualSides(*file);
            database.saveLocalNodeInfoToSqlite(node);
        } else {
            // Local, server and row all differ from one another here, so neither copy can replace
            // the other without loss.
            file->setSyncJob(job(YVSyncJob::Conflict));
            engine.determineTask(node);
        }
    } else if (facts.local && facts.db && !facts.server) {
        // With the server side gone, a local change decides: a changed file is uploaded, an
        // unchanged one deleted. An empty placeholder counts as unchanged and so is deleted, not
        // uploaded.
        if (!facts.localUnchanged) {
            if (written) {
                refusePlaceholderUpload(file);
                return;
            }
            setJobAndState(*file, YVSyncJob::Upload, YVSyncState::Schedule);
            if (isOnline(*file))
                openWith.removeOpenWithAttribute(path());
            YVFolderIconManager::setPermissionWithNode(node, facts.permissionRecord);
        } else if (renamedOntoTakenName(*file)) {
            // Not deleted on the server: its rename could not be followed. Both files stay, as a conflict.
            YVLogWarn(kCategory, "renamed on the server onto a taken name, both kept: {}", path());
            setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Fail);
            YVSyncDataBaseMgr::addFailDetail(file, job(YVSyncJob::RenameLocal), kFailCodeTakenName);
            // Returns before the hand-over that the upload and the deletion share, so no task is
            // queued for this failed file.
            return;
        } else {
            setJobAndState(*file, YVSyncJob::DeleteLocal, YVSyncState::Schedule);
            if (isOnline(*file))
                openWith.removeOpenWithAttribute(path());
        }
        engine.determineTask(node);
    } else if (facts.server && facts.db && !facts.local) {
        YVLogInfo(kCategory, "file exist in DB&server: {}", path());
        handleNodeOccuredAction(node, path());
    } else if (facts.db && !facts.local && !facts.server) {
        setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Success);
        YVLogWarn(kCategory, "file exist only in DB: {}", file->getRelativePath());
        database.deleteLocalNodeFromSqlite(node);
        // Gone from both sides: a download of it that was cut off can never go on (its files go at the next start).
        YVPreferences::removeResumeInfo(file->resourceKey());
    } else if (facts.local && facts.server) {
        // Read here because fileFactsOf tests the content only for files with a row, so
        // facts.placeholder says nothing in this case.
        const auto content = placeholderContentOf(*file, facts.placeholderMark);
        if (facts.localEqualsServer) {
            setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Success);
            // Only a placeholder holding nothing is one; bytes written into a marked file are content.
            if (content == PlaceholderContent::Empty) {
                file->setStoreState(store(YVStoreState::Online));
                openWith.pendingOpenWithAttribute(path());
                YVSharePropertyHelper::saveResourcekey(file->resourceKey(), path());
            }
            YVFolderIconManager::setPermissionWithNode(node, facts.permissionRecord);
            setSyncedFromEqualSides(*file);
            database.saveLocalNodeInfoToSqlite(node);
        } else if (content == PlaceholderContent::Empty) {
            setJobAndState(*file, YVSyncJob::Download, YVSyncState::Schedule);
            // Set before the hand-over, since the file on disk holds no data and the node may not
            // yet know it as Online.
            file->setStoreState(store(YVStoreState::Online));
            openWith.pendingOpenWithAttribute(path());
            engine.determineTask(node);
        } else {
            // Different copies, or a placeholder some program wrote into: both are kept.
            setJobAndState(*file, YVSyncJob::Conflict, YVSyncState::Schedule);
            engine.determineTask(node);
        }
    } else if (facts.local) {
        YVLogInfo(kCategory, "file exist only in local: {}", path());
        handleNodeOccuredAction(node, path());
    } else if (facts.server) {
        setJobAndState(*file, YVSyncJob::Download, YVSyncState::Schedule);
        // The same choice as for a changed server file: content for a file that is not Online, a
        // placeholder for one that is.
        if (checkDownloadNecessity(node))
            engine.determineTask(node);
        else
            engine.placeHolderDetermineTask(node);
    } else {
        // No side holds the file any more, so the node is settled without a task and there is no
        // row to remove.
        setJobAndState(*file, YVSyncJob::NoJob, YVSyncState::Success);
    }
}
