/*
 * Runs storage operations one at a time on a queue and sends them either to the database or to an
 * in-memory cache, as disableDB_ decides. Construction finds the path and key, opens the database,
 * falls back to memory if that fails, then clears old records. A failed insert or delete sets
 * disableDB_ too, and nothing here resets it, so the switch goes one way. Some tasks call methods
 * that enter runTask again, as open() does with clearExpiredLog(), so runTask must accept calls
 * made from the queue itself.
 */
#include "VantorSDK/Storage/VantorLogStorage.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Core/VantorTaskRunner.h"
#include "VantorSDK/Storage/VantorStoreKey.h"
#include "platform/time/Clock.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <unistd.h>

namespace {

// The length of a UTF-8 text in UTF-16 code units, as the platform counts the characters of a text.
size_t utf16Length(const std::string& text)
{
    // Counts lead bytes and does not validate the text. "a", "é" and an emoji take 1, 2 and 4
    // bytes but count as 1 + 1 + 2 = 4 units.
    size_t length = 0;
    for (const unsigned char byte : text) {
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte
        // A lead byte of the form 11110xxx starts a code point above U+FFFF, which UTF-16 writes
        // as a surrogate pair.
        length += (byte & 0xF8) == 0xF0 ? 2 : 1;
    }
    return length;
}

// "yyyy-MM-dd HH:mm:ss.SSSSSSZ" in local time, for the expiry lines.
std::string formatStorageTime(double millis)
{
    // Rounding to whole microseconds first keeps the seconds and the fraction consistent: 1500.25
    // ms becomes 1,500,250 µs, which splits into second 1 and fraction 500250.
    const auto micros = static_cast<int64_t>(std::llround(millis * 1000.0));
    const time_t seconds = static_cast<time_t>(micros / 1'000'000);
    struct tm local = {};
    localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    return fmt::format("{}.{:06}{}", date, micros % 1'000'000, zone);
}

// Uses diagnosticName() so that message bodies stay out of the diagnostic log. The entries must
// not be null.
std::string joinedIds(const std::vector<VantorLogRecordPtr>& records)
{
    std::string text;
    for (const auto& record : records)
        text += (text.empty() ? "" : ",") + record->diagnosticName();
    return text;
}

// Gives callers records of their own, so what they change on another thread does not touch the
// cached ones that belong to the queue. Null entries are dropped and the order is kept.
std::vector<VantorLogRecordPtr> copies(const std::vector<VantorLogRecordPtr>& records)
{
    std::vector<VantorLogRecordPtr> result;
    result.reserve(records.size());
    for (const auto& record : records)
        if (record)
            result.push_back(std::make_shared<VantorLogRecord>(*record));
    return result;
}

} // namespace

VantorLogStorage::VantorLogStorage(VantorStorageFolders folders, Options options)
    : folders_(std::move(folders)),
      queue_(options.queue ? options.queue : platform::DispatchQueue::create(kStorageQueueLabel)),
      insertFailedRecords_(kMemoryCacheLimit, [](const VantorLogRecordPtr& record) {
          VantorDiagLog(3, "There are more than {} logs of insert failure, and the sdk will discard the oldest log:{}",
                        kMemoryCacheLimit, record->diagnosticName());
      })
{
    // Capturing the parameter by reference relies on runTask returning after the task has
    // finished.
    runTask(*queue_, false, [&] { open(options); });
}

VantorLogStorage::~VantorLogStorage()
{
    // The connection is not thread-safe, so it is closed on the queue, behind tasks already
    // waiting there.
    runTask(*queue_, false, [this] { dataBase_.reset(); });
}

// Brings a task's return value back to the calling thread. The type must be default-constructible,
// and the local can be captured by reference because the call waits for the task.
template <typename Result> Result VantorLogStorage::onQueue(const std::function<Result()>& task)
{
    Result result{};
    runTask(*queue_, false, [&] { result = task(); });
    return result;
}

void VantorLogStorage::open(const Options& options)
{
    auto probes = options.probes;
    // The member is looked up at the time of the call, so a request set after construction still
    // takes effect. Until then a flush request does nothing.
    if (!probes.flush)
        probes.flush = [this] { // on the storage queue, as every quota test
            if (flushRequest_)
                flushRequest_();
        };
    // Follows how far opening got, so the message below can name the reason: first the folder,
    // then the key. Once a database object exists, its own openFailure() is reported instead.
    const char* missing = "no folder";
    if (const auto path = folders_.dataBaseFilePath()) {
        missing = "no key";
        if (auto key = options.key ? options.key(*path) : VantorStoreKey::forDatabase(*path)) {
            dataBase_ = std::make_unique<VantorDataBase>(*path, *key, probes);
            // Overwrites this copy of the key once the database constructor has returned. Unlike a
            // plain memset on memory about to be freed, OPENSSL_cleanse is not optimized away.
            OPENSSL_cleanse(key->data(), key->size());
        }
    }
    if (!dataBase_ || !dataBase_->isReady()) {
        // The path is put together from its parts here because dataBaseFilePath() may have
        // returned nothing.
        VantorDiagLog(4, "open database {} failed ({}), VantorSDK would enable memory mode",
                      folders_.baseFolder() + "/" + VantorStorageFolders::kDataBaseFolder + "/" +
                          VantorStorageFolders::kDataBaseFile,
                      dataBase_ ? dataBase_->openFailure() : missing);
        // From here on the flag keeps operations off a database that is null or not ready.
        disableDB_ = true;
    }
    clearExpiredLog();
    // Applies only when a previous version was passed in and it sorts before kClearBeforeVersion.
    // The crash files are removed even if the store has just gone into memory mode.
    if (options.updatedFromSdkVersion && VantorNumericTextLess()(*options.updatedFromSdkVersion, kClearBeforeVersion)) {
        VantorDiagLog(1, "---sdkStatus {} ---lastSDKVersion {}", 2, *options.updatedFromSdkVersion);
        clearLocalLogs();
    }
}

// Sets the flag without entering the queue, so call it from a task already running there. The
// database object stays until close() or destruction.
void VantorLogStorage::enableMemoryMode()
{
    disableDB_ = true;
}

void VantorLogStorage::setFlushRequest(std::function<void()> request)
{
    // Replaced on the queue because the quota's flush probe reads it there.
    runTask(*queue_, false, [&] { flushRequest_ = std::move(request); });
}

bool VantorLogStorage::isMemoryMode()
{
    return onQueue<bool>([this] { return disableDB_; });
}

void VantorLogStorage::close()
{
    // Both steps belong in one task: other operations take a cleared flag to mean that dataBase_
    // can be dereferenced, so none may run between them.
    runTask(*queue_, false, [this] {
        dataBase_.reset();
        disableDB_ = true;
    });
}

bool VantorLogStorage::insertRecord(const VantorLogRecordPtr& record)
{
    // An empty record has nothing to store; it must not count as a failing database.
    if (!record || !record->content()) {
        VantorDiagLog(4, "Failed to send, the log {} has no attributes", record ? record->diagnosticName() : "(none)");
        return false;
    }
    // The check runs on the calling thread, before the queue is entered, and measures the JSON
    // text. A length of exactly 524,288 is accepted, 524,289 is refused.
    if (const size_t length = utf16Length(*record->content()); length > kMaxRecordLength) {
        VantorDiagLog(4, "Failed to send, The log length(current length {}) cannot exceed 512k", length);
        return false;
    }
    return onQueue<bool>([&] {
        if (disableDB_) {
            // Keyed by record id, which is how selections, status changes and deletions find it
            // again. The result is false although the record is kept.
            insertFailedRecords_.setObject(record, record->recordId());
            VantorDiagLog(1, "insert record {} to memory", record->diagnosticName());
            return false;
        }
        if (dataBase_->insertRecord(record))
            return true;
        VantorDiagLog(4, "insert record failure to db {}, VantorSDK would enable memory mode",
                      record->diagnosticName());
        // One failed insert ends database use for later operations as well. The record that failed
        // goes into the cache, so it remains available for upload.
        enableMemoryMode();
        insertFailedRecords_.setObject(record, record->recordId());
        return false;
    });
}

VantorLogRecordPtr VantorLogStorage::selectRecordByRecordId(const std::string& recordId)
{
    auto records = selectRecordsByRecordIds({recordId});
    // Null means that no record with this id was found in the store now in use.
    return records.empty() ? nullptr : records.front();
}

std::vector<VantorLogRecordPtr> VantorLogStorage::selectRecordsByRecordIds(const std::vector<std::string>& recordIds)
{
    return onQueue<std::vector<VantorLogRecordPtr>>([&] {
        if (!disableDB_)
            return dataBase_->selectRecordsByRecordIds(recordIds);
        return copies(insertFailedRecords_.objectsForKeys(recordIds));
    });
}

std::vector<VantorLogRecordPtr> VantorLogStorage::selectRecords(int64_t count, const std::string& serverIP, bool crash,
                                                                double deadTime)
{
    return onQueue<std::vector<VantorLogRecordPtr>>([&] {
        if (!disableDB_)
            return dataBase_->selectRecords(count, serverIP, crash, deadTime);
        // Memory mode: oldest id first, no expiry bound.
        std::vector<VantorLogRecordPtr> batch;
        const int64_t type = crash ? VantorLogRecord::Crash : VantorLogRecord::Log;
        for (const auto& record : insertFailedRecords_.allValues()) {
            // Tested before adding, so a count of zero or less gives an empty batch.
            if (static_cast<int64_t>(batch.size()) >= count)
                break;
            // The time bound is inclusive. Records already marked Sending are passed over, so a
            // batch whose status was updated is not picked a second time.
            if (record->serverIP() == serverIP && record->status() == VantorLogRecord::Waiting &&
                record->logTime() <= deadTime && record->type() == type)
                batch.push_back(record);
        }
        return copies(batch);
    });
}

std::vector<std::string> VantorLogStorage::getServerIPArray()
{
    return onQueue<std::vector<std::string>>([&] {
        if (!disableDB_)
            return dataBase_->getServerIPArray();
        // Lists a server once, in the order its first record appears in the cache. The linear
        // search runs over the distinct servers found so far, not over the records.
        std::vector<std::string> servers;
        for (const auto& record : insertFailedRecords_.allValues())
            if (std::find(servers.begin(), servers.end(), record->serverIP()) == servers.end())
                servers.push_back(record->serverIP());
        return servers;
    });
}

void VantorLogStorage::updateRecords(const std::vector<VantorLogRecordPtr>& records, int64_t status)
{
    runTask(*queue_, false, [&] {
        VantorDataBase::Outcome outcome;
        const char* where = disableDB_ ? "in memory" : "in db";
        if (!disableDB_) {
            outcome = dataBase_->updateRecords(records, status);
        } else {
            for (const auto& record : records) {
                // Selections hand out copies, so the status has to be set on the cached record,
                // found by id. An id no longer in the cache is listed as failed, whereas the
                // database leaves absent records out of both lists.
                if (auto cached = insertFailedRecords_.objectForKey(record->recordId())) {
                    cached->setStatus(status);
                    outcome.done.push_back(record);
                } else {
                    outcome.failed.push_back(record);
                }
            }
        }
        if (!outcome.done.empty())
            VantorDiagLog(1, "update record({}) success:{}", where, joinedIds(outcome.done));
        // A failed status change is only logged; unlike a failed deletion it does not switch the
        // store to memory mode.
        if (!outcome.failed.empty())
            VantorDiagLog(1, "update record({}) fail:{}", where, joinedIds(outcome.failed));
    });
}

void VantorLogStorage::deleteRecords(const std::vector<VantorLogRecordPtr>& records)
{
    runTask(*queue_, false, [&] {
        VantorDataBase::Outcome outcome;
        const char* where = disableDB_ ? "in memory" : "in db";
        if (!disableDB_) {
            outcome = dataBase_->deleteRecords(records);
        } else {
            for (const auto& record : records) {
                // Looked up before removal so that an id that is not cached can be reported as
                // failed.
                if (insertFailedRecords_.objectForKey(record->recordId())) {
                    insertFailedRecords_.removeObjectForKey(record->recordId());
                    outcome.done.push_back(record);
                } else {
                    outcome.failed.push_back(record);
                }
            }
        }
        if (!outcome.done.empty())
            VantorDiagLog(1, "delete record({}) success:{}", where, joinedIds(outcome.done));
        if (!outcome.failed.empty()) {
            VantorDiagLog(3, "delete record({}) fail:{}", where, joinedIds(outcome.failed));
            // Rows that could not be deleted are still in the database, and later selections would
            // return them again. Switching to memory mode keeps those selections away from them.
            // In memory mode the call changes nothing.
            enableMemoryMode();
        }
    });
}

void VantorLogStorage::insertCacheRecords()
{
    runTask(*queue_, false, [&] {
        if (disableDB_ || insertFailedRecords_.count() == 0)
            return;
        dataBase_->insertRecords(insertFailedRecords_.allValues());
    });
}

// A failed removal, including that of a file that does not exist, is logged and not reported to
// the caller, so a clean-up loop carries on.
void VantorLogStorage::removeCrashFile(const std::string& recordId)
{
    const auto crashFolder = folders_.crashFolder();
    if (!crashFolder)
        return;
    const std::string path = *crashFolder + "/" + VantorLogRecord::crashFileName(recordId);
    if (::unlink(path.c_str()) != 0)
        VantorDiagLog(4, "remove crash file {} failed: {}", path, std::strerror(errno));
}

void VantorLogStorage::clearExpiredLog()
{
    runTask(*queue_, false, [&] {
        // Tests the database itself, since open() calls this even when opening has failed and
        // dataBase_ may be null.
        if (!dataBase_ || !dataBase_->isReady())
            return;
        const auto expired = dataBase_->selectExpiredRecords();
        const std::string now = formatStorageTime(static_cast<double>(platform::Clock::shared().nowMillis()));
        // Crash files go before their rows. The row's id is what leads to the file, so if the
        // process stops in between, the remaining row lets a later run find it again.
        for (const auto& record : expired) {
            // The record's message stays out of the diagnostic log: it may carry what the user wrote.
            if (record->type() == VantorLogRecord::Crash) {
                removeCrashFile(record->recordId());
                VantorDiagLog(1, "delete expired crash record {{recordId:{},logTime:{},currentTime{}}}",
                              record->recordId(), formatStorageTime(record->logTime()), now);
            } else {
                VantorDiagLog(1, "delete expired log record {{recordId:{},logTime:{},currentTime{}}}",
                              record->recordId(), formatStorageTime(record->logTime()), now);
            }
        }
        if (!disableDB_ && !expired.empty())
            dataBase_->deleteRecords(expired);
    });
}

void VantorLogStorage::clearLocalLogs()
{
    runTask(*queue_, false, [&] {
        // The cache is emptied in either mode, and so is the crash folder below; only the database
        // step depends on the flag.
        insertFailedRecords_.removeAllObjects();
        if (!disableDB_)
            dataBase_->clearLocalLogs();
        const auto crashFolder = folders_.crashFolder();
        if (!crashFolder)
            return;
        DIR* dir = ::opendir(crashFolder->c_str());
        if (!dir) {
            VantorDiagLog(4, "read crash folder {} failed: {}", *crashFolder, std::strerror(errno));
            return;
        }
        // Names are collected and the folder closed before anything is removed, because POSIX
        // leaves open what readdir returns for entries removed during a scan. Files without the
        // crash prefix are left alone.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir))
            if (std::strncmp(entry->d_name, VANTOR_CRAH_FILE_PRINAME, std::strlen(VANTOR_CRAH_FILE_PRINAME)) == 0)
                names.emplace_back(entry->d_name);
        ::closedir(dir);
        // A file that cannot be removed is logged and the loop goes on with the next.
        for (const auto& name : names) {
            const std::string path = *crashFolder + "/" + name;
            if (::unlink(path.c_str()) == 0)
                VantorDiagLog(1, "{} have been removed", path);
            else
                VantorDiagLog(4, "remove {} failed: {}", path, std::strerror(errno));
        }
    });
}
