// The server facade's listings that come in pages: the cursor walk of a folder, the update list of a
// root, the folders shared with the user, and the sharing, sub-file and sub-folder walks.
#include "app/serverapi/YVServerDataModel.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerAPISupport.h"
#include "app/serverapi/YVServerCall.h"
#include "app/synctree/enums/YVSyncTarget.h"

namespace {

// This text and the code 100 are made up here, not read from an answer: getResourceList reports
// them when it refuses a missing key without asking the server.
constexpr const char* kNullKeyDomain = "get resource file list failed, resource key is null";
constexpr std::int64_t kNullKeyCode = 100;
// Used as a prefix, like the two below: the dumped answer is appended to it, so the error's domain
// carries the full server text and differs from one answer to the next. Comparing domains for
// equality would not work.
constexpr const char* kSharingListDomain = "get sharing list failed, result:";
constexpr const char* kFileListDomain = "filelist:";
constexpr const char* kFolderListDomain = "folderlist:";
constexpr const char* kMalformedDomain = "the answer has no result";
constexpr std::int64_t kMalformedCode = -1;
// Counts all tries, the first included, so 3 means at most two repeats, and the 2 below means one.
constexpr int kSubFileTries = 3;
constexpr int kSubFolderTries = 2;

using yvserverapi::isPresent;

// A null slot is allowed, so callers that do not care can pass nullptr. Passing nullopt as the
// error clears the slot, which some callers use to wipe what an earlier page or try left there.
void setError(YVServerDataModel::ErrorSlot slot, const std::optional<YVError>& error)
{
    if (slot)
        *slot = error;
}

// Asked anew for each page of the update walk and the sub-folder walk. A stop seen there does not
// cut off the page in hand; it ends the walk after it.
bool engineStopped()
{
    return YVCoreSyncController::sharedInstance().isSyncEngineStoped();
}

// Appends the entries of a list value; anything else adds nothing.
void appendAll(nlohmann::json& list, const nlohmann::json* entries)
{
    // The null test lets callers pass the result of YVServerCall::member directly, without
    // checking whether the value was there.
    if (!entries || !entries->is_array())
        return;
    // The entries are copied one by one. They must not belong to the list being filled, because
    // push_back can move its storage while this loop is still reading.
    for (const auto& entry : *entries)
        list.push_back(entry);
}

std::int64_t sizeOf(const nlohmann::json& list)
{
    return static_cast<std::int64_t>(list.size());
}

} // namespace

// Calls the block with 0, 1, 2 and so on until it sets stop. The flag is read only after the block
// returns, so a block that wants to leave at once must also return. There is no upper bound: each
// path through a block has to reach a stop in the end. Everything runs before this method returns,
// so blocks may capture locals by reference.
void YVServerDataModel::repeatRequestDataToEnd(const PageBlock& page)
{
    if (!page)
        return;
    bool stop = false;
    for (std::int64_t index = 0; !stop; ++index)
        page(index, stop);
}

// The empty text stands in for a missing key only while the location is looked up. The key itself
// is passed on as it came, so the other overload still refuses it with code 100.
std::optional<nlohmann::json> YVServerDataModel::getResourceList(const std::optional<std::string>& resourceKey,
                                                                 const std::string& path, ErrorSlot withError)
{
    const auto location = YVResourceConfig::resourceLocationForResourceKey(resourceKey.value_or(""), path);
    return getResourceList(resourceKey, location, withError);
}

// All or nothing: an error on a later page also drops the pages already read. An empty folder
// gives an empty array, a failure gives nullopt. The slot is rewritten for each page, so after a
// complete walk it holds no error.
std::optional<nlohmann::json> YVServerDataModel::getResourceList(const std::optional<std::string>& resourceKey,
                                                                 std::int64_t resourceLocation, ErrorSlot error)
{
    if (!isPresent(resourceKey)) {
        const auto nullKey = YVError::errorWithDomain(kNullKeyDomain, kNullKeyCode);
        YVLogError(YVLogCategoryApiResult, "get resource list failed: {}", nullKey.description());
        setError(error, nullKey);
        return std::nullopt;
    }
    // One connector for the whole walk.
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt, resourceLocation);
    nlohmann::json list = nlohmann::json::array();
    // Empty for the first request, which asks for the start of the list. Cursor and pageError live
    // outside the block because the next page needs the one and the code after the walk the other.
    std::optional<std::string> cursor;
    std::optional<YVError> pageError;
    repeatRequestDataToEnd([&](std::int64_t, bool& stop) {
        const auto call = YVServerCall::await("getResourceList", [&](auto success, auto failure) {
            connector.sendResourceList(resourceKey, cursor, std::move(success), std::move(failure));
        });
        // The old cursor is dropped once its request is done. If page 1 brings "c1", page 2 is
        // asked with "c1"; if page 2 names no next cursor, the cursor stays empty and the walk
        // ends. Without the reset, "c1" would be asked for again and again.
        pageError = call.error;
        cursor.reset();
        // A request can fail in two ways: an answer with a non-zero code, turned into an error
        // here, or no answer at all, where call.error is already in pageError and only needs
        // logging.
        if (call.answer && YVAnswer::code(*call.answer) != 0)
            pageError = errorOfAnswer(*call.answer);
        else if (call.answer) {
            appendAll(list, YVServerCall::member(*call.answer, "result", "resources"));
            if (const auto* next = YVServerCall::member(*call.answer, "result", "nextCursor");
                next && next->is_string())
                cursor = next->get<std::string>();
        } else {
            YVLogError(YVLogCategoryApiResult, "getResourceList error: {}", pageError->description());
        }
        setError(error, pageError);
        stop = pageError.has_value() || !isPresent(cursor);
    });
    if (pageError)
        return std::nullopt;
    return list;
}

// Fetches one page and returns its "result" object, not just the entries, because getUpdateListV2
// also needs serverBaseTime from it. When nullopt comes back, an error has been put in the slot.
std::optional<nlohmann::json> YVServerDataModel::requestUpdatelistV2(const std::optional<std::string>& resourceKey,
                                                                     std::int64_t resourceLocation,
                                                                     std::int64_t basetime, std::int64_t startNum,
                                                                     ErrorSlot error)
{
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt, resourceLocation);
    const auto call = YVServerCall::await("requestUpdatelistV2", [&](auto success, auto failure) {
        connector.sendUpdateListV2Reqquest(resourceKey, basetime, startNum, kUpdateListPagingRow, std::move(success),
                                           std::move(failure));
    });
    std::optional<YVError> pageError = call.error;
    // Will point into call.answer, so it is valid only while call lives; the return at the end
    // therefore copies the object.
    const nlohmann::json* page = nullptr;
    if (call.answer) {
        // The second condition assigns the outer page pointer, so it is still set after the if. A
        // zero code is not enough: a result that is missing or not an object becomes the malformed
        // error with code -1.
        if (YVAnswer::code(*call.answer) != 0)
            pageError = errorOfAnswer(*call.answer);
        else if (page = YVServerCall::member(*call.answer, "result"); !page || !page->is_object())
            pageError = YVError::errorWithDomain(kMalformedDomain, kMalformedCode);
    }
    if (pageError) {
        YVLogError(YVLogCategoryApiResult, "getUpdateList failed with error: {}", pageError->description());
        setError(error, pageError);
        return std::nullopt;
    }
    setError(error, std::nullopt);
    return *page;
}

// The base time goes both ways: the caller's value is what the server is asked for, and the
// server's new value replaces it only if no page failed. On failure the list is empty, the slot
// has the error and the base time is unchanged, so the same span can be asked for again.
nlohmann::json YVServerDataModel::getUpdateListV2(const std::optional<std::string>& resourceKey,
                                                  std::int64_t resourceLocation, std::int64_t& basetime,
                                                  ErrorSlot error)
{
    // Kept apart from the reference so that each page is asked with the same base time.
    const std::int64_t requestedBaseTime = basetime;
    std::int64_t serverBaseTime = 0;
    nlohmann::json list = nlohmann::json::array();
    std::optional<YVError> walkError;
    repeatRequestDataToEnd([&](std::int64_t index, bool& stop) {
        if (engineStopped())
            stop = true;
        std::optional<YVError> pageError;
        const auto page = requestUpdatelistV2(resourceKey, resourceLocation, requestedBaseTime, index, &pageError);
        // requestUpdatelistV2 sets an error whenever it returns no page, so walkError is filled
        // here, and the code after the walk can rely on it. The entries of earlier pages are
        // thrown away.
        if (!page) {
            walkError = pageError;
            list = nlohmann::json::array();
            stop = true;
            return;
        }
        const auto* baseTime = YVServerCall::member(*page, "serverBaseTime");
        // Overwritten by each page, so the value from the last page read is the one that ends up
        // in basetime.
        serverBaseTime = baseTime ? YVAnswer::integerValue(*baseTime) : 0;
        const auto* entries = YVServerCall::member(*page, "updateList");
        appendAll(list, entries);
        // A full page means more may follow; a short, empty or missing page is the end of the list.
        const std::int64_t count = entries && entries->is_array() ? sizeOf(*entries) : 0;
        // When the number of updates is an exact multiple of the page size, one more request is
        // needed: with two full pages, the third comes back empty and ends the walk. Compare the
        // page's own count here, not the size of the collected list.
        if (count < kUpdateListPagingRow)
            stop = true;
    });
    if (walkError) {
        // A walk that failed hands back nothing, so the base time must not move past what was not fetched.
        setError(error, walkError);
        return list;
    }
    basetime = serverBaseTime;
    return list;
}

// startNum counts entries, not pages. The sort order is fixed because offsets only fit together if
// each request sorts alike. Failure shows only as nullopt, since the error slot is not written.
std::optional<nlohmann::json> YVServerDataModel::getShareFolderList(std::int64_t startNum, ErrorSlot)
{
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    const auto call = YVServerCall::await("getShareFolderList", [&](auto success, auto failure) {
        connector.sendSharedList("name", "asc", startNum, kSharedFolderPagingRow, std::move(success),
                                 std::move(failure));
    });
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "getSharedFolderList failed with error: {}", call.error->description());
        return std::nullopt;
    }
    // An empty array is a valid page and ends the caller's walk as a short one. A list that is
    // missing or not an array counts as a failure instead.
    const auto* page = YVServerCall::member(*call.answer, "result", "list");
    if (!page || !page->is_array())
        return std::nullopt;
    return *page;
}

// The callback is called only on failure, and with nullopt, so it says that the listing failed but
// not why. Success is told by the returned list alone.
std::optional<nlohmann::json> YVServerDataModel::getShareFolderAllFiles(const ErrorBlock& callback)
{
    nlohmann::json list = nlohmann::json::array();
    // The offset grows by a full page each time: 0, then one page size, then two. The loop ends at
    // the first page shorter than that.
    for (std::int64_t offset = 0;; offset += kSharedFolderPagingRow) {
        const auto page = getShareFolderList(offset, nullptr);
        if (!page) {
            if (callback)
                callback(std::nullopt);
            return std::nullopt;
        }
        appendAll(list, &*page);
        if (sizeOf(*page) < kSharedFolderPagingRow)
            break;
    }
    // Comes after the loop, so the resource configuration is handed only a complete list; a failed
    // page has returned before this point.
    YVResourceConfig::saveResourceConfigWithServerList(list, static_cast<std::int64_t>(YVSyncTarget::Share));
    return list;
}

// Takes a page number and turns it into an entry offset itself, so index 2 starts after two full
// pages. getShareFolderList, in contrast, expects the offset.
std::optional<nlohmann::json> YVServerDataModel::requstSharingList(std::int64_t index, ErrorSlot error)
{
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    const auto call = YVServerCall::await("requstSharingList", [&](auto success, auto failure) {
        connector.sendShareList("update", "asc", index * kSubItemsPagingRow, kSubItemsPagingRow, std::move(success),
                                std::move(failure));
    });
    std::optional<YVError> pageError = call.error;
    std::optional<nlohmann::json> page;
    if (call.answer && YVAnswer::code(*call.answer) != 0) {
        pageError = YVError::errorWithDomain(kSharingListDomain + call.answer->dump(), YVAnswer::code(*call.answer));
    } else if (call.answer) {
        // An answer with code zero but no list leaves page empty, so the caller gets nullopt with
        // no error in the slot.
        if (const auto* entries = YVServerCall::member(*call.answer, "result", "list"))
            page = *entries;
    } else {
        YVLogError(YVLogCategoryApiResult, "getSharingFolderList failed with error: {}", pageError->description());
    }
    // Without a slot the code falls through to the last return, but page was not filled on either
    // error path, so the result is nullopt all the same.
    if (pageError && error) {
        *error = pageError;
        return std::nullopt;
    }
    return page;
}

// A single try; requestSubfilesList adds the repeats. nullopt does not imply an error in the slot:
// an empty key list and an answer without a proper fileList both return it and leave the slot
// alone.
std::optional<nlohmann::json> YVServerDataModel::requestSubfilesList2(const std::vector<std::string>& resourceKeys,
                                                                      std::int64_t startNum, ErrorSlot error)
{
    if (resourceKeys.empty())
        return std::nullopt;
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    const auto call = YVServerCall::await("requestSubfilesList2", [&](auto success, auto failure) {
        connector.sendPostFilesListRequest(resourceKeys, startNum, kSubItemsPagingRow, std::move(success),
                                           std::move(failure));
    });
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "requestSubfilesList failed again:{}", call.error->description());
        setError(error, call.error);
        return std::nullopt;
    }
    if (YVAnswer::code(*call.answer) != 0) {
        const auto answerError =
            YVError::errorWithDomain(kFileListDomain + call.answer->dump(), YVAnswer::code(*call.answer));
        YVLogError(YVLogCategoryApiResult, "requestSubfilesList failed: {}", answerError.description());
        setError(error, answerError);
        return std::nullopt;
    }
    const auto* files = YVServerCall::member(*call.answer, "result", "fileList");
    if (!files || !files->is_array())
        return std::nullopt;
    return *files;
}

// Tries again at once, without a pause, after any kind of failure, a refusal by the server
// included. Judge success by the returned page and not by the slot: if try 1 fails and try 2
// brings a page, the error of try 1 stays in the slot.
std::optional<nlohmann::json> YVServerDataModel::requestSubfilesList(const std::vector<std::string>& resourceKeys,
                                                                     std::int64_t startNum, ErrorSlot error)
{
    for (int attempt = 0; attempt < kSubFileTries; ++attempt) {
        std::optional<YVError> tryError;
        auto page = requestSubfilesList2(resourceKeys, startNum, &tryError);
        if (tryError)
            setError(error, tryError);
        if (page)
            return page;
        YVLogError(YVLogCategoryApiResult, "requestSubfilesList failed: {}",
                   tryError ? tryError->description() : std::string("no list"));
    }
    return std::nullopt;
}

std::optional<nlohmann::json> YVServerDataModel::getAllSubFilelist(const std::vector<std::string>& resourceKeys,
                                                                   ErrorSlot error)
{
    // Starts as a present, empty array so that the block can append to it. Once reset it must not
    // be dereferenced; the block therefore sets stop and returns straight after.
    std::optional<nlohmann::json> list = nlohmann::json::array();
    std::optional<YVError> lastError;
    repeatRequestDataToEnd([&](std::int64_t index, bool& stop) {
        std::optional<YVError> pageError;
        const auto page = requestSubfilesList(resourceKeys, index * kSubItemsPagingRow, &pageError);
        if (pageError)
            lastError = pageError;
        if (!page) {
            list.reset();
            stop = true;
            return;
        }
        // An empty page after full ones is the end of the list, not a failure.
        appendAll(*list, &*page);
        stop = sizeOf(*page) < kSubItemsPagingRow;
    });
    // Because an error from a repeated try is remembered, the slot can be filled here although the
    // list is complete. Only nullopt means that the walk failed.
    if (lastError)
        setError(error, lastError);
    return list;
}

// The two kinds of failure look different to the caller. No answer gives nullopt, which
// requestSubfoldersList may try again; an answer with a non-zero code gives an empty list plus an
// error, which counts as a page and is not repeated. A missing key gives nullopt without an error.
std::optional<nlohmann::json> YVServerDataModel::requestSubfoldersList2(const std::optional<std::string>& resourceKey,
                                                                        std::int64_t resourceLocation,
                                                                        std::int64_t startNum, ErrorSlot error)
{
    if (!isPresent(resourceKey))
        return std::nullopt;
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt, resourceLocation);
    const auto call = YVServerCall::await("requestSubfoldersList2", [&](auto success, auto failure) {
        connector.sendFolderListRequest(resourceKey, startNum, kSubItemsPagingRow, std::move(success),
                                        std::move(failure));
    });
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "sendFolderListRequest failed2: {}", call.error->description());
        setError(error, call.error);
        return std::nullopt;
    }
    nlohmann::json folders = nlohmann::json::array();
    if (YVAnswer::code(*call.answer) != 0) {
        const auto answerError =
            YVError::errorWithDomain(kFolderListDomain + call.answer->dump(), YVAnswer::code(*call.answer));
        YVLogError(YVLogCategoryApiResult, "sendFolderListRequest failed: {}", answerError.description());
        setError(error, answerError);
        return folders;
    }
    // A missing folderList adds nothing and so reads as "no sub-folders", whereas
    // requestSubfilesList2 treats a missing fileList as a failure.
    appendAll(folders, YVServerCall::member(*call.answer, "result", "folderList"));
    return folders;
}

std::optional<nlohmann::json> YVServerDataModel::requestSubfoldersList(const std::optional<std::string>& resourceKey,
                                                                       std::int64_t resourceLocation,
                                                                       std::int64_t startNum, ErrorSlot error)
{
    for (int attempt = 0; attempt < kSubFolderTries; ++attempt) {
        std::optional<YVError> tryError;
        auto page = requestSubfoldersList2(resourceKey, resourceLocation, startNum, &tryError);
        // Written on each try, even with no error, so a second try that succeeds wipes the error
        // of the first.
        setError(error, tryError);
        if (page)
            return page;
        // The server itself refused: asking again gives the same answer.
        const bool serverRefused =
            tryError && tryError->hasUserInfo() &&
            tryError->userInfo->value(YVAPIConnector::YVAPIConnectorResponseCustomErrorKey, false);
        const std::string reason = tryError ? tryError->description() : std::string("no list");
        // An error without the custom-error flag reads as not refused and gets its second try.
        // With the flag set the loop ends at once, and the slot already holds the reason.
        if (serverRefused) {
            YVLogError(YVLogCategoryApiResult, "requestSubfoldersList2 failed,error: {}", reason);
            return std::nullopt;
        }
        // Only a failure that another try will follow is logged as a retry; after the last try the
        // reason is left to the slot.
        if (attempt + 1 < kSubFolderTries)
            YVLogError(YVLogCategoryApiResult, "requestSubfoldersList2 retry: {}", reason);
    }
    return std::nullopt;
}

// Returns a plain list, so a page that could not be fetched shows as an empty array, the same as a
// folder without sub-folders. The slot has to be read along with it. It is written only if some
// page reported an error, so the caller should pass it in empty.
nlohmann::json YVServerDataModel::getAllSubFoldersList(const std::optional<std::string>& resourceKey,
                                                       const std::string& path, ErrorSlot error)
{
    const auto location = YVResourceConfig::resourceLocationForPath(path);
    nlohmann::json list = nlohmann::json::array();
    std::optional<YVError> lastError;
    repeatRequestDataToEnd([&](std::int64_t index, bool& stop) {
        if (engineStopped())
            stop = true;
        std::optional<YVError> pageError;
        const auto page = requestSubfoldersList(resourceKey, location, index * kSubItemsPagingRow, &pageError);
        if (pageError)
            lastError = pageError;
        // Drops the pages collected so far, so a lost page does not leave a partial list. A page
        // refused by the server's code does not come this way: it arrives as an empty list and
        // ends the walk below, with the earlier pages kept and the error remembered.
        if (!page) {
            list = nlohmann::json::array();
            stop = true;
            return;
        }
        appendAll(list, &*page);
        if (sizeOf(*page) < kSubItemsPagingRow)
            stop = true;
    });
    if (lastError)
        setError(error, lastError);
    return list;
}
