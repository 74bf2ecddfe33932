// The file server of the older drive API ("/file/….api"): folder making, delete, copy, move, the
// small-file upload with its check and the download.
#include "tests/drive-service/DriveRecords.h"
#include "tests/drive-service/DriveService.h"
#include "tests/drive-service/RouteHelpers.h"

#include <cstdio>
#include <ctime>

namespace drivesvc {

namespace {

nlohmann::json keyResult(const ItemView& view)
{
    auto record = itemRecord(view);
    return record;
}

// A failed call gives one of two answers. When the store's result carries a view, that record goes
// out under the failure's own code and message; without one, the plain failure built first stays.
ApiAnswer makeFolder(ServiceContext& context, const ApiRequest& request)
{
    const auto result = context.store.makeFolder(request.paramOr("resourceKey"), request.paramOr("resourceName"),
                                                 context.state.session().userId);
    if (!result.ok()) {
        // The folder that is in the way, so a caller can go on with it.
        auto answer = failure(result);
        if (result.view)
            answer = envelope(keyResult(*result.view), result.code, result.message);
        return answer;
    }
    return envelope(keyResult(*result.view));
}

ApiAnswer deleteItem(ServiceContext& context, const ApiRequest& request)
{
    // An item can be named in two ways, and the key wins: parent and name are looked at only when
    // `resourceKey` is missing or empty. Both ways end in the same remove call, so its checks
    // apply to either form.
    std::string key = request.paramOr("resourceKey");
    if (key.empty()) {
        // The clean-up form names the item by its parent and name.
        const auto parent = context.store.view(request.paramOr("toParentKey"));
        if (!parent)
            return failure(ResultCode::ParentNotFound, "the parent folder does not exist");
        const auto item = context.store.findByPath(parent->item.resourceKey, request.paramOr("resourceName"));
        if (!item)
            return missingKey();
        key = item->item.resourceKey;
    }
    const auto result = context.store.remove(key, context.state.session().userId);
    // Success has no record to show, so the result is an empty JSON object rather than null.
    return result.ok() ? envelope(nlohmann::json::object()) : failure(result);
}

// The store does the work and its checks; the handler only maps parameters. The flag is spelled
// `overWrite` here but `overwrite` in moveItem, and a missing one counts as false.
ApiAnswer copyItem(ServiceContext& context, const ApiRequest& request)
{
    const auto result = context.store.copy(request.paramOr("resourceKey"), request.paramOr("toParentKey"),
                                           request.paramOr("resourceName"), flagParam(request, "overWrite", false),
                                           context.state.session().userId);
    return result.ok() ? envelope(keyResult(*result.view)) : failure(result);
}

ApiAnswer moveItem(ServiceContext& context, const ApiRequest& request)
{
    const auto result = context.store.move(request.paramOr("resourceKey"), request.paramOr("toParentKey"),
                                           request.paramOr("resourceName"), flagParam(request, "overwrite", false),
                                           context.state.session().userId);
    return result.ok() ? envelope(keyResult(*result.view)) : failure(result);
}

// A dry run of an upload: it reads the store and changes nothing. The order of the tests decides
// which code a caller sees when several apply, from the parent over the name and the permission to
// the item already there.
ApiAnswer checkUpload(ServiceContext& context, const ApiRequest& request)
{
    const auto parent = context.store.view(request.paramOr("toParentKey"));
    if (!parent || !parent->item.isFolder)
        return failure(ResultCode::ParentNotFound, "the parent folder does not exist");
    const auto name = request.paramOr("resourceName");
    // The name has to be a single path part, because it is looked up by path below the parent
    // next.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return failure(ResultCode::InvalidName, "the name is not allowed");
    if (parent->root.ownership == "R")
        return failure(ResultCode::NoPermission, "no permission: the folder is read-only");
    const auto existing = context.store.findByPath(parent->item.resourceKey, name);
    if (existing && existing->item.isFolder)
        return failure(ResultCode::FolderExists, "a folder of that name exists");
    // This comes before the lock test, so a locked file without `writeMode=overwrite` is reported
    // as FileExists, not as Locked.
    if (existing && request.paramOr("writeMode") != "overwrite")
        return failure(ResultCode::FileExists, "a file of that name exists");
    // A lock held by the session's own user does not stop the overwrite.
    if (existing && existing->item.isLocked && existing->item.lockUserId != context.state.session().userId)
        return failure(ResultCode::Locked, "the file is locked");
    return envelope({{"resourceName", name}, {"resourceSize", numberParam(request, "resourceSize", 0)}});
}

// "2024-05-06T07:08:09+09:00" in milliseconds since 1970.
std::optional<std::int64_t> parseLastModified(const std::string& text)
{
    // Zeroed, so the fields sscanf does not fill hold defined values when timegm reads them.
    std::tm parts{};
    char sign = '+';
    int offsetHours = 0;
    int offsetMinutes = 0;
    const int read =
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &sign, &offsetHours, &offsetMinutes);
    // Date and time are required, the offset is not. An empty text or a bare "2024-05-06" gives no
    // value, while six to eight fields are taken as UTC.
    if (read < 6)
        return std::nullopt;
    // struct tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC, whatever the machine's time zone; the offset is taken off
    // afterwards.
    std::int64_t seconds = timegm(&parts);
    // Local time is ahead of UTC by a positive offset, so that is subtracted. For the example
    // above, 1714979289 - 32400 = 1714946889 seconds, which is 22:08:09 UTC on the day before. Any
    // sign character other than '-' counts as plus.
    if (read == 9)
        seconds -= (sign == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    return seconds * 1000;
}

ApiAnswer upload(ServiceContext& context, const ApiRequest& request)
{
    // Tested before the store is called, since the content is taken from this part.
    const ApiRequest::FilePart* part = request.file("file");
    if (!part)
        return failure(ResultCode::BadParameter, "the file part is missing");
    const auto name = percentDecode(request.paramOr("resourceName"), false);
    const auto result = context.store.putFile(
        request.paramOr("toParentKey"), name, part->file, request.paramOr("writeMode") == "overwrite",
        context.state.session().userId, parseLastModified(request.paramOr("lastModified")));
    return result.ok() ? envelope(keyResult(*result.view)) : failure(result);
}

ApiAnswer download(ServiceContext& context, const ApiRequest& request)
{
    const auto view = context.store.view(request.paramOr("resourceKey"));
    // Folders have no content to send, so they are answered like an unknown key.
    if (!view || view->item.isFolder) {
        auto answer = missingKey();
        answer.status = 404;
        return answer;
    }
    ApiAnswer answer;
    answer.contentType = "application/octet-stream";
    answer.file = context.store.contentPath(view->item.resourceKey);
    // The server library answers a Range request itself (206 with Content-Range, or 416).
    answer.status = 0;
    return answer;
}

} // namespace

// Each route keeps a reference to `context`, which must therefore outlive the route table. The
// handler pointer is captured by value because `add`'s parameter is gone once the call returns.
void addFileServerRoutes(RouteTable& routes, ServiceContext& context)
{
    auto add = [&](const char* method, const char* path, ApiAnswer (*handler)(ServiceContext&, const ApiRequest&)) {
        routes.add(Api::File, method, path,
                   [&context, handler](const ApiRequest& request) { return handler(context, request); });
    };
    add("GET", "/file/mkdir.api", makeFolder);
    add("GET", "/file/delete.api", deleteItem);
    add("GET", "/file/copy.api", copyItem);
    add("GET", "/file/move.api", moveItem);
    add("POST", "/file/checkupload.api", checkUpload);
    add("POST", "/file/upload.api", upload);
    add("GET", "/file/download.api", download);
}

} // namespace drivesvc
