#pragma once

#include "VantorSDK/Storage/VantorCacheDictionary.h"
#include "VantorSDK/Storage/VantorDataBase.h"
#include "VantorSDK/Storage/VantorLogRecord.h"
#include "VantorSDK/Storage/VantorStorageFolders.h"
#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Keeps every log and crash record until the flush timer has delivered it, and deletes what is delivered, too
// old or over the quota. When the database cannot be opened (no key to encipher it among the reasons) or
// written, the store switches for the rest of the process to a memory mode that keeps the newest 4000 records in
// memory. Every operation runs synchronously on
// the storage queue, which owns all of the store's state; callable from any thread.
class VantorLogStorage
{
public:
    static constexpr const char* kStorageQueueLabel = "com.calverocorp.vantor.storageQueue";
    static constexpr size_t kMemoryCacheLimit = 4000;
    // Records whose attributes print longer than 512 Ki characters are refused.
    static constexpr size_t kMaxRecordLength = 524'288;
    // Stores of library versions before this one are cleared when the library is updated.
    static constexpr const char* kClearBeforeVersion = "1.4.0";

    struct Options
    {
        // The storage queue; null: a serial queue of its own.
        platform::DispatchQueuePtr queue;
        // The quota's probes (free space, file size) and its flush request.
        VantorDataBase::Probes probes;
        // The library version of the previous run when the library was updated since (status 2).
        std::optional<std::string> updatedFromSdkVersion;
        // The key of the database at a path; nothing keeps the records in memory. Empty: the one kept in the
        // desktop's secret store (VantorStoreKey).
        std::function<std::optional<std::string>(const std::string& path)> key;
    };

    explicit VantorLogStorage(VantorStorageFolders folders, Options options = {});
    ~VantorLogStorage();
    VantorLogStorage(const VantorLogStorage&) = delete;
    VantorLogStorage& operator=(const VantorLogStorage&) = delete;

    // True only when the record was written to the database (in memory mode it is kept in memory).
    bool insertRecord(const VantorLogRecordPtr& record);
    VantorLogRecordPtr selectRecordByRecordId(const std::string& recordId);
    std::vector<VantorLogRecordPtr> selectRecordsByRecordIds(const std::vector<std::string>& recordIds);
    // The next batch of one server: waiting records of the type, logTime at most `deadTime` (ms), oldest first.
    std::vector<VantorLogRecordPtr> selectRecords(int64_t count, const std::string& serverIP, bool crash,
                                                  double deadTime);
    std::vector<std::string> getServerIPArray();
    void updateRecords(const std::vector<VantorLogRecordPtr>& records, int64_t status);
    void deleteRecords(const std::vector<VantorLogRecordPtr>& records);
    // Writes the memory cache into the database (database mode only); the cache keeps its records.
    void insertCacheRecords();
    // Removes every record and every crash file.
    void clearLocalLogs();
    // Removes records older than 70 hours and their crash files.
    void clearExpiredLog();

    // Who the quota asks for an early upload (the flush timer); empty: nobody.
    void setFlushRequest(std::function<void()> request);

    bool isMemoryMode();
    // Closes the database for the rest of the process, at its end: its write-ahead log is folded into the file
    // and removed, which a program that ends without destroying its statics never does, and the next start
    // would read the log back. Later records stay in memory.
    void close();
    const VantorStorageFolders& folders() const { return folders_; }
    platform::DispatchQueue& queue() const { return *queue_; }

private:
    void open(const Options& options);
    void enableMemoryMode();
    void removeCrashFile(const std::string& recordId);
    template <typename Result> Result onQueue(const std::function<Result()>& task);

    const VantorStorageFolders folders_;
    platform::DispatchQueuePtr queue_;
    // Touched only on the storage queue.
    bool disableDB_ = false;
    std::unique_ptr<VantorDataBase> dataBase_;
    VantorCacheDictionary insertFailedRecords_;
    std::function<void()> flushRequest_;
};
