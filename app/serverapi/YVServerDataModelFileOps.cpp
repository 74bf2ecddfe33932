// The server facade's file operations: make a folder, delete, copy, move or rename, lock and unlock,
// lock information and the legacy information of a file. Each answers a fail code (or a record) and
// never throws; nothing is retried here.
#include "app/serverapi/YVServerDataModel.h"

#include "app/database/YVSyncFailCode.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVErrorCodeInfo.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerAPISupport.h"
#include "app/serverapi/YVServerCall.h"
#include "app/synctree/YVMergeBase.h"

#include <algorithm>

namespace {

// A folder cannot be made at the top of the sync root.
constexpr std::int64_t kIsRootFolder = 41;
// Codes with which the server says the folder exists already.
constexpr std::int64_t kNewFolderExistsCodes[] = {1229, 1008};

using yvserverapi::isPresent;

// True for the four named roots (personal, shared, group, public) as well as for the plain root,
// so createDirectoryAtPath answers 41 for each of them.
bool isRootFolder(const YVMergeBase& node)
{
    return node.isPersonalRoot() || node.isSharedRoot() || node.isGroupRoot() || node.isPublicRoot() || node.isRoot();
}

// Takes a reference, so an error has to exist. The callers dereference call.error without a test
// once call.answer is missing, and therefore rely on await to fill one of the two.
std::int64_t failCodeOf(const YVError& error)
{
    return YVErrorCodeInfo::returnSyncFailCodeBasedError(&error);
}

// No error gives an empty text, which lets the log lines pass call.error straight in without
// testing it first.
std::string descriptionOf(const std::optional<YVError>& error)
{
    return error ? error->description() : std::string();
}

// A connector on the upload server for the item's location.
std::unique_ptr<YVAPIConnector> uploadConnector(std::int64_t resourceLocation, const std::string& host)
{
    auto connector = std::make_unique<YVAPIConnector>(std::nullopt, std::nullopt, std::nullopt, resourceLocation);
    connector->setCMSServerInfo(host);
    return connector;
}

// A missing value and one that is not a string both give an empty text. The type test matters
// because get<std::string>() throws on any other JSON type, and these operations answer with codes
// instead of throwing.
std::string resultText(const nlohmann::json& answer, const char* key)
{
    const auto* value = YVServerCall::member(answer, "result", key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// "code" is present and reads as 0 (the service sends the text "0").
bool isCodeZero(const nlohmann::json& answer)
{
    // A number passes when it reads as 0. A text must also be exactly "0", so "00" is refused even
    // if integerValue reads it as 0. An answer without a code is not zero either.
    const auto* code = YVServerCall::member(answer, "code");
    return code && YVAnswer::integerValue(*code) == 0 && (!code->is_string() || *code == "0");
}

} // namespace

// The local checks run first and each returns its own code before a connector is built, so a
// refused call sends nothing. On success the node itself receives the new key and number; on each
// failure it stays as it was. The unnamed error slot is not written, so the return code is the
// caller's only report.
std::int64_t YVServerDataModel::createDirectoryAtPath(const std::shared_ptr<YVMergeBase>& node,
                                                      const std::optional<std::string>& parantResourceKey, ErrorSlot)
{
    if (!node)
        return kYVSyncFailCodeUnknown;
    const std::string name = node->name();
    // The length counts UTF-16 units, not the bytes of the std::string: a Hangul syllable is 1
    // unit but 3 bytes in UTF-8, and an emoji outside the basic plane is 2 units. A name of
    // exactly the maximum length still passes.
    if (YVUnicodeText::utf16Length(name) > kMaxFolderNameLength)
        return kYVSyncFailCodeFolderNameMaxLength;
    // Tested before the parent key, so a root answers 41 even when the parent key is missing as
    // well.
    if (isRootFolder(*node))
        return kIsRootFolder;
    if (!isPresent(parantResourceKey))
        return kYVSyncFailCodeParentFolder;
    auto connector =
        uploadConnector(YVResourceConfig::resourceLocationForPath(node->getRelativePath()), uploadServerHost());
    const auto call = YVServerCall::await("createDirectoryAtPath", [&](auto success, auto failure) {
        connector->sendMakeFolder(parantResourceKey, name, std::move(success), std::move(failure));
    });
    // Reached only when the request brought no answer. The parent key can be dereferenced in the
    // log because isPresent has already turned a missing one away.
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "createDirectoryAtPath failed!\nfolderName: {}\nresourceKey: {}\nerror: {}",
                   name, *parantResourceKey, descriptionOf(call.error));
        return failCodeOf(*call.error);
    }
    // The folder-exists codes come inside an answer, not as an error, so the branch above does not
    // catch them. Either one, say 1008, becomes kYVSyncFailCodeSameFolder, and returning here
    // keeps the node's key and number unchanged.
    const std::int64_t code = YVAnswer::code(*call.answer);
    if (std::find(std::begin(kNewFolderExistsCodes), std::end(kNewFolderExistsCodes), code) != std::end(kNewFolderExistsCodes)) {
        const auto* result = YVServerCall::member(*call.answer, "result");
        YVLogError(YVLogCategoryApiResult,
                   "createDirectoryAtPath failed!\nfolderName: {}\nresourceKey: {}\nresponse: {}", name,
                   *parantResourceKey, result ? result->dump() : std::string("null"));
        return kYVSyncFailCodeSameFolder;
    }
    // Written here on the calling thread, after the wait: a late answer never touches the node.
    node->setResourceKey(resultText(*call.answer, "resourceKey"));
    // An answer without resourceNo stores 0, so the node does not keep a number from before.
    const auto* number = YVServerCall::member(*call.answer, "result", "resourceNo");
    node->setResourceNo(number ? YVAnswer::integerValue(*number) : 0);
    return kYVSyncFailCodeSuccess;
}

// A node with an empty resource key cannot be named to the server, so it is refused like a null
// node, before any request is made.
std::int64_t YVServerDataModel::removeFileAtPath(const std::shared_ptr<YVMergeBase>& node,
                                                 const std::string& deleteType, const std::string& notify,
                                                 CallSyncAPIFinishedDelegate*)
{
    if (!node || node->resourceKey().empty())
        return kYVSyncFailCodeUnknown;
    // Key and path are copied before the wait, so the log line names what was really sent even if
    // the node changes in the meantime.
    const std::string key = node->resourceKey();
    const std::string relativePath = node->getRelativePath();
    auto connector = uploadConnector(YVResourceConfig::resourceLocationForPath(relativePath), uploadServerHost());
    const auto call = YVServerCall::await("removeFileAtPath", [&](auto success, auto failure) {
        connector->sendFileDelete(key, deleteType, notify, true, std::move(success), std::move(failure));
    });
    if (call.answer)
        return kYVSyncFailCodeSuccess;
    YVLogError(YVLogCategoryApiResult, "removeFileAtPath failed!\npath: {}\nresourceKey: {}\nerror: {}", relativePath,
               key, descriptionOf(call.error));
    return failCodeOf(*call.error);
}

// The success block runs on the calling thread before this method returns, and only when an answer
// came; on the failure paths it is not called. The server location is chosen by the destination
// path, not by the source.
std::int64_t YVServerDataModel::copyServerItem(const std::optional<std::string>& resourceKey,
                                               const std::optional<std::string>& toParentKey, const std::string& name,
                                               const std::string& destPath, bool overWrite,
                                               const ResourceKeyBlock& success)
{
    if (!isPresent(resourceKey) || !isPresent(toParentKey))
        return kYVSyncFailCodeUnknown;
    auto connector = uploadConnector(YVResourceConfig::resourceLocationForPath(destPath), uploadServerHost());
    const auto call = YVServerCall::await("copyServerItem", [&](auto onSuccess, auto onFailure) {
        connector->sendFileCopy(resourceKey, toParentKey, name, overWrite, std::move(onSuccess), std::move(onFailure));
    });
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult,
                   "copyServerItem parameter, fromPathKey: {}, toPathKey: {}, newName: {}, error: {}", *resourceKey,
                   *toParentKey, name, descriptionOf(call.error));
        return failCodeOf(*call.error);
    }
    // The block can receive three things. {"result":{"resourceKey":"k1"}} gives "k1",
    // {"result":{}} gives nullopt, and an answer with no result at all gives an empty text. Keep
    // nullopt and the empty text apart, since the block can tell them from each other.
    std::optional<std::string> newKey;
    if (const auto* result = YVServerCall::member(*call.answer, "result")) {
        if (const auto* key = YVServerCall::member(*result, "resourceKey"); key && key->is_string())
            newKey = key->get<std::string>();
    } else {
        newKey = std::string();
    }
    if (success)
        success(newKey);
    return kYVSyncFailCodeSuccess;
}

// The outcome travels in the record: its code starts as unknown, so the early return for a missing
// key already carries a failure. Both keys must be present even if only the name changes.
YVServerResult YVServerDataModel::moveItemAtPath(const std::optional<std::string>& resourceKey,
                                                 const std::optional<std::string>& toPathKey,
                                                 const std::string& newName, const std::string& destPath,
                                                 bool isOverWrite, ErrorSlot)
{
    YVServerResult result;
    result.setResultCode(kYVSyncFailCodeUnknown);
    if (!isPresent(resourceKey) || !isPresent(toPathKey))
        return result;
    auto connector = uploadConnector(YVResourceConfig::resourceLocationForPath(destPath), uploadServerHost());
    const auto call = YVServerCall::await("moveItemAtPath", [&](auto success, auto failure) {
        connector->sendFileMove(resourceKey, toPathKey, newName, isOverWrite, std::move(success), std::move(failure));
    });
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "moveItem from path: {} to path: {}, newName: {}, error: {}", *resourceKey,
                   *toPathKey, newName, descriptionOf(call.error));
        result.setResultCode(failCodeOf(*call.error));
        return result;
    }
    result.setResultCode(kYVSyncFailCodeSuccess);
    // The whole answer is handed over, not just its "result" part, so the caller can read the
    // server's own code from it. An answer that is not an object is left out and the record then
    // holds the success code alone.
    if (call.answer->is_object())
        result.setResult(*call.answer);
    return result;
}

// Common body of lockServerFile and unlockServerFile; the flag picks the request, the name given
// to await and the log text. Unlike the operations above, it does not set the upload host on its
// connector.
std::int64_t YVServerDataModel::lockCommand(bool lock, const std::optional<std::string>& resourceKey,
                                            const std::string& path)
{
    if (!isPresent(resourceKey))
        return kYVSyncFailCodeUnknown;
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt, YVResourceConfig::resourceLocationForPath(path));
    const auto call =
        YVServerCall::await(lock ? "lockServerFile" : "unlockServerFile", [&](auto success, auto failure) {
            if (lock)
                connector.sendLockFile(resourceKey, std::move(success), std::move(failure));
            else
                connector.sendUnlockFile(resourceKey, std::move(success), std::move(failure));
        });
    // An answer alone is not enough here: its code must be zero. Another code, or none, becomes
    // the unknown fail code without a log line, while a request with no answer is logged below and
    // mapped from its error.
    if (call.answer)
        return isCodeZero(*call.answer) ? kYVSyncFailCodeSuccess : kYVSyncFailCodeUnknown;
    if (lock)
        YVLogError(YVLogCategoryApiResult, "lock file failed!\npath: {}\nerror :{}", path, descriptionOf(call.error));
    else
        YVLogError(YVLogCategoryApiResult, "unlock file failed!\npath: {}\nerror :{}", path, descriptionOf(call.error));
    return failCodeOf(*call.error);
}

std::int64_t YVServerDataModel::lockServerFile(const std::optional<std::string>& resourceKey, const std::string& path)
{
    return lockCommand(true, resourceKey, path);
}

std::int64_t YVServerDataModel::unlockServerFile(const std::optional<std::string>& resourceKey, const std::string& path)
{
    return lockCommand(false, resourceKey, path);
}

// A missing key, a request without an answer and a non-zero code all give nullopt, so the caller
// cannot tell them apart; only the request without an answer is logged.
std::optional<YVFileLockDetailInfo> YVServerDataModel::getFileLockInfo(const std::optional<std::string>& resourceKey,
                                                                       const std::string& path)
{
    if (!isPresent(resourceKey))
        return std::nullopt;
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt, YVResourceConfig::resourceLocationForPath(path));
    const auto call = YVServerCall::await("getFileLockInfo", [&](auto success, auto failure) {
        connector.getLockInfoRequest(resourceKey, std::move(success), std::move(failure));
    });
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "get lock info failed!\npath: {}\nerror: {}", path,
                   descriptionOf(call.error));
        return std::nullopt;
    }
    if (!isCodeZero(*call.answer))
        return std::nullopt;
    const auto* result = YVServerCall::member(*call.answer, "result");
    // With code zero but no result, the record is built from a null JSON value, so the caller
    // still gets a record and not nullopt.
    return YVFileLockDetailInfo(result ? *result : nlohmann::json());
}

// Does not go through YVServerCall::await and does not check the key: both the waiting and a
// missing key are left to the connector. The JSON comes back const, so callers can read it but not
// alter it.
std::shared_ptr<const nlohmann::json>
YVServerDataModel::syncLegacyInfoWithResouceKey(const std::optional<std::string>& key)
{
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    return connector.legacyInfoWithResouceKey(key);
}
