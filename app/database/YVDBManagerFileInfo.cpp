// The file records table.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBTables.h"
#include "app/database/YVDBText.h"
#include "app/database/YVSqlDatabase.h"
#include "app/logging/YVLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

namespace {

using FileInfoRecord = YVFileInformationDB;
using yvdbtables::Binder;
using yvdbtables::writeInTransaction;
const std::string kFileInfoTable = YVFileInformationDB::tableNewName();
// The place of syncInfoType in a record's select (after the id).
constexpr int kTargetColumn = 11;

constexpr const char* kWhereRelativePath = "WHERE relativePath = ? OR relativePath = ?";
constexpr const char* kWhereRelativePathBelow =
    "WHERE relativePath LIKE ? ESCAPE '\\' OR relativePath LIKE ? ESCAPE '\\' OR relativePath = ? OR relativePath = ?";
constexpr const char* kWhereParentPath = "WHERE parentPath = ? OR parentPath = ?";
constexpr const char* kWhereParentPathBelow =
    "WHERE parentPath LIKE ? ESCAPE '\\' OR parentPath LIKE ? ESCAPE '\\' OR parentPath = ? OR parentPath = ?";

// The records of a failed write for its log line: a whole queue may fail at once (a full disk), so the line
// names the first ones only.
std::string describeRecords(const std::vector<YVFileInformationDB>& infos)
{
    constexpr std::size_t kNamed = 20;
    std::string list;
    for (std::size_t i = 0; i < std::min(infos.size(), kNamed); ++i)
        list += infos[i].description();
    if (infos.size() > kNamed)
        list += fmt::format(" and {} more", infos.size() - kNamed);
    return list;
}

std::optional<std::vector<FileInfoRecord>> queryFileInfos(YVSqlDatabase* db, const std::string& where, const Binder& bind = {})
{
    return yvdbtables::query<FileInfoRecord>(db, kFileInfoTable, where, bind);
}

// The first row a lookup finds; nullopt when none or on error.
template <typename Bind> std::optional<FileInfoRecord> firstRow(YVSqlDatabase* db, const std::string& sql, const Bind& bind)
{
    if (!db)
        return std::nullopt;
    auto statement = db->prepare(sql);
    if (!statement.valid())
        return std::nullopt;
    bind(statement);
    if (statement.step() != YVSqlStatement::Step::Row)
        return std::nullopt;
    FileInfoRecord info;
    YVDBRecordTraits<FileInfoRecord>::read(statement, info);
    return info;
}

// The path as given and its decomposed form (the exact-path rule).
Binder bindFileInfoPath(const std::string& path)
{
    return [path](YVSqlStatement& s) { s.bind(1, path).bind(2, YVDBText::nfd(path)); };
}

// Prefix patterns of the path's children, then the path as given and decomposed (the path-and-below rule).
Binder bindPathAndBelow(const std::string& path)
{
    return [path](YVSqlStatement& s) {
        const std::string decomposed = YVDBText::nfd(path);
        s.bind(1, YVDBText::likeChildrenPattern(path))
            .bind(2, YVDBText::likeChildrenPattern(decomposed))
            .bind(3, path)
            .bind(4, decomposed);
    };
}

// Writes records inside the caller's transaction, each over the row of its resource key (of its
// relative path when it has no key) in place, keeping the row's id, or as a new row when there is none.
// The row is found by a probe that binds only the key: an update that finds no row would still bind
// and carry every column, which costs a new row about a tenth more than its insert. A record's path is
// already decomposed, so one probe of the path finds its row. The statements are prepared once for a
// whole batch.
class RecordWriter
{
public:
    explicit RecordWriter(YVSqlDatabase& db)
        : findByKey_(db.prepare(findSql(true))), findByPath_(db.prepare(findSql(false))),
          updateById_(db.prepare(updateSql())), updateKeepingIndexes_(db.prepare(updateKeepingIndexesSql())),
          insert_(db.prepare(insertSql()))
    {
    }

    // `replaced` tells which write ran.
    bool write(const FileInfoRecord& info, bool& replaced)
    {
        const bool byKey = !info.resourceKey.empty();
        YVSqlStatement& find = byKey ? findByKey_ : findByPath_;
        if (!find.valid() || !updateById_.valid() || !updateKeepingIndexes_.valid() || !insert_.valid())
            return false;
        find.bindBorrowed(1, byKey ? info.resourceKey : info.relativePath());
        // As the write binds them, so that the row's comparison is the one the write would make.
        find.bindBorrowedTextOrNull(2, info.resourceKey)
            .bindBorrowedTextOrNull(3, info.relativePath())
            .bind(4, info.systemFileNumber);
        const auto found = find.step();
        const int64_t id = found == YVSqlStatement::Step::Row ? find.columnInt64(0) : 0;
        const bool indexedSame = found == YVSqlStatement::Step::Row && find.columnInt64(1) != 0;
        find.rewind();
        if (found == YVSqlStatement::Step::Error)
            return false;
        replaced = found == YVSqlStatement::Step::Row;
        YVSqlStatement& write = !replaced ? insert_ : indexedSame ? updateKeepingIndexes_ : updateById_;
        Traits::bind(write, info, 1);
        if (replaced)
            write.bind(Traits::kColumnCount + 1, id);
        const bool written = write.run();
        write.rewind();
        return written;
    }

private:
    using Traits = YVDBRecordTraits<FileInfoRecord>;
    // The lookup compares the indexed columns by name, and the update that keeps them leaves out every indexed
    // column: an index added to the table must be compared in findSql too, or its column's changes are lost.
    static_assert(Traits::kIndexes.size() == 3 && std::string_view(Traits::kIndexes[0].second) == "resourceKey" &&
                  std::string_view(Traits::kIndexes[1].second) == "relativePath" &&
                  std::string_view(Traits::kIndexes[2].second) == "systemFileNumber");

    // The first row by index order, as every lookup of one key or path answers it, and whether its indexed
    // columns already hold the values parameters 2 to 4 give (NULL-safe, as stored).
    static const std::string& findSql(bool byKey)
    {
        static const auto sql = [](const char* column) {
            return fmt::format("SELECT id, resourceKey IS ?2 AND relativePath IS ?3 AND systemFileNumber IS ?4 FROM "
                               "\"{}\" WHERE {} = ?1 LIMIT 1",
                               kFileInfoTable, column);
        };
        static const std::string whereKey = sql("resourceKey");
        static const std::string wherePath = sql("relativePath");
        return byKey ? whereKey : wherePath;
    }

    static const std::string& updateSql()
    {
        static const std::string byId = yvdbtables::updateSql<FileInfoRecord>(kFileInfoTable, "WHERE id = ?");
        return byId;
    }

    // The update of a row whose indexed columns stay as they are: only the other columns are set, so the
    // indexes' pages are not rewritten (each page a commit writes is encrypted and logged). The parameters
    // are numbered as in the full update.
    static const std::string& updateKeepingIndexesSql()
    {
        static const std::string sql = [] {
            std::vector<std::string> indexed;
            for (const auto& [name, column] : Traits::kIndexes)
                indexed.emplace_back(column);
            std::string sets;
            std::string_view columns = Traits::kColumns;
            for (int number = 1; !columns.empty(); ++number) {
                const auto comma = columns.find(',');
                const auto column = columns.substr(0, comma);
                columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 1);
                while (columns.starts_with(' '))
                    columns.remove_prefix(1);
                if (std::find(indexed.begin(), indexed.end(), column) != indexed.end())
                    continue;
                sets += fmt::format("{}{} = ?{}", sets.empty() ? "" : ", ", column, number);
            }
            return fmt::format("UPDATE \"{}\" SET {} WHERE id = ?{}", kFileInfoTable, sets, Traits::kColumnCount + 1);
        }();
        return sql;
    }

    static const std::string& insertSql()
    {
        static const std::string insert = yvdbtables::insertSql<FileInfoRecord>(kFileInfoTable);
        return insert;
    }

    YVSqlStatement findByKey_;
    YVSqlStatement findByPath_;
    YVSqlStatement updateById_;
    YVSqlStatement updateKeepingIndexes_;
    YVSqlStatement insert_;
};

// The two deletes of a folder: the rows below it (prefix, without regard to ASCII case), then its own row.
bool deleteFolderRows(YVSqlDatabase* db, const std::string& path)
{
    if (!db)
        return false;
    YVSqlTransaction transaction(*db);
    if (!transaction.begun())
        return false;
    const std::string decomposed = YVDBText::nfd(path);
    auto below = db->prepare("DELETE FROM \"" + kFileInfoTable +
                             "\" WHERE relativePath LIKE ? ESCAPE '\\' OR relativePath LIKE ? ESCAPE '\\'");
    if (!below.valid())
        return transaction.finish(false);
    below.bind(1, YVDBText::likeChildrenPattern(path)).bind(2, YVDBText::likeChildrenPattern(decomposed));
    const bool belowDeleted = below.run();
    below = {};
    auto self = db->prepare("DELETE FROM \"" + kFileInfoTable + "\" " + kWhereRelativePath);
    if (!self.valid())
        return transaction.finish(false);
    bindFileInfoPath(path)(self);
    const bool selfDeleted = self.run();
    self = {};
    // Both deletes or neither: committing only one would leave rows of a folder that no longer exists.
    return transaction.finish(belowDeleted && selfDeleted);
}

} // namespace

std::optional<std::vector<YVFileInformationDB>> YVDBManager::getAllFileInformations()
{
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    auto rows = yvdbtables::queryAll<FileInfoRecord>(openDatabase(), kFileInfoTable);
    if (!rows)
        YVLogLocal(YVLogCategoryDB, "db can't find datas for YVFileInformationDB");
    return rows;
}

bool YVDBManager::forEachFileInformation(const std::function<void(const YVFileInformationDB&)>& each)
{
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    auto* db = openDatabase();
    // Every page of the table is deciphered once here, and the caller keeps what it needs of the rows: read
    // through a small page cache, the pages do not stay in memory beside them, and the cache reuses its few
    // page buffers instead of taking fresh memory for each page read. The cache has its room again for the
    // lookups that follow.
    constexpr int64_t kBulkReadCacheKiB = 256;
    int64_t cacheSize = 0;
    const bool bounded = db && db->queryInt("PRAGMA cache_size", cacheSize) &&
                         (cacheSize >= 0 || -cacheSize > kBulkReadCacheKiB) &&
                         db->execute("PRAGMA cache_size = -" + std::to_string(kBulkReadCacheKiB));
    // The counts come along: a target that is not an integer is left to the count's own query.
    const auto stamp = contentStamp();
    YVFileRecordCounts counts;
    bool countable = true;
    const bool read = yvdbtables::forEachRow<FileInfoRecord>(
        db, kFileInfoTable, [&](const YVFileInformationDB& row, const YVSqlStatement& statement) {
            ++counts.all;
            countable = countable && statement.columnIsInteger(kTargetColumn);
            if (row.syncInfoType >= 0 && row.syncInfoType < static_cast<int64_t>(counts.byTarget.size()))
                ++counts.byTarget[static_cast<std::size_t>(row.syncInfoType)];
            each(row);
        });
    if (bounded && !db->execute("PRAGMA cache_size = " + std::to_string(cacheSize)))
        YVLogWarn(YVLogCategoryDB, "db keeps a small page cache: cache_size not set back");
    if (read && countable && stamp)
        countsRead_.emplace(*stamp, counts);
    if (!read)
        YVLogLocal(YVLogCategoryDB, "db can't read the rows of YVFileInformationDB");
    return read;
}

std::size_t YVDBManager::fileInformationRoom()
{
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    return yvdbtables::roomForAllRows(openDatabase(), kFileInfoTable);
}

std::optional<std::vector<YVFileInformationDB>> YVDBManager::getAllCacheStatusFileInfos()
{
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    auto rows = queryFileInfos(openDatabase(), "WHERE storeState = 2");
    if (!rows)
        YVLogLocal(YVLogCategoryDB, "db can't find datas for YVFileInformationDB by storeState 'kYVStoreCache'");
    return rows;
}

std::optional<std::vector<YVFileInformationDB>> YVDBManager::getFileInfosWithParentPath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    auto rows = queryFileInfos(openDatabase(), kWhereParentPath, bindFileInfoPath(path));
    if (!rows)
        YVLogLocal(YVLogCategoryDB, "db can't find datas for YVFileInformationDB by parentPath '{}'", path);
    return rows;
}

std::optional<std::vector<YVFileInformationDB>> YVDBManager::getFileInfosLikeParentPath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    auto rows = queryFileInfos(openDatabase(), kWhereParentPathBelow, bindPathAndBelow(path));
    if (!rows)
        YVLogLocal(YVLogCategoryDB, "db can't find datas for YVFileInformationDB by parentPath has prefix '{}'", path);
    return rows;
}

std::optional<std::vector<YVFileInformationDB>> YVDBManager::getFileInfosLikeRelativePath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    auto rows = queryFileInfos(openDatabase(), kWhereRelativePathBelow, bindPathAndBelow(path));
    if (!rows)
        YVLogLocal(YVLogCategoryDB, "db can't find datas for YVFileInformationDB by relativePath has prefix '{}'",
                   path);
    return rows;
}

std::optional<std::vector<YVFileInformationDB>> YVDBManager::getFileInfosWithRelativePath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    auto rows = queryFileInfos(openDatabase(), kWhereRelativePath, bindFileInfoPath(path));
    if (!rows)
        YVLogLocal(YVLogCategoryDB, "db can't find datas for YVFileInformationDB by relativePath '{}'", path);
    return rows;
}

std::optional<YVFileInformationDB> YVDBManager::getFileInfoByRelativePath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    static const std::string byPath = yvdbtables::selectSql<FileInfoRecord>(kFileInfoTable, "WHERE relativePath = ? LIMIT 1");
    static const std::string byEither =
        yvdbtables::selectSql<FileInfoRecord>(kFileInfoTable, "WHERE relativePath = ? OR relativePath = ? LIMIT 1");
    // A path that is its own decomposed form (every ASCII path) needs one probe of the index, not two.
    const std::string decomposed = YVDBText::isAscii(path) ? std::string() : YVDBText::nfd(path);
    const bool onePath = decomposed.empty() || decomposed == path;
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    return firstRow(openDatabase(), onePath ? byPath : byEither, [&](YVSqlStatement& s) {
        s.bind(1, path);
        if (!onePath)
            s.bind(2, decomposed);
    });
}

std::optional<YVFileInformationDB> YVDBManager::getFileInfoByResKey(const std::string& resourceKey)
{
    if (resourceKey.empty())
        return std::nullopt;
    static const std::string byKey = yvdbtables::selectSql<FileInfoRecord>(kFileInfoTable, "WHERE resourceKey = ? LIMIT 1");
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    return firstRow(openDatabase(), byKey, [&](YVSqlStatement& s) { s.bind(1, resourceKey); });
}

std::optional<YVFileInformationDB> YVDBManager::getFileInfoByFileNumber(int64_t fileNumber)
{
    if (fileNumber < 0)
        return std::nullopt;
    static const std::string byNumber = yvdbtables::selectSql<FileInfoRecord>(kFileInfoTable, "WHERE systemFileNumber = ? LIMIT 1");
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    return firstRow(openDatabase(), byNumber, [&](YVSqlStatement& s) { s.bind(1, fileNumber); });
}

int64_t YVDBManager::getAllFileCount()
{
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    return yvdbtables::count(openDatabase(), "SELECT count(*) FROM \"" + kFileInfoTable + "\"");
}

int64_t YVDBManager::getFileCount(int64_t target)
{
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    return yvdbtables::count(openDatabase(), "SELECT count(*) FROM \"" + kFileInfoTable + "\" WHERE syncInfoType = ?",
                             [&](YVSqlStatement& s) { s.bind(1, target); });
}

YVFileRecordCounts YVDBManager::getFileCounts()
{
    std::lock_guard lock(mutex_);
    writeQueuedBeforeRead();
    if (countsRead_ && contentStamp() == countsRead_->first)
        return countsRead_->second;
    YVFileRecordCounts counts;
    auto* db = openDatabase();
    if (!db)
        return counts;
    // Each target's count compares as getFileCount's does (a row without a target counts in all only);
    // a sum over no rows is NULL, read as 0.
    auto statement = db->prepare("SELECT count(*), sum(syncInfoType = 0), sum(syncInfoType = 1), "
                                 "sum(syncInfoType = 2), sum(syncInfoType = 3) FROM \"" +
                                 kFileInfoTable + "\"");
    if (!statement.valid() || statement.step() != YVSqlStatement::Step::Row)
        return counts;
    counts.all = statement.columnInt64(0);
    for (std::size_t target = 0; target < counts.byTarget.size(); ++target)
        counts.byTarget[target] = statement.columnInt64(static_cast<int>(target) + 1);
    return counts;
}

bool YVDBManager::addOrUpdateFileInfomation(YVFileInformationDB info)
{
    std::lock_guard lock(mutex_);
    if (!writeQueuedFirst())
        return false;
    auto* db = openDatabase();
    // Single-row writes truncate the write-ahead log every 5000 calls so that it stays small.
    if (checkPoint_ >= kCheckPointInterval) {
        if (db)
            dbCheckPoint(*db);
        checkPoint_ = 0;
    }
    ++checkPoint_;
    if (!db) {
        YVLogLocal(YVLogCategoryDB, "db can't add data for YVFileInformationDB with info '{}'", info.description());
        return false;
    }
    YVSqlTransaction transaction(*db);
    bool replaced = false;
    bool ok = transaction.begun();
    if (ok)
        ok = RecordWriter(*db).write(info, replaced);
    const bool written = transaction.begun() && transaction.finish(ok);
    if (!written && replaced)
        YVLogLocal(YVLogCategoryDB, "db can't update data for YVFileInformationDB with info '{}'", info.description());
    else if (!written)
        YVLogLocal(YVLogCategoryDB, "db can't add data for YVFileInformationDB with info '{}'", info.description());
    return written;
}

bool YVDBManager::insertFileInfos(const std::vector<YVFileInformationDB>& infos)
{
    if (infos.empty())
        return false;
    std::lock_guard lock(mutex_);
    return writeQueuedFirst() && writeRecords(infos);
}

bool YVDBManager::writeRecords(const std::vector<YVFileInformationDB>& infos)
{
    auto* db = openDatabase();
    bool written = false;
    if (db) {
        YVSqlTransaction transaction(*db);
        bool ok = transaction.begun();
        {
            RecordWriter writer(*db);
            for (size_t i = 0; ok && i < infos.size(); ++i) {
                bool replaced = false;
                ok = writer.write(infos[i], replaced);
            }
        }
        written = transaction.begun() && transaction.finish(ok);
    }
    if (!written)
        YVLogLocal(YVLogCategoryDB, "db can't insert datas for YVFileInformationDB with array '({})'",
                   describeRecords(infos));
    return written;
}

std::size_t YVDBManager::queueFileInfo(YVFileInformationDB info)
{
    std::lock_guard lock(queueMutex_);
    queued_.push_back(std::move(info));
    return queued_.size();
}

std::optional<bool> YVDBManager::writeQueuedFileInfos(std::size_t limit)
{
    std::lock_guard lock(mutex_);
    std::vector<YVFileInformationDB> batch;
    {
        std::lock_guard queueLock(queueMutex_);
        const auto count = static_cast<std::ptrdiff_t>(std::min(queued_.size(), limit));
        batch.assign(std::make_move_iterator(queued_.begin()), std::make_move_iterator(queued_.begin() + count));
        queued_.erase(queued_.begin(), queued_.begin() + count);
    }
    if (batch.empty())
        return std::nullopt;
    queueStuck_ = !writeRecords(batch);
    if (!queueStuck_)
        return true;
    YVLogError(YVLogCategoryDB, "❤️YVSyncDataBaseMgr❤️ save files failed. file info ({})",
               describeRecords(batch));
    // Back in front: records queued meanwhile (newer states of the same items) still come after them.
    std::lock_guard queueLock(queueMutex_);
    queued_.insert(queued_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    return false;
}

bool YVDBManager::writeQueuedFirst()
{
    {
        std::lock_guard queueLock(queueMutex_);
        if (queued_.empty())
            return true;
    }
    return writeQueuedFileInfos(std::numeric_limits<std::size_t>::max()).value_or(true);
}

void YVDBManager::writeQueuedBeforeRead()
{
    if (!queueStuck_)
        writeQueuedFirst();
}

std::size_t YVDBManager::queuedFileInfoCount() const
{
    std::lock_guard lock(queueMutex_);
    return queued_.size();
}

void YVDBManager::dropQueuedFileInfos()
{
    std::lock_guard lock(queueMutex_);
    queued_.clear();
}

bool YVDBManager::deleteFileInfomationByPath(const std::string& path, bool isFolder)
{
    if (path.empty())
        return false;
    std::lock_guard lock(mutex_);
    if (!writeQueuedFirst())
        return false;
    YVLogLocal(YVLogCategoryDB, "will delete files by relativePath like {} isFolder {}", path, isFolder ? 1 : 0);
    if (isFolder) {
        const bool deleted = deleteFolderRows(openDatabase(), path);
        if (!deleted)
            YVLogLocal(YVLogCategoryDB,
                       "db can't delete folder data for YVFileInformationDB by relativePath has prefix '{}' sql is "
                       "'{}/%'",
                       path, path);
        return deleted;
    }
    const bool deleted =
        writeInTransaction(openDatabase(), "DELETE FROM \"" + kFileInfoTable + "\" " + kWhereRelativePath, bindFileInfoPath(path));
    if (!deleted)
        YVLogLocal(YVLogCategoryDB, "db can't delete file data for YVFileInformationDB by relativePath '{}'", path);
    return deleted;
}

bool YVDBManager::deleteFileInfomation(const YVFileInformationDB& info)
{
    std::lock_guard lock(mutex_);
    if (!writeQueuedFirst())
        return false;
    YVLogLocal(YVLogCategoryDB, "will delete file info {}", info.description());
    if (info.isFolder != 0) {
        // A folder without a path would match every row below "/": delete nothing instead.
        const bool deleted = !info.relativePath().empty() && deleteFolderRows(openDatabase(), info.relativePath());
        if (!deleted)
            YVLogLocal(YVLogCategoryDB,
                       "db can't delete folder data for YVFileInformationDB by relativePath has prefix '{}/' sql is "
                       "’{}/%‘",
                       info.relativePath(), info.relativePath());
        return deleted;
    }
    const bool deleted =
        info.resourceKey.empty()
            ? writeInTransaction(openDatabase(), "DELETE FROM \"" + kFileInfoTable + "\" " + kWhereRelativePath,
                                 bindFileInfoPath(info.relativePath()))
            : writeInTransaction(openDatabase(), "DELETE FROM \"" + kFileInfoTable + "\" WHERE resourceKey = ?",
                                 [&](YVSqlStatement& s) { s.bind(1, info.resourceKey); });
    if (!deleted)
        YVLogLocal(YVLogCategoryDB, "db can't delete file data for YVFileInformationDB by resourceKey '{}'",
                   info.description());
    return deleted;
}

bool YVDBManager::deleteAllFileInfos()
{
    std::lock_guard lock(mutex_);
    if (!writeQueuedFirst())
        return false;
    YVLogInfo(YVLogCategoryDB, "will delete all file infos");
    const bool deleted = writeInTransaction(openDatabase(), "DELETE FROM \"" + kFileInfoTable + "\"");
    if (deleted)
        YVLogLocal(YVLogCategoryDB, "db finish delete all datas for class YVFileInformationDB");
    return deleted;
}
