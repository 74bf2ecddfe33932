// The typed drive target's calls that the older API does not answer in the form the typed client
// decodes: size totals, sub-folder pages, logged-in clients and kick-out, the sync list, the quota, activity history,
// the move on the drive API host, the check before an upload and the domain setting of a collaboration drive. Every
// answer reads and changes the one store, so an item made through one API is seen through the other. The logged-in
// clients and the sync list are set through "/_control/logins" and
// "/_control/sync-list".
#include "tests/drive-service/DriveRecords.h"
#include "tests/drive-service/DriveService.h"
#include "tests/drive-service/PushPublisher.h"
#include "tests/drive-service/RouteHelpers.h"
#include "tests/drive-service/StorageAddresses.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <mutex>

namespace drivesvc {

namespace {

constexpr std::int64_t kTotalQuota = 100LL * 1024 * 1024 * 1024;
constexpr std::int64_t kFileMaxSize = 20LL * 1024 * 1024 * 1024;
constexpr std::int64_t kWasteCycleDays = 30;
constexpr std::size_t kEverything = std::numeric_limits<std::size_t>::max() / 2;
constexpr std::string_view kCollaboDrives = "/v1/collabo-drives/";
constexpr std::string_view kDomainSetting = "/domain-setting";
constexpr std::string_view kFilesPrefix = "/v1/files/";

// What the control endpoints set: the user's logged-in clients and the sync list.
struct ClientState
{
    std::mutex mutex;
    nlohmann::json logins = nlohmann::json::array();
    nlohmann::json syncList = nlohmann::json::array();
};

// The integer-code envelope of the kick-out and the move.
ApiAnswer integerFailure(int code, const std::string& message)
{
    return ApiAnswer::json({{"code", code}, {"message", message}});
}

// Sizes and counts of files and folders, each key counted with everything below it.
ApiAnswer sizeTotal(ServiceContext& context, const ApiRequest& request)
{
    std::int64_t totalSize = 0;
    std::int64_t totalCount = 0;
    std::int64_t totalFolderCount = 0;
    for (const auto& key : request.params("resourceKey")) {
        const auto view = context.store.view(context.store.resolveKey(key));
        const auto size = view ? context.store.totalSize(view->item.resourceKey) : std::nullopt;
        if (!size)
            return missingKey(true);
        totalSize += *size;
        if (!view->item.isFolder) {
            ++totalCount;
            continue;
        }
        std::vector<std::string> folderKeys;
        for (const auto& folder : context.store.subtreeFolders(view->item.resourceKey, 0, kEverything))
            folderKeys.push_back(folder.item.resourceKey);
        totalFolderCount += static_cast<std::int64_t>(folderKeys.size()) - 1;
        totalCount += static_cast<std::int64_t>(context.store.filesIn(folderKeys, 0, kEverything).size());
    }
    return envelopeText({{"totalSize", totalSize}, {"totalCount", totalCount}, {"totalFolderCount", totalFolderCount}});
}

// The folder and the folders below it, a page at a time; "count" is the page's own size. In these
// records the member share's permission id is a number (the file information carries it as text): the
// root folder's resource number of a team folder or shared drive.
ApiAnswer folderList(ServiceContext& context, const ApiRequest& request)
{
    const auto key = context.store.resolveKey(request.paramOr("resourceKey"));
    const auto asked = context.store.view(key);
    if (!asked)
        return failure(ResultCode::ListingNotFound, "the resource does not exist", true);
    if (asked->revoked)
        return failure(ResultCode::ListingNoAccess, "no access to the resource", true);
    // The knob leaves the asked folder out, as some servers do: the list starts one later.
    const std::int64_t skipSelf = subtreeOmitsSelf() ? 1 : 0;
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& view : context.store.subtreeFolders(
             key, static_cast<std::size_t>(std::max<std::int64_t>(numberParam(request, "startNum", 0), 0) + skipSelf),
             static_cast<std::size_t>(std::max<std::int64_t>(numberParam(request, "pagingRow", 1000), 0)))) {
        auto record = itemRecord(view);
        auto& share = record["memberShare"];
        if (share.contains("permissionId"))
            share["permissionId"] = view.permissionId;
        folders.push_back(std::move(record));
    }
    const auto count = folders.size();
    return envelopeText({{"folderList", std::move(folders)}, {"count", count}, {"storage", "cloud"}});
}

ApiAnswer quota(ServiceContext& context, const ApiRequest&)
{
    const auto used = context.store.totalSize(context.store.personalRootKey()).value_or(0);
    return envelopeText({{"totalQuota", kTotalQuota},
                         {"usedQuota", used},
                         {"unusedQuota", std::max<std::int64_t>(kTotalQuota - used, 0)},
                         {"fileMaxSize", kFileMaxSize},
                         {"waste", {{"cycle", kWasteCycleDays}, {"size", 0}}}});
}

ApiAnswer loginList(ClientState& clients, const ApiRequest&)
{
    std::lock_guard lock(clients.mutex);
    return envelopeText(clients.logins);
}

// Logs out one client by its key, or every client but the caller's with option "A" (whose key may be empty:
// a first login has no push client yet).
ApiAnswer kickOut(ServiceContext& context, ClientState& clients, const ApiRequest& request)
{
    const auto mine = request.paramOr("myClientKey");
    const auto target = request.param("clientKey");
    const bool all = request.paramOr("option") == "A";
    if ((mine.empty() && !all) || (!target && !all))
        return integerFailure(ResultCode::BadParameter, "myClientKey and a client key or option A are required");
    std::lock_guard lock(clients.mutex);
    auto& logins = clients.logins;
    const auto before = logins.size();
    nlohmann::json kept = nlohmann::json::array();
    std::vector<std::string> removed;
    for (const auto& login : logins) {
        const auto key = login.value("clientKey", std::string());
        const bool leaves = key != mine && (all || key == *target);
        if (leaves)
            removed.push_back(key);
        else
            kept.push_back(login);
    }
    if (!all && kept.size() == before)
        return integerFailure(ResultCode::ResourceNotFound, "the client is not logged in");
    logins = std::move(kept);
    // Each client logged out hears of it on the user topic.
    if (context.push)
        for (const auto& key : removed)
            context.push->kickedOut(key);
    return ApiAnswer::json({{"code", 0}, {"message", "success"}});
}

ApiAnswer syncList(ClientState& clients, const ApiRequest& request)
{
    const auto clientKey = request.paramOr("clientKey");
    std::lock_guard lock(clients.mutex);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : clients.syncList)
        if (clientKey.empty() || entry.value("clientKey", std::string()) == clientKey)
            list.push_back(entry);
    return envelopeText(list);
}

// The changes of an item and of what lies directly in it, newest first; pageKey continues after the last
// change of the previous page.
ApiAnswer activityList(ServiceContext& context, const ApiRequest& request)
{
    const auto key = context.store.resolveKey(request.paramOr("resourceKey"));
    if (!context.store.view(key))
        return restError(404, "NOT_FOUND", "Resource does not exist.");
    const auto limit = std::clamp<std::int64_t>(numberParam(request, "limit", 20), 1, 1000);
    const auto before = numberParam(request, "pageKey", std::numeric_limits<std::int64_t>::max());
    auto changes = context.store.changes();
    std::reverse(changes.begin(), changes.end());
    nlohmann::json activities = nlohmann::json::array();
    std::int64_t last = 0;
    bool more = false;
    for (const auto& change : changes) {
        if (change.seq >= before || (change.resourceKey != key && change.parentKey != key))
            continue;
        if (static_cast<std::int64_t>(activities.size()) == limit) {
            more = true;
            break;
        }
        nlohmann::json activity{{"activityNo", change.seq},
                                {"action", change.action},
                                {"resourceKey", change.resourceKey},
                                {"parentKey", change.parentKey},
                                {"isFolder", change.isFolder},
                                {"activityDate", change.time},
                                {"userId", context.state.session().userId},
                                {"ownerId", context.state.session().userId}};
        // The item's number, for the resource lookup, while the item exists.
        if (const auto item = context.store.view(change.resourceKey))
            activity["resourceNo"] = item->item.resourceNo;
        activities.push_back(std::move(activity));
        last = change.seq;
    }
    nlohmann::json answer = {{"resourceKey", key}, {"activities", activities}};
    if (more)
        answer["nextPageKey"] = std::to_string(last);
    return ApiAnswer::json(answer);
}

ApiAnswer activityResource(ServiceContext& context, const ApiRequest& request)
{
    const auto resourceNo = numberParam(request, "resourceNo", -1);
    for (const auto& view : context.store.allItems())
        if (view.item.resourceNo == resourceNo)
            return ApiAnswer::json(
                {{"ownerId", request.paramOr("ownerId")},
                 {"resourceType", request.paramOr("resourceType")},
                 {"resource", itemRecord(view)},
                 {"result",
                  {{"resourceKey", view.item.resourceKey}, {"fileType", view.item.isFolder ? "folder" : "file"}}}});
    return restError(404, "NOT_FOUND", "Resource does not exist.");
}

// The move of the drive API host: the integer-code envelope with the moved item's key and numbers.
ApiAnswer moveFile(ServiceContext& context, const ApiRequest& request)
{
    const auto result =
        context.store.move(context.store.resolveKey(request.paramOr("resourceKey")),
                           context.store.resolveKey(request.paramOr("toParentKey")), request.paramOr("resourceName"),
                           flagParam(request, "overwrite", false), context.state.session().userId);
    if (!result.ok())
        return integerFailure(result.code, result.message);
    const auto record = itemRecord(*result.view);
    return ApiAnswer::json({{"code", 0},
                            {"message", "success"},
                            {"result",
                             {{"resourceKey", result.view->item.resourceKey},
                              {"shareNo", record.value("shareNo", std::int64_t{0})},
                              {"resourceNo", result.view->item.resourceNo}}}});
}

// "2024-05-06T07:08:09+09:00", "…Z", with or without fractions of a second, as milliseconds since 1970.
std::optional<std::int64_t> isoMilliseconds(const std::string& text)
{
    std::tm parts{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6)
        return std::nullopt;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    std::int64_t milliseconds = static_cast<std::int64_t>(timegm(&parts)) * 1000;
    std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(consumed));
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        int digits = 0;
        std::int64_t fraction = 0;
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            if (digits++ < 3)
                fraction = fraction * 10 + (rest.front() - '0');
            rest.remove_prefix(1);
        }
        for (; digits < 3; ++digits)
            fraction *= 10;
        milliseconds += fraction;
    }
    if (rest == "Z" || rest.empty())
        return milliseconds;
    int hours = 0;
    int minutes = 0;
    const std::string zone(rest.substr(1));
    if ((rest.front() != '+' && rest.front() != '-') || (std::sscanf(zone.c_str(), "%2d:%2d", &hours, &minutes) != 2 &&
                                                         std::sscanf(zone.c_str(), "%2d%2d", &hours, &minutes) != 2))
        return std::nullopt;
    const std::int64_t offset = (hours * 60LL + minutes) * 60 * 1000;
    return rest.front() == '+' ? milliseconds - offset : milliseconds + offset;
}

// The check before an upload: where to send the content of a new or replaced file. The answer is the
// bare record; refusals are REST errors with a status.
ApiAnswer checkSyncUpload(ServiceContext& context, const ApiRequest& request)
{
    const auto parentKey = context.store.resolveKey(request.path.substr(kFilesPrefix.size()));
    const auto body = nlohmann::json::parse(request.text(), nullptr, false);
    if (!body.is_object() || !body.contains("fileName") || !body["fileName"].is_string() ||
        !body.value("fileSize", nlohmann::json()).is_number_integer())
        return restError(400, "BAD_REQUEST", "The request is not valid.");
    const auto parent = context.store.view(parentKey);
    if (!parent || !parent->item.isFolder)
        return restError(404, "NOT_FOUND", "Folder does not exist.");
    if (parent->root.ownership == "R")
        return restError(403, "ACCESS_DENIED", "Access is denied: no permission.");

    UploadTicket ticket;
    ticket.parentKey = parent->item.resourceKey;
    ticket.fileName = body["fileName"].get<std::string>();
    ticket.fileSize = body["fileSize"].get<std::int64_t>();
    ticket.overwrite = body.value("overwrite", false);
    ticket.modified = isoMilliseconds(body.value("modifiedTime", std::string()));
    ticket.userId = context.state.session().userId;
    if (ticket.fileName.empty() || ticket.fileName == "." || ticket.fileName == ".." ||
        ticket.fileName.find('/') != std::string::npos)
        return restError(400, "INVALID_RESOURCE_NAME", "Resource name is not allowed.");
    if (ticket.fileSize < 0)
        return restError(400, "BAD_REQUEST", "The request is not valid.");

    const auto existing = context.store.latestChildNamed(parent->item.resourceKey, ticket.fileName);
    if (existing && (existing->item.isFolder || !ticket.overwrite))
        return restError(409, "RESOURCE_ALREADY_EXIST", "Resource already exists.");
    ticket.fileId = existing ? existing->item.resourceKey : context.store.reserveResourceKey();
    const auto fileId = ticket.fileId;
    context.state.addUploadTicket(std::move(ticket));
    return ApiAnswer::json({{"fileId", fileId},
                            {"offset", 0},
                            {"uploadUrl", storageUploadUrl(context.state, fileId)},
                            {"uploadPath", storageUploadPath(fileId)},
                            {"uploadQuery", ""}});
}

bool isDomainSettingPath(const std::string& path)
{
    return path.starts_with(kCollaboDrives) && path.ends_with(kDomainSetting) &&
           path.size() > kCollaboDrives.size() + kDomainSetting.size();
}

ApiAnswer domainSetting(ServiceContext& context, const ApiRequest& request)
{
    const auto groupId =
        request.path.substr(kCollaboDrives.size(), request.path.size() - kCollaboDrives.size() - kDomainSetting.size());
    if (!context.store.rootByGroupId(groupId))
        return restError(404, "NOT_FOUND", "Resource does not exist.");
    return ApiAnswer::json(
        {{"collaboDriveId", groupId},
         {"collaboDriveLink",
          {{"usePublicLink", true}, {"useSecurityLink", true}, {"usePasswordLink", true}, {"useOfficeLink", false}}}});
}

// "/_control/logins" and "/_control/sync-list": GET reads, POST replaces ({"list": [...]}).
void addClientControl(RouteTable& routes, const std::shared_ptr<ClientState>& clients, const std::string& path,
                      nlohmann::json ClientState::*list)
{
    routes.add(Api::Control, "GET", "/_control" + path, [clients, list](const ApiRequest&) {
        std::lock_guard lock(clients->mutex);
        return ApiAnswer::json({{"list", (*clients).*list}});
    });
    routes.add(Api::Control, "POST", "/_control" + path, [clients, list](const ApiRequest& request) {
        const auto body = nlohmann::json::parse(request.text(), nullptr, false);
        if (!body.is_object() || !body.contains("list") || !body["list"].is_array())
            return ApiAnswer::json({{"error", "a body {\"list\": [...]} is required"}}, 400);
        std::lock_guard lock(clients->mutex);
        (*clients).*list = body["list"];
        return ApiAnswer::json({{"ok", true}});
    });
}

} // namespace

void addSyncApiRoutes(RouteTable& routes, ServiceContext& context)
{
    auto add = [&](const char* method, const char* path, ApiAnswer (*handler)(ServiceContext&, const ApiRequest&)) {
        routes.add(Api::Drive, method, path,
                   [&context, handler](const ApiRequest& request) { return handler(context, request); });
    };
    auto clients = std::make_shared<ClientState>();
    auto addClient = [&](const char* method, const char* path, ApiAnswer (*handler)(ClientState&, const ApiRequest&)) {
        routes.add(Api::Drive, method, path,
                   [clients, handler](const ApiRequest& request) { return handler(*clients, request); });
    };

    add("GET", "/service/file/getFileSize", sizeTotal);
    add("GET", "/service/file/getFolderSize", sizeTotal);
    add("GET", "/service/sync/folder/list", folderList);
    add("GET", "/service/quota/get", quota);
    add("GET", "/service/activity/list", activityList);
    add("GET", "/service/activity/resource/get", activityResource);
    add("POST", "/file/move.api", moveFile);
    addClient("POST", "/service/sync/getLoginList", loginList);
    routes.add(Api::Drive, "POST", "/service/sync/kickOut",
               [&context, clients](const ApiRequest& request) { return kickOut(context, *clients, request); });
    addClient("GET", "/service/sync/list", syncList);
    routes.add(
        Api::Drive, "POST", std::string(kFilesPrefix),
        [&context](const ApiRequest& request) { return checkSyncUpload(context, request); }, true);
    routes.addMatching(Api::Drive, "GET", isDomainSettingPath,
                       [&context](const ApiRequest& request) { return domainSetting(context, request); });
    addClientControl(routes, clients, "/logins", &ClientState::logins);
    addClientControl(routes, clients, "/sync-list", &ClientState::syncList);
}

} // namespace drivesvc
