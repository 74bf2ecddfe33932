// Rewrites of rows in place, several tables in one transaction.

#include "app/database/YVDBManager.h"
#include "app/database/YVDBTables.h"
#include "app/database/YVSqlDatabase.h"
#include "app/database/YVSqlTransaction.h"
#include "app/logging/YVLog.h"

namespace {

// Updates the row with the record's id; a row deleted meanwhile stays deleted.
template <class Record> bool updateById(YVSqlDatabase& db, const std::string& table, const Record& record, int32_t id)
{
    auto statement = db.prepare(yvdbtables::updateSql<Record>(table, "WHERE id = ?"));
    if (!statement.valid())
        return false;
    // The record's columns take the parameters from 1 upwards and the WHERE id comes after them,
    // so a record of 10 columns has its id at parameter 11. Binding the id anywhere else would put
    // it into a column.
    YVDBRecordTraits<Record>::bind(statement, record, 1);
    statement.bind(YVDBRecordTraits<Record>::kColumnCount + 1, static_cast<int64_t>(id));
    return statement.run();
}

} // namespace

bool YVDBManager::updateRowsById(const std::vector<YVFileInformationDB>& files,
                                 const std::vector<YVLocalSyncInfo>& syncs)
{
    std::lock_guard lock(mutex_);
    auto* db = openDatabase();
    // The queue is dealt with before the transaction begins, and if that fails no row is
    // rewritten.
    if (!db || !writeQueuedFirst())
        return false;
    YVSqlTransaction transaction(*db);
    bool ok = transaction.begun();
    // The first row that fails ends this loop and keeps the next from starting, since both test
    // ok.
    for (size_t i = 0; ok && i < files.size(); ++i)
        ok = updateById(*db, YVFileInformationDB::tableNewName(), files[i], files[i].ID);
    for (size_t i = 0; ok && i < syncs.size(); ++i)
        ok = updateById(*db, YVLocalSyncInfo::tableNewName(), syncs[i], syncs[i].ID());
    // The begun() test comes first so that finish is not called on a transaction that never
    // started.
    const bool written = transaction.begun() && transaction.finish(ok);
    if (!written)
        YVLogLocal(YVLogCategoryDB, "db can't rewrite {} file rows and {} sync rows", files.size(), syncs.size());
    return written;
}
