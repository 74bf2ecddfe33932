/*
 * Keeps log records in one table of an enciphered SQLite database and hands them out in batches
 * for sending. Opening converts an older plain file, keys the connection, creates the table and
 * its index, and prepares the statements that the later calls reuse. Each use of a statement goes
 * through StatementRun, and writes of several rows are grouped by VantorDataBaseBatch. Inserts
 * first pass canInsertRecordToDB, which relies on the cached row count and file size and may
 * delete the oldest rows to make room. Those two cached values are therefore refreshed after
 * inserts, deletes and clearing. A failed open leaves the object closed, and the record methods
 * then return empty results.
 */
#include "VantorSDK/Storage/VantorDataBase.h"

#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Storage/VantorStoreKey.h"
#include "platform/time/Clock.h"
#include "platform/volumes/Volumes.h"

// The SQLCipher header declares sqlite3_key only when this macro is defined, so it has to stand
// before the include.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

constexpr double kBytesPerMB = 1024.0 * 1024.0;
// The columns in the order every selection returns them.
constexpr const char* kColumns = "recordId,type,content,logTime,serverIP,status";

struct StatementFinalizer
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One run of a kept statement: bound, stepped, then reset with its bindings cleared.
class StatementRun
{
public:
    explicit StatementRun(sqlite3_stmt* statement) : statement_(statement) {}
    ~StatementRun()
    {
        // A statement that was stepped must be reset before it can be bound again, and one stopped
        // in the middle of its rows would keep its read open. Clearing the bindings stops a value
        // from leaking into the next run.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    StatementRun(const StatementRun&) = delete;
    StatementRun& operator=(const StatementRun&) = delete;

    StatementRun& bind(int index, int64_t value)
    {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    StatementRun& bind(int index, double value)
    {
        sqlite3_bind_double(statement_, index, value);
        return *this;
    }
    StatementRun& bind(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument may be gone by the time of
        // the step. The explicit size keeps text with zero bytes in it whole.
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    StatementRun& bindBlob(int index, const std::string& bytes)
    {
        sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(statement_); }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_;
};

std::string columnText(sqlite3_stmt* statement, int index)
{
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both read back
    // as an empty string. The size is asked for after the pointer, since fetching the value may
    // convert it.
    const auto* text = sqlite3_column_blob(statement, index);
    const int size = sqlite3_column_bytes(statement, index);
    return text ? std::string(static_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
}

int64_t columnInteger(sqlite3_stmt* statement, int index)
{
    // The type is read before the value, because SQLite would silently convert text to a number. A
    // floating value is cut to its integer part, NULL gives 0 without a message, and other types
    // give 0 with one.
    const int type = sqlite3_column_type(statement, index);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
        return sqlite3_column_int64(statement, index);
    if (type != SQLITE_NULL)
        VantorDiagLog(4, "Could not retrieve column value at index {} from statement: unknown type {}.", index, type);
    return 0;
}

// The record of the current row of a selection of kColumns.
VantorLogRecordPtr recordFromRow(sqlite3_stmt* statement)
{
    // The indexes 0 to 5 follow kColumns; a change of that list has to be made here and in the
    // bindings of insertRecords too.
    return std::make_shared<VantorLogRecord>(columnText(statement, 0), columnInteger(statement, 1),
                                             columnText(statement, 2), sqlite3_column_double(statement, 3),
                                             columnText(statement, 4), columnInteger(statement, 5));
}

std::vector<VantorLogRecordPtr> collectRecords(StatementRun& run)
{
    std::vector<VantorLogRecordPtr> records;
    int rc = SQLITE_ROW;
    while ((rc = run.step()) == SQLITE_ROW)
        records.push_back(recordFromRow(run.get()));
    // An error in the middle of a selection is only logged: the rows read up to then are still
    // returned.
    if (rc != SQLITE_DONE)
        VantorDiagLog(4, "failed to select records, error: {}", sqlite3_errmsg(sqlite3_db_handle(run.get())));
    return records;
}

std::string joinedNames(const std::vector<VantorLogRecordPtr>& records)
{
    std::string text;
    for (const auto& record : records)
        text += (text.empty() ? "" : ",") + record->recordId();
    return text;
}

std::optional<double> volumeFreeMB(const std::string& filePath)
{
    const auto size = platform::volumes::volumeSize(std::filesystem::path(filePath).parent_path().string());
    if (!size)
        return std::nullopt;
    return static_cast<double>(size->availableBytes) / kBytesPerMB;
}

std::optional<int64_t> fileSizeOf(const std::string& filePath)
{
    // Measures the main file alone. Rows that are still in the write-ahead log show up in this
    // size only after a checkpoint.
    struct stat info = {};
    if (::stat(filePath.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<int64_t>(info.st_size);
}

struct ConnectionCloser
{
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Whether the file begins as an SQLite database without a cipher does; an enciphered one begins with its salt.
bool isPlainDatabase(const std::string& path)
{
    // The array includes the closing zero byte, which makes up the 16 bytes of SQLite's file
    // header. A missing, empty or shorter file fails the read and so does not count as a plain
    // database.
    static constexpr char kPlainHeader[] = "SQLite format 3";
    char header[sizeof kPlainHeader] = {};
    std::ifstream file(path, std::ios::binary);
    return file.read(header, sizeof header) && std::memcmp(header, kPlainHeader, sizeof header) == 0;
}

void removeCompanions(const std::string& path)
{
    for (const char* companion : {"-wal", "-shm", "-journal"})
        std::remove((path + companion).c_str());
}

// An older queue was written without a cipher: it is read once into an enciphered copy that takes its place.
// On failure the plain file stays as it is for a later start.
bool encipherPlainDatabase(const std::string& path, const std::string& key, std::string& why)
{
    const std::string copy = path + ".enciphering";
    // A copy left by an interrupted earlier attempt would otherwise be attached with its old
    // content, and the export would collide with its tables.
    std::remove(copy.c_str());
    removeCompanions(copy);
    sqlite3* db = nullptr;
    // The attached copy is made with the flags of this connection.
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // sqlite3_open_v2 can hand back a connection even when it fails, so it is owned before the
    // result is looked at.
    Connection plain(db);
    const auto failed = [&](const char* step) {
        // The message belongs to the connection, so it is copied before the connection is closed.
        why = std::string(step) + ": " + (plain ? sqlite3_errmsg(plain.get()) : "no connection");
        // The ATTACH statement may still exist at this point; sqlite3_close_v2 then puts off the
        // real close until that statement is finalized.
        plain.reset();
        std::remove(copy.c_str());
        removeCompanions(copy);
        return false;
    };
    if (opened != SQLITE_OK)
        return failed("open");
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(plain.get(), "ATTACH DATABASE ? AS enciphered KEY ?", -1, &raw, nullptr) != SQLITE_OK)
        return failed("attach");
    StatementHandle attach(raw);
    // The copy gets the same key text that openKeyed passes to sqlite3_key, which is what lets the
    // file be opened after the exchange.
    const std::string keyText = VantorStoreKey::rawKeyText(key);
    sqlite3_bind_text(attach.get(), 1, copy.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(attach.get(), 2, keyText.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(attach.get()) != SQLITE_DONE)
        return failed("attach");
    // With this statement alive the close below would only be deferred, and the plain file's log
    // would not be folded in before its companions are removed.
    attach.reset();
    // The order matters: auto_vacuum has to be set before the copy has tables, and the detach
    // finishes the copy before it is renamed.
    for (const char* sql : {"PRAGMA enciphered.auto_vacuum = 1;", "SELECT sqlcipher_export('enciphered');",
                            "DETACH DATABASE enciphered;"})
        if (sqlite3_exec(plain.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return failed("export");
    plain.reset();
    // The plain file's write-ahead log was folded in at the close; nothing of it may meet the copy.
    removeCompanions(path);
    if (std::rename(copy.c_str(), path.c_str()) != 0) {
        why = std::string("rename: ") + std::strerror(errno);
        std::remove(copy.c_str());
        return false;
    }
    return true;
}

} // namespace

// Statements compiled once per connection and reused. They belong to that connection, so closeDB
// finalizes them before closing it.
struct VantorDataBase::Statements
{
    StatementHandle insert;
    StatementHandle selectById;
    StatementHandle nextBatch;
    StatementHandle servers;
    StatementHandle oldest;
    StatementHandle setStatus;
    StatementHandle deleteById;
    StatementHandle expired;
    StatementHandle count;
    StatementHandle clear;
    StatementHandle resetSending;
    StatementHandle begin;
    StatementHandle commit;
};

// Several rows written as one transaction; a failed row leaves the others (and the transaction) standing.
class VantorDataBaseBatch
{
public:
    VantorDataBaseBatch(sqlite3_stmt* begin, sqlite3_stmt* commit, bool active) : commit_(commit), active_(active)
    {
        // For a single row `active` is false and SQLite commits the statement on its own. If BEGIN
        // fails the batch also turns inactive, and each row is then committed by itself.
        if (active_)
            active_ = StatementRun(begin).step() == SQLITE_DONE;
    }
    // The commit happens when the batch leaves its scope, also after an early break. Work that
    // needs the committed state, such as reading the file size, belongs after that scope.
    ~VantorDataBaseBatch()
    {
        if (active_ && StatementRun(commit_).step() != SQLITE_DONE)
            VantorDiagLog(4, "failed to update records, error: {}", sqlite3_errmsg(sqlite3_db_handle(commit_)));
    }
    VantorDataBaseBatch(const VantorDataBaseBatch&) = delete;
    VantorDataBaseBatch& operator=(const VantorDataBaseBatch&) = delete;

private:
    sqlite3_stmt* commit_;
    bool active_;
};

VantorDataBase::VantorDataBase(std::string filePath, const std::string& key, Probes probes)
    : filePath_(std::move(filePath)), probes_(std::move(probes))
{
    // Probes the caller left out get real ones. They capture a copy of filePath_, as the parameter
    // was already moved from. A missing `flush` stays empty and is tested where it is used.
    if (!probes_.freeSizeMB)
        probes_.freeSizeMB = [path = filePath_] { return volumeFreeMB(path); };
    if (!probes_.fileSize)
        probes_.fileSize = [path = filePath_] { return fileSizeOf(path); };
    VantorDiagLog(1, "DB PATH: {}", filePath_);
    // open can fail with the connection already made, so the handle and any prepared statements
    // are released here; openFailure_ keeps the reason.
    if (!open(key)) {
        closeDB();
        return;
    }
    updateDBSize();
    updateDBCount();
}

VantorDataBase::~VantorDataBase()
{
    closeDB();
}

bool VantorDataBase::openKeyed(const std::string& key)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(filePath_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Stored before the result is checked, because a failed open may still yield a handle that
    // closeDB has to release.
    database_ = db;
    if (rc != SQLITE_OK) {
        openFailure_ = "open sqlite fail,error code " + std::to_string(rc);
        return false;
    }
    const std::string keyText = VantorStoreKey::rawKeyText(key);
    // sqlite3_key has to come before any other use of the connection. It does not test the key: a
    // wrong one shows only at the first read, which is what readsSchema is for.
    if (sqlite3_key(database_, keyText.data(), static_cast<int>(keyText.size())) != SQLITE_OK) {
        openFailure_ = std::string("the database cannot be keyed: ") + sqlite3_errmsg(database_);
        return false;
    }
    return true;
}

// Whether the schema can be read: a file enciphered under another key, or no database at all, cannot.
bool VantorDataBase::readsSchema()
{
    return sqlite3_exec(database_, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool VantorDataBase::open(const std::string& key)
{
    const auto fail = [this](const std::string& why) {
        openFailure_ = why;
        return false;
    };
    // Checked before the file is touched, so a missing key cannot cause a readable database to be
    // set aside as unreadable.
    if (key.size() != VantorStoreKey::kKeyBytes)
        return fail("no key to encipher the database with");
    if (std::string why; isPlainDatabase(filePath_)) {
        if (!encipherPlainDatabase(filePath_, key, why))
            return fail("the older plain database cannot be enciphered (" + why + ")");
        VantorDiagLog(1, "the older plain database {} is enciphered now", filePath_);
    }
    if (!openKeyed(key))
        return false;
    if (!readsSchema()) {
        // Its key is gone, or the file is damaged: it is set aside, never read as records, and a new one begins.
        const std::string unreadable = filePath_ + ".unreadable";
        VantorDiagLog(4, "the database {} cannot be read with its key ({}); set aside as {}", filePath_,
                      sqlite3_errmsg(database_), unreadable);
        // The connection has to be closed before the file is moved. The log message above comes
        // first because it takes its error text from that connection.
        closeDB();
        // A write-ahead log left under the old name would be taken as belonging to the new
        // database.
        removeCompanions(filePath_);
        // An earlier ".unreadable" file is replaced by this rename, so only the latest one is
        // kept. The path is free afterwards and openKeyed creates an empty database there.
        if (std::rename(filePath_.c_str(), unreadable.c_str()) != 0)
            return fail(std::string("the unreadable database cannot be set aside: ") + std::strerror(errno));
        if (!openKeyed(key))
            return false;
    }
    // SQLite may open a write-protected file read only even though writing was requested, and the
    // open then still reports success.
    if (sqlite3_db_readonly(database_, "main") == 1)
        return fail("the database file is read only");
    // A small page cache: records wait here only until the next upload, a few pages that the system's file
    // cache keeps anyway, and nobody empties this connection's cache while the program runs.
    // Pages of deleted rows go back to the file system. Writes go through a write-ahead log that is synced at
    // checkpoints: a lost record at a power cut is an acceptable price for tens of thousands of records a second.
    for (const char* pragma : {"PRAGMA cache_size = -64;", "PRAGMA auto_vacuum = 1;", "PRAGMA journal_mode = WAL;",
                               "PRAGMA synchronous = NORMAL;"})
        if (sqlite3_exec(database_, pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(std::string("failed to update records, error: ") + sqlite3_errmsg(database_));
    const std::string create = std::string("CREATE TABLE IF NOT EXISTS \"") + VANTOR_DB_TABLE_LOG +
                               "\" (recordId TEXT PRIMARY KEY, type INTEGER, content BLOB, logTime DOUBLE, "
                               "serverIP TEXT, status INTEGER);";
    if (sqlite3_exec(database_, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(std::string("create table ") + VANTOR_DB_TABLE_LOG + " fail. " + sqlite3_errmsg(database_));
    // The next-batch selection reads the rows of one server in time order instead of the whole table.
    const std::string index = std::string("CREATE INDEX IF NOT EXISTS \"VantorLogSendOrder\" ON \"") +
                              VANTOR_DB_TABLE_LOG + "\" (status, type, serverIP, logTime);";
    if (sqlite3_exec(database_, index.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(std::string("create table ") + VANTOR_DB_TABLE_LOG + " fail. " + sqlite3_errmsg(database_));
    isCreateTable_ = true;
    // Needs the table to exist, because SQLite resolves table and column names while preparing.
    if (!prepareStatements())
        return fail(std::string("sqlite3_prepare_v2 error: ") + sqlite3_errmsg(database_));
    // Records a crash or kill left "being sent" would never be selected again: they wait to be sent once more.
    if (StatementRun(statements_->resetSending.get()).step() != SQLITE_DONE)
        return fail(std::string("failed to update records, error: ") + sqlite3_errmsg(database_));
    return true;
}

bool VantorDataBase::prepareStatements()
{
    const std::string table = VANTOR_DB_TABLE_LOG;
    const std::string select = std::string("select ") + kColumns + " from " + table;
    // Pairs each handle with its SQL, so that one loop prepares them all. In "order by
    // logTime,recordId desc" the "desc" applies to recordId alone: rows (5,a), (5,b) and (4,c)
    // come out as c, b, a. The insert takes its columns from kColumns, so its parameters 1 to 6
    // match the selected columns 0 to 5.
    const std::pair<StatementHandle Statements::*, std::string> texts[] = {
        {&Statements::insert, "insert into " + table + "(" + kColumns + ") values(?,?,?,?,?,?)"},
        {&Statements::selectById, select + " where recordId = ?"},
        {&Statements::nextBatch, select + " where status = ? and type = ? and serverIP = ? and logTime <= ? and "
                                          "logTime > ? order by logTime,recordId desc limit 0,?"},
        {&Statements::servers, "select serverIP from " + table + " group by serverIP"},
        {&Statements::oldest, select + " order by logTime,recordId desc limit 0,?"},
        {&Statements::setStatus, "update " + table + " set status=? where recordId = ?"},
        {&Statements::deleteById, "delete from " + table + " where recordId = ?"},
        {&Statements::expired, select + " where logTime < ? and type == ?"},
        {&Statements::count, "select count(*) as count from " + table},
        {&Statements::clear, "delete from " + table},
        {&Statements::resetSending, "update " + table + " set status=0 where status=1"},
        {&Statements::begin, "BEGIN"},
        {&Statements::commit, "COMMIT"},
    };
    statements_ = std::make_unique<Statements>();
    for (const auto& [member, sql] : texts) {
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr);
        // The first failure stops the loop and leaves the remaining handles null. The caller has
        // to treat that as a failed open, because isReady tests only that the struct exists.
        if (rc != SQLITE_OK) {
            VantorDiagLog(4, "sqlite3_prepare_v2 error ({}): {} {}", rc, sqlite3_errmsg(database_), sql);
            return false;
        }
        ((*statements_).*member).reset(statement);
    }
    return true;
}

void VantorDataBase::closeDB()
{
    // Statements go first, as they belong to the connection. A second call finds database_ null
    // and stops below, so the destructor may run after a failed open has already closed
    // everything.
    statements_.reset();
    isCreateTable_ = false;
    if (!database_)
        return;
    // sqlite3_close_v2 and never sqlite3_shutdown: the sync database shares the engine in this process.
    sqlite3_close_v2(database_);
    database_ = nullptr;
    VantorDiagLog(1, "close database");
}

bool VantorDataBase::isReady() const
{
    // All three are needed: open sets the connection, the table flag and the statements one after
    // another and can stop between them.
    return database_ && isCreateTable_ && statements_;
}

std::optional<double> VantorDataBase::freeSize() const
{
    return probes_.freeSizeMB();
}

std::string VantorDataBase::cipherVersion()
{
    if (!database_)
        return {};
    std::string version;
    sqlite3_exec(
        database_, "PRAGMA cipher_version;",
        [](void* out, int columns, char** values, char**) {
            if (columns > 0 && values[0])
                *static_cast<std::string*>(out) = values[0];
            return 0;
        },
        &version, nullptr);
    return version;
}

void VantorDataBase::updateDBCount()
{
    if (!isReady()) {
        // -1 stands for an unknown count and makes canInsertRecordToDB refuse inserts; 0 would
        // instead mean an empty table and let everything in.
        dbCount_ = -1;
        return;
    }
    StatementRun run(statements_->count.get());
    dbCount_ = run.step() == SQLITE_ROW ? sqlite3_column_int64(run.get(), 0) : -1;
}

void VantorDataBase::updateDBSize()
{
    dbSize_ = probes_.fileSize().value_or(-1);
}

// Decides on an insert of `count` rows and makes room for it. Only an unknown count or size
// refuses; low disk space or an exceeded quota deletes old rows, asks for a flush and still
// answers true. The quota is thus a soft limit, approached by one round of deletion per check
// rather than enforced exactly.
bool VantorDataBase::canInsertRecordToDB(int64_t count)
{
    if (dbCount_ == -1 || dbSize_ < 0)
        return false;
    // An empty table has no rows to delete and no average row size to estimate from.
    if (dbCount_ == 0)
        return true;
    const int64_t storageSize = VantorAppLoggerSettings::storageSize();
    const auto askFlush = [this] {
        if (probes_.flush)
            probes_.flush();
    };
    if (dbCount_ + count > kFlushRowCount)
        askFlush();
    // Free space that cannot be read says nothing about the disk: only the row quota applies then.
    if (const auto free = freeSize(); free && *free < 1.0) {
        VantorDiagLog(4, "the device does not have enough space");
        deleteOldestLogRecord(kOldestDeleteCount);
        askFlush();
    }
    // Tested again because the deletion above may have emptied the table, and the average below
    // divides by this count.
    if (dbCount_ > 0) {
        const int64_t averageRow = dbSize_ / dbCount_;
        // Assumes new rows are as large as the average stored one. With 1,000 rows in 2,048,000
        // bytes a row averages 2,048, so 100 more give 2,252,800 bytes; a storage size of 2 MB
        // (2,097,152 bytes) is exceeded and old rows are deleted.
        const double estimate = static_cast<double>(dbSize_ + count * averageRow);
        if (estimate > static_cast<double>(storageSize) * kBytesPerMB) {
            VantorDiagLog(4,
                          "The db size {:.2f} has exceeded the set value {},you can call setStorageSize to change the "
                          "storage size",
                          estimate / kBytesPerMB, storageSize);
            deleteOldestLogRecord(kOldestDeleteCount);
            askFlush();
        }
    }
    return true;
}

void VantorDataBase::deleteOldestLogRecord(int64_t count)
{
    // SQLite takes a negative LIMIT as no limit, so a count below zero would select the whole
    // table for deletion.
    if (count <= 0 || !isReady())
        return;
    std::vector<VantorLogRecordPtr> oldest;
    {
        // The inner scope resets the selection before the deletes begin, so no read of the table
        // is open while its rows are removed.
        StatementRun run(statements_->oldest.get());
        run.bind(1, count);
        oldest = collectRecords(run);
    }
    const auto outcome = deleteRecords(oldest);
    if (outcome.done.empty())
        return;
    std::string text =
        "delete the oldest " + std::to_string(count) + " log,success count " + std::to_string(outcome.done.size());
    if (!outcome.failed.empty())
        text += ",failure logs [" + joinedNames(outcome.failed) + "]";
    VantorDiagLog(1, "{}", text);
}

std::vector<std::string> VantorDataBase::getServerIPArray()
{
    std::vector<std::string> servers;
    if (!isReady())
        return servers;
    // Grouping yields each server once. Rows of every type and status count, so a listed server
    // may have nothing that selectRecords would return.
    StatementRun run(statements_->servers.get());
    while (run.step() == SQLITE_ROW)
        servers.push_back(columnText(run.get(), 0));
    return servers;
}

std::vector<VantorLogRecordPtr> VantorDataBase::selectRecordsByRecordIds(const std::vector<std::string>& recordIds)
{
    std::vector<VantorLogRecordPtr> records;
    if (!isReady())
        return records;
    // Ids that are not stored are skipped, so the result can be shorter than `recordIds` and must
    // not be matched to it by position.
    for (const auto& recordId : recordIds) {
        StatementRun run(statements_->selectById.get());
        run.bind(1, recordId);
        if (run.step() == SQLITE_ROW)
            records.push_back(recordFromRow(run.get()));
    }
    return records;
}

// Returns up to `count` waiting records of one server and kind, oldest first. It leaves their
// status alone: until updateRecords changes it, the next call returns the same rows.
std::vector<VantorLogRecordPtr> VantorDataBase::selectRecords(int64_t count, const std::string& serverIP, bool crash,
                                                              double deadTime)
{
    if (count <= 0 || !isReady())
        return {};
    const int64_t expiry = crash ? VantorCrashExpiredTime : VantorLogExpiredTime;
    // The lower bound of the time window, itself excluded, while deadTime is included. With a
    // current time of 1,000 and an expiry of 300, rows later than 700 and up to deadTime qualify;
    // selectExpiredRecords collects the rows earlier than 700.
    const int64_t oldestTime = platform::Clock::shared().nowMillis() - expiry;
    StatementRun run(statements_->nextBatch.get());
    run.bind(1, int64_t{VantorLogRecord::Waiting})
        .bind(2, int64_t{crash ? VantorLogRecord::Crash : VantorLogRecord::Log})
        .bind(3, serverIP)
        .bind(4, deadTime)
        .bind(5, static_cast<double>(oldestTime))
        .bind(6, count);
    return collectRecords(run);
}

bool VantorDataBase::insertRecord(const VantorLogRecordPtr& record)
{
    return insertRecords({record}).done.size() == 1;
}

// Sorts the records into `done` and `failed`. When the database is not ready or
// canInsertRecordToDB refuses, both lists stay empty, so an empty `failed` alone does not mean
// that anything was stored.
VantorDataBase::Outcome VantorDataBase::insertRecords(const std::vector<VantorLogRecordPtr>& records)
{
    Outcome outcome;
    if (!isReady()) {
        VantorDiagLog(4, "insert fail,the sqlite is not ready");
        return outcome;
    }
    if (!canInsertRecordToDB(static_cast<int64_t>(records.size())))
        return outcome;
    {
        VantorDataBaseBatch batch(statements_->begin.get(), statements_->commit.get(), records.size() > 1);
        for (const auto& record : records) {
            // A null or invalid record ends the loop, unlike an SQL error, which costs only its
            // own row. Rows inserted before it are still committed, and records after it appear in
            // neither list.
            if (!record || !record->isValid()) {
                outcome.failed.push_back(record);
                break;
            }
            // Absent content is stored as an empty blob and reads back as empty text. The value_or
            // result is a temporary that is gone before the step, which works because bindBlob has
            // SQLite copy it.
            const auto& content = record->content();
            StatementRun run(statements_->insert.get());
            run.bind(1, record->recordId())
                .bind(2, record->type())
                .bindBlob(3, content.value_or(std::string()))
                .bind(4, record->logTime())
                .bind(5, record->serverIP())
                .bind(6, record->status());
            if (run.step() == SQLITE_DONE) {
                outcome.done.push_back(record);
            } else {
                VantorDiagLog(4, "insert error,{}", sqlite3_errmsg(database_));
                outcome.failed.push_back(record);
            }
        }
    }
    // Placed after the batch's scope, so the transaction has ended before the file is measured.
    // The count is carried forward by arithmetic, which spares a count over the whole table on
    // every insert.
    updateDBSize();
    dbCount_ += static_cast<int64_t>(outcome.done.size());
    return outcome;
}

// Sets one status on all given records, which must not be null. Rows are neither added nor
// removed, so the cached count needs no update.
VantorDataBase::Outcome VantorDataBase::updateRecords(const std::vector<VantorLogRecordPtr>& records, int64_t status)
{
    Outcome outcome;
    if (!isReady())
        return outcome;
    VantorDataBaseBatch batch(statements_->begin.get(), statements_->commit.get(), records.size() > 1);
    for (const auto& record : records) {
        StatementRun run(statements_->setStatus.get());
        run.bind(1, status).bind(2, record->recordId());
        if (run.step() != SQLITE_DONE) {
            VantorDiagLog(4, "failed to update records, error: {}", sqlite3_errmsg(database_));
            outcome.failed.push_back(record);
        } else if (sqlite3_changes(database_) > 0) {
            outcome.done.push_back(record);
        } // else: no longer stored, in neither list
    }
    return outcome;
}

VantorDataBase::Outcome VantorDataBase::deleteRecords(const std::vector<VantorLogRecordPtr>& records)
{
    Outcome outcome;
    if (!isReady())
        return outcome;
    {
        VantorDataBaseBatch batch(statements_->begin.get(), statements_->commit.get(), records.size() > 1);
        for (const auto& record : records) {
            StatementRun run(statements_->deleteById.get());
            run.bind(1, record->recordId());
            if (run.step() != SQLITE_DONE) {
                VantorDiagLog(4, "failed to delete records, error: {}", sqlite3_errmsg(database_));
                outcome.failed.push_back(record);
            } else if (sqlite3_changes(database_) > 0) {
                // A record listed twice changes a row only the first time, so it enters `done`
                // once and the count below is lowered once.
                outcome.done.push_back(record);
            }
        }
    }
    dbCount_ -= static_cast<int64_t>(outcome.done.size());
    updateDBSize();
    return outcome;
}

VantorDataBase::Outcome VantorDataBase::deleteRecordsByRecordIds(const std::vector<std::string>& recordIds)
{
    // Loading the records first lets the outcome carry whole records instead of ids; ids that are
    // not stored drop out before the delete.
    return deleteRecords(selectRecordsByRecordIds(recordIds));
}

std::vector<VantorLogRecordPtr> VantorDataBase::selectExpiredRecords()
{
    std::vector<VantorLogRecordPtr> expired;
    if (!isReady())
        return expired;
    const int64_t now = platform::Clock::shared().nowMillis();
    // Each kind has its own expiry, so the statement runs once per kind. Both runs share one
    // `now`, and the rows are only collected here, not deleted.
    for (const auto& [type, expiry] : {std::pair{int64_t{VantorLogRecord::Log}, VantorLogExpiredTime},
                                       std::pair{int64_t{VantorLogRecord::Crash}, VantorCrashExpiredTime}}) {
        StatementRun run(statements_->expired.get());
        run.bind(1, static_cast<double>(now - expiry)).bind(2, type);
        for (auto& record : collectRecords(run))
            expired.push_back(std::move(record));
    }
    return expired;
}

bool VantorDataBase::clearLocalLogs()
{
    if (!isReady())
        return false;
    const bool cleared = StatementRun(statements_->clear.get()).step() == SQLITE_DONE;
    if (!cleared)
        VantorDiagLog(4, "failed to update records, error: {}", sqlite3_errmsg(database_));
    // The count is read from the table rather than set to 0, so it also holds when the delete
    // failed and the rows are still there.
    updateDBCount();
    updateDBSize();
    return cleared;
}
