#pragma once

#include "app/foundation/YVError.h"
#include "app/rest/YVParallelUploadDelegate.h"
#include "app/rest/YVPartUploadSettings.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class OperationQueue;
}
class YVMuitUploadOperation;

// The manager of one legacy parallel upload: one part upload per part description of the server's parallel
// session, at most four at a time on its own operation queue, and exactly one final report.
//
// The final report comes once every part it queued has reported (or on cancellation): failed unless every
// part answered with a "resultcode" or "code" of 0, with the error of the last failed part, and with the answer that
// carries the result's resource key (that of the last part to report when none does). Parts left unqueued because the
// sync engine stopped make the report a failure ("cancel upload", 12001). The report runs on a background
// thread, outside the manager's lock; when it is due before a callback is set, setting one delivers it.
//
// Use: create(), beginCheck(), setUploadTackCallBack(), waitUploadFinish(); cancelUploadTask() from any
// thread. Thread-safe.
class YVUploadManager : public YVParallelUploadDelegate, public std::enable_shared_from_this<YVUploadManager>
{
public:
    using Parameters = std::map<std::string, std::string>;
    // (answer, error, failed flag).
    using UploadTackCallBack =
        std::function<void(std::shared_ptr<const nlohmann::json> result, std::optional<YVError> error, bool failed)>;

    static constexpr int kMaxConcurrentParts = 4;
    static constexpr const char* kCancelErrorDomain = "cancel upload";
    static constexpr std::int64_t kCancelErrorCode = 12001;
    // Keys of one part description.
    static constexpr const char* kInstanceIdKey = "instance-id";
    static constexpr const char* kStartOffsetKey = "start-offset";
    static constexpr const char* kSizeToWriteKey = "size-to-write";
    // The query parameter of the part's instance id.
    static constexpr const char* kInstanceIdParameter = "instanceid";

    // The settings of every part; create() takes YVPartUploadSettings::fromSharedTransport().
    static std::shared_ptr<YVUploadManager> create();
    static std::shared_ptr<YVUploadManager> create(YVPartUploadSettings settings);

    struct Key
    {
    };
    YVUploadManager(Key, YVPartUploadSettings settings);
    ~YVUploadManager() override;
    YVUploadManager(const YVUploadManager&) = delete;
    YVUploadManager& operator=(const YVUploadManager&) = delete;

    // Queues one part upload per description of `andChucks` (a JSON list of objects with "instance-id",
    // "start-offset" and "size-to-write"), each with the parameters plus "instanceid". A list that is not
    // one of valid descriptions queues nothing and makes the final report a failure. Once only.
    void beginCheck(const Parameters& parameters, const std::string& andFilePath, const nlohmann::json& andChucks);
    void setUploadTackCallBack(UploadTackCallBack callback);

    // Blocks until every part has ended and the final report has been made (when a callback is set). The
    // callback must not wait for this wait to end. The wait is bounded: when no part
    // moved a byte for longer than the parts' own time-outs allow, the upload is cancelled. Answers false
    // when the upload had to be cancelled or a part ended without a report (the report is then a failure).
    bool waitUploadFinish();
    // YES once the final report is known.
    bool isTaskFinished() const;
    // Stops every part and waits (bounded) for them to end; unless the final report was already known, it
    // is the cancellation ("cancel upload", 12001, failed). The callback is then cleared: later part
    // reports reach no one.
    void cancelUploadTask();

    void uploadCallBack(std::shared_ptr<const nlohmann::json> result, std::int64_t withNum,
                        std::optional<YVError> withErorr) override;
    void uploadActivity(std::int64_t withNum) override;

    // Parts queued so far and part reports counted.
    std::int64_t queuedCount() const;
    std::int64_t num() const;

private:
    struct Outcome
    {
        std::shared_ptr<const nlohmann::json> result;
        std::optional<YVError> error;
        bool failed = false;
    };

    // Decides the outcome when every queued part has reported. Lock held.
    void decideIfCompleteLocked();
    void decideLocked(Outcome outcome);
    // Calls the callback with the outcome when both are there and it was not yet called.
    void deliver(std::unique_lock<std::mutex>& lock);
    std::chrono::milliseconds idleBound() const;
    std::int64_t nowTicks() const;

    const YVPartUploadSettings settings_;
    std::unique_ptr<platform::OperationQueue> uploadQueue;
    mutable std::mutex mutex_;
    std::condition_variable decided_;
    std::vector<std::shared_ptr<YVMuitUploadOperation>> operations_;
    std::int64_t num_ = 0;
    std::int64_t queued_ = 0;
    bool began_ = false;
    bool queueingDone_ = false;
    bool bFailure = false;
    std::optional<YVError> mError;
    std::shared_ptr<const nlohmann::json> failedResult_;
    std::shared_ptr<const nlohmann::json> answer_;
    std::optional<Outcome> outcome_;
    bool delivered_ = false;
    bool deliveryInProgress_ = false;
    bool cancelled_ = false;
    UploadTackCallBack uploadTackCallBack;
    std::atomic<std::int64_t> lastActivity_;
};
