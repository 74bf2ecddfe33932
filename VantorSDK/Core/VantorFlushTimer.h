#pragma once

#include "VantorSDK/Network/VantorSessionManager.h"
#include "VantorSDK/Storage/VantorLogStorage.h"
#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Delivers the stored records to the log-collection service. A pass goes over every server of the store and
// sends up to 20 batches of `flushOnceCount` records each, crash records first, one POST per batch; delivered
// records are deleted, the others wait with status 0 for a later pass. Timer passes follow each other
// `flushTimeInterval` after the end of the last one; a flush request runs one more at most every 0.5 s. One worker
// thread keeps the time; passes run on the flush queue one at a time, never on a caller's thread. Each server of
// a pass has its own completion, waited for at most 60 s.
class VantorFlushTimer : public std::enable_shared_from_this<VantorFlushTimer>
{
public:
    static constexpr const char* kFlushQueueLabel = "com.calverocorp.vantor.flushQueue";
    static constexpr int kBatchesPerServer = 20;
    static constexpr std::chrono::milliseconds kForcedFlushSpacing{500};

    struct Options
    {
        // The HTTP session; the shared one when null.
        VantorSessionManager* session = nullptr;
        // How long a pass waits for one server's batches.
        std::chrono::milliseconds serverBound{std::chrono::seconds(60)};
        // Batches with more JSON than this are compressed into a body file.
        size_t bodyFileLimit = VantorStreamBuilder::kDefaultLimitLength;
        // The time between timer passes; the library's flushTimeInterval setting when absent (tests go shorter).
        std::optional<std::chrono::milliseconds> interval;
    };

    using Completion = std::function<void(bool delivered)>;

    // Removes expired upload body files.
    static std::shared_ptr<VantorFlushTimer> create(std::shared_ptr<VantorLogStorage> store, Options options);
    ~VantorFlushTimer();
    VantorFlushTimer(const VantorFlushTimer&) = delete;
    VantorFlushTimer& operator=(const VantorFlushTimer&) = delete;

    // Starts the timer chain with a pass at once (on the flush queue).
    void startTimer();
    // Asks for a pass now, at most once per 0.5 s.
    void flush();
    // Queues one pass.
    void flushImmediately();
    // One pass over every server, run on the flush queue; returns when it has ended.
    void flushAllRecords(bool timerChain);
    // Sends one crash record now when it is stored and waiting; otherwise the completion is never called.
    void flushCrashLogRecord(const VantorLogRecordPtr& record, Completion completion);
    // Removes every upload body file.
    void clearAllStreamFiles();

    // The result code of an HTTP status: 0 2xx, 1 3xx, 2 403, 3 other 4xx, 4 5xx and 408/429 (try again), 6 other.
    static int statusFromHTTPURLResponse(long status);
    static bool flushSuccessForStatus(int code);
    // False only while the network monitor reports no network.
    static bool canflush();

    // The collection address of a record's server: "<server>/_store" unless it ends in "_store" already.
    static std::string storeUrl(const std::string& serverIP);

private:
    struct Private
    {
    };

public:
    VantorFlushTimer(Private, std::shared_ptr<VantorLogStorage> store, Options options);

private:
    void flushWithServerIP(const std::string& serverIP, int repeatCount, double deadTime,
                           std::function<void()> completion);
    void flushLogRecords(const std::vector<VantorLogRecordPtr>& records, Completion completion);
    void delivered(const std::vector<VantorLogRecordPtr>& records, const std::optional<VantorBodyStream>& body);
    void runWorker();

    std::shared_ptr<VantorLogStorage> store_;
    Options options_;
    VantorSessionManager& session_;
    platform::DispatchQueuePtr flushQueue_;
    std::mutex passMutex_; // held for a whole pass: passes never overlap

    std::mutex mutex_; // guards the worker's state below
    std::condition_variable wake_;
    bool started_ = false;
    bool stopping_ = false;
    bool passRequested_ = false;
    std::chrono::steady_clock::time_point nextTimerPass_;
    std::chrono::steady_clock::time_point lastForcedFlush_;
    std::thread worker_;
};
