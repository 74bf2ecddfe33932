#pragma once

// How the three row records map to their tables: column lists, table and index creation, reading a row
// and binding a record. Private to the database library. Table and column names are constants of this
// file; every value goes through a bound parameter.

#include "app/database/YVFailItemInfo.h"
#include "app/database/YVFileInformationDB.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/database/YVSqlDatabase.h"
#include "app/database/YVSqlStatement.h"
#include "app/database/YVSqlTransaction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

template <class Record> struct YVDBRecordTraits;

template <> struct YVDBRecordTraits<YVLocalSyncInfo>
{
    static constexpr const char* kColumns =
        "syncNo, isDir, localPath, serverPath, resourceKey, syncInfoType, lastTime, topic, sharedFolderId";
    static constexpr int kColumnCount = 9;
    static constexpr const char* kDefinitions =
        "id INTEGER PRIMARY KEY ASC AUTOINCREMENT, syncNo INTEGER, isDir INTEGER, localPath TEXT, serverPath TEXT, "
        "resourceKey TEXT, syncInfoType INTEGER, lastTime REAL, topic TEXT, sharedFolderId TEXT";
    static constexpr std::array<std::pair<const char*, const char*>, 1> kIndexes{
        {{"syncInfoIndex_rsk", "resourceKey"}}};

    // Fills `info`, a default record, in place: a table's rows are read straight into their list.
    static void read(const YVSqlStatement& row, YVLocalSyncInfo& info)
    {
        info.setID(static_cast<int32_t>(row.columnInt64(0)));
        info.setSyncNo(static_cast<int32_t>(row.columnInt64(1)));
        info.isDir = static_cast<int32_t>(row.columnInt64(2));
        info.setLocalPath(row.columnTextView(3));
        info.setServerPath(row.columnTextView(4));
        info.resourceKey = row.columnText(5);
        info.syncInfoType = row.columnInt64(6);
        info.lastTime = row.columnDouble(7);
        info.topic = row.columnText(8);
        info.sharedFolderId = row.columnText(9);
    }

    static void bind(YVSqlStatement& statement, const YVLocalSyncInfo& info, int first)
    {
        statement.bind(first, static_cast<int64_t>(info.syncNo()))
            .bind(first + 1, static_cast<int64_t>(info.isDir))
            .bindTextOrNull(first + 2, info.localPath())
            .bindTextOrNull(first + 3, info.serverPath())
            .bindTextOrNull(first + 4, info.resourceKey)
            .bind(first + 5, info.syncInfoType)
            .bind(first + 6, info.lastTime)
            .bindTextOrNull(first + 7, info.topic)
            .bindTextOrNull(first + 8, info.sharedFolderId);
    }
};

template <> struct YVDBRecordTraits<YVFileInformationDB>
{
    static constexpr const char* kColumns =
        "fileName, fileTime, relativePath, parentPath, resourceKey, systemFileNumber, fileSize, isFolder, isLocked, "
        "storeState, syncInfoType, virusType, uploadCount, revision";
    static constexpr int kColumnCount = 14;
    static constexpr const char* kDefinitions =
        "id INTEGER PRIMARY KEY ASC AUTOINCREMENT, fileName TEXT, fileTime TEXT, relativePath TEXT, parentPath TEXT, "
        "resourceKey TEXT, systemFileNumber INTEGER, fileSize INTEGER, isFolder INTEGER, isLocked INTEGER, "
        "storeState INTEGER, syncInfoType INTEGER, virusType INTEGER, uploadCount INTEGER, revision INTEGER DEFAULT 0";
    // Columns later versions added, with their definitions: a table of an earlier version gets them
    // when opened.
    static constexpr std::array<std::pair<const char*, const char*>, 1> kAddedColumns{
        {{"revision", "INTEGER DEFAULT 0"}}};
    // The file-number index serves the lookup of a local item that moved (by its inode), which would
    // otherwise read the whole table each time.
    static constexpr std::array<std::pair<const char*, const char*>, 3> kIndexes{
        {{"fileInfoIndex_rsk", "resourceKey"},
         {"fileInfoIndex_rlp", "relativePath"},
         {"fileInfoIndex_sfn", "systemFileNumber"}}};

    static void read(const YVSqlStatement& row, YVFileInformationDB& info)
    {
        info.ID = static_cast<int32_t>(row.columnInt64(0));
        info.setFileName(row.columnTextView(1));
        info.fileTime.assign(row.columnTextView(2));
        info.setRelativePath(row.columnTextView(3));
        info.setParentPath(row.columnTextView(4));
        info.resourceKey.assign(row.columnTextView(5));
        info.systemFileNumber = row.columnInt64(6);
        info.fileSize = row.columnInt64(7);
        info.isFolder = row.columnInt64(8);
        info.isLocked = row.columnInt64(9);
        info.storeState = row.columnInt64(10);
        info.syncInfoType = row.columnInt64(11);
        info.virusType = row.columnInt64(12);
        info.uploadCount = row.columnInt64(13);
        info.revision = row.columnInt64(14);
    }

    // The texts are bound without a copy: `info` outlives the statement's run.
    static void bind(YVSqlStatement& statement, const YVFileInformationDB& info, int first)
    {
        statement.bindBorrowedTextOrNull(first, info.fileName())
            .bindBorrowedTextOrNull(first + 1, info.fileTime)
            .bindBorrowedTextOrNull(first + 2, info.relativePath())
            .bindBorrowedTextOrNull(first + 3, info.parentPath())
            .bindBorrowedTextOrNull(first + 4, info.resourceKey)
            .bind(first + 5, info.systemFileNumber)
            .bind(first + 6, info.fileSize)
            .bind(first + 7, info.isFolder)
            .bind(first + 8, info.isLocked)
            .bind(first + 9, info.storeState)
            .bind(first + 10, info.syncInfoType)
            .bind(first + 11, info.virusType)
            .bind(first + 12, info.uploadCount)
            .bind(first + 13, info.revision);
    }
};

template <> struct YVDBRecordTraits<YVFailItemInfo>
{
    static constexpr const char* kColumns = "syncNo, syncType, errCode, isDir, localPath, serverPath, resourceKey, "
                                            "parentResourceKey, lastTime, fileNumber";
    static constexpr int kColumnCount = 10;
    static constexpr const char* kDefinitions =
        "id INTEGER PRIMARY KEY ASC AUTOINCREMENT, syncNo INTEGER, syncType INTEGER, errCode INTEGER, isDir INTEGER, "
        "localPath TEXT, serverPath TEXT, resourceKey TEXT, parentResourceKey TEXT, lastTime REAL, fileNumber INTEGER";
    static constexpr std::array<std::pair<const char*, const char*>, 1> kIndexes{
        {{"failInfoIndex_rsk", "resourceKey"}}};

    static void read(const YVSqlStatement& row, YVFailItemInfo& info)
    {
        info.ID = static_cast<int32_t>(row.columnInt64(0));
        info.syncNo = static_cast<int32_t>(row.columnInt64(1));
        info.syncType = row.columnInt64(2);
        info.errCode = row.columnInt64(3);
        info.isDir = static_cast<int32_t>(row.columnInt64(4));
        info.setLocalPath(row.columnTextView(5));
        info.setServerPath(row.columnTextView(6));
        info.resourceKey = row.columnText(7);
        info.parentResourceKey = row.columnText(8);
        info.lastTime = row.columnDouble(9);
        info.fileNumber = row.columnInt64(10);
    }

    static void bind(YVSqlStatement& statement, const YVFailItemInfo& info, int first)
    {
        statement.bind(first, static_cast<int64_t>(info.syncNo))
            .bind(first + 1, info.syncType)
            .bind(first + 2, info.errCode)
            .bind(first + 3, static_cast<int64_t>(info.isDir))
            .bindTextOrNull(first + 4, info.localPath())
            .bindTextOrNull(first + 5, info.serverPath())
            .bindTextOrNull(first + 6, info.resourceKey)
            .bindTextOrNull(first + 7, info.parentResourceKey)
            .bind(first + 8, info.lastTime)
            .bind(first + 9, info.fileNumber);
    }
};

namespace yvdbtables {

inline std::string placeholders(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += i == 0 ? "?" : ", ?";
    return text;
}

// "SELECT id, <columns> FROM <table> <rest>"
template <class Record> std::string selectSql(const std::string& table, const std::string& rest = {})
{
    std::string sql = "SELECT id, ";
    sql += YVDBRecordTraits<Record>::kColumns;
    sql += " FROM \"" + table + "\"";
    if (!rest.empty())
        sql += " " + rest;
    return sql;
}

// Inserts a new row; the database assigns its id.
template <class Record> std::string insertSql(const std::string& table)
{
    using Traits = YVDBRecordTraits<Record>;
    return "INSERT INTO \"" + table + "\" (" + Traits::kColumns + ") VALUES (" + placeholders(Traits::kColumnCount) +
           ")";
}

// Writes the row of the record's id, overwriting it in place.
template <class Record> std::string replaceSql(const std::string& table)
{
    using Traits = YVDBRecordTraits<Record>;
    return "INSERT OR REPLACE INTO \"" + table + "\" (id, " + Traits::kColumns + ") VALUES (" +
           placeholders(Traits::kColumnCount + 1) + ")";
}

// "UPDATE <table> SET (<columns>) = (?, ...) <where>": the record's columns are parameters 1 to
// kColumnCount, those of `where` follow.
template <class Record> std::string updateSql(const std::string& table, const std::string& where)
{
    using Traits = YVDBRecordTraits<Record>;
    return "UPDATE \"" + table + "\" SET (" + Traits::kColumns + ") = (" + placeholders(Traits::kColumnCount) + ") " +
           where;
}

// Creates the record's indexes on the table when missing. Index names carry the table name: an index of
// an earlier table may still hold the bare name.
template <class Record> bool createIndexes(YVSqlDatabase& db, const std::string& table)
{
    for (const auto& [name, column] : YVDBRecordTraits<Record>::kIndexes) {
        if (!db.execute("CREATE INDEX IF NOT EXISTS \"" + table + "_" + name + "\" ON \"" + table + "\" (" + column +
                        ")"))
            return false;
    }
    return true;
}

// Adds the columns a later version added to a table an earlier version made, so its rows read and keep
// their values; the new columns take their defaults.
template <class Record> bool addMissingColumns(YVSqlDatabase& db, const std::string& table)
{
    if constexpr (requires { YVDBRecordTraits<Record>::kAddedColumns; }) {
        std::vector<std::string> columns;
        {
            auto statement = db.prepare("PRAGMA table_info(\"" + table + "\")");
            if (!statement.valid())
                return false;
            while (statement.step() == YVSqlStatement::Step::Row)
                columns.push_back(statement.columnText(1));
        }
        for (const auto& [column, definition] : YVDBRecordTraits<Record>::kAddedColumns) {
            if (std::find(columns.begin(), columns.end(), column) == columns.end() &&
                !db.execute("ALTER TABLE \"" + table + "\" ADD COLUMN " + column + " " + definition))
                return false;
        }
    }
    return true;
}

template <class Record> bool createTable(YVSqlDatabase& db, const std::string& table)
{
    return db.execute("CREATE TABLE IF NOT EXISTS \"" + table + "\" (" + YVDBRecordTraits<Record>::kDefinitions +
                      ")") &&
           createIndexes<Record>(db, table);
}

// Every row the statement answers; nullopt when none (lists that find nothing answer null) or on error.
template <class Record>
std::optional<std::vector<Record>> readRows(YVSqlStatement& statement, bool* failed = nullptr,
                                           std::size_t expected = 0)
{
    std::vector<Record> rows;
    rows.reserve(expected);
    for (;;) {
        const auto step = statement.step();
        if (step == YVSqlStatement::Step::Row) {
            YVDBRecordTraits<Record>::read(statement, rows.emplace_back());
            continue;
        }
        if (failed)
            *failed = step == YVSqlStatement::Step::Error;
        break;
    }
    if (rows.empty())
        return std::nullopt;
    return rows;
}

template <class Record> bool insertRow(YVSqlDatabase& db, const std::string& table, const Record& record)
{
    auto statement = db.prepare(insertSql<Record>(table));
    if (!statement.valid())
        return false;
    YVDBRecordTraits<Record>::bind(statement, record, 1);
    return statement.run();
}

template <class Record> bool replaceRow(YVSqlDatabase& db, const std::string& table, const Record& record, int32_t id)
{
    auto statement = db.prepare(replaceSql<Record>(table));
    if (!statement.valid())
        return false;
    statement.bind(1, static_cast<int64_t>(id));
    YVDBRecordTraits<Record>::bind(statement, record, 2);
    return statement.run();
}

using Binder = std::function<void(YVSqlStatement&)>;

// The rows of `table` selected by `where` (with its parameters bound by `bind`); nullopt when none. Room for
// `expected` rows is made before the first.
template <class Record>
std::optional<std::vector<Record>> query(YVSqlDatabase* db, const std::string& table, const std::string& where,
                                         const Binder& bind = {}, std::size_t expected = 0)
{
    if (!db)
        return std::nullopt;
    auto statement = db->prepare(selectSql<Record>(table, where));
    if (!statement.valid())
        return std::nullopt;
    if (bind)
        bind(statement);
    return readRows<Record>(statement, nullptr, expected);
}

// Runs one write statement in its own transaction; answers whether it is in the database.
inline bool writeInTransaction(YVSqlDatabase* db, const std::string& sql, const Binder& bind = {})
{
    if (!db)
        return false;
    YVSqlTransaction transaction(*db);
    if (!transaction.begun())
        return false;
    auto statement = db->prepare(sql);
    if (!statement.valid())
        return transaction.finish(false);
    if (bind)
        bind(statement);
    const bool ok = statement.run();
    statement = {};
    return transaction.finish(ok);
}

// Counts rows with a fixed condition; 0 without a database.
inline int64_t count(YVSqlDatabase* db, const std::string& sql, const Binder& bind = {})
{
    if (!db)
        return 0;
    auto statement = db->prepare(sql);
    if (!statement.valid())
        return 0;
    if (bind)
        bind(statement);
    return statement.step() == YVSqlStatement::Step::Row ? statement.columnInt64(0) : 0;
}

// Each row of `table` handed to `visit` with the statement it was read from, read into one record that the
// next row overwrites; false when the table could not be read.
template <class Record, class Visit> bool forEachRow(YVSqlDatabase* db, const std::string& table, const Visit& visit)
{
    if (!db)
        return false;
    auto statement = db->prepare(selectSql<Record>(table, {}));
    if (!statement.valid())
        return false;
    Record record;
    for (;;) {
        const auto step = statement.step();
        if (step != YVSqlStatement::Step::Row)
            return step != YVSqlStatement::Step::Error;
        YVDBRecordTraits<Record>::read(statement, record);
        visit(std::as_const(record), std::as_const(statement));
    }
}

// Room for every row of a table whose ids the database assigns in increasing order: its highest id bounds
// the count, found without reading the rows (at most a million rows' room is asked for).
inline std::size_t roomForAllRows(YVSqlDatabase* db, const std::string& table)
{
    constexpr int64_t kMostReserved = 1 << 20;
    const int64_t highest = count(db, "SELECT max(id) FROM \"" + table + "\"");
    return static_cast<std::size_t>(std::clamp<int64_t>(highest, 0, kMostReserved));
}

// Every row of such a table, read into one allocation instead of moving them as the list grows. Ids left
// sparse by many deletions give the unused room back.
template <class Record> std::optional<std::vector<Record>> queryAll(YVSqlDatabase* db, const std::string& table)
{
    if (!db)
        return std::nullopt;
    auto rows = query<Record>(db, table, {}, {}, roomForAllRows(db, table));
    if (rows && rows->size() < rows->capacity() / 2)
        rows->shrink_to_fit();
    return rows;
}

} // namespace yvdbtables
