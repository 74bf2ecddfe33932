/*
 * Wraps one SQLite prepared statement: values are bound, step() or run() executes it, and the
 * column readers take values from the current row. A failed bind is remembered in failed_ rather
 * than returned, so binds can be chained and the next step() answers Error without executing. The
 * statement must go through reset() or rewind() before new values are bound, because SQLite
 * refuses binds on a statement that is midway through its rows. Without a statement, binds do
 * nothing, step() answers Error and the readers answer zero or empty.
 */
#include "app/database/YVSqlStatement.h"

#include "app/database/YVSqlDatabase.h"

#include <sqlcipher/sqlite3.h>

#include <utility>

YVSqlStatement::YVSqlStatement(YVSqlDatabase& db, sqlite3_stmt* statement, void* cacheSlot, uint64_t cacheGeneration)
    : db_(&db), statement_(statement), cacheSlot_(cacheSlot), cacheGeneration_(cacheGeneration)
{
}

YVSqlStatement::~YVSqlStatement()
{
    release();
}

// The source is left without a statement, so its destructor releases nothing and the handle is
// given up once.
YVSqlStatement::YVSqlStatement(YVSqlStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statement_(std::exchange(other.statement_, nullptr)),
      cacheSlot_(std::exchange(other.cacheSlot_, nullptr)), cacheGeneration_(other.cacheGeneration_),
      failed_(other.failed_)
{
}

YVSqlStatement& YVSqlStatement::operator=(YVSqlStatement&& other) noexcept
{
    // Self-assignment must be caught, because release() would give up the very statement being
    // assigned.
    if (this != &other) {
        release();
        db_ = std::exchange(other.db_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
        cacheSlot_ = std::exchange(other.cacheSlot_, nullptr);
        cacheGeneration_ = other.cacheGeneration_;
        failed_ = other.failed_;
    }
    return *this;
}

void YVSqlStatement::release()
{
    if (!statement_)
        return;
    // A cached statement belongs to the connection and must not be finalized here. The generation
    // goes along so the connection can tell whether the slot still belongs to the cache it came
    // from.
    if (cacheSlot_) {
        if (db_)
            db_->releaseCached(cacheSlot_, cacheGeneration_);
    } else {
        sqlite3_finalize(statement_);
    }
    statement_ = nullptr;
    cacheSlot_ = nullptr;
}

YVSqlStatement& YVSqlStatement::bind(int index, int64_t value)
{
    if (statement_ && sqlite3_bind_int64(statement_, index, value) != SQLITE_OK)
        failed_ = true;
    return *this;
}

YVSqlStatement& YVSqlStatement::bind(int index, double value)
{
    if (statement_ && sqlite3_bind_double(statement_, index, value) != SQLITE_OK)
        failed_ = true;
    return *this;
}

YVSqlStatement& YVSqlStatement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
    // right after.
    if (statement_ &&
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        failed_ = true;
    return *this;
}

YVSqlStatement& YVSqlStatement::bindTextOrNull(int index, std::string_view text)
{
    return text.empty() ? bindNull(index) : bind(index, text);
}

YVSqlStatement& YVSqlStatement::bindBorrowed(int index, std::string_view text)
{
    // SQLITE_STATIC makes SQLite keep the pointer itself, so a temporary string passed here would
    // dangle by the time step() reads it.
    if (statement_ &&
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) != SQLITE_OK)
        failed_ = true;
    return *this;
}

YVSqlStatement& YVSqlStatement::bindBorrowedTextOrNull(int index, std::string_view text)
{
    return text.empty() ? bindNull(index) : bindBorrowed(index, text);
}

YVSqlStatement& YVSqlStatement::bindNull(int index)
{
    if (statement_ && sqlite3_bind_null(statement_, index) != SQLITE_OK)
        failed_ = true;
    return *this;
}

YVSqlStatement::Step YVSqlStatement::step()
{
    if (!statement_ || failed_)
        return Step::Error;
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return Step::Row;
    if (rc == SQLITE_DONE)
        return Step::Done;
    // sqlite3_step (v2 interface) answers the specific error code itself.
    if (db_)
        db_->reportError(rc);
    return Step::Error;
}

bool YVSqlStatement::run()
{
    for (;;) {
        switch (step()) {
        case Step::Row:
            continue;
        case Step::Done:
            return true;
        case Step::Error:
            return false;
        }
    }
}

void YVSqlStatement::reset()
{
    if (!statement_)
        return;
    // The result is ignored because sqlite3_reset only repeats the error of the last step, which
    // step() has already handled.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    failed_ = false;
}

void YVSqlStatement::rewind()
{
    if (!statement_)
        return;
    sqlite3_reset(statement_);
    failed_ = false;
}

int64_t YVSqlStatement::columnInt64(int column) const
{
    return statement_ ? sqlite3_column_int64(statement_, column) : 0;
}

bool YVSqlStatement::columnIsInteger(int column) const
{
    return statement_ && sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
}

double YVSqlStatement::columnDouble(int column) const
{
    return statement_ ? sqlite3_column_double(statement_, column) : 0.0;
}

std::string YVSqlStatement::columnText(int column) const
{
    return std::string(columnTextView(column));
}

std::string_view YVSqlStatement::columnTextView(int column) const
{
    if (!statement_)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (!text)
        return {};
    // The length is asked after the text, since sqlite3_column_text may convert the value and
    // change its byte count. Using it also keeps text with embedded zero bytes whole.
    return {text, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
}
