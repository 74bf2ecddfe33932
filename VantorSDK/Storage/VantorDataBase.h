#pragma once

#include "VantorSDK/Storage/VantorLogRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// The record store's database: the table "VantorLog" in one SQLCipher file enciphered under the store's key
// (VantorStoreKey), the storage quota and every insert, selection, status change and deletion of records. An
// older plain file is enciphered in place at opening; a file the key cannot read is set aside as
// "<file>.unreadable" and a new one begins. Every outside value is a bound parameter, and the statements are a
// fixed set prepared at opening and kept for the connection's life.
// Not thread-safe: the record store uses it only on its storage queue.
class VantorDataBase
{
public:
    // 70 hours, for log and crash records alike.
    static constexpr int64_t VantorLogExpiredTime = 252'000'000;
    static constexpr int64_t VantorCrashExpiredTime = 252'000'000;
    // Rows that ask the flush timer for an early upload.
    static constexpr int64_t kFlushRowCount = 100;
    // Rows dropped when the disk or the quota is full.
    static constexpr int64_t kOldestDeleteCount = 10;

    // What the quota reads and whom it asks for a flush; tests hand in their own.
    struct Probes
    {
        // Free space of the volume in MB; nothing when it cannot be read. Default: the database folder's volume.
        std::function<std::optional<double>()> freeSizeMB;
        // Size of the database file in bytes; nothing when it cannot be read. Default: the file's size.
        std::function<std::optional<int64_t>()> fileSize;
        // Asks the flush timer to upload now.
        std::function<void()> flush;
    };

    // Records that an operation did and did not carry out; a record that was not there is in neither list.
    struct Outcome
    {
        std::vector<VantorLogRecordPtr> done;
        std::vector<VantorLogRecordPtr> failed;
    };

    // `key`: the 32 raw key bytes; without them the database does not open.
    VantorDataBase(std::string filePath, const std::string& key, Probes probes = {});
    ~VantorDataBase();
    VantorDataBase(const VantorDataBase&) = delete;
    VantorDataBase& operator=(const VantorDataBase&) = delete;

    const std::string& filePath() const { return filePath_; }
    // Open and the table present: only then does it take inserts and selections.
    bool isReady() const;
    // Why opening failed; empty when ready.
    const std::string& openFailure() const { return openFailure_; }
    // Closes this connection only; the SQLite engine stays up for the other connections of the process.
    void closeDB();

    int64_t dbCount() const { return dbCount_; }
    int64_t dbSize() const { return dbSize_; }
    std::optional<double> freeSize() const;
    // The answer of "PRAGMA cipher_version" on this connection; empty when it gave none.
    std::string cipherVersion();

    // The quota test before inserting `count` records; may delete the oldest rows and ask for a flush.
    bool canInsertRecordToDB(int64_t count);
    void deleteOldestLogRecord(int64_t count);

    std::vector<std::string> getServerIPArray();
    std::vector<VantorLogRecordPtr> selectRecordsByRecordIds(const std::vector<std::string>& recordIds);
    // Up to `count` records of one server waiting to be sent, not expired, logTime at most `deadTime` (ms),
    // ordered by logTime ascending, then recordId descending.
    std::vector<VantorLogRecordPtr> selectRecords(int64_t count, const std::string& serverIP, bool crash,
                                                  double deadTime);
    bool insertRecord(const VantorLogRecordPtr& record);
    // Inserts in order; an invalid record is listed as failed and ends the batch.
    Outcome insertRecords(const std::vector<VantorLogRecordPtr>& records);
    Outcome updateRecords(const std::vector<VantorLogRecordPtr>& records, int64_t status);
    Outcome deleteRecords(const std::vector<VantorLogRecordPtr>& records);
    Outcome deleteRecordsByRecordIds(const std::vector<std::string>& recordIds);
    // Log records older than 70 hours, then crash records older than 70 hours.
    std::vector<VantorLogRecordPtr> selectExpiredRecords();
    bool clearLocalLogs();

private:
    struct Statements;

    bool open(const std::string& key);
    bool openKeyed(const std::string& key);
    bool readsSchema();
    bool prepareStatements();
    void updateDBCount();
    void updateDBSize();

    std::string filePath_;
    Probes probes_;
    sqlite3* database_ = nullptr;
    std::unique_ptr<Statements> statements_;
    bool isCreateTable_ = false;
    int64_t dbCount_ = -1;
    int64_t dbSize_ = -1;
    std::string openFailure_;
};
