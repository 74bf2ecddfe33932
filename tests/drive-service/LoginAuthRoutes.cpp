// The auth service of the login framework: token information and refresh, the access-list check, cookie
// renewal, phone verification, the login pages and the domain lookup. "/_control/auth" issues tokens (their
// remaining time is answered as given, any JSON value) and sets the access-list verdict or a status for it;
// "/_control/auth/domains" sets the domain table.
#include "tests/drive-service/DriveService.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace drivesvc {

namespace {

constexpr const char* kSessionCookie = "QEV_SES";
// The client's built-in integrity key; "/_control/auth/accounts" can set another.
constexpr const char* kDefaultIntegrityKey = "yv_Login2Sso0Key";
// The parameters every login page request carries.
constexpr const char* kLoginPageParameters[] = {"language",     "serviceCode",       "addInfo",    "deviceId",
                                                "pemraAppType", "isExternalBrowser", "loginParam", "timezone"};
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
    // loginParam -> {"password", "userIdNo", "domainId", "tenantId", "email", "session": "none" for no
    // QEV_SES}.
    std::map<std::string, nlohmann::json> accounts;
    // Single sign-on tickets -> {"loginParam", "key"}.
    std::map<std::string, nlohmann::json> tickets;
    int issued = 0;
    std::string integrityKey = kDefaultIntegrityKey;
    // Where the Kalto button's page sends the browser; the requested host when empty.
    std::string kaltoAuthHost;
    // The scheme of the address a single sign-on hands back to the application.
    std::string ssoScheme = "yorvisync";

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
ApiAnswer domainAnswer(AuthState& state, const SessionSettings& session, const ApiRequest& request)
{
    std::string_view path = request.path;
    if (!path.starts_with(kDomainsPrefix) || !path.ends_with(kVerifySuffix) ||
        path.size() <= kDomainsPrefix.size() + kVerifySuffix.size())
        return ApiAnswer::json({{"code", "BAD_REQUEST"}}, 400);
    const std::string account(
        path.substr(kDomainsPrefix.size(), path.size() - kDomainsPrefix.size() - kVerifySuffix.size()));
    const std::size_t at = account.find('@');
    const std::string key = at == std::string::npos ? account : account.substr(at + 1);
    nlohmann::json entry = nlohmann::json::object();
    // The domain of the drive session's user is known once that user can log in on the pages.
    const std::size_t sessionAt = session.email.find('@');
    const bool sessionDomain =
        !session.loginPassword.empty() && sessionAt != std::string::npos && session.email.substr(sessionAt + 1) == key;
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.domains.find(key);
        if (found == state.domains.end() && !sessionDomain)
            return ApiAnswer::json({{"code", "NOT_FOUND"}}, 404);
        if (found != state.domains.end())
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

std::string htmlEscaped(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string queryEscaped(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            escaped += static_cast<char>(c);
        else
            escaped += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return escaped;
}

// The standard Base64 of the HMAC-SHA-256 of the text under the key.
std::string signature(const std::string& text, const std::string& key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    std::string encoded(4 * ((length + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
    return encoded;
}

long long numberOr(const std::string& text, long long fallback)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

ApiAnswer redirect(const std::string& location)
{
    ApiAnswer answer;
    answer.status = 302;
    answer.contentType = "text/html; charset=utf-8";
    answer.headers.emplace_back("Location", location);
    return answer;
}

// The domain above the host ("auth.example.org" -> "example.org"), where the session cookies go.
std::string parentDomain(const std::string& host)
{
    const std::string name = host.substr(0, host.find(':'));
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string hostOf(const ApiRequest& request)
{
    const std::string host = request.host.substr(0, request.host.find(':'));
    return host;
}

std::string origin(const ApiRequest& request)
{
    return "https://" + request.host;
}

// The look of the login page: a narrow column that fits the login window's browser.
constexpr const char* kLoginPageStyle =
    "body{margin:0;padding:36px 32px;font:15px/1.4 sans-serif;color:#222;background:#fff}"
    "h1{font-size:22px;font-weight:600;margin:0 0 24px}"
    "label{display:block;font-size:13px;color:#555;margin:16px 0 6px}"
    "input,button{font:inherit}"
    "input{box-sizing:border-box;width:100%;padding:10px 12px;font-size:15px;border:1px solid #c5c5c6;"
    "border-radius:4px}"
    "input:focus{outline:none;border-color:#157efb}"
    "button{width:100%;margin-top:28px;padding:12px;font-size:15px;color:#fff;background:#157efb;border:0;"
    "border-radius:4px;cursor:pointer}"
    "p.error{color:#fd472b;font-size:14px;margin:0 0 8px}";

// The login page: the login id (filled in when the client named it), the password, and a button that submits
// them (Enter in either field does too). `error` is said above the fields; the password field takes the focus
// once the login id is there.
ApiAnswer loginForm(const ApiRequest& request, const std::string& loginParam, const std::string& countryCode,
                    bool external, const std::string& action, const std::optional<std::string>& fillPassword = {},
                    const std::string& error = {})
{
    ApiAnswer answer;
    answer.contentType = "text/html; charset=utf-8";
    answer.body = std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Log in</title><style>") +
                  kLoginPageStyle + "</style></head><body><h1>Log in</h1>";
    if (!error.empty())
        answer.body += "<p class=\"error\" role=\"alert\">" + htmlEscaped(error) + "</p>";
    const char* idFocus = loginParam.empty() ? " autofocus" : "";
    const char* passwordFocus = loginParam.empty() ? "" : " autofocus";
    answer.body += "<form method=\"post\" action=\"" + htmlEscaped(action) +
                   "\"><label for=\"loginParam\">Login ID</label><input id=\"loginParam\" name=\"loginParam\" value=\"" +
                   htmlEscaped(loginParam) + "\" autocomplete=\"username\"" + idFocus +
                   "><label for=\"password\">Password</label><input id=\"password\" name=\"password\" "
                   "type=\"password\" value=\"\" autocomplete=\"current-password\"" +
                   passwordFocus + ">";
    if (!countryCode.empty())
        answer.body += "<input type=\"hidden\" name=\"countryCode\" value=\"" + htmlEscaped(countryCode) + "\">";
    if (external)
        answer.body += "<input type=\"hidden\" name=\"isExternalBrowser\" value=\"true\">";
    answer.body += "<button type=\"submit\">Log in</button></form>";
    // The user's part, played by the page itself for tests of a whole program.
    if (fillPassword)
        answer.body += "<script>window.addEventListener('load',function(){var f=document.forms[0];"
                       "f.querySelector('[name=password]').value='" +
                       htmlEscaped(*fillPassword) + "';f.submit();});</script>";
    answer.body += "</body></html>";
    (void)request;
    return answer;
}

// The success page's address and cookies for an account; the issued token becomes a live one.
ApiAnswer loginSucceeded(AuthState& state, ServiceContext& context, const ApiRequest& request,
                         const nlohmann::json& account)
{
    const std::string token = "qev-login-" + std::to_string(++state.issued);
    state.tokens[token] = "3600";
    const std::string pemraSession = "pemra-" + std::to_string(state.issued);
    // The drive session's user gets a new drive session from the issued values (the broker's password
    // follows the session).
    // Its region is the session's, which the broker's user name carries.
    std::string region = "kr";
    if (account.value("driveSession", false)) {
        SessionSettings session = context.state.session();
        session.value = pemraSession;
        session.qevSes = token;
        region = session.pemraReLoc;
        context.state.setSession(session);
    }
    std::string location = origin(request) +
                           "/login/mSuccess?userIdNo=" + std::to_string(account.value("userIdNo", 0)) +
                           "&domainId=" + std::to_string(account.value("domainId", 1)) +
                           "&tenantId=" + std::to_string(account.value("tenantId", 1)) +
                           "&email=" + queryEscaped(account.value("email", std::string())) +
                           "&useDomainAclYn=N&domainAclList=" + queryEscaped("[]");
    ApiAnswer answer = redirect(location);
    const std::string domain = "; Domain=" + parentDomain(hostOf(request)) + "; Path=/; Secure";
    if (account.value("session", std::string()) != "none")
        answer.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + token + domain + "; HttpOnly");
    answer.headers.emplace_back("Set-Cookie", "PEMRA_SES=" + pemraSession + domain);
    answer.headers.emplace_back("Set-Cookie", "PEMRA_RE_LOC=" + region + domain);
    answer.headers.emplace_back("Set-Cookie",
                                "PEMRA_LOGIN_ID_LIST=" + queryEscaped(account.value("email", "")) + domain);
    answer.headers.emplace_back("Set-Cookie", "QEV_CHK=\"\"" + domain);
    return answer;
}

// The login form's post: a known account and its password end on the success page, anything else on the
// failure page. A browser that came for a single sign-on is handed back to the application instead.
ApiAnswer submitLogin(AuthState& state, ServiceContext& context, const ApiRequest& request)
{
    const SessionSettings session = context.state.session();
    const std::lock_guard lock(state.mutex);
    // The drive session's user logs in with its own password, when it has one.
    if (!session.loginPassword.empty() && !state.accounts.contains(session.email))
        state.accounts[session.email] = {{"password", session.loginPassword},
                                         {"userIdNo", numberOr(session.userIdNo, 0)},
                                         {"domainId", numberOr(session.domainId, 0)},
                                         {"email", session.email},
                                         {"driveSession", true}};
    // A login id or password that does not fit: the page again, saying so, as a person can try once more.
    const auto found = state.accounts.find(request.paramOr("loginParam"));
    if (found == state.accounts.end() || found->second.value("password", std::string()) != request.paramOr("password"))
        return loginForm(request, request.paramOr("loginParam"), request.paramOr("countryCode"),
                         request.paramOr("isExternalBrowser") == "true", request.path,
                         std::nullopt, "The login ID or password is not right. Try again.");
    if (request.paramOr("isExternalBrowser") == "true") {
        const std::string ticket = "ticket-" + std::to_string(++state.issued);
        const std::string key = "sso-key/" + std::to_string(state.issued) + "+=";
        state.tickets[ticket] = {{"loginParam", found->first}, {"key", key}};
        const std::string back = origin(request) + "/login/sso/return?ticket=" + ticket + "&key=" + key;
        return redirect(state.ssoScheme + "://more/auth/sso?redirecturl=" + queryEscaped(back));
    }
    return loginSucceeded(state, context, request, found->second);
}

ApiAnswer ssoReturn(AuthState& state, ServiceContext& context, const ApiRequest& request)
{
    const std::lock_guard lock(state.mutex);
    const auto ticket = state.tickets.find(request.paramOr("ticket"));
    if (ticket == state.tickets.end())
        return redirect(origin(request) + "/login/mFail");
    const nlohmann::json entry = ticket->second;
    state.tickets.erase(ticket);
    const auto account = state.accounts.find(entry.value("loginParam", std::string()));
    if (account == state.accounts.end() ||
        request.paramOr("key") != signature(entry.value("key", std::string()), state.integrityKey))
        return redirect(origin(request) + "/login/mFail");
    return loginSucceeded(state, context, request, account->second);
}

// Every parameter of the login page is required, and its value checked where it has a fixed form.
std::optional<std::string> refusedLoginPage(const ApiRequest& request, bool external)
{
    if (external) {
        for (const char* name :
             {"serviceCode", "email", "language", "isExternalBrowser", "pemraAppType", "addInfo", "timezone"}) {
            if (!request.param(name))
                return std::string("missing ") + name;
        }
        return request.paramOr("isExternalBrowser") == "true" ? std::nullopt
                                                              : std::optional<std::string>("isExternalBrowser");
    }
    for (const char* name : kLoginPageParameters) {
        if (!request.param(name))
            return std::string("missing ") + name;
    }
    if (request.paramOr("isExternalBrowser") != "false")
        return std::string("isExternalBrowser");
    const nlohmann::json addInfo = nlohmann::json::parse(request.paramOr("addInfo"), nullptr, false);
    if (!addInfo.is_object() || !addInfo.contains("macAddress"))
        return std::string("addInfo");
    const std::string countryCode = request.paramOr("countryCode");
    if (countryCode.find('+') != std::string::npos)
        return std::string("countryCode");
    return std::nullopt;
}

ApiAnswer endLoginSession(AuthState& state, const ApiRequest& request)
{
    if (const auto token = request.cookie(kSessionCookie)) {
        const std::lock_guard lock(state.mutex);
        state.tokens.erase(*token);
    }
    ApiAnswer answer = page("/logout/mLogout");
    const std::string gone =
        "=; Domain=" + parentDomain(hostOf(request)) + "; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Secure";
    for (const char* name : {kSessionCookie, "PEMRA_SES", "PEMRA_RE_LOC"})
        answer.headers.emplace_back("Set-Cookie", name + gone);
    return answer;
}

void addLoginPageRoutes(RouteTable& routes, ServiceContext& context, const std::shared_ptr<AuthState>& state)
{
    routes.add(Api::Auth, "GET", "/login/mobile", [&context](const ApiRequest& request) {
        if (const auto refused = refusedLoginPage(request, false))
            return ApiAnswer::json({{"error", *refused}}, 400);
        const auto session = context.state.session();
        std::optional<std::string> fill;
        if (session.fillLoginForm && request.paramOr("loginParam") == session.email)
            fill = session.loginPassword;
        return loginForm(request, request.paramOr("loginParam"), request.paramOr("countryCode"), false,
                         "/login/mobile/submit", fill);
    });
    routes.add(Api::Auth, "GET", "/login/mLogin", [](const ApiRequest& request) {
        if (const auto refused = refusedLoginPage(request, true))
            return ApiAnswer::json({{"error", *refused}}, 400);
        return loginForm(request, request.paramOr("email"), {}, true, "/login/mobile/submit");
    });
    // The Kalto and Calvero buttons: the account service's own form, which posts to the same submit.
    routes.add(Api::Auth, "GET", "/login/form",
               [](const ApiRequest& request) { return loginForm(request, {}, {}, false, "/login/mobile/submit"); });
    routes.add(Api::Admin, "GET", "/login/form",
               [](const ApiRequest& request) { return loginForm(request, {}, {}, false, "/login/mobile/submit"); });
    for (const char* api : {Api::Auth, Api::Admin}) {
        routes.add(api, "POST", "/login/mobile/submit",
                   [state, &context](const ApiRequest& request) { return submitLogin(*state, context, request); });
        routes.add(api, "GET", "/login/mSuccess", [](const ApiRequest&) { return page("/login/mSuccess"); });
        routes.add(api, "GET", "/login/mFail", [](const ApiRequest&) { return page("/login/mFail"); });
    }
    routes.add(Api::Admin, "GET", "/login/snslogin/kalto", [state](const ApiRequest& request) {
        const std::lock_guard lock(state->mutex);
        const std::string host = state->kaltoAuthHost.empty() ? request.host : state->kaltoAuthHost;
        return redirect("https://" + host + "/login/form?source=kalto");
    });
    routes.add(Api::Admin, "GET", "/login/snslogin/calvero",
               [](const ApiRequest& request) { return redirect(origin(request) + "/login/form?source=calvero"); });
    routes.add(Api::Auth, "GET", "/login/sso/return",
               [state, &context](const ApiRequest& request) { return ssoReturn(*state, context, request); });
    routes.add(Api::Auth, "GET", "/logout/mLogout",
               [state](const ApiRequest& request) { return endLoginSession(*state, request); });
    // {"accounts": {loginParam: {...}}} adds accounts; "integrityKey", "kaltoAuthHost" and "ssoScheme" set
    // those.
    routes.add(Api::Control, "POST", "/_control/auth/accounts", [state](const ApiRequest& request) {
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object())
            return ApiAnswer::json({{"error", "a JSON object is expected"}}, 400);
        const std::lock_guard lock(state->mutex);
        if (body.contains("accounts") && body["accounts"].is_object()) {
            for (const auto& [key, entry] : body["accounts"].items())
                state->accounts[key] = entry;
        }
        for (auto [name, field] :
             {std::pair{"integrityKey", &state->integrityKey}, std::pair{"kaltoAuthHost", &state->kaltoAuthHost},
              std::pair{"ssoScheme", &state->ssoScheme}}) {
            if (body.contains(name) && body[name].is_string())
                *field = body[name].get<std::string>();
        }
        return ApiAnswer::json({{"accounts", state->accounts.size()}});
    });
}

} // namespace

void addLoginAuthRoutes(RouteTable& routes, ServiceContext& context)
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
        // The session cookie serves the auth and admin hosts alike: it goes to their parent domain.
        answer.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + renewed +
                                                      "; Domain=" + parentDomain(hostOf(request)) + "; Path=/; Secure");
        return answer;
    });
    routes.add(Api::Admin, "POST", "/auth/api/otherLogin/client/verify", [](const ApiRequest&) {
        return ApiAnswer::json({{"code", "0"}, {"message", "success"}});
    });
    for (const char* path : {"/otherLogin/mLogin", "/view/find/id"})
        routes.add(Api::Auth, "GET", path, [path](const ApiRequest&) { return page(path); });
    addLoginPageRoutes(routes, context, state);

    routes.add(
        Api::Admin, "GET", std::string(kDomainsPrefix),
        [state, &context](const ApiRequest& request) { return domainAnswer(*state, context.state.session(), request); },
        true);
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
                                        "/login/snslogin/calvero",
                                        "/login/mLogin",
                                        "/login/form",
                                        "/login/mobile/submit",
                                        "/login/mSuccess",
                                        "/login/mFail",
                                        "/login/sso/return"};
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
