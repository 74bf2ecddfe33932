// The notice service, the document viewer's formats and the administrator's function check. What they
// answer is set through "/_control/notices" ({"notices": [...], "code"?, "message"?}),
// "/_control/viewer-formats" ({"items": [...]}) and "/_control/admin-functions" ({"list": [{"functionAuth",
// "functionCode", "userIdNo"}, ...]}); GET reads each back. Like the real services they refuse a request
// that lacks what they need: the notice query's fixed values and its request id, the function check's
// two parameters.
//
// Updates: "/_control/updates" ({"name", "version", "forced"?, "popupType"?}) builds a signed package (or, with
// {"package": path, ...}, takes a package built elsewhere, such as the application's own), serves
// it and its signature under "/updates/<file>" and "/updates/backup/<file>" (faults apply to both paths) and
// adds an update notice with those links to the notice list. GET tells where the update key's PEM is.
#include "tests/drive-service/DriveService.h"
#include "tests/drive-service/UpdatePackages.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace drivesvc {

namespace {

// The answers the control endpoints set and the service endpoints give. Handlers hold the mutex
// while they touch any other field. The code is kept as JSON, so a test can set one that is not a
// number.
struct NoticeState
{
    std::mutex mutex;
    nlohmann::json notices = nlohmann::json::array();
    nlohmann::json code = 200;
    std::string message = "success";
    nlohmann::json formats = nlohmann::json::array();
    nlohmann::json functions = nlohmann::json::array();
};

// Joins the two texts as they are, so `what` has to end with a space. The 400 goes both into the
// body and into the HTTP status.
ApiAnswer badNoticeRequest(const char* what, const char* name)
{
    std::string description = what;
    description.append(name);
    return ApiAnswer::json({{"code", 400}, {"message", description}}, 400);
}

// Checks the request before it looks at the state, so a malformed query gets its 400 whatever
// notices, code or message a test has set. The first check that fails names the parameter in the
// answer.
ApiAnswer notices(NoticeState& state, const ApiRequest& request)
{
    const std::pair<const char*, const char*> fixed[] = {{"archive", "Y"}, {"os", "dmac"}, {"ver", "4.0"}};
    for (const auto& [name, value] : fixed)
        if (request.paramOr(name) != value)
            return badNoticeRequest("wrong or missing ", name);
    for (const char* name : {"app", "osVer", "appVer", "language", "domainId"})
        if (!request.param(name))
            return badNoticeRequest("missing ", name);
    // An absent header and an empty one are refused alike.
    if (request.header("x-request-id").value_or("").empty())
        return badNoticeRequest("missing ", "x-request-id");
    // The checks above read nothing but the request; from here the list and its count must come
    // from the same moment. The code set by the test goes into the body.
    std::lock_guard lock(state.mutex);
    return ApiAnswer::json({{"code", state.code},
                            {"message", state.message},
                            {"data", {{"notices", state.notices}, {"count", state.notices.size()}}}});
}

ApiAnswer viewerFormats(NoticeState& state, const ApiRequest&)
{
    std::lock_guard lock(state.mutex);
    return ApiAnswer::json({{"items", state.formats}});
}

// Refusals are told by returnCode in the body, unlike the notice query, which also passes a 400
// status. An empty parameter counts as a missing one.
ApiAnswer functionCheck(NoticeState& state, const ApiRequest& request)
{
    const auto code = request.param("functionCode");
    const auto user = request.param("userIdNo");
    if (!code || !user || code->empty() || user->empty())
        return ApiAnswer::json({{"returnCode", "E400"}, {"returnMessage", "functionCode and userIdNo are required"}});
    // When no entry matches both the function and the user, the answer is still "00" with an empty
    // list; the caller has to look at the data to learn that the function is not granted.
    auto data = nlohmann::json::array();
    std::lock_guard lock(state.mutex);
    for (const auto& entry : state.functions)
        if (entry.value("functionCode", "") == *code && entry.value("userIdNo", "") == *user)
            data.push_back(entry);
    return ApiAnswer::json({{"returnCode", "00"}, {"returnMessage", "success"}, {"data", data}});
}

// Returns the parsed body, or null when it is not JSON, not an object, or lacks an array under
// `listKey`. Parsing without exceptions yields a discarded value, which the object check turns
// away. An empty array is valid and is how a test clears a list.
nlohmann::json controlBody(const ApiRequest& request, const char* listKey)
{
    auto body = nlohmann::json::parse(request.text(), nullptr, false);
    if (!body.is_object() || !body.contains(listKey) || !body[listKey].is_array())
        return nullptr;
    return body;
}

// Builds the notice for one package from the control request; `body` must already hold the version
// to show. The main and the backup link name the same file under two paths, so a fault can hit one
// and leave the other working. "forced" becomes an updateCondition of 1 or 0.
nlohmann::json updateNotice(const nlohmann::json& body, const std::string& base, const std::string& file)
{
    // The counter goes into both the id and the update time: the first notice is "update-1" with
    // 1700000000001, the second "update-2" with 1700000000002, so a later one is also the newer
    // one.
    static int counter = 0;
    const std::string uuid = "update-" + std::to_string(++counter);
    return {{"noticeUuid", uuid},
            {"title", "Yorvi Sync " + body.value("version", std::string())},
            {"detailUrl", base + "/notices/page"},
            {"startTime", 1700000000000.0},
            {"endTime", 4102444800000.0},
            {"updateTime", 1700000000000.0 + counter},
            {"popupType", body.value("popupType", 1)},
            {"activeStatus", 1},
            {"processStatus", 1},
            {"curServerTime", body.value("curServerTime", 1765800000000.0)},
            {"noticeType", 2},
            {"updateVersion", body.value("version", std::string())},
            {"updateCondition", body.value("forced", false) ? 1 : 0},
            {"downloadLinkUrl", base + "/updates/" + file},
            {"downloadLinkUrlBackup", base + "/updates/backup/" + file}};
}

// Serves packages and their signatures alike, with one content type for both.
ApiAnswer servePackage(const UpdatePackages& packages, const ApiRequest& request)
{
    // Keeping what follows the last slash maps "/updates/x.deb" and "/updates/backup/x.deb" to the
    // same file, and leaves no slash that could lead into another folder.
    std::string name = request.path.substr(request.path.rfind('/') + 1);
    // An empty name comes from a path that ends in a slash, and the leading dot covers "..". The
    // key file is refused by name because it lies in the served folder.
    if (name.empty() || name.front() == '.' || name == "update-key.pem")
        return ApiAnswer::json({{"error", "no such update"}}, 404);
    const auto file = packages.folder() / name;
    // With an error code, a failing lookup counts as "not a file" and ends in the 404 instead of
    // an exception.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return ApiAnswer::json({{"error", "no such update"}}, 404);
    ApiAnswer answer;
    answer.file = file;
    answer.contentType = "application/vnd.debian.binary-package";
    return answer;
}

// A small notice page for the detail window: one link inside the page, one to another scheme.
ApiAnswer noticePage(const ApiRequest& request)
{
    ApiAnswer answer;
    answer.contentType = "text/html; charset=utf-8";
    answer.body = "<html><body style='font-family:sans-serif'><h2>Yorvi Sync notice</h2><p>Notice " +
                  request.paramOr("noticeUuid") +
                  "</p><p><a id='inside' href='https://www.kaltopemra.example/more'>Read more</a></p>"
                  "<p><a id='local' href='file:///etc/passwd'>Local file</a></p></body></html>";
    return answer;
}

} // namespace

// Registers the service endpoints together with the control endpoints that feed them. The handlers
// hold the state and the packages by shared pointer, so both live on after this function returns,
// for as long as a handler does.
void addNoticeRoutes(RouteTable& routes, ServiceContext& context)
{
    auto state = std::make_shared<NoticeState>();
    // The packages lie in the folder of the update key, which is derived from the service's data
    // folder.
    auto packages =
        std::make_shared<UpdatePackages>(UpdatePackages::keyPathIn(context.store.dataFolder()).parent_path());
    std::fprintf(stderr, "yv_drive_service: update key %s\n", packages->publicKeyPath().c_str());
    routes.add(
        Api::Notice, "GET", "/updates/",
        [packages](const ApiRequest& request) { return servePackage(*packages, request); }, true);
    routes.add(Api::Notice, "GET", "/notices/page", noticePage);
    routes.add(Api::Control, "GET", "/_control/updates", [packages](const ApiRequest&) {
        return ApiAnswer::json({{"publicKey", packages->publicKeyPath().string()}});
    });
    routes.add(Api::Control, "POST", "/_control/updates", [state, packages](const ApiRequest& request) {
        auto body = nlohmann::json::parse(request.text(), nullptr, false);
        // A text under "package" selects the ready-built package; any other type there is ignored,
        // and the name and version are then required.
        const bool adopted = body.is_object() && body.contains("package") && body["package"].is_string();
        if (!body.is_object() || (!adopted && (!body.contains("name") || !body.contains("version"))))
            return ApiAnswer::json(
                {{"error", "a body {\"name\", \"version\", \"forced\"?} or {\"package\", \"forced\"?} is required"}},
                400);
        std::string error;
        std::string name = body.value("name", std::string());
        std::string version = body.value("version", std::string());
        // Both calls report failure through an empty result and the reason in `error`, which
        // becomes the 400 answer below.
        const auto package = adopted ? packages->adopt(body["package"].get<std::string>(), name, version, error)
                                     : packages->build(name, version, error);
        if (!package)
            return ApiAnswer::json({{"error", error}}, 400);
        // The notice reads its version from the body. A request that gives just a package path has
        // none there, so the variable handed to adopt() is copied back; without this the title and
        // updateVersion would lack it.
        if (adopted)
            body["version"] = version;
        // Unless the test names a base address, the links use the host the control request was
        // sent to.
        const std::string base = body.value("baseUrl", "https://" + request.header("Host").value_or("localhost"));
        auto notice = updateNotice(body, base, package->filename().string());
        // The lock is taken after the package is made, so notice queries do not wait for the
        // build.
        std::lock_guard lock(state->mutex);
        // The notice is added to those already set, whereas a POST to "/_control/notices" replaces
        // the whole list, update notices included.
        state->notices.push_back(notice);
        return ApiAnswer::json(
            {{"notice", notice}, {"package", package->string()}, {"publicKey", packages->publicKeyPath().string()}});
    });
    // Binds the shared state to a plain handler function. The inner lambda copies the pointer and
    // the handler, because it outlives this function; the outer one may capture by reference, as
    // it is used just here.
    auto add = [&](const char* api, const char* path, ApiAnswer (*handler)(NoticeState&, const ApiRequest&)) {
        routes.add(api, "GET", path, [state, handler](const ApiRequest& request) { return handler(*state, request); });
    };
    // Both paths answer from the same list, with the same checks.
    add(Api::Notice, "/drive/api/before/getnotices", notices);
    add(Api::Notice, "/drive/api/after/getnotices", notices);
    add(Api::Viewer, "/api/v1/document-formats", viewerFormats);
    add(Api::Admin, "/admin/authapi/functionauth/check/function", functionCheck);

    routes.add(Api::Control, "GET", "/_control/notices", [state](const ApiRequest&) {
        std::lock_guard lock(state->mutex);
        return ApiAnswer::json({{"notices", state->notices}, {"code", state->code}, {"message", state->message}});
    });
    routes.add(Api::Control, "POST", "/_control/notices", [state](const ApiRequest& request) {
        const auto body = controlBody(request, "notices");
        if (body.is_null())
            return ApiAnswer::json({{"error", "a body {\"notices\": [...]} is required"}}, 400);
        std::lock_guard lock(state->mutex);
        state->notices = body["notices"];
        // A code or message left out goes back to its default, so a POST with just the notices
        // also ends an error answer set before.
        state->code = body.value("code", nlohmann::json(200));
        state->message = body.value("message", std::string("success"));
        return ApiAnswer::json({{"ok", true}});
    });
    // Registers the GET and POST pair for one list of the state, picked by a member pointer:
    // "items" reads and writes `formats`, for example. The key is kept as a bare pointer, so it
    // has to be a string literal or live as long as the routes.
    auto addList = [&](const char* path, const char* key, nlohmann::json NoticeState::*list) {
        routes.add(Api::Control, "GET", path, [state, key, list](const ApiRequest&) {
            std::lock_guard lock(state->mutex);
            return ApiAnswer::json({{key, (*state).*list}});
        });
        routes.add(Api::Control, "POST", path, [state, key, list](const ApiRequest& request) {
            const auto body = controlBody(request, key);
            if (body.is_null()) {
                std::string error = "a body with the list \"";
                error.append(key);
                error.append("\" is required");
                return ApiAnswer::json({{"error", error}}, 400);
            }
            // The new list replaces the old one as a whole; nothing is merged.
            std::lock_guard lock(state->mutex);
            (*state).*list = body[key];
            return ApiAnswer::json({{"ok", true}});
        });
    };
    addList("/_control/viewer-formats", "items", &NoticeState::formats);
    addList("/_control/admin-functions", "list", &NoticeState::functions);
}

} // namespace drivesvc
