#pragma once

// A thin RAII layer over one SQLCipher connection. Every statement with outside values binds them as
// parameters; SQL text is only ever built from constants of this library.

#include "app/database/YVSqlStatement.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

// One error reported by a connection: its file, SQLite's result code and message.
struct YVSqlError
{
    std::string path;
    int code = 0;
    std::string message;
};

// One connection. Not thread-safe by itself: the owner serialises its use (YVDBManager holds one lock).
class YVSqlDatabase
{
public:
    enum class OpenMode { ReadWriteCreate, ReadWrite };

    explicit YVSqlDatabase(std::string path);
    ~YVSqlDatabase();
    YVSqlDatabase(const YVSqlDatabase&) = delete;
    YVSqlDatabase& operator=(const YVSqlDatabase&) = delete;

    const std::string& path() const { return path_; }
    bool isOpen() const { return db_ != nullptr; }

    // Opens the connection; reading happens lazily, so a wrong key shows at the first statement. The file is
    // made private first (makePrivate).
    bool open(OpenMode mode = OpenMode::ReadWriteCreate);
    // Gives the connection its cipher key (before the first read). An empty key leaves it plain.
    bool setKey(std::string_view key);
    // Finalises every cached statement and closes; answers false when SQLite refused to close.
    bool close();

    // Runs fixed SQL (no outside values) to its end; answers success.
    bool execute(std::string_view sql);
    // A statement from the cache (or a fresh one when the cached one is in use). Invalid on failure.
    YVSqlStatement prepare(std::string_view sql);
    // Runs fixed SQL whose first column of the first row is an integer (count, pragma answers).
    bool queryInt(std::string_view sql, int64_t& value);
    // Runs fixed SQL whose first column of the first row is text; false when no row came back.
    bool queryText(std::string_view sql, std::string& value);

    bool tableExists(std::string_view name);
    // SQLite's checkpoint of the write-ahead log in TRUNCATE mode.
    bool checkpointTruncate();

    int lastErrorCode() const;
    std::string lastErrorMessage() const;
    int changes() const;
    // Rows inserted, changed or deleted through this connection since it opened.
    int64_t totalChanges() const;

    // Called with the table's name for each row a statement of this connection inserts, updates or deletes,
    // also in a transaction later rolled back (SQLite's update hook: not for rows a REPLACE or an unconditional
    // DELETE removes). Kept across a close and a new open; an empty function ends it.
    void setRowWriteWatch(std::function<void(std::string_view table)> watch);

    // Reports a failure of this connection to the process-wide error monitor.
    void reportError(int code);

    // The process-wide error monitor: receives every error of every connection, on the failing thread.
    static void setErrorMonitor(std::function<void(const YVSqlError&)> monitor);

    // Called by a program before the first connection of the process opens (later it does nothing; false
    // then): each connection's page cache then takes memory page by page as it fills, instead of first
    // setting aside one block for a hundred pages (440 KiB for a file of 4 KiB pages) that stays until the
    // cache is emptied, which for a connection nobody empties is the program's life.
    static bool allocatePagesSingly();

    // A database file and its companions ("-wal", "-shm", "-journal") readable by the owner only: the file
    // is created empty with mode 0600 when `create` is set and it is missing (SQLite takes an empty file
    // for a new database and gives the companions it makes the database's mode), and group or other
    // rights of existing ones are taken away. False when the database file could not be made private.
    static bool makePrivate(const std::string& path, bool create);

private:
    friend class YVSqlStatement;
    void releaseCached(void* slot, uint64_t generation);
    void installRowWriteWatch();

    std::string path_;
    sqlite3* db_ = nullptr;
    struct CachedStatement
    {
        void* statement = nullptr; // sqlite3_stmt*
        bool inUse = false;
    };
    std::map<std::string, CachedStatement, std::less<>> cache_;
    std::function<void(std::string_view)> rowWriteWatch_;
    // Counts the times close() emptied the cache: a statement handed out before goes nowhere back.
    uint64_t cacheGeneration_ = 0;
};
