/*
 * Ties a BEGIN to a scope: commit() and finish() settle it through done_, and the destructor rolls
 * back what began and was never settled.
 */
#include "app/database/YVSqlTransaction.h"

#include "app/database/YVSqlDatabase.h"

YVSqlTransaction::YVSqlTransaction(YVSqlDatabase& db) : db_(db)
{
    begun_ = db_.execute("BEGIN");
}

YVSqlTransaction::~YVSqlTransaction()
{
    if (begun_ && !done_)
        db_.execute("ROLLBACK");
}

bool YVSqlTransaction::commit()
{
    // A second commit answers false even after a successful first one.
    if (!begun_ || done_)
        return false;
    if (!db_.execute("COMMIT"))
        return false;
    done_ = true;
    return true;
}

bool YVSqlTransaction::finish(bool success)
{
    if (success)
        return commit();
    if (begun_ && !done_) {
        db_.execute("ROLLBACK");
        done_ = true;
    }
    return false;
}
