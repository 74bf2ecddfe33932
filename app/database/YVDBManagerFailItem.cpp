// The failed items table.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBTables.h"
#include "app/database/YVDBText.h"
#include "app/database/YVSqlDatabase.h"
#include "app/logging/YVLog.h"

#include <chrono>
#include <limits>

namespace {

// Stores, looks up and deletes the records of failed items in one SQLite table. Public methods
// take mutex_, open the database and run SQL whose values are bound through small binder
// functions. Because the table is often asked about while empty, failItemsNone remembers whether
// it holds rows and also publishes a short deadline that failItemsNoneLately reads without the
// lock. The methods that use this answer return early on an empty table, and removals then count
// as done. Lookups give nullopt and writes give false when the database fails.
int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using FailItemRecord = YVFailItemInfo;
using yvdbtables::Binder;
using yvdbtables::writeInTransaction;
// Set during static initialization, so these methods must not run from another file's static
// initializer. The name is joined into the SQL text because SQLite cannot bind an identifier as a
// parameter.
const std::string kFailItemTable = YVFailItemInfo::tableNewName();

std::optional<std::vector<FailItemRecord>> queryFailItems(YVSqlDatabase* db, const std::string& where, const Binder& bind = {})
{
    return yvdbtables::query<FailItemRecord>(db, kFailItemTable, where, bind);
}

// The SQL must have two placeholders for the path. A composed "é" is bound as given at 1 and as
// "e" plus a combining accent at 2, so a row stored in either form is found. The path is captured
// by value, so the binder may outlive its argument.
Binder bindFailItemPath(const std::string& path)
{
    return [path](YVSqlStatement& s) { s.bind(1, path).bind(2, YVDBText::nfd(path)); };
}

// The rows a record replaces: those of its resource key; without a key those of its server path; and
// without either (an item recorded by local path only) those of its local path, so that failed items
// of different paths do not replace each other.
std::optional<std::vector<FailItemRecord>> findExisting(YVSqlDatabase* db, const FailItemRecord& info)
{
    // A key that matches no row does not fall through to the paths, so a row with the same path
    // but another key is left alone.
    if (!info.resourceKey.empty())
        return queryFailItems(db, "WHERE resourceKey = ?", [&](YVSqlStatement& s) { s.bind(1, info.resourceKey); });
    if (!info.serverPath().empty())
        return queryFailItems(db, "WHERE serverPath = ? OR serverPath = ?", bindFailItemPath(info.serverPath()));
    // The parentheses matter, as AND binds tighter than OR. A record with only the local path
    // "/a/b" does not take over a row that has "/a/b" and also a server path; it gets a row of its
    // own.
    if (!info.localPath().empty())
        return queryFailItems(db, "WHERE (serverPath IS NULL OR serverPath = '') AND (localPath = ? OR localPath = ?)",
                     bindFailItemPath(info.localPath()));
    return std::nullopt;
}

// Whether a row has the file number (from 1 on), the resource key or the local path; the same conditions as
// the lookups by each: a file number below 1 (or the largest, "none"), an empty key and an empty path find
// nothing. None when the database could not answer.
std::optional<bool> anyFailItem(YVSqlDatabase* db, int64_t fileNumber, const std::string& resourceKey,
                                const std::string& path)
{
    if (!db)
        return std::nullopt;
    // Numbered parameters let each guard and its comparison share one value. With number 0, an
    // empty key and path "/a", only the third condition can match.
    auto statement = db->prepare("SELECT EXISTS (SELECT 1 FROM \"" + kFailItemTable +
                                 "\" WHERE (?1 >= 1 AND fileNumber = ?1) OR (?2 != '' AND resourceKey = ?2) OR"
                                 " (?3 != '' AND (localPath = ?3 OR localPath = ?4)))");
    if (!statement.valid())
        return std::nullopt;
    // The largest value becomes 0, which the "?1 >= 1" guard then rejects.
    const int64_t number = fileNumber == std::numeric_limits<int64_t>::max() ? 0 : fileNumber;
    statement.bind(1, number).bind(2, resourceKey).bind(3, path).bind(4, YVDBText::nfd(path));
    // SELECT EXISTS yields one row holding 0 or 1 even for an empty table, so getting no row means
    // an error, not "not found".
    if (statement.step() != YVSqlStatement::Step::Row)
        return std::nullopt;
    return statement.columnInt64(0) != 0;
}

} // namespace

// Call with mutex_ held, since failItemsSeen_ has no other guard. False means either that rows
// exist or that the database could not answer; callers then go on to the real statement, which
// meets the failure itself.
bool YVDBManager::failItemsNone()
{
    const int64_t lookedAt = steadyNanoseconds();
    auto* db = openDatabase();
    int64_t version = 0;
    // The version is read before the table: a commit between the two reads only makes the next look read again.
    if (!db || !db->queryInt("PRAGMA data_version", version)) {
        forgetFailItemsSeen();
        return false;
    }
    // SQLite changes data_version when another connection commits. If 7 was remembered and 7 is
    // read again, the table is not queried; reading 8 leads to a new look.
    if (!failItemsSeen_ || failItemsSeen_->dataVersion != version) {
        int64_t any = 1;
        if (!db->queryInt("SELECT EXISTS (SELECT 1 FROM \"" + kFailItemTable + "\")", any)) {
            forgetFailItemsSeen();
            return false;
        }
        failItemsSeen_ = FailItemsSeen{version, any != 0};
    }
    const bool none = !failItemsSeen_->any;
    // The window counts from before the reads, so a slow database shortens it rather than
    // stretching the answer's age. Finding a row stores 0, which ends a window still running.
    failItemsNoneUntil_.store(none ? lookedAt + std::chrono::nanoseconds(kSeenWithoutLock).count() : 0,
                              std::memory_order_release);
    return none;
}

// Takes no lock, so the answer may be as old as kSeenWithoutLock. False only means that the table
// has to be looked at under the lock.
bool YVDBManager::failItemsNoneLately() const
{
    return steadyNanoseconds() < failItemsNoneUntil_.load(std::memory_order_acquire);
}

// Clears both the deadline and the remembered version, so the next failItemsNone reads the table
// again. Needs mutex_ held, as it resets failItemsSeen_.
void YVDBManager::forgetFailItemsSeen()
{
    failItemsNoneUntil_.store(0, std::memory_order_release);
    failItemsSeen_.reset();
}

std::optional<std::vector<YVFailItemInfo>> YVDBManager::getAllFailItems()
{
    std::lock_guard lock(mutex_);
    return queryFailItems(openDatabase(), {});
}

std::optional<std::vector<YVFailItemInfo>> YVDBManager::getFailItemsByFileNumber(int64_t fileNumber)
{
    if (fileNumber == std::numeric_limits<int64_t>::max())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    return queryFailItems(openDatabase(), "WHERE fileNumber = ?", [&](YVSqlStatement& s) { s.bind(1, fileNumber); });
}

// With code 5, rows of codes 0 and 7 are returned. A row whose errCode is NULL is not, because
// NULL != 5 is not true in SQL.
std::optional<std::vector<YVFailItemInfo>> YVDBManager::getFailItemsByErrCodeExcept(int32_t code)
{
    std::lock_guard lock(mutex_);
    return queryFailItems(openDatabase(), "WHERE errCode != ?", [&](YVSqlStatement& s) { s.bind(1, int64_t{code}); });
}

std::optional<std::vector<YVFailItemInfo>> YVDBManager::getFailItemsByResourceKey(const std::string& resourceKey)
{
    if (resourceKey.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    return queryFailItems(openDatabase(), "WHERE resourceKey = ?", [&](YVSqlStatement& s) { s.bind(1, resourceKey); });
}

bool YVDBManager::hasFailItemFor(int64_t fileNumber, const std::string& resourceKey, const std::string& path)
{
    // A completion asks for nearly every file; while the table is known empty it need not wait for the writer.
    if (failItemsNoneLately())
        return false;
    std::lock_guard lock(mutex_);
    if (failItemsNone())
        return false;
    // A database that cannot answer sends the caller to the lookups themselves.
    return anyFailItem(openDatabase(), fileNumber, resourceKey, path).value_or(true);
}

std::optional<YVFailItemInfo> YVDBManager::getFailItemByPath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    // Without an ORDER BY, which row comes back is not fixed when several share the path.
    auto rows = queryFailItems(openDatabase(), "WHERE localPath = ? OR localPath = ? LIMIT 1", bindFailItemPath(path));
    return rows ? std::optional(rows->front()) : std::nullopt;
}

// Taken by value because the record receives the id of the row it replaces.
bool YVDBManager::addOrUpdateFailItem(YVFailItemInfo info)
{
    std::lock_guard lock(mutex_);
    auto* db = openDatabase();
    bool written = false;
    if (db) {
        const auto found = findExisting(db, info);
        YVSqlTransaction transaction(*db);
        bool ok = transaction.begun();
        // A found result must hold at least one row, as front() on an empty vector is undefined. A
        // record with neither key nor paths finds nothing and is inserted anew at each call.
        if (ok && found) {
            info.ID = found->front().ID;
            ok = yvdbtables::replaceRow(*db, kFailItemTable, info, info.ID);
        } else if (ok) {
            ok = yvdbtables::insertRow(*db, kFailItemTable, info);
        }
        // A transaction that did not begin is not finished; one that began is finished even after
        // a failed write, with false.
        written = transaction.begun() && transaction.finish(ok);
    }
    if (!written)
        YVLogLocal(YVLogCategoryDB, "db can't add or update data for YVFailItemInfot with info '{}'",
                   info.description());
    return written;
}

bool YVDBManager::removeFailItem(const YVFailItemInfo& info)
{
    if (failItemsNoneLately())
        return true;
    std::lock_guard lock(mutex_);
    if (failItemsNone())
        return true;
    // The resource key decides alone when there is one; the local path is used only without it.
    const bool deleted =
        info.resourceKey.empty()
            ? writeInTransaction(openDatabase(), "DELETE FROM \"" + kFailItemTable + "\" WHERE localPath = ? OR localPath = ?",
                                 bindFailItemPath(info.localPath()))
            : writeInTransaction(openDatabase(), "DELETE FROM \"" + kFailItemTable + "\" WHERE resourceKey = ?",
                                 [&](YVSqlStatement& s) { s.bind(1, info.resourceKey); });
    if (!deleted)
        YVLogLocal(YVLogCategoryDB, "db can't delete data for YVFailItemInfo by resourceKey '{}'", info.resourceKey);
    return deleted;
}

bool YVDBManager::removeFailItemByPath(const std::string& path)
{
    // An empty path would otherwise match the rows whose localPath is an empty string.
    if (path.empty())
        return false;
    if (failItemsNoneLately())
        return true;
    std::lock_guard lock(mutex_);
    // Most items that finish never failed: with no row at all, no write transaction is taken.
    if (failItemsNone())
        return true;
    const bool deleted = writeInTransaction(
        openDatabase(), "DELETE FROM \"" + kFailItemTable + "\" WHERE localPath = ? OR localPath = ?", bindFailItemPath(path));
    if (!deleted)
        YVLogLocal(YVLogCategoryDB, "db can't delete data for YVFailItemInfo by localPath '{}'", path);
    return deleted;
}

bool YVDBManager::removeFailItemByFolderPath(const std::string& path)
{
    if (path.empty())
        return false;
    std::lock_guard lock(mutex_);
    if (failItemsNone())
        return true;
    auto* db = openDatabase();
    bool deleted = false;
    if (db) {
        // Both deletes share this transaction, so the folder's own row and the rows below it go
        // together or stay together.
        YVSqlTransaction transaction(*db);
        const std::string decomposed = YVDBText::nfd(path);
        bool ok = transaction.begun();
        if (ok) {
            // ESCAPE lets the patterns carry a literal % or _, which are wildcards in LIKE and
            // legal in file names. LIKE also ignores ASCII case, unlike the exact comparison used
            // for the folder's own row.
            auto below = db->prepare("DELETE FROM \"" + kFailItemTable +
                                     "\" WHERE localPath LIKE ? ESCAPE '\\' OR localPath LIKE ? ESCAPE '\\'");
            below.bind(1, YVDBText::likeChildrenPattern(path)).bind(2, YVDBText::likeChildrenPattern(decomposed));
            ok = below.valid() && below.run();
        }
        if (ok) {
            auto self = db->prepare("DELETE FROM \"" + kFailItemTable + "\" WHERE localPath = ? OR localPath = ?");
            bindFailItemPath(path)(self);
            ok = self.valid() && self.run();
        }
        deleted = transaction.begun() && transaction.finish(ok);
    }
    if (!deleted)
        YVLogLocal(YVLogCategoryDB, "db can't delete data for YVFailItemInfo by folderPath '{}'", path);
    return deleted;
}

// Keeps the rows with this code, and those whose errCode is NULL, since the comparison is not true
// for them.
bool YVDBManager::removeFailItemsByErrCodeExcept(int32_t code)
{
    std::lock_guard lock(mutex_);
    if (failItemsNone())
        return true;
    const bool deleted = writeInTransaction(openDatabase(), "DELETE FROM \"" + kFailItemTable + "\" WHERE errCode != ?",
                                            [&](YVSqlStatement& s) { s.bind(1, int64_t{code}); });
    if (!deleted)
        YVLogLocal(YVLogCategoryDB, "db can't delete data for YVFailItemInfo by errCode except code '{}'", code);
    return deleted;
}

// A table known to be empty counts as deleted and is not written to.
bool YVDBManager::removeAllFailItems()
{
    std::lock_guard lock(mutex_);
    YVLogLocal(YVLogCategoryDB, "will delete all datas for YVFailItemInfo");
    // With a condition: a bare DELETE empties the table by rewriting its root page, a database write at
    // every pass even when there was no failed item.
    const bool deleted =
        failItemsNone() || writeInTransaction(openDatabase(), "DELETE FROM \"" + kFailItemTable + "\" WHERE 1");
    if (deleted)
        YVLogLocal(YVLogCategoryDB, "db finish delete all datas for YVFailItemInfo");
    return deleted;
}

bool YVDBManager::updateItemsErrCode(int32_t newCode, int32_t whereOldErrCode)
{
    std::lock_guard lock(mutex_);
    if (failItemsNone())
        return true;
    // Both codes have the same type, so swapping them would compile: the new code is parameter 1,
    // the old one parameter 2. With 0 and 5, rows of code 5 become 0 and rows of code 7 stay.
    const bool updated =
        writeInTransaction(openDatabase(), "UPDATE \"" + kFailItemTable + "\" SET errCode = ? WHERE errCode = ?",
                           [&](YVSqlStatement& s) { s.bind(1, int64_t{newCode}).bind(2, int64_t{whereOldErrCode}); });
    if (!updated)
        YVLogLocal(YVLogCategoryDB,
                   "db can't update datas for YVFailItemInfo by new errCode '{}' where errCode is '{}'", newCode,
                   whereOldErrCode);
    return updated;
}
