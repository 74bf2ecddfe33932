#include "app/database/YVDBManager.h"

#include "app/database/DBCipherHelper.h"
#include "app/database/YVAccessDBSource.h"
#include "app/database/YVSqlDatabase.h"
#include "app/logging/YVLog.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/LockedAccess.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr int kCheckPointAttempts = 3;

// Pages kept deciphered in memory, in KiB (negative cache_size): room for the file records of a large
// sync root, so lookups do not decipher the same pages again and again.
constexpr int kPageCacheKiB = 64 * 1024;

// With the write-ahead log, NORMAL syncs at checkpoints instead of at every commit. The database stays
// consistent after any crash; a power loss can drop the last commits, which the next sync pass writes
// again from what it finds on disk and on the server.
void applyWriteSettings(YVSqlDatabase& db)
{
    if (!db.execute("PRAGMA synchronous = NORMAL") ||
        !db.execute("PRAGMA cache_size = -" + std::to_string(kPageCacheKiB)))
        YVLogWarn(YVLogCategoryDB, "db keeps the default sync and page cache settings");
}

// The open check: any read of the schema with the connection's current cipher settings.
bool openCheck(YVSqlDatabase& db)
{
    int64_t count = 0;
    return db.queryInt("SELECT count(*) FROM sqlite_master", count);
}

// A file with no bytes holds no database yet: it is created encrypted like a missing one, unless a
// write-ahead log beside it still holds pages of an earlier database.
bool holdsNoDatabase(const std::string& path)
{
    std::error_code error;
    if (DBCipherHelper::hasPendingWriteAheadLog(path))
        return false;
    if (!fs::exists(path, error))
        return true;
    const auto size = fs::file_size(path, error);
    return !error && size == 0;
}

} // namespace

YVDBManager& YVDBManager::shareManager()
{
    static YVDBManager* manager = [] {
        // Never destroyed: tables are written from threads that may outlive static destruction.
        auto* created = new YVDBManager();
        created->registDBMonitor();
        return created;
    }();
    return *manager;
}

YVDBManager::YVDBManager() = default;

YVDBManager::~YVDBManager()
{
    std::lock_guard lock(mutex_);
    if (dataBase_)
        dataBase_->close();
}

YVSqlDatabase* YVDBManager::openDatabase() const
{
    return dataBase_ && dataBase_->isOpen() ? dataBase_.get() : nullptr;
}

std::optional<YVDBManager::ContentStamp> YVDBManager::contentStamp() const
{
    auto* db = openDatabase();
    ContentStamp stamp;
    if (!db || !db->queryInt("PRAGMA data_version", stamp.dataVersion) ||
        !db->queryInt("PRAGMA schema_version", stamp.schemaVersion))
        return std::nullopt;
    stamp.changes = db->totalChanges();
    return stamp;
}

bool YVDBManager::dbIsOpen() const
{
    return platform::copyLocked(mutex_, dbOpened_);
}

bool YVDBManager::hasUpdated() const
{
    return platform::copyLocked(mutex_, hasUpdated_);
}

bool YVDBManager::hasEncryed() const
{
    return platform::copyLocked(mutex_, hasEncryed_);
}

std::string YVDBManager::dbPath() const
{
    return platform::copyLocked(mutex_, dbPath_);
}

int64_t YVDBManager::checkPoint() const
{
    return platform::copyLocked(mutex_, checkPoint_);
}

void YVDBManager::releaseMemory()
{
    std::lock_guard lock(mutex_);
    if (auto* db = openDatabase(); db && !db->execute("PRAGMA shrink_memory"))
        YVLogWarn(YVLogCategoryDB, "db keeps its page cache: shrink_memory failed");
}

std::unique_ptr<YVSqlDatabase> YVDBManager::openWithTries(const std::string& path)
{
    const std::string key = YVAccessDBSource::dbCipherKey();
    // One connection per try: a cipher key is given before the first read of a connection.
    auto connect = [&](bool withKey) -> std::unique_ptr<YVSqlDatabase> {
        auto db = std::make_unique<YVSqlDatabase>(path);
        if (!db->open(YVSqlDatabase::OpenMode::ReadWriteCreate))
            return nullptr;
        if (withKey && (!db->setKey(key) || !db->execute("PRAGMA cipher_page_size = 1024")))
            return nullptr;
        return db;
    };

    auto first = connect(false);
    std::string cipherVersion;
    if (!first || !first->queryText("PRAGMA cipher_version", cipherVersion) || cipherVersion.empty()) {
        YVLogError(YVLogCategoryDB, "the SQLite library does not answer cipher_version: not SQLCipher");
        return nullptr;
    }

    if (holdsNoDatabase(path)) {
        // A new database is enciphered from its first statement: no plain byte of it ever reaches the disk.
        first.reset();
        hasEncryed_ = true;
        auto created = connect(true);
        return created && openCheck(*created) ? std::move(created) : nullptr;
    }

    // Try 1: a legacy plain file (it is encrypted when it is closed).
    if (openCheck(*first))
        return first;
    first.reset();
    hasEncryed_ = true;
    // Try 2: the cipher key, page size 1024, the version 3 format (this library's own format).
    if (auto keyed = connect(true); keyed && openCheck(*keyed))
        return keyed;
    // Try 3 asks for page size 4096 in the version 4 format, which this SQLCipher cannot read.
    YVLogInfo(YVLogCategoryDB,
              "db open try with cipher page size 4096 and compatibility 4 failed: not supported by "
              "SQLCipher {}",
              cipherVersion);
    return nullptr;
}

bool YVDBManager::openDB(const std::string& path)
{
    std::lock_guard lock(mutex_);
    if (path.empty()) {
        YVLogInfo(YVLogCategoryDB, "the dbpath is empty!");
        return false;
    }
    if (path == dbPath_ && dbOpened_)
        return true;
    // Records queued for another user's database never go into this one.
    if (!dbPath_.empty() && path != dbPath_ && queuedFileInfoCount() > 0) {
        YVLogError(YVLogCategoryDB, "{} queued file records of {} dropped", queuedFileInfoCount(), dbPath_);
        dropQueuedFileInfos();
    }
    queueStuck_ = false;
    // Callers close first; a connection still here is released without checkpoint.
    if (dataBase_)
        dataBase_->close();
    dataBase_.reset();
    countsRead_.reset();
    dbOpened_ = false;
    dbPath_ = path;
    hasEncryed_ = false;

    forgetFailItemsSeen();
    forgetConfigRowsSeen();
    dataBase_ = openWithTries(path);
    if (!dataBase_) {
        YVLogInfo(YVLogCategoryDB, "db open fail with dbpath {}", path);
        return false;
    }
    // Any row of the failed items or of the configuration written through this connection, the conversion's
    // included, makes what was seen of that table stale.
    dataBase_->setRowWriteWatch([this](std::string_view table) {
        if (platform::equalsIgnoringAsciiCase(table, YVFailItemInfo::tableNewName()))
            forgetFailItemsSeen();
        else if (platform::equalsIgnoringAsciiCase(table, YVLocalSyncInfo::tableNewName()))
            forgetConfigRowsSeen();
    });
    std::string journalMode;
    if (!dataBase_->queryText("PRAGMA journal_mode = WAL", journalMode) || journalMode != "wal")
        YVLogWarn(YVLogCategoryDB, "db could not switch to write-ahead log, journal mode is '{}'", journalMode);
    applyWriteSettings(*dataBase_);
    YVLogInfo(YVLogCategoryDB, "db open success with dbpath {}", path);
    checkNeedUpdateDB();
    dbOpened_ = true;
    return true;
}

void YVDBManager::closeDB()
{
    std::lock_guard lock(mutex_);
    if (dbOpened_ && dataBase_) {
        if (!writeQueuedFirst())
            YVLogError(YVLogCategoryDB, "db closed with {} queued file records unwritten", queuedFileInfoCount());
        dbCheckPoint(*dataBase_);
        if (hasEncryed_) {
            dataBase_->close();
        } else {
            switch (DBCipherHelper::dbStatusWithPath(dbPath_)) {
            case DBCipherHelper::StatusEncrypted:
                hasEncryed_ = true;
                break;
            case DBCipherHelper::StatusPlain: {
                bool encrypted = encryptDataBaseByCopy();
                if (!encrypted)
                    encrypted = encryptDataBaseByExport();
                hasEncryed_ = encrypted;
                break;
            }
            default:
                break;
            }
        }
    }
    hasUpdated_ = false;
    dbOpened_ = false;
    dataBase_.reset();
    countsRead_.reset();
    forgetFailItemsSeen();
    forgetConfigRowsSeen();
    YVLogInfo(YVLogCategoryDB, "db closed");
}

bool YVDBManager::dbCheckPoint(YVSqlDatabase& db)
{
    std::lock_guard lock(mutex_);
    for (int attempt = 0; attempt < kCheckPointAttempts; ++attempt) {
        if (db.checkpointTruncate())
            return true;
    }
    return false;
}

void YVDBManager::removeExtraFiles(const std::string& path)
{
    for (const char* suffix : {"-shm", "-wal"}) {
        std::error_code error;
        if (!fs::remove(path + suffix, error) || error)
            YVLogError(YVLogCategoryDB, "remove extra file error: {}",
                       error ? error.message() : std::string("No such file or directory"));
    }
}

void YVDBManager::registDBMonitor()
{
    YVSqlDatabase::setErrorMonitor([this](const YVSqlError& error) {
        // Errors while nothing is open (the cipher tries, the probe) are expected and not logged.
        if (!dbIsOpen())
            return;
        YVLogError(YVLogCategoryDB, "db error: {} (code {}) dbpath: {}", error.message, error.code, dbPath());
    });
}

bool YVDBManager::encryptDataBaseByExport()
{
    const bool encrypted = DBCipherHelper::encryptDBWithPath(dbPath_);
    if (encrypted)
        YVLogInfo(YVLogCategoryDB, "migrate DataBase by export success");
    else
        YVLogError(YVLogCategoryDB, "encrypt DB failed with path: {}", dbPath_);
    return encrypted;
}
