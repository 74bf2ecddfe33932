#pragma once

// The facade through which the rest of the program reaches the drive REST service. Every operation fills
// one drive target case, sends it through the shared request provider and shapes the answer into what
// its callers need: the raw JSON object, a record, a list of records or dictionaries, a sum of sizes or a
// server result. It holds no state.
//
// Two forms:
//  - callback operations take a success and a failure callback and return at once. The callbacks run on
//    the request core's completion queue, except the kick-out's (main queue) and a size sum of more than
//    ten keys (main queue). A transport failure is not re-sent. When the core keeps an answer for the
//    session codes (cookie refresh, read-only logout), neither callback runs.
//  - blocking operations wait (bounded) for the answer and return the value, or nothing and the error
//    through the out-parameter when one is passed. File information and the paged listings re-send after
//    a transport failure up to three times. A kept answer ends them with the session-code error.
//
// Dictionaries are JSON objects: the answer's top-level object or a record's `dictionary` view.

#include "app/foundation/YVServerResult.h"
#include "app/rest/AdminConfigResult.h"
#include "app/rest/YVDocumentViewer.h"
#include "app/rest/YVFileInfo.h"
#include "app/rest/YVFolderInfo.h"
#include "app/rest/YVLoginDevice.h"
#include "app/rest/YVNetworkError.h"
#include "app/rest/YVNetworkTransfer.h"
#include "app/rest/YVNoticeModel.h"
#include "app/rest/YVStorage.h"
#include "app/rest/YVSyncList.h"
#include "app/rest/YVUserConfig.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The blocking request helpers of the storage-server transfers are class operations of the facade too
// (YVNetwork::uploadToStorage, ...); they live with the transfers in YVNetworkTransfer.
class YVNetwork : public YVNetworkTransfer
{
public:
    using FailureBlock = std::function<void(const YVNetworkError& error)>;
    using DictionaryBlock = std::function<void(const nlohmann::json& dictionary)>;

    // Listings go in pages of this many entries.
    static constexpr std::int64_t kPagingRow = 1000;
    // Re-sends of the blocking file information and page requests after a transport failure.
    static constexpr std::int64_t kBlockingRetryTimes = 3;
    // At most this many keys go into one size request.
    static constexpr std::size_t kSizeBatch = 10;
    // A failed size batch is sent again up to this many times.
    static constexpr int kSizeBatchResends = 4;
    // The folder and file walks end with an error after this many pages: a server that keeps reporting
    // full pages cannot keep them going for ever.
    static constexpr std::int64_t kMaxFilePages = 10000;

    // The domain of the error of an answer that carries the success code but not the payload.
    static constexpr const char* kMissingPayloadDomain = "YVNetworkMissingPayload";
    // The domain of the error that ends a folder or file walk at its page cap.
    static constexpr const char* kPageLimitDomain = "YVNetworkPageLimit";

    // ---- callback operations ----

    // The collaboration drives (group folders): the answer's whole JSON object. Ids joined with ",";
    // absent or empty: every drive.
    static void groupFolderListWithCollaboDriveIds(const std::optional<std::string>& collaboDriveIds,
                                                   DictionaryBlock success, FailureBlock failure);
    static void groupFolderInfoWithResourceLocation(const std::string& resourceLocation, const std::string& groupId,
                                                    const std::optional<std::string>& expandFields,
                                                    DictionaryBlock success, FailureBlock failure);
    static void groupFolderSettingWithResourceLocation(const std::string& resourceLocation, const std::string& groupId,
                                                       DictionaryBlock success, FailureBlock failure);
    // The user's other logged-in clients.
    static void getLoginListWithSuccess(std::function<void(const std::vector<YVLoginDevice>&)> success,
                                        FailureBlock failure);
    // Logs out the client `clientKey`, or every other client with option "A". Success gets true. Whatever
    // the HTTP status, the body decides: "code" 0 is success, any other code the status error, a body that
    // is not the envelope a decoding error. Both callbacks run on the main queue.
    static void kickout(const std::string& myClientKey, const std::optional<std::string>& clientKey,
                        const std::optional<std::string>& option, std::function<void(bool)> success,
                        FailureBlock failure);
    static void getActivityList(std::int64_t resourceLocation, const std::string& resourceKey, std::int64_t limit,
                                const std::optional<std::string>& pageKey, DictionaryBlock success,
                                FailureBlock failure);
    static void getActivityResource(const std::string& resourceLocation, const std::string& ownerId,
                                    const std::string& resourceType, std::int64_t resourceNo, DictionaryBlock success,
                                    FailureBlock failure);
    // Total sizes: no keys give 0 at once; up to ten keys one request; more go in concurrent batches of
    // ten, each sent again up to four times after a failure, and the sum (or the last batch error) arrives
    // on the main queue.
    static void getFileSize(const std::vector<std::string>& resourceKeys, std::function<void(std::int64_t)> success,
                            FailureBlock failure);
    static void getFolderSize(const std::vector<std::string>& resourceKeys, std::function<void(std::int64_t)> success,
                              FailureBlock failure);
    static void getUserConfigWithSuccess(std::function<void(const YVUserConfig&)> success, FailureBlock failure);
    static void getSyncListWithType(const std::string& type, const std::string& key,
                                    std::function<void(const std::vector<YVSyncList>&)> success, FailureBlock failure);
    // The item's information as its dictionary view. The failure callback may be empty: a failure then
    // ends the call with a log line only.
    static void asyncGetFileInfoWithResourceKey(const std::string& resourceKey, std::int64_t resourceLocation,
                                                DictionaryBlock success, FailureBlock failure = {});

    // The service notices (before or after login): the answer's notices when its "code" is the integer
    // 200; another code is the status error, a body that does not decode the decoding error.
    static void getNoticeListWithIsLogin(bool isLogin, const std::string& appName, const std::string& osVersion,
                                         const std::string& appVersion, const std::string& language,
                                         const std::string& guid, const std::string& domainId,
                                         std::function<void(const std::vector<YVNoticeModel>&)> success,
                                         FailureBlock failure);
    // Whether the administrator allows the function `code` for the user: the "data" list when
    // "returnCode" is the text "00", else the status error.
    static void getAdminConfigWithCode(const std::string& code, const std::string& userIdNo,
                                       std::function<void(const std::vector<AdminConfigResult>&)> success,
                                       FailureBlock failure);
    // The formats the document viewer shows (the bare body). Both callbacks run on the main queue.
    static void documentViewerListWithSuccess(std::function<void(const YVDocumentViewer&)> success,
                                              FailureBlock failure);

    // ---- blocking operations ----

    static std::optional<YVStorage> getStorageAndReturnError(YVNetworkError* error = nullptr);
    static std::optional<YVUserConfig> getUserInfoAndReturnError(YVNetworkError* error = nullptr);
    static std::optional<YVFileInfo> getFileInfoWithResourceKey(const std::string& resourceKey,
                                                                std::int64_t resourceLocation,
                                                                YVNetworkError* error = nullptr);
    // Never fails: the result code is 0 or the fail code of the error; the result is {"result": {...}}
    // with the moved item's "resourceKey", "shareNo" and "resourceNo", or {"result": {}}.
    static YVServerResult moveFileWithResKey(const std::string& resKey, const std::string& destParentResKey,
                                             const std::string& resName, bool isOverWrite);
    // One page of the folder and the folders below it.
    static std::optional<std::vector<YVFolderInfo>>
    getAllSubFoldersListWithResourceKey(const std::string& resourceKey, std::int64_t resourceLocation,
                                        std::int64_t startNum, std::int64_t pagingRow, YVNetworkError* error = nullptr);
    // Every page, as dictionaries; the resource location comes from the local path. Ends early, without
    // error, when the sync engine stops; a failed page, or more than `maxPages` pages, gives nothing and
    // the error.
    static std::optional<std::vector<nlohmann::json>>
    getAllSubFoldersListWithResourceKey(const std::string& resourceKey, const std::string& path,
                                        YVNetworkError* error = nullptr, std::int64_t maxPages = kMaxFilePages);
    // The files directly in the folders, every page, as dictionaries. Stops at a page whose "count" is
    // below 1000 or that holds no file; a failed page, or more than `maxPages` pages, gives nothing and
    // the error.
    static std::optional<std::vector<nlohmann::json>>
    getAllSubFiles(std::int64_t resourceLocation, const std::vector<std::string>& foldersResourceKeys,
                   YVNetworkError* error = nullptr, std::int64_t maxPages = kMaxFilePages);
};
