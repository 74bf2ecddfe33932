// The connector's transfers of the file server: the check before an upload, the upload in one multipart
// request or as a legacy parallel upload with its clean-up, the download, and the size totals of the
// drive API. Upload addresses, parallel keys and cookies never reach a log line.
#include "app/serverapi/YVAPIConnector.h"

#include "app/database/YVSyncFailCode.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVBlockingCall.h"
#include "app/serverapi/YVServerAPISupport.h"
#include "app/serverapi/YVServerCall.h"
#include "platform/http/HttpRequest.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kParentKeyIsNull = "parentKey is null";
constexpr const char* kResourceKeyIsNull = "resourceKey is null";
constexpr const char* kCheckParallelFailed = "check parallel upload failed";
constexpr const char* kPartsUnreported = "parallel upload ended without a report";
constexpr const char* kSessionMissing = "parallel upload information missing";
// The code of errors raised in these methods themselves, as opposed to codes taken from a server
// answer.
constexpr std::int64_t kTransferOwnError = -1;
// The service type of the upload, followed directly by the device GUID.
constexpr const char* kUploadServiceType = "Tavik/YV-VODIVERI Ver 0.1|";
// Goes out with the check request and, since the part parameters are copied from it, with the
// parts as well.
constexpr const char* kParallelConcurrency = "4";
// The check's answer spells its keys with hyphens, while the requests send the same values as
// "serverIp" and "parallelkey".
constexpr const char* kServerIpKey = "server-ip";
constexpr const char* kParallelKeyKey = "parallel-key";
constexpr const char* kParallelInfoKey = "parallel-info";
// Size answers are judged by their message, not by a code as the uploads are.
constexpr const char* kSizeSuccessMessage = "success";

YVHTTPNetWorkMannager& transferClient()
{
    return YVHTTPNetWorkMannager::sharedManager();
}

using yvserverapi::isPresent;

// The code is a parameter because the check before an upload reports the missing parent folder
// under its own sync failure code, while the uploads use kTransferOwnError.
YVError parentKeyIsNull(std::int64_t code)
{
    return YVError::errorWithDomain(kParentKeyIsNull, code);
}

// A value of the session information as text ("server-ip" may come as text or number); nothing when absent.
std::optional<std::string> sessionText(const nlohmann::json& session, const char* key)
{
    const auto* value = YVServerCall::member(session, key);
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return value->get<std::string>();
    // The number 7 becomes "7". Other JSON types, such as an object or a boolean, count as absent,
    // so the callers leave the parameter out instead of sending something odd.
    if (value->is_number())
        return value->dump();
    return std::nullopt;
}

// What a blocking clean-up request ended with, for the log: code and message of the answer only (the
// request itself carries the parallel key).
std::string outcomeForLog(const std::optional<YVHTTPNetWorkMannager::SyncResult>& outcome)
{
    // The tests run from the least to the most that can be known: no outcome, an error, no answer,
    // then the answer itself, which is dereferenced only after the others are ruled out.
    if (!outcome)
        return "no request";
    if (outcome->error)
        return "error " + outcome->error->description();
    if (!outcome->reslut)
        return "no answer";
    return "{code: " + std::to_string(YVAnswer::code(*outcome->reslut)) +
           ", message: " + YVAnswer::message(*outcome->reslut) + "}";
}

// The query texts of the size requests: "?sameDepth=false&resourceKey=k1&resourceKey=k2...", closed
// after every 10th key and after the last.
std::vector<std::string> sizeQueries(const std::vector<std::string>& keys)
{
    std::vector<std::string> queries;
    std::string text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Escaped: a "+", "&" or "=" in a key would otherwise become a space or another parameter.
        text += (text.empty() ? "?sameDepth=false&resourceKey=" : "&resourceKey=") + platform::percentEncode(keys[i]);
        // With 12 keys the first text closes at index 9 and the second, holding two keys, at index
        // 11. With exactly 20 keys both conditions hold at index 19, yet one text is pushed, so no
        // empty query follows.
        if ((i + 1) % YVAPIConnector::kSizeBatch == 0 || i + 1 == keys.size()) {
            queries.push_back(std::move(text));
            // A moved-from string has no specified content. The clear makes it surely empty, which
            // the start of the next batch relies on to write "?sameDepth=false" again.
            text.clear();
        }
    }
    return queries;
}

} // namespace

// Waits for the server's word on a planned upload. A null return means the error block has been
// given the reason; otherwise the whole answer is returned, and its code is not examined here, so
// the caller has to do that.
std::shared_ptr<const nlohmann::json> YVAPIConnector::checkUploadFromServerResourceName(const std::string& resourceName,
                                                                                        const std::string& resourceSize,
                                                                                        const ResourceKey& parentKey,
                                                                                        const FailureBlock& errorBlock)
{
    if (!parentKey) {
        invokeFailureBlockIfNeeded(errorBlock, parentKeyIsNull(kYVSyncFailCodeParentFolder));
        return nullptr;
    }
    // The name goes out in precomposed form, the same form in which nameExistsOnServer compares
    // names; a decomposed "é" from the file system would otherwise be a different sequence of
    // characters.
    const Parameters params{{"toParentKey", *parentKey},
                            {"resourceName", YVUnicodeText::precomposed(resourceName)},
                            {"resourceSize", resourceSize},
                            {"writeMode", "overwrite"}};
    const std::string url = urlFor(YVAPIFactory::getCheckUploadPath(), true);
    const auto call = YVServerCall::await("checkUpload", [&](SuccessBlock success, FailureBlock failure) {
        transferClient().sendPostRequestToUrl(url, params, {}, std::move(success), std::move(failure));
    });
    if (call.error) {
        YVLogError(YVLogCategoryApiResult, "check upload failed, fileName: {}, error: {}", resourceName,
                   call.error->description());
        // Reported through the block before returning, so a caller that gets null has already had
        // the error.
        invokeFailureBlockIfNeeded(errorBlock, *call.error);
        return nullptr;
    }
    return std::make_shared<const nlohmann::json>(*call.answer);
}

void YVAPIConnector::sendFileToServerParentKey(const ResourceKey& parentKey, const std::string& originalFilePath,
                                               const std::string& resourceName, const std::string& lastModified,
                                               SuccessBlock success, FailureBlock failure)
{
    std::error_code error;
    auto size = static_cast<std::int64_t>(std::filesystem::file_size(originalFilePath, error));
    // On failure file_size returns the largest unsigned value, which the cast turns into -1. Such
    // a file is treated as having 0 bytes, and the error itself is not reported here.
    if (error)
        size = 0;
    // A file of exactly the threshold size already takes the parallel way.
    if (size < kParallelUploadThreshold)
        return sendSmallFileToServerParentKey(parentKey, originalFilePath, resourceName, lastModified,
                                              std::move(success), std::move(failure));
    parallelFileUploadRequest(parentKey, originalFilePath, resourceName, lastModified, std::to_string(size),
                              std::move(success), std::move(failure));
}

void YVAPIConnector::sendSmallFileToServerParentKey(const ResourceKey& parentKey, const std::string& originalFilePath,
                                                    const std::string& resourceName, const std::string& lastModified,
                                                    SuccessBlock success, FailureBlock failure)
{
    if (!parentKey)
        return invokeFailureBlockIfNeeded(failure, parentKeyIsNull(kTransferOwnError));
    // The name is precomposed first and then URL-encoded; the other order would encode the
    // decomposed characters. The parallel upload and the check send the name without this extra
    // encoding, so the parameter lists are not interchangeable.
    const Parameters params{
        {"toParentKey", *parentKey},
        {"resourceName", YVStringAdditions::URLEncodedString(YVUnicodeText::precomposed(resourceName))},
        {"isRetResourceKey", "true"},
        {"writeMode", "overwrite"},
        {"lastModified", lastModified},
        {"YorviSvcType", kUploadServiceType + YVDevice::guid()},
    };
    // Success goes straight to the caller's block; a failure is logged first and then passed on.
    // The lambda holds copies of the name and the block, so it does not depend on this call's
    // parameters.
    transferClient().sendFileRequestToUrl(urlFor(YVAPIFactory::putCommandPath(), true), params, {}, originalFilePath,
                                  std::move(success), [name = resourceName, failure](const YVError& error) {
                                      YVLogError(YVLogCategoryFileUpload, "upload file failed, fileName: {}, error: {}",
                                                 name, error.description());
                                      invokeFailureBlockIfNeeded(failure, error);
                                  });
}

// Runs in a fixed order: the check opens a session, the listing tells whether the name is taken,
// the parts are sent, and after a failure of the parts the clean-up runs before the caller hears
// of it. The caller's thread is held while the check and the listing are awaited.
void YVAPIConnector::parallelFileUploadRequest(const ResourceKey& parentKey, const std::string& originalFilePath,
                                               const std::string& resourceName, const std::string& lastModifyTime,
                                               const std::string& resourceSize, SuccessBlock success,
                                               FailureBlock failure)
{
    if (originalFilePath.empty() || resourceName.empty() || lastModifyTime.empty() || resourceSize.empty()) {
        YVLogError(YVLogCategoryFileUpload, "parallel upload not started, a text is missing: {}", resourceName);
        return;
    }
    if (!parentKey)
        return invokeFailureBlockIfNeeded(failure, parentKeyIsNull(kTransferOwnError));
    const Parameters params{{"toParentKey", *parentKey},    {"resourceName", YVUnicodeText::precomposed(resourceName)},
                            {"resourceSize", resourceSize}, {"lastModified", lastModifyTime},
                            {"writeMode", "overwrite"},     {"concurrency", kParallelConcurrency}};
    const std::string url = urlFor(YVAPIFactory::parallelCheckUpload(), true);
    const auto check = YVServerCall::await("parallelCheckUpload", [&](SuccessBlock onSuccess, FailureBlock onFailure) {
        transferClient().sendGetRequestToUrl(url, params, {}, std::move(onSuccess), std::move(onFailure));
    });
    // No part has been sent yet, so this failure and the refused check below are passed on without
    // clean-up.
    if (check.error)
        return invokeFailureBlockIfNeeded(failure, *check.error);
    // A request that went through can still carry a refusal: a code other than 0 is a failure. The
    // server's message becomes the error text, or a fixed one when it is empty.
    if (const std::int64_t code = YVAnswer::code(*check.answer); code != 0) {
        const std::string message = YVAnswer::message(*check.answer);
        return invokeFailureBlockIfNeeded(
            failure, YVError::errorWithDomain(message.empty() ? kCheckParallelFailed : message, code));
    }
    const auto* found = YVServerCall::member(*check.answer, "result");
    // Without a "result" the session is JSON null. prepareForMutiUpload then reports
    // kSessionMissing, and the clean-up returns at once because it also demands an object, so
    // nothing is released or deleted.
    const nlohmann::json session = found ? *found : nlohmann::json();
    // Learned before any part goes: once parts arrived the name may stand for the new file.
    const auto existed = nameExistsOnServer(*parentKey, resourceName);
    // Three outcomes are possible: the name exists, it does not, or the listing failed. The last
    // one does not stop the upload; it just rules out the delete later.
    if (!existed)
        YVLogError(YVLogCategoryFileUpload, "could not learn whether {} exists; a failed upload keeps it",
                   resourceName);

    // The parts run on the caller's thread (the upload manager has its own queue); their one report is
    // taken over here, so that the clean-up runs before the failure is passed on.
    struct Parts
    {
        std::optional<nlohmann::json> answer;
        std::optional<YVError> error;
    };
    // The two lambdas hold copies, and what they put in is read through this one: the copies share
    // their slots.
    const YVBlockingCall<Parts> parts;
    prepareForMutiUpload(
        originalFilePath, params, session,
        [parts](const nlohmann::json& answer) { parts.complete([&](Parts& slots) { slots.answer = answer; }); },
        [parts](const YVError& error) { parts.complete([&](Parts& slots) { slots.error = error; }); });
    // The upload manager has made its report by now, or never will.
    const bool reported = parts.wait(std::chrono::milliseconds(0));
    // An answer decides for success. A report holding an error, or no report at all, goes on to
    // the clean-up.
    if (reported && parts.slots().answer)
        return invokeSuccessBlockIfNeeded(success, *parts.slots().answer);
    // Compares an optional with false: true for a known "does not exist", false both for an
    // existing name and for an unknown one. Writing !existed instead would test whether the
    // listing failed and could let an older file be deleted.
    uploadOccurExceptionShouldDeleteFile(parentKey, resourceName, session, existed == false);
    invokeFailureBlockIfNeeded(failure, reported && parts.slots().error
                                            ? *parts.slots().error
                                            : YVError::errorWithDomain(kPartsUnreported, kTransferOwnError));
}

// Turns the session information into the parameters of the parts and hands the file to the client.
// Success and failure are not interpreted here; they reach the caller's blocks as the client
// reports them.
void YVAPIConnector::prepareForMutiUpload(const std::string& filePath, const Parameters& parameters,
                                          const nlohmann::json& withResult, SuccessBlock success, FailureBlock failure)
{
    if (filePath.empty() || !withResult.is_object())
        return invokeFailureBlockIfNeeded(failure, YVError::errorWithDomain(kSessionMissing, kTransferOwnError));
    // The check's parameters are the base, so parent key, name, size and modification time go with
    // the parts too. The copy leaves the caller's map unchanged.
    Parameters partParameters = parameters;
    // A value the session lacks is left out of the request, not sent as an empty text; the same
    // holds for the parallel key below.
    if (auto serverIp = sessionText(withResult, kServerIpKey))
        partParameters["serverIp"] = *serverIp;
    if (auto parallelKey = sessionText(withResult, kParallelKeyKey))
        partParameters["parallelkey"] = *parallelKey;
    // Set here whatever the caller passed: the check's parameters have no "isRetResourceKey", and
    // "writeMode" is written again with the value they already hold.
    partParameters["isRetResourceKey"] = "true";
    partParameters["writeMode"] = "overwrite";
    const auto* chunks = YVServerCall::member(withResult, kParallelInfoKey);
    // A session without part information passes JSON null on; the missing list is not treated as
    // an error at this point.
    transferClient().mutiSendFileRequst(filePath, partParameters, chunks ? *chunks : nlohmann::json(), std::move(success),
                                std::move(failure));
}

// Cleans up after failed parts in two steps: it releases the parallel session, then removes the
// file by name, the second step just when the name was new. Both requests block, so they are
// finished or given up when this returns. Their outcomes are logged and not returned, so the
// caller's failure report stays that of the upload.
void YVAPIConnector::uploadOccurExceptionShouldDeleteFile(const ResourceKey& parentKey, const std::string& fileName,
                                                          const nlohmann::json& parallelInfo, bool nameWasNew)
{
    // Without a parent, a name and a session object neither request could say what it is about, so
    // both are skipped.
    if (!isPresent(parentKey) || fileName.empty() || !parallelInfo.is_object())
        return;
    Parameters release;
    if (auto serverIp = sessionText(parallelInfo, kServerIpKey))
        release["serverIp"] = *serverIp;
    if (auto parallelKey = sessionText(parallelInfo, kParallelKeyKey))
        release["parallelkey"] = *parallelKey;
    // Sent before the delete and waited for, so the session is dealt with first. A failed release
    // does not keep the delete from being tried.
    const auto released = transferClient().sendSyncRequestWithRequest(
        transferClient().requestWithMethod("GET", urlFor(YVAPIFactory::parallelRelease(), true), release));
    YVLogInfo(YVLogCategoryFileUpload, "uploadOccurExceptionShouldDeleteFile release: {}", outcomeForLog(released));
    // If the name existed before the upload, or that could not be learned, it may still stand for
    // the user's earlier file, and a delete by name would remove that one.
    if (!nameWasNew)
        return;

    // The file is addressed by parent and name because a failed upload has brought no resource
    // key. The name is precomposed as it was for the upload, so that it matches.
    const Parameters removal{{"toParentKey", *parentKey},
                             {"deleteType", "normal"},
                             {"notify", "all"},
                             {"resourceName", YVUnicodeText::precomposed(fileName)},
                             {"forceDelete", "true"}};
    const auto deleted = transferClient().sendSyncRequestWithRequest(
        transferClient().requestWithMethod("GET", urlFor(YVAPIFactory::deleteCommandPath(), false), removal));
    YVLogInfo(YVLogCategoryFileUpload, "uploadOccurExceptionShouldDeleteFile delete: {}", outcomeForLog(deleted));
}

// Pages through the parent's listing until the name is found. The result has three values: true on
// a match, false when the last page was read without one, none when a page failed. The caller may
// delete on false, so any doubt has to end as none.
std::optional<bool> YVAPIConnector::nameExistsOnServer(const std::string& parentKey, const std::string& name) const
{
    // The listing is a drive API request, whatever host this connector sends to.
    YVAPIConnector lister(tenantId_, userIdNo(), dmainId_, resourceLocation_);
    // Both sides are precomposed before the comparison, so "é" stored as one character equals "é"
    // made of a letter and an accent. Letter case still counts.
    const std::string wanted = YVUnicodeText::precomposed(name);
    std::optional<std::string> cursor;
    // The test stands at the end because the first page is asked for without a cursor, the very
    // state that ends the loop later.
    do {
        const auto page = YVServerCall::await("nameExistsOnServer", [&](SuccessBlock success, FailureBlock failure) {
            lister.sendResourceList(parentKey, cursor, std::move(success), std::move(failure));
        });
        // Pages read so far prove nothing about the rest, so one failed page makes the whole
        // answer unknown, not false. Testing the error first keeps the answer from being touched
        // when the request failed.
        if (page.error || YVAnswer::code(*page.answer) != 0)
            return std::nullopt;
        const auto* resources = YVServerCall::member(*page.answer, "result", "resources");
        // A page without a resource array is passed over like an empty one; its cursor is still
        // followed. Entries whose name is missing or not a text are skipped.
        if (resources && resources->is_array())
            for (const auto& resource : *resources)
                if (const auto* named = YVServerCall::member(resource, "resourceName");
                    named && named->is_string() && YVUnicodeText::precomposed(named->get<std::string>()) == wanted)
                    return true;
        const auto* next = YVServerCall::member(*page.answer, "result", "nextCursor");
        // A cursor that is missing or not a text becomes none, which ends the paging. The previous
        // cursor is replaced in either case, so it is not sent twice by accident.
        cursor = next && next->is_string() ? std::optional(next->get<std::string>()) : std::nullopt;
    } while (isPresent(cursor));
    return false;
}

platform::HttpTaskPtr YVAPIConnector::downloadFileFromServerResourceKey(const ResourceKey& resourceKey,
                                                                        const std::string& destinationFilePath,
                                                                        SuccessBlock success, FailureBlock failure,
                                                                        YVHTTPNetWorkMannager::ProgressBlock progress,
                                                                        bool resume)
{
    // Without a key no task exists: the failure block gets the reason and the caller gets null,
    // which it must allow for before using the task.
    if (!resourceKey) {
        invokeFailureBlockIfNeeded(failure, YVError::errorWithDomain(kResourceKeyIsNull, kTransferOwnError));
        return nullptr;
    }
    // The returned task is the client's own; the blocks, the progress block and the resume wish
    // are handed on unchanged, so nothing is logged here when a download fails.
    return transferClient().downloadFileRequestToUrl(urlFor(YVAPIFactory::getCommandPath(), true),
                                             {{"resourceKey", *resourceKey}}, {}, destinationFilePath, {},
                                             std::move(progress), std::move(success), std::move(failure), resume);
}

std::int64_t YVAPIConnector::getFilesSize(const std::vector<std::string>& resourceKeys)
{
    // An empty list is 0 bytes and costs no request. Otherwise the result may be kSizeFailed,
    // which the caller has to rule out before using it as a size.
    return resourceKeys.empty() ? 0 : totalSizeForFolder(false, sizeQueries(resourceKeys));
}

// Differs from getFilesSize just in the flag, which picks the folder address in
// totalSizeForFolder.
std::int64_t YVAPIConnector::getFolderListSize(const std::vector<std::string>& resourceKeys)
{
    return resourceKeys.empty() ? 0 : totalSizeForFolder(true, sizeQueries(resourceKeys));
}

// Adds up the sizes of all batches, or returns kSizeFailed if one of them failed. The texts in
// `resKey` are finished query strings from sizeQueries, not single keys.
std::int64_t YVAPIConnector::totalSizeForFolder(bool isFolder, const std::vector<std::string>& resKey)
{
    // Built on apiURL_ directly, not through urlFor as the file transfers in these methods are.
    const std::string url = apiURL_ + (isFolder ? YVAPIFactory::postGetFolderSize() : YVAPIFactory::postGetFilesSize());
    std::int64_t total = 0;
    for (const auto& query : resKey) {
        // Every batch is asked for, also after one failed.
        const auto answer = transferClient().postFoldersRequestTotalSizeToUrl(url, query);
        // The order matters: the answer must be there and be an object before its message is read.
        const bool counted = answer && answer->is_object() && YVAnswer::message(*answer) == kSizeSuccessMessage;
        if (!counted) {
            YVLogError(YVLogCategoryApiResult, "size request failed: {}",
                       answer ? answer->dump() : std::string("none"));
            // The marker replaces what was added so far, since a partial sum would look like a
            // real size.
            total = kSizeFailed;
            continue;
        }
        // Once failed, the total stays failed: batches of 100, a failure and 50 end as
        // kSizeFailed, not as 50 added to the marker.
        if (total == kSizeFailed)
            continue;
        const auto* size = YVServerCall::member(*answer, "result", "totalSize");
        // A successful answer without "totalSize" adds 0 and does not count as a failure.
        total += size ? YVAnswer::integerValue(*size) : 0;
    }
    return total;
}
