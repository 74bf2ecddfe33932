// The conversion of earlier table layouts after each open, and the encryption by copy of a database
// that opened plain.

#include "app/database/DBCipherHelper.h"
#include "app/database/YVAccessDBSource.h"
#include "app/database/YVDBManager.h"
#include "app/database/YVDBTables.h"
#include "app/database/YVSqlDatabase.h"
#include "app/database/YVSqlTransaction.h"
#include "app/logging/YVLog.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Appended to the whole database path, so "user.db" gives "user.db.tmp.db" in the same directory.
// The copy therefore sits on the same file system as the file it replaces, which the final rename
// needs.
constexpr const char* kConversionTempSuffix = ".tmp.db";
constexpr const char* kWasteTables[] = {"tb_user_setting_info", "tbn_user_setting_info", "tb_file_storage_detail_info",
                                        "tbn_file_storage_detail_info"};

// All rows go in under one transaction: the first row that fails ends it as failed, so a caller
// never goes on with part of a table. An empty list still opens and commits a transaction and
// counts as success.
template <class Record> bool insertRows(YVSqlDatabase& db, const std::string& table, const std::vector<Record>& rows)
{
    YVSqlTransaction transaction(db);
    if (!transaction.begun())
        return false;
    for (const auto& row : rows) {
        if (!yvdbtables::insertRow(db, table, row))
            return transaction.finish(false);
    }
    return transaction.commit();
}

bool dropTable(YVSqlDatabase& db, const std::string& table)
{
    YVSqlTransaction transaction(db);
    return transaction.begun() && transaction.finish(db.execute("DROP TABLE \"" + table + "\""));
}

bool createTableFor(YVSqlDatabase& db, const std::string& table, YVDBRecordClass recordClass)
{
    // There is no default case, so a compiler can warn when a record class is added but not
    // handled here; the return after the switch covers values outside the enum.
    switch (recordClass) {
    case YVDBRecordClass::LocalSyncInfo:
        return yvdbtables::createTable<YVLocalSyncInfo>(db, table);
    case YVDBRecordClass::FileInformation:
        return yvdbtables::createTable<YVFileInformationDB>(db, table);
    case YVDBRecordClass::FailItem:
        return yvdbtables::createTable<YVFailItemInfo>(db, table);
    }
    return false;
}

// Moves the rows of an earlier table into the current one. An earlier table that cannot be read as
// records of the class is kept as it is: reading it as empty would drop its rows.
template <class Record> void migrateTable(YVSqlDatabase& db, const std::string& newName, const std::string& oldName)
{
    // A current table made by an earlier version may lack an index or a column.
    yvdbtables::createIndexes<Record>(db, newName);
    if (!yvdbtables::addMissingColumns<Record>(db, newName))
        YVLogError(YVLogCategoryDB, "add columns to {} failed", newName);
    const bool oldExists = db.tableExists(oldName);
    // The earlier table is brought up to the record's present columns before it is read. A failure
    // here is only logged: the read below decides whether the table can be converted.
    if (oldExists && !yvdbtables::addMissingColumns<Record>(db, oldName))
        YVLogError(YVLogCategoryDB, "add columns to {} failed", oldName);
    std::optional<std::vector<Record>> rows;
    if (oldExists) {
        // The statement lives only inside this block, so it is gone before the DROP TABLE below,
        // which SQLite refuses while a read is still in progress.
        auto statement = db.prepare(yvdbtables::selectSql<Record>(oldName));
        bool failed = !statement.valid();
        if (!failed)
            rows = yvdbtables::readRows<Record>(statement, &failed);
        if (failed) {
            YVLogInfo(YVLogCategoryDB, "migrate data to {} failed", newName);
            return;
        }
    }
    bool success = true;
    // Rows are committed to the current table before the earlier one is dropped. If the insert
    // fails, the earlier table stays and the next open finds it again.
    if (rows)
        success = insertRows(db, newName, *rows);
    if (success && oldExists)
        dropTable(db, oldName);
    else if (success)
        YVLogLocal(YVLogCategoryDB, "can't find old table {}", oldName);
    else
        YVLogInfo(YVLogCategoryDB, "migrate data to {} failed", newName);
}

template <class Record>
bool writeCopyTable(YVDBManager& manager, const std::optional<std::vector<Record>>& rows, const std::string& table,
                    YVSqlDatabase* db, YVDBRecordClass recordClass)
{
    if (table.empty() || !db)
        return false;
    if (!manager.createTable(table, recordClass, db))
        return false;
    // The schema is asked again after creation, so success rests on the table being there and not
    // only on the result of createTable.
    if (!db->tableExists(table)) {
        YVLogInfo(YVLogCategoryDB, "table is not exist {} for db {}", table, db->path());
        return false;
    }
    if (!rows)
        return true;
    if (!insertRows(*db, table, *rows)) {
        YVLogInfo(YVLogCategoryDB, "can't insert objects to table {}", table);
        return false;
    }
    int64_t count = 0;
    if (!db->queryInt("SELECT count(*) FROM \"" + table + "\"", count) || count == 0) {
        YVLogInfo(YVLogCategoryDB, "insert objects fail to table {}", table);
        return false;
    }
    YVLogInfo(YVLogCategoryDB, "migrate {} pieces of data to table {}", rows->size(), table);
    return true;
}

// A file that is not there is normal here, and an error is ignored as well. removeExtraFiles, by
// contrast, logs both.
void removeIfPresent(const std::string& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

// openDB calls this with the lock already held, and the methods called below lock again, which
// works because the mutex is recursive. It also runs before dbOpened_ is set, so the error monitor
// stays silent and the conversion has to log its own failures.
bool YVDBManager::checkNeedUpdateDB()
{
    std::lock_guard lock(mutex_);
    auto* db = openDatabase();
    if (hasUpdated_ || !db)
        return false;
    const bool anyEarlier = db->tableExists(YVLocalSyncInfo::tableName()) ||
                            db->tableExists(YVFileInformationDB::tableName()) ||
                            db->tableExists(YVFailItemInfo::tableName());
    // Only an open that finds no earlier table counts as updated. Say an old file-record table
    // exists: this open converts it, leaves hasUpdated_ false and keeps the waste tables; the next
    // open finds no earlier table, sets the flag and drops them.
    hasUpdated_ = !anyEarlier;
    if (!anyEarlier)
        deleteWasteTableForDB(*db);
    // These run even when there is no earlier table, because they also create missing current
    // tables and add missing indexes and columns.
    migrateDataTo(YVLocalSyncInfo::tableNewName(), YVLocalSyncInfo::tableName(), YVDBRecordClass::LocalSyncInfo);
    migrateDataTo(YVFileInformationDB::tableNewName(), YVFileInformationDB::tableName(),
                  YVDBRecordClass::FileInformation);
    migrateDataTo(YVFailItemInfo::tableNewName(), YVFailItemInfo::tableName(), YVDBRecordClass::FailItem);
    // The converted rows may still be in the write-ahead log; this moves them into the main file.
    // A failed checkpoint loses nothing, as the log keeps them.
    dbCheckPoint(*db);
    return true;
}

void YVDBManager::migrateDataTo(const std::string& newName, const std::string& oldName, YVDBRecordClass recordClass)
{
    std::lock_guard lock(mutex_);
    auto* db = openDatabase();
    if (!db)
        return;
    if (!db->tableExists(newName))
        createTableFor(*db, newName, recordClass);
    // The second look is how a failed creation is noticed. Without a current table nothing is
    // moved and the earlier table stays untouched.
    if (!db->tableExists(newName)) {
        YVLogInfo(YVLogCategoryDB, "table of {} is not exist", newName);
        return;
    }
    switch (recordClass) {
    case YVDBRecordClass::LocalSyncInfo:
        migrateTable<YVLocalSyncInfo>(*db, newName, oldName);
        break;
    case YVDBRecordClass::FileInformation:
        migrateTable<YVFileInformationDB>(*db, newName, oldName);
        break;
    case YVDBRecordClass::FailItem:
        migrateTable<YVFailItemInfo>(*db, newName, oldName);
        break;
    }
}

void YVDBManager::deleteWasteTableForDB(YVSqlDatabase& db)
{
    // Each table is dropped in its own transaction, so one failure does not hold back the others.
    for (const char* table : kWasteTables) {
        if (!db.tableExists(table))
            continue;
        if (dropTable(db, table))
            YVLogInfo(YVLogCategoryDB, "drop waste table success {}", table);
        else
            YVLogInfo(YVLogCategoryDB, "drop waste table fail {}", table);
    }
}

// Works on the connection it is given, which may be the encrypted copy instead of the open
// database. A table that already exists is a success, and its layout is not compared.
bool YVDBManager::createTable(const std::string& table, YVDBRecordClass recordClass, YVSqlDatabase* db)
{
    if (table.empty() || !db)
        return false;
    if (db->tableExists(table))
        return true;
    if (!createTableFor(*db, table, recordClass)) {
        YVLogError(YVLogCategoryDB, "create table failed: {}", table);
        return false;
    }
    return true;
}

bool YVDBManager::migrateDatas(const std::optional<std::vector<YVLocalSyncInfo>>& rows, const std::string& table,
                               YVSqlDatabase* db)
{
    return writeCopyTable(*this, rows, table, db, YVDBRecordClass::LocalSyncInfo);
}

bool YVDBManager::migrateDatas(const std::optional<std::vector<YVFileInformationDB>>& rows, const std::string& table,
                               YVSqlDatabase* db)
{
    return writeCopyTable(*this, rows, table, db, YVDBRecordClass::FileInformation);
}

bool YVDBManager::migrateDatas(const std::optional<std::vector<YVFailItemInfo>>& rows, const std::string& table,
                               YVSqlDatabase* db)
{
    return writeCopyTable(*this, rows, table, db, YVDBRecordClass::FailItem);
}

// Reads come from the open database and writes go to the new connection. That connection stays in
// encryDataBase_ on success and on failure alike; encryptDataBaseByCopy checkpoints and closes it.
bool YVDBManager::migrateDataToEncryptDB(const std::string& path)
{
    std::lock_guard lock(mutex_);
    if (path.empty())
        return false;
    encryDataBase_ = std::make_unique<YVSqlDatabase>(path);
    auto* copy = encryDataBase_.get();
    // Key and page size come before the first read or write, as SQLCipher requires. Both must
    // match what openWithTries uses: a copy written with another page size would fail its keyed
    // try at the next open.
    if (!copy->open() || !copy->setKey(YVAccessDBSource::dbCipherKey()) ||
        !copy->execute("PRAGMA cipher_page_size = 1024"))
        return false;
    return migrateDatas(getAllLocalSyncInfos(), YVLocalSyncInfo::tableNewName(), copy) &&
           migrateDatas(getAllFileInformations(), YVFileInformationDB::tableNewName(), copy) &&
           migrateDatas(getAllFailItems(), YVFailItemInfo::tableNewName(), copy);
}

// Called by closeDB with the lock held and the plain database open. The plain connection is closed
// on every path, and false makes closeDB go on to the export.
bool YVDBManager::encryptDataBaseByCopy()
{
    const std::string path = dbPath_;
    const std::string temp = path + kConversionTempSuffix;
    std::error_code error;
    // An interrupted earlier run can leave a copy behind, and its rows must not mix with the new
    // ones.
    if (fs::exists(temp, error) && !fs::remove(temp, error))
        YVLogError(YVLogCategoryDB, "remove temp db fail before migrate with path：{}  error：{}", temp,
                   error.message());

    // The copy holds the three current tables only. An earlier table that could not be converted is
    // kept for a later open, so such a database is left to the export, which copies every table.
    bool written = true;
    for (const char* earlier :
         {YVLocalSyncInfo::tableName(), YVFileInformationDB::tableName(), YVFailItemInfo::tableName()}) {
        if (written && dataBase_->tableExists(earlier)) {
            YVLogInfo(YVLogCategoryDB, "migrate DataBase by copy skipped: table {} is kept", earlier);
            written = false;
        }
    }
    if (written)
        written = migrateDataToEncryptDB(temp);
    // Only the main file is renamed, so pages still in the copy's own log would be left behind.
    if (written)
        written = dbCheckPoint(*encryDataBase_);
    dataBase_->close();
    // close() stands first in the expression so that it runs even when an earlier step has failed.
    if (encryDataBase_)
        written = encryDataBase_->close() && written;
    encryDataBase_.reset();

    // The copy takes the plain file's place in one rename, and only once it is whole on disk; until
    // then the plain file stays as it was.
    std::string failure;
    // Checked after both connections are closed, since closing the last connection normally
    // empties and removes a write-ahead log. One that still holds pages means the plain file alone
    // is not the whole database.
    if (written && !DBCipherHelper::syncFile(temp))
        failure = "the encrypted copy could not be synced to disk";
    else if (written && DBCipherHelper::hasPendingWriteAheadLog(path))
        failure = "the plain database still has a write-ahead log";
    if (!written || !failure.empty()) {
        removeIfPresent(temp);
        removeIfPresent(temp + "-wal");
        removeIfPresent(temp + "-shm");
        if (!failure.empty())
            YVLogError(YVLogCategoryDB, "{}", failure);
        YVLogError(YVLogCategoryDB, "migrate DataBase fail");
        return false;
    }
    // The plain database's side files go before the rename, otherwise the encrypted file would end
    // up beside a log that belongs to another database. The check above has already made sure that
    // the log holds no pending pages.
    removeIfPresent(path + "-wal");
    removeIfPresent(path + "-shm");
    std::string moveError;
    if (!DBCipherHelper::replaceFile(temp, path, moveError)) {
        YVLogError(YVLogCategoryDB, "move db fail error info: {}", moveError);
        removeIfPresent(temp);
        return false;
    }
    YVLogInfo(YVLogCategoryDB, "migrate DataBase by copy success");
    return true;
}
