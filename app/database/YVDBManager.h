#pragma once

// The process-wide manager of the logged-in user's one open sync database (SQLCipher): opening with
// its cipher tries, the conversion of earlier table layouts, encryption of a plain database at close,
// truncating checkpoints, the error monitor, and the operations on the three tables.
//
// Thread safety: every operation takes the manager's one lock for its whole run (one statement or one
// transaction of the shared connection), so the engine thread, task threads, the batched writer's queue
// and the main thread can all call it.
//
// Queued file records: a record may be queued to be written later with others in one transaction. Every
// other use of the file records (and the close) writes the queued ones first, in order, under the same
// lock: a reader sees them, and a later write, delete or rewrite lands after them, so that a queued record
// never undoes a later change. When they cannot be written they stay queued, a write or delete fails, and a
// read goes on without them.

#include "app/database/YVFailItemInfo.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class YVSqlDatabase;

// The record class a table conversion or copy works on.
enum class YVDBRecordClass { LocalSyncInfo, FileInformation, FailItem };

class YVDBManager
{
public:
    using Date = std::chrono::system_clock::time_point;

    // Writes of single file records between two truncating checkpoints.
    static constexpr int64_t kCheckPointInterval = 5000;

    static YVDBManager& shareManager();
    // The failed-item lookups and the configuration rows of a finished transfer do not wait for the lock that
    // the batched writer holds through its commits while a look made this long ago still stands: a commit of
    // another connection or process is seen by them at most this late (this connection's writes at once).
    static constexpr std::chrono::milliseconds kSeenWithoutLock{500};
    // Use shareManager() in the application; tests may make managers of their own.
    YVDBManager();
    ~YVDBManager();
    YVDBManager(const YVDBManager&) = delete;
    YVDBManager& operator=(const YVDBManager&) = delete;

    // ---- Files, opening, cipher settings and checkpoints ----
    bool openDB(const std::string& path);
    // Checkpoints, encrypts a database that opened plain, and releases it.
    void closeDB();
    bool dbIsOpen() const;
    // Truncating checkpoint of the write-ahead log, up to three attempts.
    bool dbCheckPoint(YVSqlDatabase& db);
    // Removes the "-shm" and "-wal" files of a database path.
    void removeExtraFiles(const std::string& path);
    // Installs the error monitor (once, at creation of the shared manager).
    void registDBMonitor();
    // Frees the deciphered pages the connection keeps for reuse; they are read again on demand. For an
    // idle program: the cache fills up to its bound during a pass and would otherwise stay full.
    void releaseMemory();

    bool hasUpdated() const;
    bool hasEncryed() const;
    std::string dbPath() const;
    int64_t checkPoint() const;

    // ---- Conversion of earlier layouts and encryption of a plain database ----
    bool checkNeedUpdateDB();
    void migrateDataTo(const std::string& newName, const std::string& oldName, YVDBRecordClass recordClass);
    void deleteWasteTableForDB(YVSqlDatabase& db);
    bool migrateDataToEncryptDB(const std::string& path);
    bool migrateDatas(const std::optional<std::vector<YVLocalSyncInfo>>& rows, const std::string& table,
                      YVSqlDatabase* db);
    bool migrateDatas(const std::optional<std::vector<YVFileInformationDB>>& rows, const std::string& table,
                      YVSqlDatabase* db);
    bool migrateDatas(const std::optional<std::vector<YVFailItemInfo>>& rows, const std::string& table,
                      YVSqlDatabase* db);
    bool createTable(const std::string& table, YVDBRecordClass recordClass, YVSqlDatabase* db);

    // ---- Sync-folder configuration and the last sync time ----
    std::optional<std::vector<YVLocalSyncInfo>> getAllLocalSyncInfos();
    std::optional<std::vector<YVLocalSyncInfo>> getLocalSyncInfosByTarget(int64_t target);
    std::optional<std::vector<YVLocalSyncInfo>> getLocalSyncInfosLikeServerPath(const std::string& path);
    std::optional<YVLocalSyncInfo> getLocalSyncInfo(const std::string& serverPath);
    bool addOrUpdateSyncInfo(YVLocalSyncInfo info);
    bool deleteSyncInfo(const YVLocalSyncInfo& info);
    bool deleteSyncInfoBySyncNo(int32_t syncNo);
    bool deleteAllLocalSyncInfos();
    bool setLastSyncTime(std::optional<Date> date);
    std::optional<Date> getLastSyncTime();

    // ---- File records ----
    std::optional<std::vector<YVFileInformationDB>> getAllFileInformations();
    // Each file record handed to `each` in turn, read into one record that the next row overwrites, so that
    // no list of them all is made; `each` runs under the database's lock and must not use the database.
    // False when the table could not be read (rows handed on before an error stay handed on).
    bool forEachFileInformation(const std::function<void(const YVFileInformationDB&)>& each);
    // Room for every file record (their highest row id, bounded), found without reading them.
    std::size_t fileInformationRoom();
    std::optional<std::vector<YVFileInformationDB>> getAllCacheStatusFileInfos();
    std::optional<std::vector<YVFileInformationDB>> getFileInfosWithParentPath(const std::string& path);
    std::optional<std::vector<YVFileInformationDB>> getFileInfosLikeParentPath(const std::string& path);
    std::optional<std::vector<YVFileInformationDB>> getFileInfosLikeRelativePath(const std::string& path);
    std::optional<std::vector<YVFileInformationDB>> getFileInfosWithRelativePath(const std::string& path);
    std::optional<YVFileInformationDB> getFileInfoByRelativePath(const std::string& path);
    std::optional<YVFileInformationDB> getFileInfoByResKey(const std::string& resourceKey);
    std::optional<YVFileInformationDB> getFileInfoByFileNumber(int64_t fileNumber);
    int64_t getAllFileCount();
    int64_t getFileCount(int64_t target);
    // The counts of getAllFileCount and getFileCount for the four targets, with one read of the table.
    YVFileRecordCounts getFileCounts();
    bool addOrUpdateFileInfomation(YVFileInformationDB info);
    // Writes every record in one transaction; a record whose row exists (by resource key, else by
    // relative path) overwrites that row instead of adding a second one.
    bool insertFileInfos(const std::vector<YVFileInformationDB>& infos);
    bool deleteFileInfomationByPath(const std::string& path, bool isFolder);
    bool deleteFileInfomation(const YVFileInformationDB& info);
    bool deleteAllFileInfos();
    // The indexes come with the table.
    bool addFileInformationDBIndex() { return true; }

    // ---- Queued file records ----
    // Queues a record; answers how many wait.
    std::size_t queueFileInfo(YVFileInformationDB info);
    // Writes up to `limit` queued records in one transaction: nothing when none waits, false when they could
    // not be written (they stay first in the queue, and the failure is logged).
    std::optional<bool> writeQueuedFileInfos(std::size_t limit);
    std::size_t queuedFileInfoCount() const;
    // Drops every queued record.
    void dropQueuedFileInfos();

    // ---- Rewrites in place ----
    // Writes each record over the row of its id, all in one transaction (a changed path never adds a
    // second row, and a row deleted meanwhile is not brought back).
    bool updateRowsById(const std::vector<YVFileInformationDB>& files, const std::vector<YVLocalSyncInfo>& syncs);

    // ---- Failed items ----
    std::optional<std::vector<YVFailItemInfo>> getAllFailItems();
    std::optional<std::vector<YVFailItemInfo>> getFailItemsByFileNumber(int64_t fileNumber);
    std::optional<std::vector<YVFailItemInfo>> getFailItemsByErrCodeExcept(int32_t code);
    std::optional<std::vector<YVFailItemInfo>> getFailItemsByResourceKey(const std::string& resourceKey);
    std::optional<YVFailItemInfo> getFailItemByPath(const std::string& path);
    // Whether any of the three lookups above (by file number from 1 on, by a resource key, by a path) would
    // find a row: one query where most items have none (true when the database cannot answer).
    bool hasFailItemFor(int64_t fileNumber, const std::string& resourceKey, const std::string& path);
    bool addOrUpdateFailItem(YVFailItemInfo info);
    bool removeFailItem(const YVFailItemInfo& info);
    bool removeFailItemByPath(const std::string& path);
    bool removeFailItemByFolderPath(const std::string& path);
    bool removeFailItemsByErrCodeExcept(int32_t code);
    bool removeAllFailItems();
    bool updateItemsErrCode(int32_t newCode, int32_t whereOldErrCode);

private:
    std::unique_ptr<YVSqlDatabase> openWithTries(const std::string& path);
    bool encryptDataBaseByCopy();
    bool encryptDataBaseByExport();
    // The open connection, or nullptr (callers hold the lock).
    YVSqlDatabase* openDatabase() const;
    // What tells whether the file records may have changed: rows this connection wrote, commits of other
    // connections, the schema. Nothing without an open connection (callers hold the lock).
    struct ContentStamp
    {
        int64_t changes = 0;
        int64_t dataVersion = 0;
        int64_t schemaVersion = 0;
        bool operator==(const ContentStamp&) const = default;
    };
    std::optional<ContentStamp> contentStamp() const;
    // Writes every queued record before another use of the file records (callers hold the lock); false when
    // they could not be written, and that use must not go on.
    bool writeQueuedFirst();
    // Before a read: the queued records are written first, so that the reader sees them. When they cannot be
    // (a full disk), the read goes on without them, as it would have had their own commits failed: a reader
    // wrongly told "no record at all" would decide worse. Reads try again only after a write or the writer's
    // next pass wrote the queue.
    void writeQueuedBeforeRead();
    // Writes the records in one transaction of the open connection (callers hold the lock).
    bool writeRecords(const std::vector<YVFileInformationDB>& infos);
    // Whether the failed-item table certainly holds no row, so that a lookup finds none and a delete or
    // update has nothing to do (callers hold the lock). One read learns it; it stands while no row of the
    // table is written through this connection (its row watch) and no other connection commits (the data
    // version). False when the database cannot answer.
    bool failItemsNone();
    // Whether a look made within `kSeenWithoutLock` found no failed item, so that a lookup may say "none"
    // without the lock.
    bool failItemsNoneLately() const;
    // The sync-folder configuration rows the last whole read found, when it was made within
    // `kSeenWithoutLock` and no row of the table was written through this connection since.
    std::optional<std::vector<YVLocalSyncInfo>> configRowsLately() const;
    // What was seen of the failed items or of the configuration rows is stale (a write of the table through
    // this connection, an open or a close).
    void forgetFailItemsSeen();
    void forgetConfigRowsSeen();

    mutable std::recursive_mutex mutex_;
    bool dbOpened_ = false;
    bool hasUpdated_ = false;
    bool hasEncryed_ = false;
    std::unique_ptr<YVSqlDatabase> dataBase_;
    std::unique_ptr<YVSqlDatabase> encryDataBase_;
    std::string dbPath_;
    int64_t checkPoint_ = 0;
    // The counts the last whole read of the file records found, with the stamp taken before it: a later
    // count with the same stamp needs no second pass over the table.
    std::optional<std::pair<ContentStamp, YVFileRecordCounts>> countsRead_;
    // What the last look at the failed-item table found, and the data version it was taken at (under mutex_).
    struct FailItemsSeen
    {
        int64_t dataVersion = 0;
        bool any = true;
    };
    std::optional<FailItemsSeen> failItemsSeen_;
    // Until when (the steady clock's nanoseconds) a lookup may take "no failed item" without the lock; 0: not known.
    std::atomic<int64_t> failItemsNoneUntil_{0};
    struct ConfigRowsSeen
    {
        std::chrono::steady_clock::time_point until;
        std::vector<YVLocalSyncInfo> rows;
    };
    // Written under mutex_ and its own lock, read under its own lock only.
    mutable std::mutex configRowsSeenMutex_;
    std::optional<ConfigRowsSeen> configRowsSeen_;
    // Queued records, oldest first. Taken out only under mutex_, so that they are written in order; the
    // queue's own lock lets a record be queued while mutex_ is held by a long read or write.
    mutable std::mutex queueMutex_;
    std::deque<YVFileInformationDB> queued_;
    // The last try to write the queue failed (under mutex_).
    bool queueStuck_ = false;
};
