// The notice service, the document viewer's formats and the administrator's function check. What they
// answer is set through "/_control/notices" ({"notices": [...], "code"?, "message"?}),
// "/_control/viewer-formats" ({"items": [...]}) and "/_control/admin-functions" ({"list": [{"functionAuth",
// "functionCode", "userIdNo"}, ...]}); GET reads each back. Like the real services they refuse a request
// that lacks what they need: the notice query's fixed values and its request id, the function check's
// two parameters.
#include "tests/drive-service/DriveService.h"

#include <mutex>

namespace drivesvc {

namespace {

struct NoticeState
{
    std::mutex mutex;
    nlohmann::json notices = nlohmann::json::array();
    nlohmann::json code = 200;
    std::string message = "success";
    nlohmann::json formats = nlohmann::json::array();
    nlohmann::json functions = nlohmann::json::array();
};

ApiAnswer badNoticeRequest(const char* what, const char* name)
{
    std::string description = what;
    description.append(name);
    return ApiAnswer::json({{"code", 400}, {"message", description}}, 400);
}

ApiAnswer notices(NoticeState& state, const ApiRequest& request)
{
    const std::pair<const char*, const char*> fixed[] = {{"archive", "Y"}, {"os", "dmac"}, {"ver", "4.0"}};
    for (const auto& [name, value] : fixed)
        if (request.paramOr(name) != value)
            return badNoticeRequest("wrong or missing ", name);
    for (const char* name : {"app", "osVer", "appVer", "language", "domainId"})
        if (!request.param(name))
            return badNoticeRequest("missing ", name);
    if (request.header("x-request-id").value_or("").empty())
        return badNoticeRequest("missing ", "x-request-id");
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

ApiAnswer functionCheck(NoticeState& state, const ApiRequest& request)
{
    const auto code = request.param("functionCode");
    const auto user = request.param("userIdNo");
    if (!code || !user || code->empty() || user->empty())
        return ApiAnswer::json({{"returnCode", "E400"}, {"returnMessage", "functionCode and userIdNo are required"}});
    auto data = nlohmann::json::array();
    std::lock_guard lock(state.mutex);
    for (const auto& entry : state.functions)
        if (entry.value("functionCode", "") == *code && entry.value("userIdNo", "") == *user)
            data.push_back(entry);
    return ApiAnswer::json({{"returnCode", "00"}, {"returnMessage", "success"}, {"data", data}});
}

nlohmann::json controlBody(const ApiRequest& request, const char* listKey)
{
    auto body = nlohmann::json::parse(request.text(), nullptr, false);
    if (!body.is_object() || !body.contains(listKey) || !body[listKey].is_array())
        return nullptr;
    return body;
}

} // namespace

void addNoticeRoutes(RouteTable& routes, ServiceContext&)
{
    auto state = std::make_shared<NoticeState>();
    auto add = [&](const char* api, const char* path, ApiAnswer (*handler)(NoticeState&, const ApiRequest&)) {
        routes.add(api, "GET", path, [state, handler](const ApiRequest& request) { return handler(*state, request); });
    };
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
        state->code = body.value("code", nlohmann::json(200));
        state->message = body.value("message", std::string("success"));
        return ApiAnswer::json({{"ok", true}});
    });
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
            std::lock_guard lock(state->mutex);
            (*state).*list = body[key];
            return ApiAnswer::json({{"ok", true}});
        });
    };
    addList("/_control/viewer-formats", "items", &NoticeState::formats);
    addList("/_control/admin-functions", "list", &NoticeState::functions);
}

} // namespace drivesvc
