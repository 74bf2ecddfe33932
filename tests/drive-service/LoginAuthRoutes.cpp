// The auth service of the login framework: token information and refresh, the access-list check, cookie
// renewal, phone verification and the login pages. "/_control/auth" issues tokens (their remaining time is
// answered as given, any JSON value) and sets the access-list verdict or a status for it.
#include "tests/drive-service/DriveService.h"

#include <map>
#include <memory>
#include <mutex>

namespace drivesvc {

namespace {

constexpr const char* kSessionCookie = "QEV_SES";

struct AuthState
{
    std::mutex mutex;
    std::map<std::string, nlohmann::json> tokens; // token -> remaining time as answered
    nlohmann::json aclVerdict = {{"domainAclYn", "N"}, {"checkResult", true}, {"userIp", "127.0.0.1"}};
    int aclStatus = 0;
    int renewCount = 0;

    std::optional<nlohmann::json> remainTimeOf(const std::optional<std::string>& token)
    {
        const std::lock_guard lock(mutex);
        if (!token)
            return std::nullopt;
        const auto found = tokens.find(*token);
        return found == tokens.end() ? std::nullopt : std::optional(found->second);
    }
};

ApiAnswer tokenAnswer(AuthState& state, const std::optional<std::string>& token, const char* missingCode)
{
    if (!token || token->empty())
        return ApiAnswer::json({{"returnCode", missingCode}});
    const auto remainTime = state.remainTimeOf(token);
    if (!remainTime)
        return ApiAnswer::json({{"returnCode", "20"}});
    return ApiAnswer::json({{"returnCode", "00"}, {"remainTime", *remainTime}});
}

ApiAnswer page(const char* title)
{
    ApiAnswer answer;
    answer.contentType = "text/html; charset=utf-8";
    answer.body = std::string("<html><head><title>") + title + "</title></head><body></body></html>";
    return answer;
}

} // namespace

void addLoginAuthRoutes(RouteTable& routes, ServiceContext&)
{
    auto state = std::make_shared<AuthState>();
    routes.add(Api::Auth, "POST", "/api/tokenInfo/get",
               [state](const ApiRequest& request) { return tokenAnswer(*state, request.param("token"), "1"); });
    routes.add(Api::Auth, "POST", "/api/token/expiretime/refresh", [state](const ApiRequest& request) {
        return tokenAnswer(*state, request.cookie(kSessionCookie), "10");
    });
    routes.add(Api::Admin, "GET", "/auth/v1/domain-acl/user/check", [state](const ApiRequest&) {
        const std::lock_guard lock(state->mutex);
        if (state->aclStatus != 0)
            return ApiAnswer::json(nlohmann::json::object(), state->aclStatus);
        return ApiAnswer::json(state->aclVerdict);
    });
    routes.add(Api::Admin, "PUT", "/login/renew/mobilecookie", [state](const ApiRequest& request) {
        const auto token = request.cookie(kSessionCookie);
        const auto remainTime = state->remainTimeOf(token);
        if (!remainTime)
            return ApiAnswer::json({{"returnCode", "20"}}, 401);
        const std::lock_guard lock(state->mutex);
        const std::string renewed = *token + "-r" + std::to_string(++state->renewCount);
        state->tokens[renewed] = *remainTime;
        auto answer = ApiAnswer::json({{"returnCode", "00"}});
        answer.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + renewed + "; Path=/; Secure");
        return answer;
    });
    routes.add(Api::Admin, "POST", "/auth/api/otherLogin/client/verify", [](const ApiRequest&) {
        return ApiAnswer::json({{"code", "0"}, {"message", "success"}});
    });
    for (const char* path : {"/login/mobile", "/otherLogin/mLogin", "/view/find/id", "/logout/mLogout"})
        routes.add(Api::Auth, "GET", path, [path](const ApiRequest&) { return page(path); });
    for (const char* path : {"/login/snslogin/kalto", "/login/snslogin/calvero"})
        routes.add(Api::Admin, "GET", path, [path](const ApiRequest&) { return page(path); });

    // {"token": t, "remainTime": v} issues or changes a token; {"acl": {...}} sets the verdict; {"aclStatus": n}
    // answers the check with that status (0: the verdict again).
    routes.add(Api::Control, "POST", "/_control/auth", [state](const ApiRequest& request) {
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object())
            return ApiAnswer::json({{"error", "a JSON object is expected"}}, 400);
        const std::lock_guard lock(state->mutex);
        if (body.contains("token") && body["token"].is_string())
            state->tokens[body["token"].get<std::string>()] = body.value("remainTime", nlohmann::json("3600"));
        if (body.contains("acl"))
            state->aclVerdict = body["acl"];
        if (body.contains("aclStatus") && body["aclStatus"].is_number_integer())
            state->aclStatus = body["aclStatus"].get<int>();
        return ApiAnswer::json({{"tokens", state->tokens.size()}, {"aclStatus", state->aclStatus}});
    });
}

// The login framework's auth calls carry their own session (QEV_SES), not the drive's.
bool isLoginAuthRequest(const ApiRequest& api)
{
    static const char* const kOpen[] = {"/api/tokenInfo/get",
                                        "/auth/v1/domain-acl/user/check",
                                        "/login/renew/mobilecookie",
                                        "/auth/api/otherLogin/client/verify",
                                        "/login/mobile",
                                        "/otherLogin/mLogin",
                                        "/view/find/id",
                                        "/logout/mLogout",
                                        "/login/snslogin/kalto",
                                        "/login/snslogin/calvero"};
    if (api.method == "POST" && api.path == "/api/token/expiretime/refresh")
        return true;
    for (const char* path : kOpen) {
        if (api.path == path)
            return true;
    }
    return false;
}

} // namespace drivesvc
