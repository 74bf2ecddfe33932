/*
 * Turns each drive call into a verb, a path and a task. One wireOf overload per alternative
 * decides all three together in a Wire, and the overload for Case picks the right one by
 * std::visit. path(), method() and task() each build a whole Wire and keep one member, while
 * route() returns all three from a single build. The helpers ahead of the overloads settle how
 * paths are joined and escaped.
 */
#include "app/rest/SyncApi.h"

#include "app/rest/URLQueryEncoding.h"
#include "app/rest/YVNetworkConfig.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "platform/http/HttpRequest.h"

#include <nlohmann/json.hpp>

namespace {

using platform::HttpMethod;

constexpr const char* kCookieHeader = "cookie";
constexpr const char* kJSONContentType = "application/json";
constexpr const char* kResourceKey = "resourceKey";
constexpr const char* kFolderKeySeparator = "&resourceKey=";

// How one case goes on the wire.
struct Wire
{
    HttpMethod method = HttpMethod::Get;
    std::string path;
    YVTargetTask task;
};

// A value put into a path as one segment. Keys and ids from the server are letters and digits, which stay
// as they are; anything else is percent-escaped, so a value cannot add segments, a query or a fragment.
std::string pathSegment(std::string_view value)
{
    // "." and ".." would name the folder itself or its parent.
    if (value == "." || value == "..")
        return platform::percentEncode(value, [](unsigned char) { return false; });
    // This form keeps the unreserved characters, and "." is one of them, hence the separate branch
    // for the two dot names.
    return platform::percentEncode(value);
}

// "/service/" + rl + tail.
std::string servicePath(std::string_view tail)
{
    // Nothing is inserted between the pieces: a non-empty prefix has to end in "/", and the tail
    // must not begin with one.
    return "/service/" + YVNetworkConfig::resourceLocationPrefix() + std::string(tail);
}

// "/service/rl/<n>/" + tail, with the case's own resource location.
std::string serviceLocationPath(std::int64_t resourceLocation, std::string_view tail)
{
    // Location 3 and "file/get" give "/service/rl/3/file/get". A decimal number holds no character
    // that needs escaping.
    return "/service/rl/" + std::to_string(resourceLocation) + "/" + std::string(tail);
}

std::string collaboDrivePath(const std::string& resourceLocation, const std::string& groupId)
{
    return "/rl/" + pathSegment(resourceLocation) + "/v1/collabo-drives/" + pathSegment(groupId);
}

Wire query(HttpMethod method, std::string path, YVParameters parameters = {})
{
    // Names no encoding, so the task's default applies; sizeQuery builds its Wire itself because
    // it has to name another one.
    return {method, std::move(path), YVTargetTask::query(std::move(parameters))};
}

Wire wireOf(const SyncApi::updateList& c)
{
    return query(HttpMethod::Get, servicePath("v2/sync/updateList"),
                 {{"baseTime", c.baseTime},
                  {"pagingRow", c.pagingRow},
                  {kResourceKey, c.resourceKey},
                  {"startNum", c.startNum}});
}

Wire wireOf(const SyncApi::fileList& c)
{
    return query(HttpMethod::Get, servicePath("file/list"),
                 {{"order", std::string(fileListOrderText(c.order))},
                  {"pagingRow", c.pagingRow},
                  {kResourceKey, c.resourceKey},
                  {"sort", c.sort},
                  {"startNum", c.startNum}});
}

Wire wireOf(const SyncApi::sharedList& c)
{
    return query(HttpMethod::Get, "/service/shared/list",
                 {{"order", std::string(fileListOrderText(c.order))},
                  {"pagingRow", c.pagingRow},
                  {"sort", c.sort},
                  {"startNum", c.startNum}});
}

Wire wireOf(const SyncApi::groupFolderList& c)
{
    return query(HttpMethod::Get, "/service/group/list", {{"includeOfficeFolder", c.includeOfficeFolder}});
}

Wire wireOf(const SyncApi::groupFolderListV3& c)
{
    YVParameters parameters;
    // Absent and empty ids both leave the parameter out, whereas groupFolderInfo tests presence
    // alone.
    if (c.collaboDriveIds && !c.collaboDriveIds->empty())
        parameters["collaboDriveIds"] = *c.collaboDriveIds;
    return query(HttpMethod::Get, "/v1/collabo-drives", std::move(parameters));
}

Wire wireOf(const SyncApi::groupFolderInfo& c)
{
    YVParameters parameters;
    if (c.expandFields)
        parameters["expandFields"] = *c.expandFields;
    return query(HttpMethod::Get, collaboDrivePath(c.resourceLocation, c.groupId), std::move(parameters));
}

Wire wireOf(const SyncApi::groupFolderSetting& c)
{
    return query(HttpMethod::Get, collaboDrivePath(c.resourceLocation, c.groupId) + "/domain-setting");
}

Wire wireOf(const SyncApi::kickout& c)
{
    YVParameters parameters{{"myClientKey", c.myClientKey}};
    // The two optional fields are tested separately, so a caller that sets both sends both.
    if (c.clientKey)
        parameters["clientKey"] = *c.clientKey;
    if (c.option)
        parameters["option"] = *c.option;
    return query(HttpMethod::Post, "/service/sync/kickOut", std::move(parameters));
}

Wire wireOf(const SyncApi::activityList& c)
{
    YVParameters parameters{{kResourceKey, c.resourceKey}, {"limit", c.limit}};
    if (c.pageKey)
        parameters["pageKey"] = *c.pageKey;
    return query(HttpMethod::Get, serviceLocationPath(c.resourceLocation, "activity/list"), std::move(parameters));
}

Wire wireOf(const SyncApi::activityResourceGet& c)
{
    // The location is text here, so it is escaped as a segment instead of going through
    // serviceLocationPath, which takes a number.
    return query(HttpMethod::Get, "/service/rl/" + pathSegment(c.resourceLocation) + "/activity/resource/get",
                 {{"ownerId", c.ownerId}, {"resourceType", c.resourceType}, {"resourceNo", c.resourceNo}});
}

Wire sizeQuery(std::string_view tail, const std::vector<std::string>& resourceKeys)
{
    // The list form repeats the key: "a" and "b" become resourceKey=a&resourceKey=b. Nothing here
    // cuts the list, so keeping within the limit per request is up to the caller.
    return {HttpMethod::Get, servicePath(tail),
            YVTargetTask::query({{kResourceKey, resourceKeys}}, YVParameterEncoding::QueryArray)};
}

Wire wireOf(const SyncApi::folderSize& c)
{
    return sizeQuery("file/getFolderSize", c.resourceKeys);
}

Wire wireOf(const SyncApi::fileSize& c)
{
    return sizeQuery("file/getFileSize", c.resourceKeys);
}

Wire wireOf(const SyncApi::syncList& c)
{
    return query(HttpMethod::Get, "/service/sync/list", {{"type", c.type}, {"clientKey", c.key}});
}

Wire wireOf(const SyncApi::moveFile& c)
{
    Wire wire = query(HttpMethod::Post, YVNetworkConfig::resourceLocationPrefix() + "file/move.api",
                      {{kResourceKey, c.resKey},
                       {"toParentKey", c.destParentResKey},
                       {"resourceName", c.resName},
                       {"overwrite", c.isOverWrite}});
    // The one call of this target that sets freshConnection: a move sent a second time would act
    // on an item that has already moved.
    wire.task.freshConnection = true;
    return wire;
}

Wire wireOf(const SyncApi::checkUpload& c)
{
    // nlohmann::json reads this list of pairs with text keys as an object. The texts must be valid
    // UTF-8, or dump() throws; since each getter that needs a Wire builds all of it, path() and
    // method() would then throw as well as task().
    const nlohmann::json body = {{"fileName", c.fileName},
                                 {"fileSize", c.fileSize},
                                 {"modifiedTime", c.modifiedTime},
                                 {"overwrite", c.overwrite},
                                 {"addonKey", c.addonKey.value_or("")}};
    // The parent folder's key appears only in the path; the body describes just the file.
    return {HttpMethod::Post, YVNetworkConfig::resourceLocationPrefix() + "v1/files/" + pathSegment(c.parentResKey),
            YVTargetTask::withBody(platform::HttpBody::bytes(body.dump(), kJSONContentType))};
}

Wire wireOf(const SyncApi::fileInfo& c)
{
    return query(HttpMethod::Get, serviceLocationPath(c.resourceLocation, "file/get"), {{kResourceKey, c.resourceKey}});
}

Wire wireOf(const SyncApi::syncFolderList& c)
{
    return query(HttpMethod::Get, serviceLocationPath(c.resourceLocation, "sync/folder/list"),
                 {{kResourceKey, c.resourceKey}, {"startNum", c.startNum}, {"pagingRow", c.pagingRow}});
}

Wire wireOf(const SyncApi::syncFileList& c)
{
    // The body is passed without a content type, unlike the JSON of checkUpload, and the paging
    // stays out of the key list.
    return {HttpMethod::Post, serviceLocationPath(c.resourceLocation, "sync/file/list"),
            YVTargetTask::withBody(platform::HttpBody::bytes(SyncApi::folderKeysBody(c.folderResKeys)),
                                   {{"startNum", c.startNum}, {"pagingRow", c.pagingRow}})};
}

Wire wireOf(const SyncApi::loginList&)
{
    return query(HttpMethod::Post, "/service/sync/getLoginList");
}

Wire wireOf(const SyncApi::quota&)
{
    return query(HttpMethod::Get, servicePath("quota/get"));
}

Wire wireOf(const SyncApi::user&)
{
    return query(HttpMethod::Get, "/service/user/get");
}

Wire wireOf(const SyncApi::Case& value)
{
    // An alternative added to Case needs its own overload above this function. Without one, the
    // value converts back to a Case, the call still compiles, and this function calls itself
    // without end.
    return std::visit([](const auto& c) { return wireOf(c); }, value);
}

} // namespace

std::string SyncApi::baseURL() const
{
    return YVDomainConfig::replaceDomain("https://" + std::string(YVDeployHosts::kDriveAPIHost));
}

std::string SyncApi::path() const
{
    return wireOf(value_).path;
}

platform::HttpMethod SyncApi::method() const
{
    return wireOf(value_).method;
}

YVTargetTask SyncApi::task() const
{
    return wireOf(value_).task;
}

YVTargetRoute SyncApi::route() const
{
    // One build serves all three members; asking method(), path() and task() in turn would build
    // three, request bodies included. Path and task are moved out of the local Wire, so no text is
    // copied.
    auto wire = wireOf(value_);
    return {wire.method, std::move(wire.path), std::move(wire.task)};
}

platform::HttpHeaders SyncApi::headers() const
{
    platform::HttpHeaders headers;
    headers.set(kCookieHeader, YVLoginCookieManager::getCookieString().value_or(""));
    return headers;
}

std::int64_t SyncApi::apiRetryTimes() const
{
    // retryTimes is not sent to the server; it only reaches the caller through here. Another case
    // given such a field must be added to this chain, or its value is ignored and 0 is returned.
    if (const auto* c = std::get_if<fileInfo>(&value_))
        return c->retryTimes;
    if (const auto* c = std::get_if<syncFolderList>(&value_))
        return c->retryTimes;
    if (const auto* c = std::get_if<syncFileList>(&value_))
        return c->retryTimes;
    return 0;
}

std::string SyncApi::folderKeysBody(const std::vector<std::string>& folderResKeys)
{
    // An empty list still yields "resourceKey=", one key with an empty value, not an empty body.
    std::string body = "resourceKey=";
    for (std::size_t i = 0; i < folderResKeys.size(); ++i) {
        // The first key follows the opening text directly, so the separator belongs only before
        // later ones: "a" and "b&c" give "resourceKey=a&resourceKey=b%26c".
        if (i > 0)
            body += kFolderKeySeparator;
        // Escaped like every other parameter: a key holding "&", "=" or "+" would otherwise change the list.
        body += URLQueryEncoding::escape(folderResKeys[i]);
    }
    return body;
}
