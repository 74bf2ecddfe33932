/*
 * Tells plain database files from encrypted ones and converts a plain one in place.
 * encryptDBWithPath probes the file, has encryptDatabase export it into a temporary file beside
 * it, checks that no write-ahead log remains, syncs the copy and renames it over the original. The
 * order matters: until the rename the path still names the plain file, and a failure on the way
 * removes the copy.
 */
#include "app/database/DBCipherHelper.h"

#include "app/database/YVAccessDBSource.h"
#include "app/database/YVSqlDatabase.h"
#include "app/logging/YVLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kCipherTempSuffix = ".tmp.db";

// Runs one fixed statement of the probe; the error text goes to `error`.
bool probeStatement(YVSqlDatabase& db, const char* sql, std::string& error)
{
    auto statement = db.prepare(sql);
    // A row and an empty result both count as success; only a failed prepare or step fills
    // `error`.
    if (statement.valid() && statement.step() != YVSqlStatement::Step::Error)
        return true;
    error = db.lastErrorMessage();
    return false;
}

// A failed export statement ends the export: its SQLite error text is the whole log line.
bool checkExec(bool ok, YVSqlDatabase& db)
{
    if (!ok) {
        YVLogWarn(YVLogCategoryDB, "{}", db.lastErrorMessage());
        db.close();
    }
    return ok;
}

void removeCipherFileQuietly(const std::string& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

int64_t DBCipherHelper::dbStatusWithPath(const std::string& path)
{
    std::error_code error;
    if (path.empty() || !fs::exists(path, error))
        return StatusMissing;
    YVSqlDatabase db(path);
    if (!db.open(YVSqlDatabase::OpenMode::ReadWrite))
        return StatusUnopenable;
    std::string firstError;
    std::string secondError;
    // SQLite reads a file's content only when a statement needs it, so an encrypted file can open
    // without an error and show itself only at this query.
    if (probeStatement(db, "SELECT count (*) FROM tb_file_info", firstError))
        return StatusPlain;
    if (probeStatement(db, "SELECT count (*) FROM tbn_file_info", secondError))
        return StatusPlain;
    // "no such table" means the schema could be read without a key: a new, empty database gives
    // both messages and is plain. Any other text for either table, such as "file is not a
    // database", counts as encrypted. The texts are compared whole, so they must change together
    // with the table names in the queries above.
    if (firstError != "no such table: tb_file_info" || secondError != "no such table: tbn_file_info")
        return StatusEncrypted;
    return StatusPlain;
}

bool DBCipherHelper::encryptDBWithPath(const std::string& path)
{
    if (dbStatusWithPath(path) == StatusEncrypted) {
        YVLogError(YVLogCategoryDB, "Encrypt Error: DB has been encrypted");
        return false;
    }
    const std::string temp = path + kCipherTempSuffix;
    // A copy left by an interrupted run would otherwise be attached as the target, and the export
    // would collide with the tables already in it.
    removeCipherFileQuietly(temp);
    if (!encryptDatabase(path, temp)) {
        removeCipherFileQuietly(temp);
        return false;
    }
    std::string error;
    // The export's connection is closed by now, and the last connection to close normally empties
    // the log. Frames still there belong to the plain file and would end up beside an encrypted
    // one after the rename.
    if (hasPendingWriteAheadLog(path)) {
        YVLogError(YVLogCategoryDB, "encrypt DB stopped: the plain database still has a write-ahead log");
        removeCipherFileQuietly(temp);
        return false;
    }
    if (!syncFile(temp) || !replaceFile(temp, path, error)) {
        YVLogError(YVLogCategoryDB, "move db fail error info: {}", error);
        removeCipherFileQuietly(temp);
        return false;
    }
    // The shared-memory index described the replaced file; SQLite builds a new one when it needs
    // it.
    removeCipherFileQuietly(path + "-shm");
    return true;
}

bool DBCipherHelper::encryptDatabase(const std::string& sourcePath, const std::string& targetPath)
{
    YVSqlDatabase db(sourcePath);
    if (!db.open(YVSqlDatabase::OpenMode::ReadWriteCreate)) {
        YVLogWarn(YVLogCategoryDB, "{}", db.lastErrorMessage());
        return false;
    }
    // The enciphered copy becomes the database: it is the owner's only from its first byte.
    if (!YVSqlDatabase::makePrivate(targetPath, true)) {
        YVLogError(YVLogCategoryDB, "encrypt DB stopped: the copy cannot be made private");
        return false;
    }
    const std::string key = YVAccessDBSource::dbCipherKey();
    // Path and key are bound as values, so a quote in either cannot break the statement.
    auto attach = db.prepare("ATTACH DATABASE ? AS encrypted KEY ?");
    if (!checkExec(attach.valid(), db))
        return false;
    attach.bind(1, targetPath).bind(2, key);
    if (!checkExec(attach.run(), db))
        return false;
    // Lets go of the ATTACH statement before the export, the detach and the close, which an open
    // statement could hold up.
    attach = {};
    if (!checkExec(db.execute("SELECT sqlcipher_export('encrypted')"), db))
        return false;
    // Detaching releases the copy, and a failure here is still reported before the caller syncs
    // and renames it.
    if (!checkExec(db.execute("DETACH DATABASE encrypted"), db))
        return false;
    db.close();
    return true;
}

bool DBCipherHelper::syncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool DBCipherHelper::replaceFile(const std::string& from, const std::string& to, std::string& error)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const std::string folder = fs::path(to).parent_path().string();
    // The rename becomes durable once its folder is synced. A bare file name such as "a.db" has no
    // parent path, so "." is opened. The new file is already in place here, so a failed open or
    // sync does not change the result.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

bool DBCipherHelper::hasPendingWriteAheadLog(const std::string& path)
{
    std::error_code error;
    // A missing log sets `error` and counts as nothing pending, as does a log of 0 bytes.
    const auto size = fs::file_size(path + "-wal", error);
    return !error && size > 0;
}
