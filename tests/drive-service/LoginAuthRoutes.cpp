// The auth service of the login framework: token information and refresh, the access-list check, cookie
// renewal, phone verification, the login pages and the domain lookup. "/_control/auth" issues tokens (their
// remaining time is answered as given, any JSON value) and sets the access-list verdict or a status for it;
// "/_control/auth/domains" sets the domain table.
#include "tests/drive-service/DriveService.h"

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace drivesvc {

namespace {

constexpr const char* kSessionCookie = "QEV_SES";
constexpr std::string_view kDomainsPrefix = "/authapi/v2/domains/";
constexpr std::string_view kVerifySuffix = "/verify";

struct AuthState
{
    std::mutex mutex;
    std::map<std::string, nlohmann::json> tokens; // token -> remaining time as answered
    nlohmann::json aclVerdict = {{"domainAclYn", "N"}, {"checkResult", true}, {"userIp", "127.0.0.1"}};
    int aclStatus = 0;
    int renewCount = 0;
    // E-mail domain (after "@") or phone number -> entry.
    std::map<std::string, nlohmann::json> domains;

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

// An entry answers {"isValid": true, "isUsingExternalBrowser", "isMailDomain", "phoneLoginResource": {"message"}}
// with its "extra" members added, or its own "body" (text, or null for none) with its "status".
ApiAnswer domainAnswer(AuthState& state, const ApiRequest& request)
{
    std::string_view path = request.path;
    if (!path.starts_with(kDomainsPrefix) || !path.ends_with(kVerifySuffix) ||
        path.size() <= kDomainsPrefix.size() + kVerifySuffix.size())
        return ApiAnswer::json({{"code", "BAD_REQUEST"}}, 400);
    const std::string account(
        path.substr(kDomainsPrefix.size(), path.size() - kDomainsPrefix.size() - kVerifySuffix.size()));
    const std::size_t at = account.find('@');
    const std::string key = at == std::string::npos ? account : account.substr(at + 1);
    nlohmann::json entry;
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.domains.find(key);
        if (found == state.domains.end())
            return ApiAnswer::json({{"code", "NOT_FOUND"}}, 404);
        entry = found->second;
    }
    const int status = entry.value("status", 200);
    if (entry.contains("body")) {
        ApiAnswer answer;
        answer.status = status;
        answer.body = entry["body"].is_string() ? entry["body"].get<std::string>() : std::string();
        answer.contentType = entry.value("contentType", std::string("text/html; charset=utf-8"));
        return answer;
    }
    nlohmann::json body = {{"isValid", true},
                           {"isUsingExternalBrowser", entry.value("isUsingExternalBrowser", nlohmann::json(false))},
                           {"isMailDomain", entry.value("isMailDomain", at != std::string::npos)},
                           {"phoneLoginResource", {{"message", entry.value("message", std::string())}}}};
    if (entry.contains("extra") && entry["extra"].is_object())
        body.update(entry["extra"]);
    return ApiAnswer::json(body, status);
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

    routes.add(
        Api::Admin, "GET", std::string(kDomainsPrefix),
        [state](const ApiRequest& request) { return domainAnswer(*state, request); }, true);
    // {"domains": {key: entry}} replaces the domain table.
    routes.add(Api::Control, "POST", "/_control/auth/domains", [state](const ApiRequest& request) {
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("domains") || !body["domains"].is_object())
            return ApiAnswer::json({{"error", "{\"domains\": {...}} is expected"}}, 400);
        const std::lock_guard lock(state->mutex);
        state->domains.clear();
        for (const auto& [key, entry] : body["domains"].items())
            state->domains[key] = entry;
        return ApiAnswer::json({{"domains", state->domains.size()}});
    });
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
    // The domain lookup comes before any login.
    if (api.method == "GET" && api.path.starts_with(kDomainsPrefix))
        return true;
    for (const char* path : kOpen) {
        if (api.path == path)
            return true;
    }
    return false;
}

} // namespace drivesvc
