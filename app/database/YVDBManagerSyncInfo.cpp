// The sync-folder configuration table and the last sync time.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBTables.h"
#include "app/database/YVDBText.h"
#include "app/database/YVSqlDatabase.h"
#include "app/logging/YVLog.h"

#include <chrono>

namespace {

using SyncInfoRecord = YVLocalSyncInfo;
const std::string kSyncInfoTable = YVLocalSyncInfo::tableNewName();

// The where text goes into the SQL as it stands and may be any tail, such as "LIMIT 1"; values
// belong in bind. Callers treat nullopt as "nothing found" and call front() on a present result
// without checking its size, so a present result has to hold at least one row.
std::optional<std::vector<SyncInfoRecord>> querySyncInfos(YVSqlDatabase* db, const std::string& where,
                                         const yvdbtables::Binder& bind = {})
{
    return yvdbtables::query<SyncInfoRecord>(db, kSyncInfoTable, where, bind);
}

using yvdbtables::writeInTransaction;

} // namespace

std::optional<std::vector<YVLocalSyncInfo>> YVDBManager::getAllLocalSyncInfos()
{
    // Read for every finished transfer: rows read lately need not wait for the batched writer's commits.
    if (auto rows = configRowsLately())
        return rows;
    std::lock_guard lock(mutex_);
    // The clock is read before the query, so a slow read shortens the life of the kept copy
    // instead of stretching it. With a window of 1000 ms and a read of 300 ms, the copy serves for
    // 700 ms more.
    const auto readAt = std::chrono::steady_clock::now();
    auto rows = querySyncInfos(openDatabase(), {});
    // A read without a result returns before the copy is stored, so it is never kept and the next
    // call asks the table again.
    if (!rows) {
        YVLogLocal(YVLogCategoryDB, "db can't find datas for YVLocalSyncInfo");
        return rows;
    }
    // Kept under mutex_: no write of the table through this connection falls between the read and this.
    std::lock_guard seen(configRowsSeenMutex_);
    configRowsSeen_ = ConfigRowsSeen{readAt + kSeenWithoutLock, *rows};
    return rows;
}

// Takes only configRowsSeenMutex_, which is what lets a reader pass while mutex_ is held for a
// write. The rows are copied out under that lock, so the caller's vector is its own. A copy whose
// time is exactly up already counts as expired.
std::optional<std::vector<YVLocalSyncInfo>> YVDBManager::configRowsLately() const
{
    std::lock_guard seen(configRowsSeenMutex_);
    if (!configRowsSeen_ || std::chrono::steady_clock::now() >= configRowsSeen_->until)
        return std::nullopt;
    return configRowsSeen_->rows;
}

// Called with mutex_ already held, so it must not take that one itself. The order is mutex_ first,
// then configRowsSeenMutex_, the same as in getAllLocalSyncInfos; taking them the other way round
// somewhere could deadlock.
void YVDBManager::forgetConfigRowsSeen()
{
    std::lock_guard seen(configRowsSeenMutex_);
    configRowsSeen_.reset();
}

std::optional<std::vector<YVLocalSyncInfo>> YVDBManager::getLocalSyncInfosByTarget(int64_t target)
{
    std::lock_guard lock(mutex_);
    // LIKE against the decimal text selects the rows whose value has exactly that text.
    auto rows = querySyncInfos(openDatabase(), "WHERE syncInfoType LIKE ?",
                      [&](YVSqlStatement& s) { s.bind(1, std::to_string(target)); });
    if (!rows)
        YVLogLocal(YVLogCategoryDB, "db can't find datas for YVLocalSyncInfo by syncInfoType '{}'", target);
    return rows;
}

std::optional<std::vector<YVLocalSyncInfo>> YVDBManager::getLocalSyncInfosLikeServerPath(const std::string& path)
{
    // Answers before the lock is taken, so an empty path gives the same nullopt as a path without
    // rows.
    if (path.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    // An accented letter can be one code point or a letter plus a combining mark, and SQL compares
    // the two as different text. Each condition is therefore bound twice, with the path as given
    // and with its decomposed form. The LIKE pair looks for what lies below the path, the equality
    // pair for the path itself.
    const std::string decomposed = YVDBText::nfd(path);
    auto rows = querySyncInfos(openDatabase(),
                      "WHERE serverPath LIKE ? ESCAPE '\\' OR serverPath LIKE ? ESCAPE '\\' OR serverPath = ? OR "
                      "serverPath = ?",
                      [&](YVSqlStatement& s) {
                          s.bind(1, YVDBText::likeChildrenPattern(path))
                              .bind(2, YVDBText::likeChildrenPattern(decomposed))
                              .bind(3, path)
                              .bind(4, decomposed);
                      });
    if (!rows)
        YVLogLocal(YVLogCategoryDB, "db can't find datas for YVLocalSyncInfo by relativePath has prefix '{}'", path);
    return rows;
}

std::optional<YVLocalSyncInfo> YVDBManager::getLocalSyncInfo(const std::string& serverPath)
{
    if (serverPath.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto rows = querySyncInfos(openDatabase(), "WHERE serverPath = ? OR serverPath = ?",
                      [&](YVSqlStatement& s) { s.bind(1, serverPath).bind(2, YVDBText::nfd(serverPath)); });
    if (!rows) {
        YVLogLocal(YVLogCategoryDB, "db can't find datas for YVLocalSyncInfo by serverPath '{}'", serverPath);
        return std::nullopt;
    }
    // When both spellings of the path have a row, the one the query happens to return first is
    // used.
    return rows->front();
}

// Looks for the row to replace by id, then by resourceKey (or by path if there is no key), then by
// path among rows without a key, and inserts if all fail. With id 0, key "K1" and path "/a", a row
// "/a" with a blank key is taken over, while a row "/a" holding key "K2" is left alone. The
// argument is a copy, so the id set below does not reach the caller.
bool YVDBManager::addOrUpdateSyncInfo(YVLocalSyncInfo info)
{
    std::lock_guard lock(mutex_);
    auto* db = openDatabase();
    // Binds exactly two parameters, so each where text passed in needs two path placeholders. The
    // one that also tests the key puts its paths in parentheses because AND binds tighter than OR.
    const auto byPath = [&](const char* where) {
        return querySyncInfos(db, where,
                     [&](YVSqlStatement& s) { s.bind(1, info.serverPath()).bind(2, YVDBText::nfd(info.serverPath())); });
    };
    // A row read from the table is written back in its place, whatever its path and key have become: a
    // rename rewrites the path.
    auto found = info.ID() > 0 ? querySyncInfos(db, "WHERE id = ?",
                                       [&](YVSqlStatement& s) { s.bind(1, static_cast<int64_t>(info.ID())); })
                               : std::nullopt;
    // Also reached when an id was given but its row is gone; the record may then take over another
    // row.
    if (!found)
        found = info.resourceKey.empty()
                    ? byPath("WHERE serverPath = ? OR serverPath = ?")
                    : querySyncInfos(db, "WHERE resourceKey = ?", [&](YVSqlStatement& s) { s.bind(1, info.resourceKey); });
    // A row written before its key was known (a selection without keys) gets the key later: that row is
    // the one to replace, not a second row of the same folder.
    if (!found && !info.resourceKey.empty())
        found = byPath("WHERE (serverPath = ? OR serverPath = ?) AND (resourceKey IS NULL OR resourceKey = '')");
    bool written = false;
    if (found) {
        // The stored row's id replaces the one passed in, so the replace below hits that row.
        info.setID(found->front().ID());
        // The id is parameter 1 here, which shifts the record's columns to start at 2. The insert
        // below has no id in front and starts at 1.
        written = writeInTransaction(db, yvdbtables::replaceSql<SyncInfoRecord>(kSyncInfoTable), [&](YVSqlStatement& s) {
            s.bind(1, static_cast<int64_t>(info.ID()));
            YVDBRecordTraits<SyncInfoRecord>::bind(s, info, 2);
        });
    } else {
        written = writeInTransaction(db, yvdbtables::insertSql<SyncInfoRecord>(kSyncInfoTable),
                                     [&](YVSqlStatement& s) { YVDBRecordTraits<SyncInfoRecord>::bind(s, info, 1); });
        YVLogLocal(YVLogCategoryDB, "local syncinfo has been insert {}", info.description());
    }
    if (!written)
        YVLogInfo(YVLogCategoryDB, "db can't insert or update data for YVLocalSyncInfo with info '{}'",
                  info.description());
    return written;
}

bool YVDBManager::deleteSyncInfo(const YVLocalSyncInfo& info)
{
    std::lock_guard lock(mutex_);
    YVLogLocal(YVLogCategoryDB, "will delete sync: {}", info.description());
    // With a resourceKey the local path plays no part; without one the row is found by localPath,
    // whereas addOrUpdateSyncInfo matches on serverPath.
    const bool deleted =
        info.resourceKey.empty()
            ? writeInTransaction(
                  openDatabase(), "DELETE FROM \"" + kSyncInfoTable + "\" WHERE localPath = ? OR localPath = ?",
                  [&](YVSqlStatement& s) { s.bind(1, info.localPath()).bind(2, YVDBText::nfd(info.localPath())); })
            : writeInTransaction(openDatabase(), "DELETE FROM \"" + kSyncInfoTable + "\" WHERE resourceKey = ?",
                                 [&](YVSqlStatement& s) { s.bind(1, info.resourceKey); });
    if (deleted)
        YVLogLocal(YVLogCategoryDB, "local syncinfo has been delete {}", info.description());
    return deleted;
}

// The number is compared with both syncNo and id, so 5 deletes the rows whose syncNo is 5 and also
// the row whose id is 5.
bool YVDBManager::deleteSyncInfoBySyncNo(int32_t syncNo)
{
    std::lock_guard lock(mutex_);
    YVLogLocal(YVLogCategoryDB, "will delete local sync: {}", syncNo);
    const bool deleted = writeInTransaction(
        openDatabase(), "DELETE FROM \"" + kSyncInfoTable + "\" WHERE syncNo = ? OR id = ?",
        [&](YVSqlStatement& s) { s.bind(1, static_cast<int64_t>(syncNo)).bind(2, static_cast<int64_t>(syncNo)); });
    if (deleted)
        YVLogLocal(YVLogCategoryDB, "local syncinfo has been delete with syncNo {}", syncNo);
    return deleted;
}

bool YVDBManager::deleteAllLocalSyncInfos()
{
    std::lock_guard lock(mutex_);
    YVLogInfo(YVLogCategoryDB, "will delete all local sync infos");
    const bool deleted = writeInTransaction(openDatabase(), "DELETE FROM \"" + kSyncInfoTable + "\"");
    // A delete of every row is not shown to the connection's row watch.
    forgetConfigRowsSeen();
    if (deleted)
        YVLogInfo(YVLogCategoryDB, "all local sync infos has been deleted");
    return deleted;
}

// The UPDATE has no WHERE, so each row carries the same time and getLastSyncTime can read
// whichever comes first. In an empty table there is no row to hold the time. No date is stored as
// 0.0.
bool YVDBManager::setLastSyncTime(std::optional<Date> date)
{
    std::lock_guard lock(mutex_);
    const double seconds = date ? std::chrono::duration<double>(date->time_since_epoch()).count() : 0.0;
    const bool written = writeInTransaction(openDatabase(), "UPDATE \"" + kSyncInfoTable + "\" SET lastTime = ?",
                                            [&](YVSqlStatement& s) { s.bind(1, seconds); });
    if (!written)
        YVLogLocal(YVLogCategoryDB, "db can't set last sync time for YVLocalSyncInfo");
    return written;
}

std::optional<YVDBManager::Date> YVDBManager::getLastSyncTime()
{
    std::lock_guard lock(mutex_);
    auto rows = querySyncInfos(openDatabase(), "LIMIT 1");
    if (!rows) {
        YVLogLocal(YVLogCategoryDB, "db can't find data for YVLocalSyncInfo");
        return std::nullopt;
    }
    // A time cleared with nullopt comes back as the epoch itself, not as nullopt; nullopt means
    // that no row was found.
    const auto since1970 = std::chrono::duration<double>(rows->front().lastTime);
    return Date(std::chrono::duration_cast<Date::duration>(since1970));
}
