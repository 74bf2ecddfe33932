/*
 * Keeps the local database in step with the sync tree: it turns tree nodes into file rows, records
 * failed items, caches the sync configuration and moves personal rows under the personal root.
 * Rows are either written at once through the current user's facade, or queued in YVDBManager and
 * written in batches by a pass on dbAccessQueue_. Each pass schedules its successor, and queueing
 * a row can bring the next one forward. setupDatabaseWithUser() has to install a facade before
 * direct writes can succeed. Separate mutexes guard the facade, the configuration cache, the
 * schedule and the observer.
 */
#include "app/database/YVSyncDataBaseMgr.h"

#include "app/database/YVDBManager.h"
#include "app/database/YVDBText.h"
#include "app/database/YVDatabaseServices.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/time/Clock.h"

#include <filesystem>

namespace {

constexpr const char* kSyncDBClassName = "YVSyncDataBaseMgr";
constexpr const char* kPersonalFolderName = "My Drive.localized";
constexpr const char* kPersonalFolderPath = "/My Drive.localized";
// Sync jobs whose failed items record the earlier name of a pending rename.
constexpr int64_t kSyncJobRenameLocal = 6;
constexpr int64_t kSyncJobRenameServer = 7;
// The node's sync state after a failed job.
constexpr int64_t kSyncStateFail = 2;
constexpr uint16_t kFinderStatusFailed = 16;
constexpr int64_t kPersonalTarget = static_cast<int64_t>(YVSyncTarget::Personal);

std::atomic<YVSyncDataBaseMgr*> gInstalledSyncDBManager{nullptr};

// The last component of `path` replaced by `name`.
std::string withLastComponent(const std::string& path, const std::string& name)
{
    return YVPathText::appendingPathComponent(YVPathText::deletingLastPathComponent(path), name);
}

std::string withLeadingSlash(const std::string& path)
{
    // An empty path stays empty instead of turning into the root: "a/b" becomes "/a/b", "" stays
    // "".
    return path.empty() || path.starts_with('/') ? path : "/" + path;
}

std::string personalPath(const std::string& path)
{
    return YVPathText::appendingPathComponent(kPersonalFolderPath, path);
}

// Rows already under the personal root were rewritten before: a second rewrite would double the prefix.
bool isUnderPersonalRoot(const std::string& path)
{
    // The added slash keeps out siblings that merely share the prefix: "/My Drive.localized/a"
    // matches, "/My Drive.localized2" does not.
    return path == kPersonalFolderPath || path.starts_with(std::string(kPersonalFolderPath) + "/");
}

// A personal configuration row moved under the personal root; nothing for other rows.
std::optional<YVLocalSyncInfo> personalSync(YVLocalSyncInfo row, const std::string& decomposedRoot,
                                            const std::string& personalRoot)
{
    // The root is compared in its decomposed form. A composed root with accented letters would
    // differ byte for byte from a decomposed row path and the row would be passed over.
    if (row.syncInfoType != kPersonalTarget || !row.localPath().starts_with(decomposedRoot) ||
        isUnderPersonalRoot(row.serverPath()))
        return std::nullopt;
    // The cut is measured on the root that was matched, as the two Unicode forms can differ in
    // length. With root "/Users/me/Sync", the row "/Users/me/Sync/Docs" keeps "/Docs", which is
    // put after the personal root.
    row.setLocalPath(personalRoot + row.localPath().substr(decomposedRoot.size()));
    row.setServerPath(personalPath(row.serverPath()));
    return row;
}

std::optional<YVFileInformationDB> personalFile(YVFileInformationDB row)
{
    // The relative path alone decides whether the row was moved before; parent path and relative
    // path are then rewritten together so that they stay consistent.
    if (row.syncInfoType != kPersonalTarget || isUnderPersonalRoot(row.relativePath()))
        return std::nullopt;
    row.setParentPath(personalPath(row.parentPath()));
    row.setRelativePath(personalPath(row.relativePath()));
    return row;
}

} // namespace

YVSyncDataBaseMgr& YVSyncDataBaseMgr::shareManager()
{
    // An installed manager takes precedence, and the default one is not even created until a call
    // finds none installed.
    if (auto* installed = gInstalledSyncDBManager.load())
        return *installed;
    // Never destroyed: its writer runs to the end of the process. The worker pool is made before the
    // clock, so that it is still there at exit while the clock's thread may hand it a pass.
    static YVSyncDataBaseMgr* manager = [] {
        platform::WorkerPool::shared();
        return new YVSyncDataBaseMgr(platform::Clock::shared());
    }();
    return *manager;
}

void YVSyncDataBaseMgr::setShared(YVSyncDataBaseMgr* manager)
{
    // Only the pointer is kept: the caller owns the manager and must keep it alive while
    // installed. Passing null brings back the default manager.
    gInstalledSyncDBManager.store(manager);
}

YVSyncDataBaseMgr::YVSyncDataBaseMgr(platform::Clock& clock)
    : clock_(clock), dbAccessQueue_(platform::DispatchQueue::create("com.yorvi.savefilestodatabae")),
      alive_(std::make_shared<std::atomic<bool>>(true))
{
    // schedulePassLocked() expects the schedule lock to be held, here too, since the clock may
    // fire on another thread before the constructor returns.
    std::lock_guard lock(scheduleMutex_);
    schedulePassLocked(kFirstPassDelay);
}

YVSyncDataBaseMgr::~YVSyncDataBaseMgr()
{
    // Cleared before the lock is taken, so a running pass cannot slip a successor past this point:
    // either it schedules first and that pass is cancelled below, or it finds the flag false and
    // schedules nothing.
    alive_->store(false);
    {
        std::lock_guard lock(scheduleMutex_);
        if (nextPass_)
            nextPass_->cancel();
        // Outdates a pass that the timer has already handed to the queue, where cancel() no longer
        // reaches it.
        ++passGeneration_;
    }
    // A pass already running finishes before the manager goes.
    dbAccessQueue_->sync([] {});
}

// ---- Login and logout ----

std::shared_ptr<YVDBMgr> YVSyncDataBaseMgr::setupDatabaseWithUser(const std::string& userName, const std::string&)
{
    // The previous user's database is closed before the new facade is made. Other holders of the
    // old shared pointer keep the object, but its database is closed.
    if (auto previous = getDBMgr())
        previous->closeDB();
    auto facade = std::make_shared<YVDBMgr>(userName, YVPreferences::getUserIDNum());
    // The facade is shared and may outlive this manager, so the callback checks the alive flag
    // through a weak pointer before it touches `this`.
    facade->setFailItemAdded([this, alive = std::weak_ptr<std::atomic<bool>>(alive_)](const YVFailItemInfo& item) {
        if (const auto living = alive.lock(); living && living->load())
            failedItemAdded(item);
    });
    {
        std::lock_guard lock(facadeMutex_);
        dbmgr_ = facade;
    }
    // A failed migration answers null and skips the two steps below, which work on the upgraded
    // database.
    if (!facade->upgradeDatabase()) {
        YVLogFatal(YVLogCategoryDB, "❤️{}❤️ dataBase migrate failed", kSyncDBClassName);
        return nullptr;
    }
    facade->updateSyncFailCodeToRetryCode();
    facade->addFileInformationDBIndex();
    return facade;
}

std::shared_ptr<YVDBMgr> YVSyncDataBaseMgr::getDBMgr() const
{
    // Answers a shared copy, so a caller can go on using the facade after another login has
    // replaced it.
    std::lock_guard lock(facadeMutex_);
    return dbmgr_;
}

void YVSyncDataBaseMgr::clear()
{
    auto& manager = shareManager();
    auto facade = manager.getDBMgr();
    if (!facade)
        return;
    facade->closeDB();
    // The next getSyncSettingList() finds no cached list and reads anew, so one user's
    // configuration is not served to the next.
    std::lock_guard lock(manager.cacheMutex_);
    manager.syncSettingList_.reset();
}

// ---- Configuration cache ----

std::optional<std::vector<YVLocalSyncInfo>> YVSyncDataBaseMgr::getSyncSettingList()
{
    auto& manager = shareManager();
    std::lock_guard lock(manager.cacheMutex_);
    // Only a list that was read is remembered. A failed read or a missing facade leaves the cache
    // unset and the next call tries again, while an empty list counts as loaded.
    if (!manager.syncSettingList_) {
        if (auto facade = manager.getDBMgr())
            manager.syncSettingList_ = facade->getConfigInfoList();
    }
    return manager.syncSettingList_;
}

std::optional<std::vector<YVLocalSyncInfo>> YVSyncDataBaseMgr::reloadSyncConfig()
{
    std::optional<std::vector<YVLocalSyncInfo>> list;
    {
        // The cache lock is held across the database read, so no reader sees a half-done reload.
        // getDBMgr() takes the facade lock inside it; code that needs both must keep this order.
        std::lock_guard lock(cacheMutex_);
        auto facade = getDBMgr();
        syncSettingList_ = facade ? facade->getConfigInfoList() : std::nullopt;
        list = syncSettingList_;
    }
    // The log text is built from the copy, outside the lock, so readers of the cache do not wait
    // for it.
    std::string text = "reloadSyncConfig:";
    if (list)
        for (const auto& row : *list)
            text += "\n" + row.description();
    YVLogInfo(YVLogCategoryDB, "❤️{}❤️ reloadSyncConfig {}", kSyncDBClassName, text);
    return list;
}

bool YVSyncDataBaseMgr::isSetingSyncListEmpty()
{
    const auto list = getSyncSettingList();
    // A configuration that could not be read counts as empty too.
    return !list || list->empty();
}

// ---- File records of tree nodes ----

void YVSyncDataBaseMgr::setDBTimeInterval(double seconds)
{
    // Read when an idle pass is scheduled, so a pass already waiting keeps its old time.
    timeInterval_.store(seconds);
}

double YVSyncDataBaseMgr::timeInterval() const
{
    return timeInterval_.load();
}

YVFileInformationDB YVSyncDataBaseMgr::mergeBaseTranslateToFileInfo(const YVMergeBase& node) const
{
    YVFileInformationDB info;
    info.systemFileNumber = node.fileNO();
    info.resourceKey = node.resourceKey();
    info.isFolder = node.isDir() ? 1 : 0;
    info.storeState = node.getNodeShouldBeState();
    info.syncInfoType = static_cast<int64_t>(node.syncType());
    info.uploadCount = node.uploadCount();
    // Folders have neither size nor time. A node that is neither a folder nor a YVMergeFile keeps
    // the row's defaults for the file-only fields.
    if (node.isDir()) {
        info.fileSize = 0;
        info.fileTime.clear();
    } else if (const auto* file = dynamic_cast<const YVMergeFile*>(&node)) {
        info.fileSize = file->getSize(YVExistPosition::Local);
        info.fileTime = YVCommonTool::rowDateToString(file->getDate(YVExistPosition::Local));
        info.revision = file->revision(YVExistPosition::Local);
        info.isLocked = file->isLocked() ? 1 : 0;
        info.virusType = file->virusType();
    }
    std::string relativePath = node.getFullPath(YVExistPosition::Server).value_or(std::string());
    // A node whose rename failed keeps the row of its earlier name.
    const auto earlierName = node.orgName();
    // With server path "/Docs/new.txt" and earlier name "old.txt", the row's path becomes
    // "/Docs/old.txt". Only the path goes back; the file name set below is still the node's
    // present name.
    if (node.fileSyncState() == kSyncStateFail && earlierName && !earlierName->empty())
        relativePath = withLastComponent(relativePath, *earlierName);
    info.setRelativePath(relativePath);
    if (const auto parent = node.parent())
        info.setParentPath(parent->getFullPath(YVExistPosition::Server).value_or(std::string()));
    info.setFileName(node.name());
    return info;
}

bool YVSyncDataBaseMgr::saveLocalNodeInfoToSqlite(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return false;
    // The extension info is saved before the facade is looked up, so it is stored even without a
    // logged-in user. The result speaks only for the file row.
    YVDatabaseServices::shared().saveTreeNodeExtensionInfoToLocal(*node);
    auto facade = getDBMgr();
    return facade && facade->updateFileInfoToDB(mergeBaseTranslateToFileInfo(*node));
}

bool YVSyncDataBaseMgr::saveLocalNodeInfoToSqlite(const std::shared_ptr<YVMergeBase>& folder,
                                                  const std::string& withOriginPath)
{
    auto facade = getDBMgr();
    return folder && facade && facade->updateFolderInfoToDB(mergeBaseTranslateToFileInfo(*folder), withOriginPath);
}

bool YVSyncDataBaseMgr::queueLocalNodeInfoToSqlite(const std::shared_ptr<YVMergeBase>& node)
{
    if (!node)
        return false;
    YVDatabaseServices::shared().saveTreeNodeExtensionInfoToLocal(*node);
    return queueLocalNodeRowToSqlite(node);
}

bool YVSyncDataBaseMgr::queueLocalNodeRowToSqlite(const std::shared_ptr<YVMergeBase>& node)
{
    // True means queued, not written: the row reaches the database with a later pass or
    // flushPendingFiles().
    if (!node || !getDBMgr())
        return false;
    addNodeInfoToSqlite(node);
    return true;
}

void YVSyncDataBaseMgr::addNodeInfoToSqlite(const std::shared_ptr<YVMergeBase>& node)
{
    // The node is turned into a row now, on the caller's thread, so the writer does not touch the
    // tree and later changes to the node need a new call.
    if (node)
        enqueueSaveFileToDBTask(mergeBaseTranslateToFileInfo(*node));
}

void YVSyncDataBaseMgr::enqueueSaveFileToDBTask(const std::optional<YVFileInformationDB>& info)
{
    if (!info)
        return;
    const size_t waiting = YVDBManager::shareManager().queueFileInfo(*info);
    // A full batch is written at once; fewer rows wait for the busy delay so that rows arriving
    // close together share a transaction. With 200 rows per pass, the 199th row still waits and
    // the 200th starts the pass.
    passWithin(waiting >= kRowsPerPass ? std::chrono::nanoseconds::zero() : std::chrono::nanoseconds(kBusyPassDelay));
}

void YVSyncDataBaseMgr::clearUnCompleteData()
{
    // Only the queue is emptied. A pass already scheduled still runs and finds nothing to write.
    YVDBManager::shareManager().dropQueuedFileInfos();
}

size_t YVSyncDataBaseMgr::pendingFileCount() const
{
    return YVDBManager::shareManager().queuedFileInfoCount();
}

bool YVSyncDataBaseMgr::deleteLocalNodeFromSqlite(const std::shared_ptr<YVMergeBase>& node)
{
    auto facade = getDBMgr();
    // The row is built as it is for saving, so a node whose rename failed is looked up under the
    // earlier name it was stored with.
    return node && facade && facade->deleteItemFromFileInfo(mergeBaseTranslateToFileInfo(*node));
}

bool YVSyncDataBaseMgr::deleteItemFromFileInfoWithPath(const std::string& relativePath, bool isFolder)
{
    auto facade = getDBMgr();
    return facade && facade->deleteItemFromFileInfoWithPath(relativePath, isFolder);
}

bool YVSyncDataBaseMgr::deleteAllItemsFromFileInfo()
{
    auto facade = getDBMgr();
    return facade && facade->deleteAllItemsFromFileInfo();
}

// Replaces the waiting pass, if there is one, by a new pass after `delay`; the caller must hold
// scheduleMutex_. The pass always goes through dbAccessQueue_, even without delay, so it does not
// run under the caller's lock, which takesTurn() needs to take.
void YVSyncDataBaseMgr::schedulePassLocked(std::chrono::nanoseconds delay)
{
    if (!alive_->load())
        return;
    if (nextPass_)
        nextPass_->cancel();
    nextPass_.reset();
    nextPassDue_ = clock_.steadyNow() + delay;
    // The pass holds its own share of the alive flag, which can thus be read after the manager is
    // gone.
    auto pass = [this, alive = alive_, generation = ++passGeneration_] {
        if (alive->load() && takesTurn(generation))
            runWriterPass();
    };
    if (delay <= std::chrono::nanoseconds::zero()) {
        dbAccessQueue_->async(std::move(pass));
        return;
    }
    // The timer only hands the pass over, so database work stays off the clock's thread.
    nextPass_ = clock_.schedule(delay, [queue = dbAccessQueue_, pass = std::move(pass)] { queue->async(pass); });
}

void YVSyncDataBaseMgr::passWithin(std::chrono::nanoseconds delay)
{
    std::lock_guard lock(scheduleMutex_);
    // A pass is only ever brought forward. Otherwise a steady stream of rows, each asking for a
    // pass half a second away, would keep pushing the write back.
    if (nextPassDue_ > clock_.steadyNow() + delay)
        schedulePassLocked(delay);
}

bool YVSyncDataBaseMgr::takesTurn(uint64_t generation)
{
    std::lock_guard lock(scheduleMutex_);
    // Drops passes that were replaced after reaching the queue: if pass 4 waits there when pass 5
    // is scheduled, 4 no longer matches and does nothing. Without this both would run and each
    // would schedule a successor.
    return generation == passGeneration_;
}

// One pass of the batched writer: at most 200 queued rows in one transaction. A batch that cannot be
// written stays first in the queue, so that rows queued meanwhile (newer states of the same items) are
// still written after it. The next pass comes at once while a full batch waits, half a second later while
// any row waits or this pass wrote, else after the idle interval.
void YVSyncDataBaseMgr::runWriterPass()
{
    const auto written = writeBatch();
    // The count is taken under the schedule lock: a row queued after it brings the pass forward itself.
    std::lock_guard lock(scheduleMutex_);
    const size_t waiting = pendingFileCount();
    // With 450 rows waiting, the first pass leaves 250 and the next follows at once; that one
    // leaves 50, which wait for the busy delay. After a failed batch value_or(false) also forces
    // the delay, so a database that refuses writes is not retried in a tight loop.
    if (waiting >= kRowsPerPass && written.value_or(false))
        schedulePassLocked(std::chrono::nanoseconds::zero());
    else if (waiting > 0 || written)
        schedulePassLocked(kBusyPassDelay);
    else
        schedulePassLocked(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(timeInterval_.load())));
}

std::optional<bool> YVSyncDataBaseMgr::writeBatch()
{
    // Callers here read three answers: no value when nothing was queued, true when a batch was
    // written, false when it failed.
    return YVDBManager::shareManager().writeQueuedFileInfos(kRowsPerPass);
}

bool YVSyncDataBaseMgr::flushPendingFiles()
{
    bool flushed = true;
    // Runs on the writer's queue and waits for it, which is also why capturing the local by
    // reference works.
    dbAccessQueue_->sync([this, &flushed] {
        std::optional<bool> written;
        // Ends when the queue is empty, which answers true, or at the first failed batch, which
        // answers false and leaves the remaining rows queued.
        while ((written = writeBatch()) && *written) {
        }
        flushed = !written.has_value();
    });
    return flushed;
}

// ---- Failed items ----

std::optional<std::vector<YVFailItemInfo>> YVSyncDataBaseMgr::getFailItems()
{
    auto facade = getDBMgr();
    // No value means the items could not be read, as opposed to an empty list;
    // isExistSyncFailedItem() treats both as no failures.
    return facade ? facade->getVisiableItems() : std::nullopt;
}

bool YVSyncDataBaseMgr::removeFailItems()
{
    auto facade = getDBMgr();
    return facade && facade->removeNotAutoFailItem();
}

bool YVSyncDataBaseMgr::isExistSyncFailedItem()
{
    const auto items = shareManager().getFailItems();
    return items && !items->empty();
}

void YVSyncDataBaseMgr::addFailDetail(const std::shared_ptr<YVMergeBase>& node, int64_t job, YVSyncFailCode reasonCode)
{
    if (!node)
        return;
    auto& manager = shareManager();
    YVFailItemInfo item;
    item.errCode = reasonCode;
    item.syncType = static_cast<int64_t>(node->syncType());
    item.syncNo = static_cast<int32_t>(job);
    item.isDir = node->isDir() ? 1 : 0;
    item.setLocalPath(node->getFullPath(YVExistPosition::Local).value_or(std::string()));
    item.setServerPath(node->getFullPath(YVExistPosition::Server).value_or(std::string()));
    item.fileNumber = node->fileNO();
    // The paths were copied into the item above, so giving the node its earlier name back in the
    // local rename case does not alter them.
    const auto earlierName = node->orgName();
    const bool hasEarlierName = earlierName && !earlierName->empty();
    if (job == kSyncJobRenameLocal) {
        item.setServerPath(node->getFullPath(YVExistPosition::Server).value_or(std::string()));
        if (hasEarlierName) {
            item.setLocalPath(withLastComponent(item.serverPath(), *earlierName));
            node->setName(*earlierName);
        }
    } else if (job == kSyncJobRenameServer) {
        item.setLocalPath(node->getFullPath(YVExistPosition::Local).value_or(std::string()));
        if (hasEarlierName)
            item.setServerPath(withLastComponent(item.serverPath(), *earlierName));
    }
    item.setServerPath(withLeadingSlash(item.serverPath()));
    item.setLocalPath(withLeadingSlash(item.localPath()));
    item.lastTime = std::chrono::duration<double>(manager.clock_.now().time_since_epoch()).count();
    item.resourceKey = node->resourceKey();
    if (const auto parent = node->parent())
        item.parentResourceKey = parent->resourceKey();

    auto& services = YVDatabaseServices::shared();
    // Success and NoRow are not recorded as failures; for them only the Finder icon is refreshed
    // from the node's own state.
    if (reasonCode != kYVSyncFailCodeSuccess && reasonCode != kYVSyncFailCodeNoRow) {
        if (auto facade = manager.getDBMgr())
            facade->addFailItem(item);
        // An item that will be retried by itself is recorded, but its icon is not marked as
        // failed.
        if (item.isAutoRetry())
            return;
        services.sendMessageToUpdateFinderIcon(item.localPath(), kFinderStatusFailed, false, false);
        return;
    }
    services.sendMessageToUpdateFinderIcon(item.localPath(), node->getFinderIconState(), false, false);
}

void YVSyncDataBaseMgr::setFailedItemObserver(FailedItemObserver observer)
{
    std::lock_guard lock(observerMutex_);
    failedItemObserver_ = std::move(observer);
}

void YVSyncDataBaseMgr::failedItemAdded(const YVFailItemInfo& item) const
{
    FailedItemObserver observer;
    {
        // The observer is copied under the lock and called outside it, so it may itself call
        // setFailedItemObserver() without deadlock.
        std::lock_guard lock(observerMutex_);
        observer = failedItemObserver_;
    }
    if (observer)
        observer(item);
}

void YVSyncDataBaseMgr::addFailedPath(const std::string& path, int64_t job, YVSyncFailCode reasonCode)
{
    auto& manager = shareManager();
    std::error_code error;
    YVFailItemInfo item;
    item.errCode = reasonCode;
    item.syncNo = static_cast<int32_t>(job);
    // The error_code overload does not throw: a path that is missing or unreadable is recorded as
    // a file.
    item.isDir = std::filesystem::is_directory(path, error) ? 1 : 0;
    item.setLocalPath(path);
    item.lastTime = std::chrono::duration<double>(manager.clock_.now().time_since_epoch()).count();
    if (auto facade = manager.getDBMgr())
        facade->addFailItem(item);
    YVDatabaseServices::shared().sendMessageToUpdateFinderIcon(path, kFinderStatusFailed, false, false);
}

// ---- Personal-root migration ----

void YVSyncDataBaseMgr::migrationSyncSettingConfigForPersonal()
{
    // Fills the cache if it is still unset. It has to come before the lock below, because it takes
    // the cache lock itself.
    getSyncSettingList();
    const auto root = YVPreferences::getUrlFormatRootDirectory();
    if (!root || root->empty())
        return;
    const std::string decomposedRoot = YVDBText::nfd(*root);
    const std::string personalRoot = YVPathText::appendingPathComponent(*root, kPersonalFolderName);
    auto facade = getDBMgr();
    // The cache changes in place, so later readers see the migrated rows without a reload.
    std::lock_guard lock(cacheMutex_);
    if (!syncSettingList_ || !facade)
        return;
    for (auto& row : *syncSettingList_) {
        const auto moved = personalSync(row, decomposedRoot, personalRoot);
        if (!moved)
            continue;
        row = *moved;
        // By id: a row without a resource key would otherwise be added again under its new path.
        if (!facade->updateRowsById({}, {row}))
            YVLogError(YVLogCategoryDB, "YVSyncDataBaseMgr migration-> update syncsetting failed: {}",
                       row.description());
    }
}

void YVSyncDataBaseMgr::migrationPersonalAllFileInfo()
{
    auto facade = getDBMgr();
    if (!facade)
        return;
    const auto rows = facade->getAllFileInformationDB();
    if (!rows)
        return;
    for (const auto& row : *rows) {
        const auto moved = personalFile(row);
        // A row that fails is logged and the rest go on. Rows already moved are skipped by
        // personalFile(), so a later run takes up only what is left.
        if (moved && !facade->updateRowsById({*moved}, {}))
            YVLogError(YVLogCategoryDB, "YVSyncDataBaseMgr migration-> update fileinfo failed: {}",
                       moved->description());
    }
}

bool YVSyncDataBaseMgr::migrationPersonalItem(const std::string& name)
{
    auto facade = getDBMgr();
    const auto root = YVPreferences::getUrlFormatRootDirectory();
    if (!facade || !root || root->empty() || name.empty())
        return false;
    const std::string item = YVDBText::nfd("/" + name);
    std::vector<YVFileInformationDB> files;
    for (const auto& row : facade->getRelateFilesFromFileInfoDB(item).value_or(std::vector<YVFileInformationDB>{}))
        if (auto moved = personalFile(row))
            files.push_back(std::move(*moved));
    const std::string decomposedRoot = YVDBText::nfd(*root);
    const std::string itemPath = decomposedRoot + item;
    const std::string personalRoot = YVPathText::appendingPathComponent(*root, kPersonalFolderName);
    std::vector<YVLocalSyncInfo> syncs;
    for (const auto& row : facade->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>{})) {
        // Takes the item itself and what lies below it: for "/Docs" under the root, "/Docs" and
        // "/Docs/a" match but "/Docs2" does not.
        if (row.localPath() != itemPath && !row.localPath().starts_with(itemPath + "/"))
            continue;
        if (auto moved = personalSync(row, decomposedRoot, personalRoot))
            syncs.push_back(std::move(*moved));
    }
    // Nothing to move counts as success, so repeating the call for an item already moved answers
    // true.
    if (files.empty() && syncs.empty())
        return true;
    // File and configuration rows go to the facade in one call, so one result covers both.
    const bool written = facade->updateRowsById(files, syncs);
    if (!written)
        YVLogError(YVLogCategoryDB, "YVSyncDataBaseMgr migration-> rows of {} not rewritten", item);
    // Unlike migrationSyncSettingConfigForPersonal(), this works on rows read from the database,
    // so the cache has to be reloaded to follow. That happens after a failed write too.
    if (!syncs.empty())
        reloadSyncConfig();
    return written;
}
