// The answers of the typed drive target: the envelope {"code": "0", "message": "success", "result": ..}
// with the code as text, and failures with the code as text too.
#include "tests/drive-service/DriveRecords.h"
#include "tests/drive-service/DriveService.h"
#include "tests/drive-service/RouteHelpers.h"
#include "tests/drive-service/StorageAddresses.h"

namespace drivesvc {

namespace {

// One item's information: the item record, with a size for folders too (the information of one item
// always carries "resourceSize").
ApiAnswer fileInfo(ServiceContext& context, const ApiRequest& request)
{
    const auto view = context.store.view(context.store.resolveKey(request.paramOr("resourceKey")));
    if (!view)
        return missingKey(true);
    if (view->revoked)
        return failure(ResultCode::ListingNoAccess, "no access to the resource", true);
    auto record = itemRecord(*view);
    if (!record.contains("resourceSize"))
        record["resourceSize"] = 0;
    record["updateUser"] = context.state.session().userId;
    if (!view->item.isFolder)
        record["downloadUrl"] = storageDownloadUrl(context.state, *view);
    return envelopeText(record);
}

// The user's service configuration, from the session settings.
ApiAnswer userConfig(ServiceContext& context, const ApiRequest&)
{
    const auto session = context.state.session();
    const auto personal = context.store.view(context.store.personalRootKey());
    std::int64_t userIdx = 0;
    try {
        userIdx = std::stoll(session.userIdNo);
    } catch (const std::exception&) {
        userIdx = 0;
    }
    return envelopeText(
        {{"userId", session.userId},
         {"userIdx", userIdx},
         {"cmsDomain", session.accessDomain},
         {"usePrivateFolder", true},
         {"isReadOnly", session.readOnly},
         {"useDocIndex", false},
         {"useDocViewer", true},
         {"useMobileDownload", true},
         {"isDormant", false},
         {"isPaidUser", true},
         {"usePemra", true},
         {"useVarnel", false},
         {"isShareAgreed", true},
         {"useVersion", true},
         {"cmsPort", "443"},
         {"resourceLocation", personal ? personal->root.resourceLocation : 0},
         {"share", {{"maxShareFolderCount", 100}, {"maxShareUrlCount", 100}, {"maxShareUserCount", 50}}},
         {"serviceUse", {{"mail", true}}},
         {"storage", "cloud"}});
}

} // namespace

void addTypedDriveRoutes(RouteTable& routes, ServiceContext& context)
{
    auto add = [&](const char* method, const char* path, ApiAnswer (*handler)(ServiceContext&, const ApiRequest&)) {
        routes.add(Api::Drive, method, path,
                   [&context, handler](const ApiRequest& request) { return handler(context, request); });
    };
    add("GET", "/service/file/get", fileInfo);
    add("GET", "/service/user/get", userConfig);
}

} // namespace drivesvc
