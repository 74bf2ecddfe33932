#include "app/database/YVSqlDatabase.h"

#include "app/database/YVDBKeyDerivation.h"
#include "app/database/YVDBPageCrypto.h"
#include "app/logging/YVLog.h"
#include "platform/core/HexDigits.h"
#include "platform/core/NoDestructor.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <openssl/crypto.h>

#include <array>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A busy database (another connection of this process checkpointing, say) is waited for this long.
constexpr int kBusyTimeoutMs = 5000;

// Never destroyed: statements fail and report on threads that may outlive static destruction.
std::mutex& monitorMutex()
{
    static platform::NoDestructor<std::mutex> mutex;
    return *mutex;
}

std::function<void(const YVSqlError&)>& monitorSlot()
{
    static platform::NoDestructor<std::function<void(const YVSqlError&)>> monitor;
    return *monitor;
}

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kGroupAndOtherRights = 077;

// Paths SQLite does not take as a file name: the in-memory database and URI names.
bool namesAFile(const std::string& path)
{
    return !path.empty() && path != ":memory:" && !path.starts_with("file:");
}

// Takes group and other rights from an existing regular file. False when it exists and keeps them.
bool dropSharedRights(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return true;
    if ((info.st_mode & kGroupAndOtherRights) == 0)
        return true;
    return ::chmod(path.c_str(), info.st_mode & 07700 & ~kGroupAndOtherRights) == 0;
}

// SQLCipher 3's derivation of a passphrase: PBKDF2-HMAC-SHA1 with this many iterations into a key for
// AES-256, salted with the first bytes of the database file.
constexpr unsigned kCipherKdfIterations = 64000;
constexpr size_t kCipherKeyBytes = 32;
constexpr size_t kCipherSaltBytes = 16;
// Its raw-key form: x'<the key in hex>', used as the derived key (its page HMAC key derived from it as
// from a derived one). A passphrase in this form, or with the salt after the key, is already raw.
constexpr size_t kRawKeyTextLength = 2 * kCipherKeyBytes + 3;
constexpr size_t kRawKeyAndSaltTextLength = 2 * (kCipherKeyBytes + kCipherSaltBytes) + 3;

bool isRawKeyText(std::string_view key)
{
    return (key.size() == kRawKeyTextLength || key.size() == kRawKeyAndSaltTextLength) &&
           (key.starts_with("x'") || key.starts_with("X'"));
}

// The salt SQLCipher takes when it is given a key: the first bytes of the main file, read through the
// connection's own file handle. False when there is no file or it is shorter (a new database, whose salt
// SQLCipher then draws at random).
bool readCipherSalt(sqlite3* db, std::array<unsigned char, kCipherSaltBytes>& salt)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return false;
    return file->pMethods->xRead(file, salt.data(), static_cast<int>(salt.size()), 0) == SQLITE_OK;
}

// One text answer of a pragma on a connection of its own, without a key.
std::string pragmaAnswer(const char* sql)
{
    sqlite3* db = nullptr;
    std::string answer;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            if (const auto* text = sqlite3_column_text(statement, 0))
                answer = reinterpret_cast<const char*>(text);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

// Whether the linked SQLCipher derives a passphrase as above. Another major version derives otherwise, and
// a raw key made here would then fail to open every existing database: it gets the passphrase instead.
bool cipherDerivesAsHere()
{
    static const bool same = pragmaAnswer("PRAGMA cipher_version").starts_with("3.") &&
                             pragmaAnswer("PRAGMA cipher_default_kdf_iter") == std::to_string(kCipherKdfIterations);
    return same;
}

// Whether the linked SQLCipher is of the releases whose page crypto YVDBPageCrypto computes in their place.
bool pageCryptoFits()
{
    static const bool fits = pragmaAnswer("PRAGMA cipher_version").starts_with("3.4.");
    return fits;
}

// The key material of one keying, wiped when it goes out of scope.
struct RawKey
{
    std::array<unsigned char, kCipherKeyBytes> key{};
    std::array<char, kRawKeyTextLength> text{};

    RawKey() = default;
    RawKey(const RawKey&) = delete;
    RawKey& operator=(const RawKey&) = delete;
    ~RawKey() { OPENSSL_cleanse(this, sizeof(*this)); }
};

// The key SQLCipher would derive from the passphrase for this salt, in its raw-key form.
bool deriveRawKey(std::string_view passphrase, const std::array<unsigned char, kCipherSaltBytes>& salt, RawKey& raw)
{
    if (!YVDBKeyDerivation::pbkdf2HmacSha1(passphrase, salt, kCipherKdfIterations, raw.key))
        return false;
    // Written into the wiped buffer, never through a string of its own.
    constexpr auto kDigits = platform::hex::kLowerDigits;
    raw.text[0] = 'x';
    raw.text[1] = '\'';
    for (size_t i = 0; i < raw.key.size(); ++i) {
        raw.text[2 + 2 * i] = kDigits[raw.key[i] >> 4];
        raw.text[3 + 2 * i] = kDigits[raw.key[i] & 0x0f];
    }
    raw.text[kRawKeyTextLength - 1] = '\'';
    return true;
}

} // namespace

YVSqlDatabase::YVSqlDatabase(std::string path) : path_(std::move(path)) {}

YVSqlDatabase::~YVSqlDatabase()
{
    close();
}

bool YVSqlDatabase::allocatePagesSingly()
{
    // No buffer of its own and no first block: the engine's page cache allocates each page when needed.
    return sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
}

bool YVSqlDatabase::open(OpenMode mode)
{
    if (db_)
        return true;
    // Without SQLite's own lock around every call: the owner serialises the connection's use already (see the
    // class), and the lock was taken and released for each column of each row read.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::ReadWriteCreate)
        flags |= SQLITE_OPEN_CREATE;
    if (!makePrivate(path_, mode == OpenMode::ReadWriteCreate))
        YVLogError(YVLogCategoryDB, "the database file {} or a companion of it stays readable by others", path_);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        YVSqlError error{path_, rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        sqlite3_close(db);
        std::function<void(const YVSqlError&)> monitor;
        {
            std::lock_guard lock(monitorMutex());
            monitor = monitorSlot();
        }
        if (monitor)
            monitor(error);
        return false;
    }
    db_ = db;
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    installRowWriteWatch();
    return true;
}

bool YVSqlDatabase::makePrivate(const std::string& path, bool create)
{
    if (!namesAFile(path))
        return true;
    if (create) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
        if (fd >= 0)
            ::close(fd);
    }
    bool privateFile = dropSharedRights(path);
    for (const char* companion : {"-wal", "-shm", "-journal"})
        privateFile = dropSharedRights(path + companion) && privateFile;
    return privateFile;
}

bool YVSqlDatabase::setKey(std::string_view key)
{
    if (!db_)
        return false;
    if (key.empty())
        return true;
    // An existing file's key is derived here and given raw: the same key at a small part of SQLCipher's
    // cost, which is most of a start's work. A new file keeps the passphrase, as its salt is not drawn yet.
    RawKey raw;
    std::array<unsigned char, kCipherSaltBytes> salt{};
    if (!isRawKeyText(key) && cipherDerivesAsHere() && readCipherSalt(db_, salt) && deriveRawKey(key, salt, raw))
        key = std::string_view(raw.text.data(), raw.text.size());
    // Before the key: the connection takes its page crypto when it is keyed.
    if (pageCryptoFits())
        YVDBPageCrypto::install();
    const int rc = sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
    if (rc != SQLITE_OK)
        reportError(rc);
    return rc == SQLITE_OK;
}

bool YVSqlDatabase::close()
{
    if (!db_)
        return true;
    for (auto& [sql, cached] : cache_)
        sqlite3_finalize(static_cast<sqlite3_stmt*>(cached.statement));
    cache_.clear();
    ++cacheGeneration_;
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) {
        // A statement still alive somewhere: let SQLite close once it is finalised.
        reportError(rc);
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
    return rc == SQLITE_OK;
}

bool YVSqlDatabase::execute(std::string_view sql)
{
    auto statement = prepare(sql);
    return statement.valid() && statement.run();
}

YVSqlStatement YVSqlDatabase::prepare(std::string_view sql)
{
    if (!db_)
        return {};
    auto found = cache_.find(sql);
    if (found != cache_.end() && !found->second.inUse) {
        found->second.inUse = true;
        return YVSqlStatement(*this, static_cast<sqlite3_stmt*>(found->second.statement), &found->second,
                              cacheGeneration_);
    }
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK || !statement) {
        if (rc != SQLITE_OK)
            reportError(rc);
        sqlite3_finalize(statement);
        return {};
    }
    if (found != cache_.end())
        return YVSqlStatement(*this, statement);
    auto& slot = cache_.emplace(std::string(sql), CachedStatement{statement, true}).first->second;
    return YVSqlStatement(*this, statement, &slot, cacheGeneration_);
}

// Map entries keep their place until the cache is emptied, so a statement's slot is reached directly.
void YVSqlDatabase::releaseCached(void* slot, uint64_t generation)
{
    // The connection was closed meanwhile and the cache emptied: the statement is already finalised.
    if (generation != cacheGeneration_)
        return;
    auto& cached = *static_cast<CachedStatement*>(slot);
    auto* prepared = static_cast<sqlite3_stmt*>(cached.statement);
    sqlite3_reset(prepared);
    sqlite3_clear_bindings(prepared);
    cached.inUse = false;
}

bool YVSqlDatabase::queryInt(std::string_view sql, int64_t& value)
{
    auto statement = prepare(sql);
    if (!statement.valid() || statement.step() != YVSqlStatement::Step::Row)
        return false;
    value = statement.columnInt64(0);
    return true;
}

bool YVSqlDatabase::queryText(std::string_view sql, std::string& value)
{
    auto statement = prepare(sql);
    if (!statement.valid() || statement.step() != YVSqlStatement::Step::Row)
        return false;
    value = statement.columnText(0);
    return true;
}

bool YVSqlDatabase::tableExists(std::string_view name)
{
    auto statement = prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (!statement.valid())
        return false;
    statement.bind(1, name);
    return statement.step() == YVSqlStatement::Step::Row && statement.columnInt64(0) > 0;
}

bool YVSqlDatabase::checkpointTruncate()
{
    if (!db_)
        return false;
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK)
        reportError(rc);
    return rc == SQLITE_OK;
}

int YVSqlDatabase::lastErrorCode() const
{
    return db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE;
}

std::string YVSqlDatabase::lastErrorMessage() const
{
    return db_ ? sqlite3_errmsg(db_) : "database is not open";
}

int YVSqlDatabase::changes() const
{
    return db_ ? sqlite3_changes(db_) : 0;
}

int64_t YVSqlDatabase::totalChanges() const
{
    return db_ ? sqlite3_total_changes(db_) : 0;
}

void YVSqlDatabase::setRowWriteWatch(std::function<void(std::string_view table)> watch)
{
    rowWriteWatch_ = std::move(watch);
    installRowWriteWatch();
}

void YVSqlDatabase::installRowWriteWatch()
{
    if (!db_)
        return;
    if (!rowWriteWatch_) {
        sqlite3_update_hook(db_, nullptr, nullptr);
        return;
    }
    sqlite3_update_hook(
        db_,
        [](void* self, int, const char*, const char* table, sqlite3_int64) {
            static_cast<YVSqlDatabase*>(self)->rowWriteWatch_(table ? table : "");
        },
        this);
}

void YVSqlDatabase::reportError(int code)
{
    std::function<void(const YVSqlError&)> monitor;
    {
        std::lock_guard lock(monitorMutex());
        monitor = monitorSlot();
    }
    if (monitor)
        monitor(YVSqlError{path_, code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)});
}

void YVSqlDatabase::setErrorMonitor(std::function<void(const YVSqlError&)> monitor)
{
    std::lock_guard lock(monitorMutex());
    monitorSlot() = std::move(monitor);
}
