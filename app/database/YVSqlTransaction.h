#pragma once

class YVSqlDatabase;

// BEGIN at construction; ROLLBACK at destruction unless commit() succeeded.
class YVSqlTransaction
{
public:
    explicit YVSqlTransaction(YVSqlDatabase& db);
    ~YVSqlTransaction();
    YVSqlTransaction(const YVSqlTransaction&) = delete;
    YVSqlTransaction& operator=(const YVSqlTransaction&) = delete;

    bool begun() const { return begun_; }
    // Commits; on failure the transaction is rolled back at destruction.
    bool commit();
    // Commits when `success`, else rolls back now; answers whether the work is in the database.
    bool finish(bool success);

private:
    YVSqlDatabase& db_;
    bool begun_ = false;
    bool done_ = false;
};
