#pragma once

// The application's entry point to the user's sync database. It sets the database up at each login
// (a new per-user facade), closes it at logout, caches the sync-folder configuration rows, turns
// merged-tree nodes into file records written at once or through the batched writer, records failed
// items with their Finder badge, and rewrites the personal root's rows after the personal files moved
// under "My Drive.localized".
//
// Threads: the batched writer runs on its own serial queue "com.yorvi.savefilestodatabae" with timings
// from the injected clock. Its rows wait in the database manager's queue, which every other use of the
// file records writes first. The configuration cache has a lock of its own. Every other operation runs on
// its caller's thread.

#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSyncFailCode.h"
#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class YVMergeBase;

namespace platform {
class Clock;
class ScheduledCall;
} // namespace platform

class YVSyncDataBaseMgr
{
public:
    // Batched writer timings. A queued row is written by a pass at most kBusyPassDelay later, or at once when
    // kRowsPerPass rows wait; a process killed meanwhile loses at most those rows.
    static constexpr std::chrono::seconds kFirstPassDelay{2};
    static constexpr std::chrono::milliseconds kBusyPassDelay{500};
    static constexpr size_t kRowsPerPass = 200;
    static constexpr double kIdleInterval = 5.0;

    // The process-wide manager: the one installed, else one on the shared clock, made on first use.
    static YVSyncDataBaseMgr& shareManager();
    // Installs a manager (tests); nullptr returns to the default one. The caller keeps it alive.
    static void setShared(YVSyncDataBaseMgr* manager);

    // Starts the batched writer: its first pass runs 2 s later on `clock`.
    explicit YVSyncDataBaseMgr(platform::Clock& clock);
    ~YVSyncDataBaseMgr();
    YVSyncDataBaseMgr(const YVSyncDataBaseMgr&) = delete;
    YVSyncDataBaseMgr& operator=(const YVSyncDataBaseMgr&) = delete;

    // ---- Login and logout ----
    // Closes the previous facade, creates one for the user and upgrades it; nothing when the upgrade
    // failed (the new facade stays current all the same). The user id argument is not used: the
    // stored user id names the database.
    std::shared_ptr<YVDBMgr> setupDatabaseWithUser(const std::string& userName, const std::string& userId);
    std::shared_ptr<YVDBMgr> getDBMgr() const;
    // Closes the current facade's database and drops the configuration cache.
    static void clear();

    // ---- Configuration cache ----
    static std::optional<std::vector<YVLocalSyncInfo>> getSyncSettingList();
    std::optional<std::vector<YVLocalSyncInfo>> reloadSyncConfig();
    static bool isSetingSyncListEmpty();

    // ---- File records of tree nodes ----
    // The batched writer's pause while no row waits (5.0 s; 2.0 s while syncing).
    void setDBTimeInterval(double seconds);
    double timeInterval() const;
    YVFileInformationDB mergeBaseTranslateToFileInfo(const YVMergeBase& node) const;
    bool saveLocalNodeInfoToSqlite(const std::shared_ptr<YVMergeBase>& node);
    bool saveLocalNodeInfoToSqlite(const std::shared_ptr<YVMergeBase>& folder, const std::string& withOriginPath);
    // As the first saveLocalNodeInfoToSqlite, but the row joins the batched writer's next commit: false when
    // no database is set up (nothing is queued then).
    bool queueLocalNodeInfoToSqlite(const std::shared_ptr<YVMergeBase>& node);
    // Its row only, without the share attributes written to the item's file.
    bool queueLocalNodeRowToSqlite(const std::shared_ptr<YVMergeBase>& node);
    void addNodeInfoToSqlite(const std::shared_ptr<YVMergeBase>& node);
    void enqueueSaveFileToDBTask(const std::optional<YVFileInformationDB>& info);
    void clearUnCompleteData();
    bool deleteLocalNodeFromSqlite(const std::shared_ptr<YVMergeBase>& node);
    bool deleteItemFromFileInfoWithPath(const std::string& relativePath, bool isFolder);
    bool deleteAllItemsFromFileInfo();

    // ---- Failed items ----
    std::optional<std::vector<YVFailItemInfo>> getFailItems();
    bool removeFailItems();
    static bool isExistSyncFailedItem();
    static void addFailDetail(const std::shared_ptr<YVMergeBase>& node, int64_t job, YVSyncFailCode reasonCode);
    static void addFailedPath(const std::string& path, int64_t job, YVSyncFailCode reasonCode);
    // Told of every failed item written, on the writer's thread (the headless program says it).
    using FailedItemObserver = std::function<void(const YVFailItemInfo&)>;
    void setFailedItemObserver(FailedItemObserver observer);
    void failedItemAdded(const YVFailItemInfo& item) const;

    // ---- Personal-root migration ----
    // Rows already under the personal root are left as they are, so a rewrite may run again.
    void migrationSyncSettingConfigForPersonal();
    void migrationPersonalAllFileInfo();
    // The personal file and configuration rows of one item of the sync root that has just moved into
    // the personal root, rewritten in one transaction.
    bool migrationPersonalItem(const std::string& name);

    // Writes every queued row now, on the writer's queue (before the program ends); false when a batch
    // could not be written (it stays queued).
    bool flushPendingFiles();

    // The batched writer's queue (tests wait for a pass with a synchronous empty block).
    platform::DispatchQueue& dbAccessQueue() const { return *dbAccessQueue_; }
    size_t pendingFileCount() const;

private:
    // Replaces the pending pass by one `delay` from now (callers hold scheduleMutex_).
    void schedulePassLocked(std::chrono::nanoseconds delay);
    // Brings the next pass forward to at most `delay` from now.
    void passWithin(std::chrono::nanoseconds delay);
    // Whether the pass of `generation` is still the pending one (an earlier one may have fired already).
    bool takesTurn(uint64_t generation);
    void runWriterPass();
    // Writes the next batch of queued rows: nothing when none waits, false when the batch failed.
    std::optional<bool> writeBatch();

    platform::Clock& clock_;
    platform::DispatchQueuePtr dbAccessQueue_;
    std::shared_ptr<std::atomic<bool>> alive_;

    mutable std::mutex facadeMutex_;
    std::shared_ptr<YVDBMgr> dbmgr_;

    std::mutex cacheMutex_;
    std::optional<std::vector<YVLocalSyncInfo>> syncSettingList_;

    std::mutex scheduleMutex_;
    std::shared_ptr<platform::ScheduledCall> nextPass_;
    std::chrono::steady_clock::time_point nextPassDue_;
    uint64_t passGeneration_ = 0;
    std::atomic<double> timeInterval_{kIdleInterval};

    mutable std::mutex observerMutex_;
    FailedItemObserver failedItemObserver_;
};
