// The older drive API on the drive API host: listings, change lists, locks and shares. Its sub-folder list and
// size totals are the typed target's (SyncApiRoutes), which the older client reads as well.
#include "tests/drive-service/DriveRecords.h"
#include "tests/drive-service/DriveService.h"
#include "tests/drive-service/RouteHelpers.h"

#include <algorithm>

namespace drivesvc {

namespace {

// The "limit" of resourceList falls back to this and may not exceed it; the other lists page by
// "pagingRow" and do not use it.
constexpr std::int64_t kMaxResourcePage = 2000;
constexpr std::int64_t kDefaultRows = 1000;
constexpr std::int64_t kDefaultSharedRows = 200;

// Keeps the order of the views. Starting from array() makes an empty input come out as [], where a
// default-made json value would come out as null.
nlohmann::json records(const std::vector<ItemView>& views)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& view : views)
        list.push_back(itemRecord(view));
    return list;
}

// Cuts one page out of a complete list, so the caller can still report the total from the uncut
// list. A negative offset counts as 0 and a negative row count as no rows. With 5 elements, offset
// 3 and rows 10 the page holds elements 3 and 4; an offset of 5 or more gives an empty page.
template <typename T> std::vector<T> pageOf(const std::vector<T>& all, std::int64_t offset, std::int64_t rows)
{
    std::vector<T> page;
    for (auto i = static_cast<std::size_t>(std::max<std::int64_t>(offset, 0));
         i < all.size() && static_cast<std::int64_t>(page.size()) < std::max<std::int64_t>(rows, 0); ++i)
        page.push_back(all[i]);
    return page;
}

ApiAnswer serverTime(ServiceContext& context, const ApiRequest&)
{
    return envelope({{"serverTime", context.store.handOutServerTime()}});
}

// The answer of a listing of `key` that the user may not make: 3101 for a key that does not exist (any
// more), 4101 below a folder whose access was revoked; nothing when the listing may go on.
std::optional<ApiAnswer> listingRefusal(ServiceContext& context, const std::string& key, bool codeAsText)
{
    const auto view = context.store.view(key);
    if (!view)
        return failure(ResultCode::ListingNotFound, "the resource does not exist", codeAsText);
    // Existence has to be settled first: the revoked flag is read through the view, which is empty
    // for an unknown key.
    if (view->revoked)
        return failure(ResultCode::ListingNoAccess, "no access to the resource", codeAsText);
    return std::nullopt;
}

ApiAnswer resourceList(ServiceContext& context, const ApiRequest& request)
{
    // A request without "resourceKey" is looked up under an empty key and takes the same refusal
    // path as any other key.
    const auto key = request.paramOr("resourceKey");
    if (auto refusal = listingRefusal(context, key, false))
        return std::move(*refusal);
    // Clamped while still signed, so a negative limit becomes 1 and not a huge size_t: limit=-5
    // asks the store for 1 row, limit=5000 for 2000.
    const auto limit = std::clamp<std::int64_t>(numberParam(request, "limit", kMaxResourcePage), 1, kMaxResourcePage);
    const auto page = context.store.children(key, static_cast<std::size_t>(limit), request.paramOr("cursor"));
    nlohmann::json result = {{"resources", records(page.items)}};
    // "nextCursor" is left out, not sent as null, when the store names no further page. The client
    // hands the value back as "cursor".
    if (page.nextCursor)
        result["nextCursor"] = *page.nextCursor;
    return envelope(result);
}

ApiAnswer updateList(ServiceContext& context, const ApiRequest& request)
{
    const auto key = request.param("resourceKey");
    const auto baseTime = request.param("baseTime");
    // Presence is tested here because the numberParam call below has 0 as its fallback: a request
    // that leaves out baseTime is refused and not read as "changes since time 0".
    if (!key || !baseTime)
        return failure(ResultCode::BadParameter, "resourceKey and baseTime are required", true);
    if (!context.store.view(*key))
        return missingKey(true);
    const auto page = context.store.changedFolders(
        *key, numberParam(request, "baseTime", 0), static_cast<std::size_t>(numberParam(request, "startNum", 0)),
        static_cast<std::size_t>(numberParam(request, "pagingRow", kDefaultRows)));
    // The new base time comes from the same store call as the folders, so the two belong together.
    // The answer carries its code as text, like the failures above.
    return envelopeText({{"updateList", records(page.folders)}, {"serverBaseTime", page.serverBaseTime}});
}

ApiAnswer sharedList(ServiceContext& context, const ApiRequest& request)
{
    // Roots for which the store has no view are skipped here, before the count is taken, so
    // totalCount matches the folders that can really be paged through.
    std::vector<ItemView> folders;
    for (const auto& root : context.store.roots(RootKind::Shared))
        if (auto view = context.store.view(root.rootKey))
            folders.push_back(*view);
    // Any "sort" other than "update", a missing one included, sorts by name. std::sort keeps no
    // order among equal elements, so folders with the same date or name may come out either way
    // round.
    const bool byUpdate = request.paramOr("sort") == "update";
    std::sort(folders.begin(), folders.end(), [byUpdate](const ItemView& a, const ItemView& b) {
        return byUpdate ? a.item.updateDate < b.item.updateDate : a.item.name < b.item.name;
    });
    // The whole list is reversed before a page is cut from it. Reversing after paging would only
    // turn each page around and leave the largest entries on the last one.
    if (request.paramOr("order") == "desc")
        std::reverse(folders.begin(), folders.end());
    nlohmann::json list = nlohmann::json::array();
    for (const auto& view :
         pageOf(folders, numberParam(request, "startNum", 0), numberParam(request, "pagingRow", kDefaultSharedRows)))
        list.push_back(sharedFolderRecord(view));
    // totalCount is the number of folders before paging: with 250 folders and the default of 200
    // rows, the list holds 200 entries and totalCount says 250.
    return envelope({{"totalCount", folders.size()}, {"list", list}});
}

ApiAnswer sharingList(ServiceContext& context, const ApiRequest& request)
{
    // The copy can be reversed without touching the store. There is no sorting here, so "desc"
    // means the store's own order backwards.
    auto folders = context.store.outgoingShares();
    if (request.paramOr("order") == "desc")
        std::reverse(folders.begin(), folders.end());
    const auto page =
        pageOf(folders, numberParam(request, "startNum", 0), numberParam(request, "pagingRow", kDefaultRows));
    return envelope({{"totalCount", folders.size()}, {"list", records(page)}});
}

// The raw body "resourceKey=A&resourceKey=B"; paging in the query.
ApiAnswer fileList(ServiceContext& context, const ApiRequest& request)
{
    // Keys are collected from the raw body first and then from the request's parameters, each
    // translated by resolveKey before it goes into the list that filesIn gets.
    std::vector<std::string> keys;
    for (const auto& [name, value] : parseFields(request.text()))
        if (name == "resourceKey")
            keys.push_back(context.store.resolveKey(value));
    // params() covers the form fields too, so a body sent with the form type would turn up here a
    // second time; a value that is already in the list is passed over.
    for (const auto& value : request.params("resourceKey"))
        if (std::find(keys.begin(), keys.end(), value) == keys.end())
            keys.push_back(context.store.resolveKey(value));
    // One revoked folder refuses the whole request, even when the other keys are readable. A key
    // without a view does not refuse it and is passed on to filesIn.
    for (const auto& key : keys)
        if (const auto view = context.store.view(key); view && view->revoked)
            return failure(ResultCode::ListingNoAccess, "no access to the resource", true);
    const auto files = context.store.filesIn(keys, static_cast<std::size_t>(numberParam(request, "startNum", 0)),
                                             static_cast<std::size_t>(numberParam(request, "pagingRow", kDefaultRows)));
    // "count" is the number of files in this answer, after paging, unlike the totalCount of the
    // share lists.
    return envelopeText({{"fileList", records(files)}, {"count", files.size()}, {"storage", "cloud"}});
}

ApiAnswer publicGroupList(ServiceContext& context, const ApiRequest&)
{
    // The result is the bare array, not an object with a list inside. Starting from array() keeps
    // it [] when there are no public roots.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& root : context.store.roots(RootKind::Public))
        if (auto view = context.store.view(root.rootKey))
            list.push_back(groupRecord(*view));
    return envelope(list);
}

// Serves both the lock and the unlock route; `locking` picks the store call. Because of this third
// argument it cannot go through the `add` helper below and gets lambdas of its own.
ApiAnswer lockFile(ServiceContext& context, const ApiRequest& request, bool locking)
{
    const auto user = context.state.session().userId;
    const auto key = request.paramOr("resourceKey");
    const auto result = locking ? context.store.lock(key, user) : context.store.unlock(key, user);
    // result.view is dereferenced only after ok(); a refusal by the store goes out with the
    // store's own code and message.
    if (!result.ok())
        return failure(result, true);
    return envelopeText(itemRecord(*result.view));
}

ApiAnswer lockInfo(ServiceContext& context, const ApiRequest& request)
{
    const auto view = context.store.view(request.paramOr("resourceKey"));
    if (!view)
        return missingKey(true);
    const auto session = context.state.session();
    nlohmann::json result = {{"isLocked", view->item.isLocked},
                             {"lockUserId", view->item.lockUserId},
                             {"resourceName", view->item.name},
                             {"lockDate", view->item.lockDate}};
    // "userDetail" exists only while the file is locked. The service knows one mail address, the
    // session's, so a lock held by any other user is described with an empty "email".
    if (view->item.isLocked)
        result["userDetail"] = {{"id", view->item.lockUserId},
                                {"type", "USER"},
                                {"email", view->item.lockUserId == session.userId ? session.email : ""},
                                {"domainId", session.domainId}};
    return envelopeText(result);
}

ApiAnswer legacyInfo(ServiceContext& context, const ApiRequest& request)
{
    const auto view = context.store.view(request.paramOr("resourceKey"));
    if (!view)
        return missingKey();
    auto record = itemRecord(*view);
    record["legacy"] = false;
    return envelope(record);
}

ApiAnswer leaveShare(ServiceContext& context, const ApiRequest& request)
{
    // The roots are compared by their root key, so the requested key is resolved first. Only
    // shared roots are searched: the key of a group root, or of a folder inside a share, ends in
    // the missing-key answer. Returning right after the removal means the loop never goes on over
    // roots that have just changed.
    const auto key = context.store.resolveKey(request.paramOr("resourceKey"));
    for (const auto& root : context.store.roots(RootKind::Shared))
        if (root.rootKey == key && context.store.removeRoot(key))
            return envelopeText(nullptr);
    return missingKey(true);
}

ApiAnswer createLink(ServiceContext& context, const ApiRequest& request)
{
    const auto key = request.paramOr("resourceKey");
    // Checked before createLink, so no link is made for a key that the store does not know.
    if (!context.store.view(key))
        return missingKey();
    const auto link = context.store.createLink(key, request.paramOr("linkType", "view"));
    // The link's address under both names the clients read.
    return envelope({{"shareNo", link.shareNo},
                     {"linkType", link.linkType},
                     {"url", link.url},
                     {"linkUrl", link.url},
                     {"resourceKey", key}});
}

ApiAnswer getLink(ServiceContext& context, const ApiRequest& request)
{
    const auto view = context.store.view(request.paramOr("resourceKey"));
    if (!view)
        return missingKey();
    // 0, which is also what a missing number becomes, means "whichever link the item has". For a
    // link numbered 7, shareNo=7 and no shareNo both answer, while shareNo=8 is refused like an
    // item without a link.
    const auto shareNo = numberParam(request, "shareNo", 0);
    if (!view->link || (shareNo != 0 && view->link->shareNo != shareNo))
        return failure(ResultCode::ResourceNotFound, "no share link");
    // The link's reader takes the answer only with the code as text.
    return envelopeText({{"shareNo", view->link->shareNo},
                         {"linkType", view->link->linkType},
                         {"url", view->link->url},
                         {"linkUrl", view->link->url},
                         {"ownership", view->link->ownership},
                         {"expireDate", view->link->expireDate},
                         {"resourceKey", view->item.resourceKey}});
}

ApiAnswer deleteLink(ServiceContext& context, const ApiRequest& request)
{
    const auto view = context.store.view(request.paramOr("resourceKey"));
    // The view is tested first, since the key handed to the store is taken from it. An unknown
    // item and a link that was not deleted give the same answer.
    if (!view || !context.store.deleteLink(view->item.resourceKey, numberParam(request, "shareNo", 0)))
        return failure(ResultCode::ResourceNotFound, "no share link");
    return envelope(nlohmann::json::object());
}

// The common base of domainConfig, sharedInfo and groupInfo. The last two add their own fields to
// the returned copy, so a flag changed here changes all three answers.
nlohmann::json linkSettings()
{
    return {{"usePublicLink", true}, {"useSecurityLink", true}, {"usePasswordLink", true}, {"useOfficeLink", false}};
}

ApiAnswer domainConfig(ServiceContext&, const ApiRequest&)
{
    return envelope(linkSettings());
}

ApiAnswer sharedInfo(ServiceContext& context, const ApiRequest& request)
{
    const auto view = context.store.view(request.paramOr("resourceKey"));
    if (!view)
        return missingKey();
    auto result = linkSettings();
    result["resourceKey"] = view->item.resourceKey;
    // Share number and owner are those of the root the item lies under, so an item deep inside a
    // share answers with the data of the share itself.
    result["shareNo"] = view->root.shareNo;
    result["ownerId"] = view->root.ownerId;
    result["useLink"] = true;
    return envelope(result);
}

ApiAnswer groupInfo(ServiceContext& context, const ApiRequest& request)
{
    const auto root = context.store.rootByGroupId(request.paramOr("groupId"));
    if (!root)
        return failure(ResultCode::ResourceNotFound, "the group does not exist");
    auto result = linkSettings();
    result["groupId"] = root->groupId;
    result["name"] = root->name;
    result["useLink"] = true;
    return envelope(result);
}

ApiAnswer deletePermission(ServiceContext& context, const ApiRequest& request)
{
    const auto root = context.store.rootByGroupId(request.paramOr("groupId"));
    // Deleting the permission is carried out by removing the whole root of the group. The test for
    // a missing root must stay in front, because rootKey is read through it.
    if (!root || !context.store.removeRoot(root->rootKey))
        return failure(ResultCode::ResourceNotFound, "the group does not exist", true);
    return envelopeText(nullptr);
}

ApiAnswer cancelShare(ServiceContext& context, const ApiRequest& request)
{
    // The fallback is -1 and not 0, because an outgoing share number of 0 marks an item that is
    // not shared (see isShareRoot in DriveRecords.cpp).
    const auto shareNo = numberParam(request, "shareNo", -1);
    // A number may name a share the user gave out or a root the user was given. Outgoing shares
    // are searched first and win if both match; for them only the share mark is taken off and the
    // item stays, while a matching root is removed altogether.
    for (const auto& view : context.store.outgoingShares())
        if (view.item.outgoingShareNo == shareNo) {
            context.store.setOutgoingShare(view.item.resourceKey, false);
            return envelopeText(nullptr);
        }
    if (const auto root = context.store.rootByShareNo(shareNo); root && context.store.removeRoot(root->rootKey))
        return envelopeText(nullptr);
    return failure(ResultCode::ResourceNotFound, "the share does not exist", true);
}

// Splits at commas and drops empty pieces: "a,,b," gives "a" and "b". Spaces are kept as part of a
// value.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> values;
    std::size_t start = 0;
    // After the last piece `end` is the text's size, so `start` becomes size + 1 and the loop
    // stops. An empty text never enters it, which gives the empty list that collaboDrives reads as
    // "no filter".
    while (start <= text.size() && !text.empty()) {
        auto end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            values.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return values;
}

ApiAnswer collaboDrives(ServiceContext& context, const ApiRequest& request)
{
    const auto wanted = splitList(request.paramOr("collaboDriveIds"));
    nlohmann::json drives = nlohmann::json::array();
    for (const auto& root : context.store.roots(RootKind::Group)) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), root.groupId) == wanted.end())
            continue;
        // Hidden drives are left out of the general list only. Asked for by id, a hidden drive
        // passes the filter above and is returned.
        if (wanted.empty() && root.hidden)
            continue;
        if (auto view = context.store.view(root.rootKey))
            drives.push_back(collaboDriveRecord(*view));
    }
    // The "/v1" answers are plain JSON objects without the code/message/result envelope of the
    // "/service" ones.
    return ApiAnswer::json({{"collaboDrives", drives}});
}

ApiAnswer collaboDrive(ServiceContext& context, const ApiRequest& request)
{
    // The route is registered as a prefix route with this same text, so the path is at least this
    // long and substr cannot throw. "/v1/collabo-drives/g1" gives "g1". Text and registration have
    // to change together.
    constexpr std::string_view prefix = "/v1/collabo-drives/";
    const auto groupId = request.path.substr(prefix.size());
    if (!context.store.rootByGroupId(groupId))
        return ApiAnswer::json({{"code", "NOT_FOUND"}, {"description", "Resource does not exist."}}, 404);
    // The group only has to exist; nothing in the answer depends on which one it is. The four link
    // flags repeat those of linkSettings one level deeper.
    return ApiAnswer::json({{"useLink", true},
                            {"domainSetting",
                             {{"collaboDriveLink",
                               {{"usePublicLink", true},
                                {"useSecurityLink", true},
                                {"usePasswordLink", true},
                                {"useOfficeLink", false}}}}}});
}

} // namespace

// Puts every handler above into the table under the drive API. The stored lambdas keep a reference
// to the context, which therefore has to outlive the table.
void addDriveApiRoutes(RouteTable& routes, ServiceContext& context)
{
    // Wraps a plain function of context and request into the one-argument handler the table
    // stores. The function pointer is captured by value because it is a parameter that is gone
    // once `add` returns.
    auto add = [&](const char* method, const char* path, ApiAnswer (*handler)(ServiceContext&, const ApiRequest&)) {
        routes.add(Api::Drive, method, path,
                   [&context, handler](const ApiRequest& request) { return handler(context, request); });
    };
    add("GET", "/service/sync/getServerTime", serverTime);
    add("GET", "/service/sync/resource/list", resourceList);
    add("GET", "/service/v2/sync/updateList", updateList);
    add("GET", "/service/shared/list", sharedList);
    add("GET", "/service/share/list", sharingList);
    add("POST", "/service/sync/file/list", fileList);
    add("GET", "/service/addon/public-group/list", publicGroupList);
    routes.add(Api::Drive, "GET", "/service/file/lock",
               [&context](const ApiRequest& request) { return lockFile(context, request, true); });
    routes.add(Api::Drive, "GET", "/service/file/unlock",
               [&context](const ApiRequest& request) { return lockFile(context, request, false); });
    add("GET", "/service/file/getLockInfo", lockInfo);
    add("GET", "/service/addon/file/getLegacyInfo", legacyInfo);
    add("GET", "/service/shared/leave", leaveShare);
    add("GET", "/service/shareLink/owner/create", createLink);
    add("GET", "/service/shareLink/owner/get", getLink);
    add("GET", "/service/shareLink/owner/delete", deleteLink);
    add("GET", "/service/config/domain/get", domainConfig);
    add("GET", "/service/shared/get", sharedInfo);
    add("POST", "/service/group/get", groupInfo);
    add("POST", "/service/v2/group/permission/delete", deletePermission);
    add("POST", "/service/share/cancel", cancelShare);
    add("GET", "/v1/collabo-drives", collaboDrives);
    // The final `true` makes this a prefix route, which leaves the id at the end of the path to
    // the handler. The list route above has no closing slash and so does not fall under this
    // prefix.
    routes.add(
        Api::Drive, "GET", "/v1/collabo-drives/",
        [&context](const ApiRequest& request) { return collaboDrive(context, request); }, true);
}

} // namespace drivesvc
