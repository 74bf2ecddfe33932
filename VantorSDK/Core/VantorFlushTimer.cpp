#include "VantorSDK/Core/VantorFlushTimer.h"

#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Network/VantorNetworkReachability.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>

namespace {

// How often a pass waiting for an answer looks whether the process is ending.
constexpr std::chrono::milliseconds kShutDownCheck{50};

// The end of one server's batches in a pass; a late end after the pass gave up is harmless.
class ServerCompletion
{
public:
    void finish()
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    // Waits at most `bound`, and no longer than the shared worker pool runs: once it has shut down (the process
    // ends), the answer's handler can no longer run, and the pass must not hold the pool's end. The end of the
    // shared transport cancels its requests, whose answers then run or are dropped (see endsWhenDropped);
    // this look covers the rest: a pool ended by an exit handler alone, or a session on a transport of its own.
    bool waitFor(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        std::unique_lock lock(mutex_);
        while (!done_) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline || platform::WorkerPool::shared().isShutDown())
                return false;
            changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kShutDownCheck));
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

} // namespace

std::shared_ptr<VantorFlushTimer> VantorFlushTimer::create(std::shared_ptr<VantorLogStorage> store, Options options)
{
    auto timer = std::make_shared<VantorFlushTimer>(Private{}, std::move(store), options);
    if (const auto folder = timer->store_->folders().fileFolder())
        VantorStreamBuilder::clearExpiredStreamFiles(*folder);
    // The quota asks for an early upload past 100 stored records; the timer's destructor takes the request back.
    timer->store_->setFlushRequest([raw = timer.get()] { raw->flush(); });
    return timer;
}

VantorFlushTimer::VantorFlushTimer(Private, std::shared_ptr<VantorLogStorage> store, Options options)
    : store_(std::move(store)), options_(options),
      session_(options.session ? *options.session : VantorSessionManager::manager()),
      flushQueue_(platform::DispatchQueue::create(kFlushQueueLabel, platform::DispatchQueue::Kind::Concurrent)),
      nextTimerPass_(std::chrono::steady_clock::time_point::max())
{
}

VantorFlushTimer::~VantorFlushTimer()
{
    store_->setFlushRequest({});
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    if (!worker_.joinable())
        return;
    if (worker_.get_id() == std::this_thread::get_id())
        worker_.detach();
    else
        worker_.join();
}

void VantorFlushTimer::startTimer()
{
    std::lock_guard lock(mutex_);
    nextTimerPass_ = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        worker_ = std::thread([this] { runWorker(); });
    }
    wake_.notify_all();
}

void VantorFlushTimer::flush()
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        if (lastForcedFlush_ != std::chrono::steady_clock::time_point() && now - lastForcedFlush_ < kForcedFlushSpacing)
            return;
        lastForcedFlush_ = now;
    }
    flushImmediately();
}

void VantorFlushTimer::flushImmediately()
{
    std::lock_guard lock(mutex_);
    passRequested_ = true;
    if (!started_) {
        started_ = true;
        worker_ = std::thread([this] { runWorker(); });
    }
    wake_.notify_all();
}

void VantorFlushTimer::runWorker()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_until(lock, nextTimerPass_, [this] {
            return stopping_ || passRequested_ || std::chrono::steady_clock::now() >= nextTimerPass_;
        });
        // The program has ended its shared work: what a pass uses may be going with the process.
        if (stopping_ || platform::WorkerPool::shared().isShutDown())
            break;
        const bool timerPass = std::chrono::steady_clock::now() >= nextTimerPass_;
        passRequested_ = false;
        lock.unlock();
        flushAllRecords(timerPass);
        lock.lock();
        // The interval runs from the end of one timer pass to the start of the next.
        if (timerPass)
            nextTimerPass_ = std::chrono::steady_clock::now() +
                             options_.interval.value_or(std::chrono::seconds(VantorAppLoggerSettings::flushTimeInterval()));
    }
    // Left because the program's shared work ended: the shared logger's timer lives until the process ends and
    // nobody joins this thread, so it lets go of itself. A destructor that comes later finds nothing to join.
    if (!stopping_)
        worker_.detach();
}

void VantorFlushTimer::flushAllRecords(bool timerChain)
{
    flushQueue_->sync([this, timerChain] {
        // Once the pool has ended, a queue's block runs on its caller's thread while the process exits: no
        // upload starts then.
        if (platform::WorkerPool::shared().isShutDown())
            return;
        std::lock_guard pass(passMutex_);
        if (!canflush()) {
            VantorDiagLog(4, "Network Unavailable!");
            return;
        }
        // Records made from now on wait for the next pass.
        const auto now = platform::Clock::shared().now().time_since_epoch();
        const double deadTime =
            static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) / 1000.0;
        for (const auto& server : store_->getServerIPArray()) {
            auto completion = std::make_shared<ServerCompletion>();
            // The batches also end when the last copy of their completion goes unrun: at the program's end
            // the shared pool drops a request's queued answer, and the pass must not wait out its bound.
            std::shared_ptr<void> endsWhenDropped(nullptr, [completion](void*) { completion->finish(); });
            flushWithServerIP(server, kBatchesPerServer, deadTime,
                              [completion, endsWhenDropped = std::move(endsWhenDropped)] { completion->finish(); });
            if (completion->waitFor(options_.serverBound))
                continue;
            if (platform::WorkerPool::shared().isShutDown()) {
                // The records stay for the next start.
                VantorDiagLog(3, "the upload to {} ends with the process", server);
                break;
            }
            VantorDiagLog(3, "the upload to {} did not end within {} ms, going on", server,
                          options_.serverBound.count());
        }
        VantorDiagLog(1, "flush pass ended{}", timerChain ? " (timer)" : "");
    });
}

void VantorFlushTimer::flushWithServerIP(const std::string& serverIP, int repeatCount, double deadTime,
                                         std::function<void()> completion)
{
    if (repeatCount <= 0) {
        completion();
        return;
    }
    const int64_t count = VantorAppLoggerSettings::flushOnceCount();
    auto records = store_->selectRecords(count, serverIP, true, deadTime);
    if (records.empty())
        records = store_->selectRecords(count, serverIP, false, deadTime);
    if (records.empty()) {
        completion();
        return;
    }
    std::weak_ptr<VantorFlushTimer> weak = weak_from_this();
    flushLogRecords(records, [weak, serverIP, repeatCount, deadTime, completion](bool delivered) {
        const auto self = weak.lock();
        if (!self || !delivered) {
            completion();
            return;
        }
        self->flushWithServerIP(serverIP, repeatCount - 1, deadTime, completion);
    });
}

void VantorFlushTimer::flushLogRecords(const std::vector<VantorLogRecordPtr>& records, Completion completion)
{
    const std::string url = storeUrl(records.front()->serverIP());
    store_->updateRecords(records, VantorLogRecord::Sending);
    const auto crashFolder = store_->folders().crashFolder().value_or("");
    std::vector<nlohmann::json> entries;
    for (const auto& record : records) {
        auto& attributes = record->dictionary();
        attributes[VANTOR_SEND_TIME] = platform::Clock::shared().nowMillis();
        attributes[VANTOR_LOG_ID] = record->logId();
        if (record->type() == VantorLogRecord::Crash)
            if (const auto& dump = record->dumpText(crashFolder))
                attributes[VANTOR_DMP_DATA] = *dump;
        entries.push_back(attributes);
    }
    VantorStreamBuilder builder(entries, store_->folders().fileFolder(), options_.bodyFileLimit);
    const auto body = builder.build();

    std::weak_ptr<VantorFlushTimer> weak = weak_from_this();
    auto succeeded = [weak, records, body, completion](const nlohmann::json&, const platform::HttpResponse& response) {
        const auto self = weak.lock();
        if (!self)
            return completion(false);
        const int code = statusFromHTTPURLResponse(response.status);
        if (!flushSuccessForStatus(code)) {
            VantorDiagLog(3, "upload answered {}: the records wait for a later pass", response.status);
            self->store_->updateRecords(records, VantorLogRecord::Waiting);
            return completion(false);
        }
        self->delivered(records, body);
        completion(true);
    };
    auto failed = [weak, records, completion](const std::optional<std::string>&) {
        if (const auto self = weak.lock())
            self->store_->updateRecords(records, VantorLogRecord::Waiting);
        completion(false);
    };
    if (body)
        session_.POST(url, *body, std::move(succeeded), std::move(failed));
    else // compression failed: the batch goes as a plain JSON array
        session_.POST(url, nlohmann::json(entries), std::move(succeeded), std::move(failed));
}

void VantorFlushTimer::delivered(const std::vector<VantorLogRecordPtr>& records,
                                 const std::optional<VantorBodyStream>& body)
{
    if (body)
        VantorStreamBuilder::removeCacheFileForStream(*body);
    store_->deleteRecords(records);
    if (records.front()->type() != VantorLogRecord::Crash)
        return;
    if (const auto crashFolder = store_->folders().crashFolder())
        for (const auto& record : records)
            ::unlink((*crashFolder + "/" + VantorLogRecord::crashFileName(record->recordId())).c_str());
}

void VantorFlushTimer::flushCrashLogRecord(const VantorLogRecordPtr& record, Completion completion)
{
    const auto stored = store_->selectRecordByRecordId(record->recordId());
    if (!stored || stored->status() != VantorLogRecord::Waiting)
        return;
    flushLogRecords({record}, std::move(completion));
}

void VantorFlushTimer::clearAllStreamFiles()
{
    if (const auto folder = store_->folders().fileFolder())
        VantorStreamBuilder::clearAllStreamFiles(*folder);
}

int VantorFlushTimer::statusFromHTTPURLResponse(long status)
{
    if (status == 403)
        return 2;
    // A time-out or a rate limit says nothing about the records: they are sent again later.
    if (status == 408 || status == 429)
        return 4;
    if (status >= 200 && status <= 299)
        return 0;
    if (status >= 300 && status <= 399)
        return 1;
    if (status >= 400 && status <= 499)
        return 3;
    if (status >= 500 && status <= 599)
        return 4;
    return 6;
}

bool VantorFlushTimer::flushSuccessForStatus(int code)
{
    return code == 0 || code == 1 || code == 3 || code == 6;
}

bool VantorFlushTimer::canflush()
{
    return VantorNetworkReachability::sharedManager().networkReachabilityStatus() !=
           VantorNetworkReachability::kNotReachable;
}

std::string VantorFlushTimer::storeUrl(const std::string& serverIP)
{
    return serverIP.ends_with("_store") ? serverIP : serverIP + "/_store";
}
