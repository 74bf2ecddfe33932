#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class YVSqlDatabase;
struct sqlite3_stmt;

// One prepared statement. Parameters are numbered from 1, result columns from 0. A statement that
// came from its connection's cache goes back there (reset, bindings cleared) when destroyed.
class YVSqlStatement
{
public:
    enum class Step { Row, Done, Error };

    YVSqlStatement() = default;
    // `cacheSlot` is the connection's cache entry the statement goes back to (null for one of its own),
    // valid while the connection's cache keeps `cacheGeneration`.
    YVSqlStatement(YVSqlDatabase& db, sqlite3_stmt* statement, void* cacheSlot = nullptr, uint64_t cacheGeneration = 0);
    ~YVSqlStatement();
    YVSqlStatement(YVSqlStatement&& other) noexcept;
    YVSqlStatement& operator=(YVSqlStatement&& other) noexcept;
    YVSqlStatement(const YVSqlStatement&) = delete;
    YVSqlStatement& operator=(const YVSqlStatement&) = delete;

    bool valid() const { return statement_ != nullptr; }

    YVSqlStatement& bind(int index, int64_t value);
    YVSqlStatement& bind(int index, double value);
    YVSqlStatement& bind(int index, std::string_view text);
    // Empty text is stored as NULL: the records keep "no value" and "empty" as one.
    YVSqlStatement& bindTextOrNull(int index, std::string_view text);
    // Without a copy: the text must stay alive and unchanged until the statement is reset or destroyed
    // (a record bound and run within one call). For the rows written in bulk.
    YVSqlStatement& bindBorrowed(int index, std::string_view text);
    YVSqlStatement& bindBorrowedTextOrNull(int index, std::string_view text);
    YVSqlStatement& bindNull(int index);

    Step step();
    // Steps until the statement is done; answers false on an error (reported to the monitor).
    bool run();
    // Makes the statement ready to run again with new bindings.
    void reset();
    // Makes the statement ready to run again keeping its bindings, for a loop that binds every
    // parameter anew before each run (clearing them first would be wasted). Borrowed texts stay bound
    // until then or until the statement goes back to its cache, which clears them.
    void rewind();

    int64_t columnInt64(int column) const;
    // Whether the column holds an integer (not NULL, text, a real or a blob).
    bool columnIsInteger(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const;
    // The column's text where the database keeps it: valid until the next step or reset.
    std::string_view columnTextView(int column) const;

private:
    void release();

    YVSqlDatabase* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    void* cacheSlot_ = nullptr;
    uint64_t cacheGeneration_ = 0;
    bool failed_ = false;
};
