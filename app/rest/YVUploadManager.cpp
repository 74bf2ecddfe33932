/*
 * Runs one upload operation per part description on a queue of bounded width and folds the parts'
 * reports into a single outcome. beginCheck() queues the parts and uploadCallBack() counts their
 * reports; once there are as many reports as queued parts, the outcome is decided and deliver()
 * hands it to the callback. mutex_ guards the counters, flags and outcome, while the time of the
 * last activity is atomic, so progress is noted without the lock. waitUploadFinish() watches that
 * time and cancels an upload that has stopped moving.
 */
#include "app/rest/YVUploadManager.h"

#include "app/logging/YVLog.h"
#include "app/rest/YVAnswerLogText.h"
#include "app/rest/YVMuitUploadOperation.h"
#include "app/rest/YVNetworkError.h"
#include "app/rest/YVUploadSession.h"
#include "platform/dispatch/CancelToken.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/http/NetworkError.h"

#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono;

constexpr const char* kQueueName = "YVUploadManager.uploadQueue";
// How often the wait looks at the parts' activity, and how long it gives the last report to arrive
// once every part has ended (reports travel through the background queue).
constexpr milliseconds kWaitSlice{200};
// Applied twice at worst: first to the missing reports, then to a callback still running on
// another thread.
constexpr seconds kReportBound{30};
// Slack on top of the summed time-outs, so that a part can end by its own time-out before the
// manager gives up on it.
constexpr seconds kIdleMargin{10};

YVError cancelError()
{
    return YVError::errorWithDomain(YVUploadManager::kCancelErrorDomain, YVUploadManager::kCancelErrorCode);
}

// One checked entry of the part list. Start and size are not negative, which lets beginCheck()
// cast them to unsigned.
struct PartDescription
{
    std::int64_t instanceId = 0;
    std::int64_t startOffset = 0;
    std::int64_t sizeToWrite = 0;
};

// An integer, or a text that is one decimal integer as a whole.
std::optional<std::int64_t> integerOf(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (!value.is_string())
        return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    std::size_t used = 0;
    try {
        // stoll stops at the first character it cannot use, so the number of characters read tells
        // "12" (2 of 2, accepted) from "12a" (2 of 3, refused). Text without digits and numbers
        // beyond 64 bits throw and end as nothing.
        const long long number = std::stoll(text, &used);
        if (used == text.size())
            return number;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerEntry(const nlohmann::json& part, const char* key)
{
    const auto found = part.find(key);
    return found == part.end() ? std::nullopt : integerOf(*found);
}

// The descriptions of the list, or nothing when any of them is not a valid one.
std::optional<std::vector<PartDescription>> partDescriptions(const nlohmann::json& chunks)
{
    // An empty list is refused as well: with nothing queued, 0 reports of 0 parts would pass for a
    // successful upload without an answer.
    if (!chunks.is_array() || chunks.empty())
        return std::nullopt;
    std::vector<PartDescription> parts;
    for (const auto& chunk : chunks) {
        if (!chunk.is_object())
            return std::nullopt;
        const auto id = integerEntry(chunk, YVUploadManager::kInstanceIdKey);
        const auto start = integerEntry(chunk, YVUploadManager::kStartOffsetKey);
        const auto size = integerEntry(chunk, YVUploadManager::kSizeToWriteKey);
        // One bad entry drops the whole list, since the remaining parts could not make up the
        // file. A size of 0 is accepted.
        if (!id || !start || !size || *start < 0 || *size < 0)
            return std::nullopt;
        parts.push_back({*id, *start, *size});
    }
    return parts;
}

// The result code of a part's answer: its "resultcode" or "code"; nothing when the answer is no object,
// has neither, or holds one that is not an integer. Only a code of 0 is a part's success.
std::optional<std::int64_t> answerCode(const nlohmann::json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    // "resultcode" wins over "code" whatever their order in the answer, and an unusable value ends
    // the search: {"resultcode": "x", "code": 0} gives nothing, not 0.
    for (const char* key : {"resultcode", "code"})
        if (const auto found = answer.find(key); found != answer.end())
            return integerOf(*found);
    return std::nullopt;
}

// The error of an answer with a non-zero code: its "message" (the answer's text without one) and the code.
YVError errorOfAnswer(const nlohmann::json& answer, std::optional<std::int64_t> code)
{
    std::string domain;
    if (answer.is_object())
        if (const auto message = answer.find("message"); message != answer.end() && message->is_string())
            domain = message->get<std::string>();
    if (domain.empty())
        domain = answer.dump();
    // Without a code there is no number to report, so the error becomes a bad server response and
    // the text moves from the domain to the description. With code 5 and message "full" the error
    // has domain "full" and code 5.
    if (!code)
        return YVError::errorWithDomain(YVURLErrorDomain, platform::NetworkErrorCode::BadServerResponse, domain);
    return YVError::errorWithDomain(domain, *code);
}

// True only for a non-empty text at "resourceKey" inside "result"; uploadCallBack() chooses the
// answer to keep by it.
bool carriesResourceKey(const nlohmann::json& answer)
{
    if (!answer.is_object())
        return false;
    const auto result = answer.find("result");
    if (result == answer.end() || !result->is_object())
        return false;
    const auto key = result->find("resourceKey");
    return key != result->end() && key->is_string() && !key->get_ref<const std::string&>().empty();
}

std::string textOf(const std::shared_ptr<const nlohmann::json>& value)
{
    if (!value)
        return "(null)";
    // The replace handler keeps dump() from throwing on text that is not valid UTF-8, so logging
    // cannot break the handling of a report.
    return YVAnswerLogText::body(value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

std::shared_ptr<YVUploadManager> YVUploadManager::create()
{
    return create(YVPartUploadSettings::fromSharedTransport());
}

std::shared_ptr<YVUploadManager> YVUploadManager::create(YVPartUploadSettings settings)
{
    // The manager has to be owned by a shared_ptr: the parts and the run token's callback get it
    // through weak_from_this().
    return std::make_shared<YVUploadManager>(Key{}, std::move(settings));
}

YVUploadManager::YVUploadManager(Key, YVPartUploadSettings settings)
    : settings_(std::move(settings)),
      uploadQueue(std::make_unique<platform::OperationQueue>(kQueueName, kMaxConcurrentParts)),
      lastActivity_(nowTicks())
{
}

YVUploadManager::~YVUploadManager()
{
    // Parts still running end at once; their reports find no manager.
    std::vector<std::shared_ptr<YVMuitUploadOperation>> operations;
    {
        std::lock_guard lock(mutex_);
        operations.swap(operations_);
    }
    for (const auto& operation : operations)
        operation->cancel();
}

std::int64_t YVUploadManager::nowTicks() const
{
    // The steady clock is used so that a change of the system time neither trips nor stretches the
    // idle bound.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void YVUploadManager::beginCheck(const Parameters& parameters, const std::string& andFilePath,
                                 const nlohmann::json& andChucks)
{
    YVLogInfo(YVLogCategoryFileUpload, "begin parallel upload file: {}, parallel upload file parallel info: {}",
              andFilePath, andChucks.dump());
    std::unique_lock lock(mutex_);
    // The lock is held until queueing is over. A cancel from another thread therefore comes either
    // before it and is seen here, or after it and finds every queued part in operations_.
    if (began_ || cancelled_) {
        YVLogError(YVLogCategoryFileUpload, "parallel upload of {} already began; the part list is ignored",
                   andFilePath);
        return;
    }
    began_ = true;
    const auto parts = partDescriptions(andChucks);
    if (!parts) {
        YVLogError(YVLogCategoryFileUpload, "parallel upload of {}: the part list is not usable", andFilePath);
        // No part was queued, so no report will come to trigger the decision; it is made here
        // instead.
        queueingDone_ = true;
        decideLocked({nullptr,
                      YVError::errorWithDomain(YVURLErrorDomain, platform::NetworkErrorCode::BadServerResponse,
                                               "the parallel upload's part list is not usable"),
                      true});
        deliver(lock);
        return;
    }
    // Restarts the idle clock, so that time spent between create() and this call does not count
    // against the parts.
    lastActivity_ = nowTicks();
    const auto self = weak_from_this();
    for (const auto& part : *parts) {
        // Asked before each part, so a stop in mid-list leaves the rest unqueued while the parts
        // already queued run on and still have to report. The function is called with mutex_ held
        // and must not call a method of this manager that locks it.
        if (settings_.isSyncEngineStoped && settings_.isSyncEngineStoped()) {
            YVLogInfo(YVLogCategoryFileUpload, "parallel upload of {}: sync engine stopped, {} of {} parts queued",
                      andFilePath, queued_, parts->size());
            // Makes the outcome a failure even when all queued parts succeed. A part that fails
            // later replaces the error with its own.
            bFailure = true;
            mError = cancelError();
            break;
        }
        auto session = std::make_shared<YVUploadSession>(settings_);
        Parameters partParameters = parameters;
        partParameters[kInstanceIdParameter] = std::to_string(part.instanceId);
        session->uploadDelegate = self;
        session->taskNumber = part.instanceId;
        session->startPos = static_cast<std::uint64_t>(part.startOffset);
        // In the session, offset is the length of the part, not a position: 100 bytes from
        // position 500 give startPos 500 and offset 100.
        session->offset = static_cast<std::uint64_t>(part.sizeToWrite);
        session->filePath = andFilePath;
        session->headerParams = std::move(partParameters);
        auto operation = std::make_shared<YVMuitUploadOperation>(std::move(session));
        operations_.push_back(operation);
        ++queued_;
        uploadQueue->addOperation(operation);
    }
    queueingDone_ = true;
    // Needed when the stop came before the first part: 0 of 0 reports is complete, and no report
    // would come to decide it.
    decideIfCompleteLocked();
    deliver(lock);
}

// If the outcome is already known and undelivered, the callback runs on the calling thread before
// this returns.
void YVUploadManager::setUploadTackCallBack(UploadTackCallBack callback)
{
    std::unique_lock lock(mutex_);
    uploadTackCallBack = std::move(callback);
    deliver(lock);
}

void YVUploadManager::uploadCallBack(std::shared_ptr<const nlohmann::json> result, std::int64_t withNum,
                                     std::optional<YVError> withErorr)
{
    std::unique_lock lock(mutex_);
    // A late report must not change an outcome that may already have been handed over.
    if (outcome_ || cancelled_) {
        YVLogInfo(YVLogCategoryFileUpload, "parallel upload: late report of part {} dropped", withNum);
        return;
    }
    ++num_;
    lastActivity_ = nowTicks();
    YVLogDebug(YVLogCategoryFileUpload, "parallel upload report {} of part {}: result {}, error {}", num_, withNum,
               textOf(result), withErorr ? withErorr->description() : "(null)");
    const auto code = result ? answerCode(*result) : std::nullopt;
    // A part fails without an answer, with an error beside its answer, without a readable code, or
    // with a code other than 0. Error and answer of the last failure to arrive replace those of
    // earlier ones.
    if (!result || withErorr || !code || *code != 0) {
        bFailure = true;
        // Every failure carries an error, so the caller can always tell why.
        mError = withErorr ? *withErorr
                 : result  ? errorOfAnswer(*result, code)
                           : YVError::errorWithDomain(YVURLErrorDomain, platform::NetworkErrorCode::BadServerResponse,
                                                      "the part upload brought no answer");
        failedResult_ = result;
    } else if (!answer_ || carriesResourceKey(*result) || !carriesResourceKey(*answer_)) {
        // An answer with a resource key replaces one without, never the reverse; among equals the
        // later wins. If answers arrive as none, A, none, B, the kept one is in turn none, A, A,
        // B.
        answer_ = result;
    }
    decideIfCompleteLocked();
    deliver(lock);
}

void YVUploadManager::uploadActivity(std::int64_t)
{
    // Takes no lock, so a moving part is not held up while another thread has mutex_. The part
    // number is not used: movement of any part keeps the whole upload alive.
    lastActivity_ = nowTicks();
}

void YVUploadManager::decideIfCompleteLocked()
{
    // A failure does not shorten the upload: with 4 parts queued and the first report a failure,
    // the outcome is still decided at the fourth.
    if (outcome_ || !queueingDone_ || num_ < queued_)
        return;
    YVLogDebug(YVLogCategoryFileUpload, "parallel upload: every part reported");
    if (bFailure)
        decideLocked({failedResult_, mError ? mError : std::optional<YVError>(cancelError()), true});
    else
        decideLocked({answer_, std::nullopt, false});
}

void YVUploadManager::decideLocked(Outcome outcome)
{
    // The first outcome stands, so a cancel that comes after the last report does not turn a
    // success into a failure.
    if (outcome_)
        return;
    outcome_ = std::move(outcome);
    decided_.notify_all();
}

// Enters and returns with the lock held but releases it around the callback, so the callback may
// call methods that lock, and callers must expect changed members afterwards. delivered_ is set
// before the release to keep a second thread from delivering too; deliveryInProgress_ keeps
// waitUploadFinish() from returning in the middle of the callback.
void YVUploadManager::deliver(std::unique_lock<std::mutex>& lock)
{
    if (!outcome_ || delivered_ || !uploadTackCallBack)
        return;
    delivered_ = true;
    deliveryInProgress_ = true;
    // Copied because cancelUploadTask() may clear the member while the callback runs unlocked.
    const auto callback = uploadTackCallBack;
    const Outcome outcome = *outcome_;
    lock.unlock();
    callback(outcome.result, outcome.error, outcome.failed);
    lock.lock();
    deliveryInProgress_ = false;
    decided_.notify_all();
}

// With the default time-outs this is 2 × 30 s + 2 × 60 s + 10 s = 190 s.
std::chrono::milliseconds YVUploadManager::idleBound() const
{
    // A part waits at most twice the connect time-out (TCP, then TLS) and twice the I/O time-out (head,
    // then a block or the answer) without moving a byte.
    return 2 * settings_.connect.connectTimeout + 2 * settings_.connect.ioTimeout +
           duration_cast<milliseconds>(kIdleMargin);
}

namespace {

// Runs `onFire` when the run's token fires, while the link lives.
class RunTokenLink
{
public:
    RunTokenLink(platform::CancelTokenPtr token, std::function<void()> onFire) : token_(std::move(token))
    {
        if (token_)
            id_ = token_->onFire(std::move(onFire));
    }
    // Takes the callback back, so a token that fires after the wait has ended does not cancel the
    // upload through this link.
    ~RunTokenLink()
    {
        if (token_ && id_)
            token_->removeCallback(id_);
    }
    RunTokenLink(const RunTokenLink&) = delete;
    RunTokenLink& operator=(const RunTokenLink&) = delete;

private:
    platform::CancelTokenPtr token_;
    platform::CancelToken::CallbackId id_ = 0;
};

} // namespace

bool YVUploadManager::waitUploadFinish()
{
    // The raw part connections carry no request of the HTTP transport: a stop of the run that waits
    // here cancels the parts itself.
    const RunTokenLink tokenLink(platform::CancelToken::current(), [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->cancelUploadTask();
    });
    if (platform::CancelToken::isCurrentFired())
        return false;
    while (!uploadQueue->waitUntilAllOperationsAreFinished(kWaitSlice)) {
        // Measures the time since any part last moved, not the length of the upload, so a large
        // file may take as long as it needs.
        if (nowTicks() - lastActivity_.load() > idleBound().count()) {
            YVLogError(YVLogCategoryFileUpload, "parallel upload: no part moved for {} ms; cancelling",
                       idleBound().count());
            cancelUploadTask();
            return false;
        }
    }
    std::unique_lock lock(mutex_);
    // The final report has been made (or waits for its callback) once this holds.
    const auto reported = [this] { return outcome_.has_value() && !deliveryInProgress_; };
    // The answer tells whether the wait ended in order, not whether the upload succeeded: failed
    // parts still give true, a cancel from another thread gives false.
    if (decided_.wait_for(lock, kReportBound, reported))
        return !cancelled_;
    YVLogError(YVLogCategoryFileUpload, "parallel upload: {} of {} parts reported; the upload failed", num_, queued_);
    // Has no effect when the outcome is known and only its callback is still running. It also ends
    // a wait for which beginCheck() was never called.
    decideLocked({nullptr,
                  YVError::errorWithDomain(YVURLErrorDomain, platform::NetworkErrorCode::Unknown,
                                           "a part upload ended without a report"),
                  true});
    deliver(lock);
    decided_.wait_for(lock, kReportBound, reported);
    return false;
}

bool YVUploadManager::isTaskFinished() const
{
    std::lock_guard lock(mutex_);
    // Can be true before the callback has run.
    return outcome_.has_value();
}

void YVUploadManager::cancelUploadTask()
{
    std::vector<std::shared_ptr<YVMuitUploadOperation>> operations;
    {
        std::lock_guard lock(mutex_);
        // Set before the parts are cancelled, so that the reports they cause are dropped and a
        // later beginCheck() queues nothing. The operations are cancelled from a copy, outside the
        // lock.
        cancelled_ = true;
        operations = operations_;
    }
    for (const auto& operation : operations)
        operation->cancel();
    uploadQueue->cancelAllOperations();
    if (!uploadQueue->waitUntilAllOperationsAreFinished(idleBound()))
        YVLogError(YVLogCategoryFileUpload, "parallel upload: parts still running after cancellation");
    std::unique_lock lock(mutex_);
    decideLocked({nullptr, cancelError(), true});
    deliver(lock);
    // Set even if there was no callback, so one set after the cancel is not called.
    delivered_ = true;
    uploadTackCallBack = nullptr;
}

std::int64_t YVUploadManager::queuedCount() const
{
    std::lock_guard lock(mutex_);
    return queued_;
}

std::int64_t YVUploadManager::num() const
{
    // Reports dropped after the decision or a cancel are not in this count.
    std::lock_guard lock(mutex_);
    return num_;
}
