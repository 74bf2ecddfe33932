/*
 * Sends the server operations through the shared YVNetworkProvider and turns their answers into
 * values or errors. Callback operations pass through sendRaw, which hands over the body as a JSON
 * object, or sendEnvelope, which checks the success code and decodes the payload; the kick-out has
 * a handler of its own. Size queries over many keys are split into batches that share one SizeSum
 * and report once. Blocking operations wait on provider().request and end in finish(), apart from
 * the move, which answers with a YVServerResult. The two list walks ask for page after page and
 * join the rows.
 */
#include "app/rest/YVNetwork.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/logging/YVLog.h"
#include "app/rest/SyncApi.h"
#include "app/rest/YVFileFolderSize.h"
#include "app/rest/YVFileListResult.h"
#include "app/rest/YVFileMoveResult.h"
#include "app/rest/YVFolderList.h"
#include "app/rest/YVNetworkBaseModel.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/serverapi/YVErrorCodeInfo.h"
#include "app/serverapi/YVResourceConfig.h"

#include "platform/core/MainQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/JsonText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

using nlohmann::json;
using Outcome = YVNetworkProvider::Outcome;

// The success code of the drive envelopes, and the integer one of the move answer.
const std::string kSuccessCode = "0";
constexpr std::int64_t kMoveSuccessCode = 0;
constexpr std::int64_t kKickoutSuccessCode = 0;

YVNetworkProvider& provider()
{
    return YVNetworkProvider::shared();
}

// A decoding failure for an answer whose body is not what the operation reads.
YVNetworkError notDecodable(const Outcome& outcome, std::string_view what)
{
    return YVNetworkError::decoding(YVRecordDecoder::makeError(YVDecodingErrorDataCorrupted, {}, what),
                                    outcome.value());
}

YVNetworkError missingPayload(std::string_view what)
{
    return YVNetworkError::plain(YVError::errorWithDomain(YVNetwork::kMissingPayloadDomain, -1, what));
}

// A walk that met its page cap fails whole: a partial list would read as items deleted on the server.
YVNetworkError pageLimitReached(std::string_view listing)
{
    return YVNetworkError::plain(YVError::errorWithDomain(
        YVNetwork::kPageLimitDomain, -1, "The " + std::string(listing) + " list did not end within its page limit."));
}

// The raw JSON rule: the whole top-level object of the body.
YVNetworkResult<json> rawObject(const Outcome& outcome)
{
    if (!outcome.ok())
        return outcome.error();
    auto body = platform::parseJson(outcome.value().data());
    // Text that is not JSON is no object either, so this one test refuses it along with arrays and
    // bare values.
    if (!body.is_object())
        return notDecodable(outcome, "The answer's body is not a JSON object.");
    return body;
}

// `success` is called without a test and must not be empty; `failure` may be.
void sendRaw(SyncApi::Case value, YVNetwork::DictionaryBlock success, YVNetwork::FailureBlock failure)
{
    provider().send(SyncApi::make(std::move(value)), 0,
                    [success = std::move(success), failure = std::move(failure)](Outcome outcome) {
                        auto result = rawObject(outcome);
                        if (result.ok())
                            success(result.value());
                        else if (failure)
                            failure(result.error());
                    });
}

// The envelope rule with the code "0": the payload goes to `success`, anything else to `failure`.
template <class Payload, class Success>
void sendEnvelope(SyncApi::Case value, Success success, YVNetwork::FailureBlock failure)
{
    // Payload is what the envelope is decoded to, and `success` has to accept it. As in sendRaw,
    // `success` must not be empty: callers that allow an empty one wrap it in a function that
    // tests first, as sizeSum does.
    provider().send(SyncApi::make(std::move(value)), 0,
                    YVNetworkProvider::envelopeCompletion<Payload>(
                        kSuccessCode,
                        [success = std::move(success), failure = std::move(failure)](YVNetworkResult<Payload> result) {
                            if (result.ok())
                                success(result.value());
                            else if (failure)
                                failure(result.error());
                        }));
}

// The end of a blocking operation: the value, or its log line, the error in the out-parameter and nothing.
template <class T>
std::optional<T> finish(YVNetworkResult<T> result, YVNetworkError* error, const std::string& logPrefix)
{
    // The out-parameter is written on failure only, so after a success it still holds what the
    // caller put there; the returned optional tells the two apart.
    if (result.ok())
        return std::move(result).value();
    YVLogError(YVLogCategoryApiResult, "{}{}", logPrefix, result.error().description());
    if (error)
        *error = result.error();
    return std::nullopt;
}

// The kick-out rule: the status does not count; the body must be the envelope with an integer code.
YVNetworkResult<bool> kickoutResult(const Outcome& outcome)
{
    if (!outcome.ok())
        return outcome.error();
    const auto body = platform::parseJson(outcome.value().data());
    if (body.is_discarded())
        return notDecodable(outcome, "The answer's body is not JSON.");
    const auto envelope = YVNetworkBaseModel<std::int64_t>::decode(body);
    if (!envelope.ok())
        return YVNetworkError::decoding(envelope.error(), outcome.value());
    if (envelope->code() != kKickoutSuccessCode)
        return YVNetworkError::status(outcome.value());
    return true;
}

// ---- size sums ----

// The shared state of one size sum of more than ten keys.
struct SizeSum
{
    // Guards total, error and pending while batches are running, since their completions may
    // overlap.
    std::mutex mutex;
    std::int64_t total = 0;
    std::optional<YVNetworkError> error;
    // Batches that have not finished; a batch waiting for its resend still counts.
    std::size_t pending = 0;
    std::function<void(std::int64_t)> success;
    YVNetwork::FailureBlock failure;
};

SyncApi::Case sizeCase(bool folders, std::vector<std::string> keys)
{
    if (folders)
        return SyncApi::folderSize{std::move(keys)};
    return SyncApi::fileSize{std::move(keys)};
}

// One batch has left the sum; the last one hands the outcome to the main queue.
void leaveSizeSum(const std::shared_ptr<SizeSum>& sum)
{
    {
        // The batch must have stored its size or error before this call, and must not hold the
        // mutex, which is not recursive. The count reaches zero once, so with 3 batches the first
        // two return here and the third posts the outcome.
        std::lock_guard lock(sum->mutex);
        if (--sum->pending > 0)
            return;
    }
    platform::MainQueue::shared().post([sum] {
        // Reads without the lock: with `pending` at zero no batch touches the sum any more. An
        // error wins over the total, so a partial sum is not passed off as the size.
        if (sum->error) {
            if (sum->failure)
                sum->failure(*sum->error);
        } else if (sum->success) {
            sum->success(sum->total);
        }
    });
}

// Sends one batch and, on failure, calls itself with one resend less: started with 2 left, a batch
// goes out at most 3 times. The completions share `sum`, which keeps it alive until the last of
// them has reported.
void sendSizeBatch(const std::shared_ptr<SizeSum>& sum, bool folders, std::vector<std::string> keys, int resendsLeft)
{
    const auto target = SyncApi::make(sizeCase(folders, keys));
    provider().send(
        target, 0,
        YVNetworkProvider::envelopeCompletion<YVFileFolderSize>(
            kSuccessCode,
            [sum, folders, keys = std::move(keys), resendsLeft](YVNetworkResult<YVFileFolderSize> result) mutable {
                if (result.ok()) {
                    std::lock_guard lock(sum->mutex);
                    sum->total += result->totalSize();
                } else if (resendsLeft > 0) {
                    sendSizeBatch(sum, folders, std::move(keys), resendsLeft - 1);
                    // Returns without leaveSizeSum: the batch is still open, and counting it here
                    // would end the sum too early.
                    return;
                } else {
                    YVLogError(YVLogCategoryApiResult, "size batch failed: {}", result.error().description());
                    std::lock_guard lock(sum->mutex);
                    sum->error = result.error();
                }
                // Each lock_guard above ends with its branch, so leaveSizeSum can take the mutex
                // again.
                leaveSizeSum(sum);
            }));
}

// Chooses among three ways by the number of keys: none answers at once, one batch needs no shared
// state, more are split up. `success` may be empty in all three.
void sizeSum(bool folders, const std::vector<std::string>& resourceKeys, std::function<void(std::int64_t)> success,
             YVNetwork::FailureBlock failure)
{
    if (resourceKeys.empty()) {
        // Runs on the caller's thread before the call returns, unlike the outcome of a split sum,
        // which comes on the main queue.
        if (success)
            success(0);
        return;
    }
    if (resourceKeys.size() <= YVNetwork::kSizeBatch) {
        sendEnvelope<YVFileFolderSize>(
            sizeCase(folders, resourceKeys),
            [success = std::move(success)](const YVFileFolderSize& size) {
                if (success)
                    success(size.totalSize());
            },
            std::move(failure));
        return;
    }
    auto sum = std::make_shared<SizeSum>();
    // Rounds up: with batches of 10, 23 keys give (23 + 9) / 10 = 3.
    const std::size_t batches = (resourceKeys.size() + YVNetwork::kSizeBatch - 1) / YVNetwork::kSizeBatch;
    // The full count has to stand before the first batch starts, or a quick one could bring it to
    // zero while others are still to come.
    sum->pending = batches;
    sum->success = std::move(success);
    sum->failure = std::move(failure);
    for (std::size_t i = 0; i < batches; ++i) {
        const auto first = resourceKeys.begin() + static_cast<std::ptrdiff_t>(i * YVNetwork::kSizeBatch);
        // For 23 keys the ranges are 0 to 10, 10 to 20 and 20 to 23, the end not included;
        // std::min keeps the last one inside the vector.
        const auto last = resourceKeys.begin() +
                          static_cast<std::ptrdiff_t>(std::min((i + 1) * YVNetwork::kSizeBatch, resourceKeys.size()));
        // Each batch owns a copy of its keys, as `resourceKeys` belongs to the caller and may be
        // gone when the block runs.
        platform::DispatchQueue::global().async([sum, folders, keys = std::vector<std::string>(first, last)]() mutable {
            sendSizeBatch(sum, folders, std::move(keys), YVNetwork::kSizeBatchResends);
        });
    }
}

} // namespace

// ---- callback operations ----

void YVNetwork::groupFolderListWithCollaboDriveIds(const std::optional<std::string>& collaboDriveIds,
                                                   DictionaryBlock success, FailureBlock failure)
{
    sendRaw(SyncApi::groupFolderListV3{collaboDriveIds}, std::move(success), std::move(failure));
}

void YVNetwork::groupFolderInfoWithResourceLocation(const std::string& resourceLocation, const std::string& groupId,
                                                    const std::optional<std::string>& expandFields,
                                                    DictionaryBlock success, FailureBlock failure)
{
    sendRaw(SyncApi::groupFolderInfo{resourceLocation, groupId, expandFields}, std::move(success), std::move(failure));
}

void YVNetwork::groupFolderSettingWithResourceLocation(const std::string& resourceLocation, const std::string& groupId,
                                                       DictionaryBlock success, FailureBlock failure)
{
    sendRaw(SyncApi::groupFolderSetting{resourceLocation, groupId}, std::move(success), std::move(failure));
}

// `success` reaches sendEnvelope unwrapped, so it must not be empty; the same holds for
// getUserConfigWithSuccess and getSyncListWithType.
void YVNetwork::getLoginListWithSuccess(std::function<void(const std::vector<YVLoginDevice>&)> success,
                                        FailureBlock failure)
{
    sendEnvelope<std::vector<YVLoginDevice>>(SyncApi::loginList{}, std::move(success), std::move(failure));
}

// Judges the answer with kickoutResult in the completion and posts only the outcome to the main
// queue, where the callbacks run. `success` is only called with true; a refused kick-out arrives
// at `failure`. Both callbacks may be empty.
void YVNetwork::kickout(const std::string& myClientKey, const std::optional<std::string>& clientKey,
                        const std::optional<std::string>& option, std::function<void(bool)> success,
                        FailureBlock failure)
{
    provider().sendUnprocessed(SyncApi::make(SyncApi::kickout{myClientKey, clientKey, option}),
                               [success = std::move(success), failure = std::move(failure)](Outcome outcome) {
                                   auto result = kickoutResult(outcome);
                                   platform::MainQueue::shared().post([result = std::move(result), success, failure] {
                                       if (result.ok()) {
                                           if (success)
                                               success(true);
                                       } else if (failure) {
                                           failure(result.error());
                                       }
                                   });
                               });
}

void YVNetwork::getActivityList(std::int64_t resourceLocation, const std::string& resourceKey, std::int64_t limit,
                                const std::optional<std::string>& pageKey, DictionaryBlock success,
                                FailureBlock failure)
{
    sendRaw(SyncApi::activityList{resourceLocation, resourceKey, limit, pageKey}, std::move(success),
            std::move(failure));
}

void YVNetwork::getActivityResource(const std::string& resourceLocation, const std::string& ownerId,
                                    const std::string& resourceType, std::int64_t resourceNo, DictionaryBlock success,
                                    FailureBlock failure)
{
    sendRaw(SyncApi::activityResourceGet{resourceLocation, ownerId, resourceType, resourceNo}, std::move(success),
            std::move(failure));
}

void YVNetwork::getFileSize(const std::vector<std::string>& resourceKeys, std::function<void(std::int64_t)> success,
                            FailureBlock failure)
{
    sizeSum(false, resourceKeys, std::move(success), std::move(failure));
}

void YVNetwork::getFolderSize(const std::vector<std::string>& resourceKeys, std::function<void(std::int64_t)> success,
                              FailureBlock failure)
{
    sizeSum(true, resourceKeys, std::move(success), std::move(failure));
}

void YVNetwork::getUserConfigWithSuccess(std::function<void(const YVUserConfig&)> success, FailureBlock failure)
{
    sendEnvelope<YVUserConfig>(SyncApi::user{}, std::move(success), std::move(failure));
}

void YVNetwork::getSyncListWithType(const std::string& type, const std::string& key,
                                    std::function<void(const std::vector<YVSyncList>&)> success, FailureBlock failure)
{
    sendEnvelope<std::vector<YVSyncList>>(SyncApi::syncList{type, key}, std::move(success), std::move(failure));
}

void YVNetwork::asyncGetFileInfoWithResourceKey(const std::string& resourceKey, std::int64_t resourceLocation,
                                                DictionaryBlock success, FailureBlock failure)
{
    // An error without a caller to take it is at least logged; a given `failure` gets it without a
    // log line here.
    if (!failure)
        failure = [](const YVNetworkError& error) {
            YVLogError(YVLogCategoryApiResult, "get file info failed: {}", error.description());
        };
    // Passes 0 where the blocking getFileInfoWithResourceKey passes kBlockingRetryTimes.
    sendEnvelope<YVFileInfo>(
        SyncApi::fileInfo{resourceKey, resourceLocation, 0},
        [success = std::move(success)](const YVFileInfo& info) {
            if (success)
                success(info.dictionary());
        },
        std::move(failure));
}

// ---- blocking operations ----

std::optional<YVStorage> YVNetwork::getStorageAndReturnError(YVNetworkError* error)
{
    return finish(provider().request<YVStorage>(SyncApi::make(SyncApi::quota{}), kSuccessCode), error,
                  "get storage failed: ");
}

std::optional<YVUserConfig> YVNetwork::getUserInfoAndReturnError(YVNetworkError* error)
{
    return finish(provider().request<YVUserConfig>(SyncApi::make(SyncApi::user{}), kSuccessCode), error,
                  "get user info failed: ");
}

std::optional<YVFileInfo> YVNetwork::getFileInfoWithResourceKey(const std::string& resourceKey,
                                                                std::int64_t resourceLocation, YVNetworkError* error)
{
    const auto target = SyncApi::make(SyncApi::fileInfo{resourceKey, resourceLocation, kBlockingRetryTimes});
    return finish(provider().request<YVFileInfo>(target, kSuccessCode), error, "get file info failed: ");
}

YVServerResult YVNetwork::moveFileWithResKey(const std::string& resKey, const std::string& destParentResKey,
                                             const std::string& resName, bool isOverWrite)
{
    // The move answer is checked against an integer code, unlike the other blocking requests,
    // which compare with the text "0".
    const auto moved = provider().request<YVFileMoveResult>(
        SyncApi::make(SyncApi::moveFile{resKey, destParentResKey, resName, isOverWrite}), kMoveSuccessCode);
    YVServerResult result;
    if (moved.ok()) {
        result.setResultCode(0);
        // nlohmann::json turns a brace list of pairs that each start with a string into an object,
        // so this gives "result" as a key whose value is an object with the three fields.
        result.setResult({{"result",
                           {{"resourceKey", moved->resourceKey()},
                            {"shareNo", moved->shareNo()},
                            {"resourceNo", moved->resourceNo()}}}});
    } else {
        YVLogError(YVLogCategoryApiResult, "move file failed: {}", moved.error().description());
        // There is no out-parameter here: the error is turned into a sync failure code, and
        // "result" becomes an empty object so that the key exists in both cases.
        result.setResultCode(YVErrorCodeInfo::returnSyncFailCodeBasedError(&moved.error().error));
        result.setResult({{"result", json::object()}});
    }
    return result;
}

std::optional<std::vector<YVFolderInfo>>
YVNetwork::getAllSubFoldersListWithResourceKey(const std::string& resourceKey, std::int64_t resourceLocation,
                                               std::int64_t startNum, std::int64_t pagingRow, YVNetworkError* error)
{
    const auto target =
        SyncApi::make(SyncApi::syncFolderList{resourceKey, resourceLocation, startNum, pagingRow, kBlockingRetryTimes});
    auto page = provider().request<YVFolderList>(target, kSuccessCode);
    // Three outcomes: a failed request keeps its own error, a page without a folder list becomes
    // missingPayload, and a present list, even an empty one, is a success. The walk below needs
    // the difference, because it takes a short page for the last one.
    YVNetworkResult<std::vector<YVFolderInfo>> folders =
        !page.ok() ? YVNetworkResult<std::vector<YVFolderInfo>>(page.error())
        : page->folderList()
            ? YVNetworkResult<std::vector<YVFolderInfo>>(*page->folderList())
            : YVNetworkResult<std::vector<YVFolderInfo>>(missingPayload("The sub-folder page holds no folder list."));
    return finish(std::move(folders), error, "getAllSubFoldersList failed! resourceKey: " + resourceKey + ", error: ");
}

std::optional<std::vector<json>> YVNetwork::getAllSubFoldersListWithResourceKey(const std::string& resourceKey,
                                                                                const std::string& path,
                                                                                YVNetworkError* error,
                                                                                std::int64_t maxPages)
{
    const std::int64_t resourceLocation = YVResourceConfig::resourceLocationForPath(path);
    std::vector<json> folders;
    // startNum is the offset of the page's first row: with 100 rows a page the requests would
    // start at 0, 100, 200. pageIndex only serves the page cap.
    for (std::int64_t pageIndex = 0, startNum = 0;; ++pageIndex, startNum += kPagingRow) {
        // Looked at before each page, so a stop takes effect between requests; the folders
        // gathered so far are returned and `error` is left as it was.
        if (YVCoreSyncController::sharedInstance().isSyncEngineStoped())
            return folders;
        // With maxPages 3, pages 0 to 2 are requested; if the third is still full, the walk fails
        // here instead of asking for a fourth.
        if (pageIndex >= maxPages)
            return finish(YVNetworkResult<std::vector<json>>(pageLimitReached("folder")), error,
                          "getAllSubFoldersList failed! resourceKey: " + resourceKey + ", error: ");
        const auto page =
            getAllSubFoldersListWithResourceKey(resourceKey, resourceLocation, startNum, kPagingRow, error);
        // The paged overload has already logged the failure and filled `error`.
        if (!page)
            return std::nullopt;
        for (const auto& folder : *page)
            folders.push_back(folder.dictionary());
        // Fewer rows than asked for mark the last page. When the number of folders is an exact
        // multiple of kPagingRow, one more request brings an empty page, and that request counts
        // towards maxPages as well.
        if (static_cast<std::int64_t>(page->size()) < kPagingRow)
            return folders;
    }
}

std::optional<std::vector<json>> YVNetwork::getAllSubFiles(std::int64_t resourceLocation,
                                                           const std::vector<std::string>& foldersResourceKeys,
                                                           YVNetworkError* error, std::int64_t maxPages)
{
    std::vector<json> files;
    for (std::int64_t page = 0, startNum = 0;; ++page, startNum += kPagingRow) {
        if (page >= maxPages)
            return finish(YVNetworkResult<std::vector<json>>(pageLimitReached("file")), error,
                          "sync file list failed: ");
        const auto target = SyncApi::make(
            SyncApi::syncFileList{resourceLocation, foldersResourceKeys, startNum, kPagingRow, kBlockingRetryTimes});
        auto result = provider().request<YVFileListResult>(target, kSuccessCode);
        // A failure on a later page drops the files of the earlier ones: the caller gets the full
        // list or nothing.
        if (!result.ok())
            return finish(YVNetworkResult<std::vector<json>>(result.error()), error, "sync file list failed: ");
        for (const auto& file : result->fileList())
            files.push_back(file.dictionary());
        // "count" is this page's size; a page without files ends the walk too, whatever "count" says.
        if (result->count() < kPagingRow || result->fileList().empty())
            return files;
    }
}
