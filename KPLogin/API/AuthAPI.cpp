/*
 * Builds, sends and judges the HTTPS calls of the login endpoints, all driven by one constant
 * table. A call turns its case into a request with asURLRequest, adds its parameters, hands it to
 * the shared transport and passes the outcome through makeResult, which decides success from the
 * status and the JSON body. request() goes through attempt(), which repeats on a timer with a
 * falling count. checkAcl() drives the transport itself, repeats with a rising count and answers
 * on the main queue. Both depend on the shared manager's configuration, which must be set before a
 * request can be built.
 */
#include "KPLogin/API/AuthAPI.h"

#include "KPLogin/Controller/KPLog.h"
#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Library/Network/HTTPHeaderField.h"
#include "KPLogin/Library/Network/HTTPStatusCode.h"
#include "KPLogin/Library/Network/RequestSupport.h"
#include "platform/core/MainQueue.h"
#include "platform/core/SourceLocation.h"
#include "platform/files/JsonText.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/Reachability.h"
#include "platform/time/Clock.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <memory>

namespace {

using kpnetwork::CurlUrl;
using kpnetwork::locationTag;

// One row of the table below: what sets an endpoint's request apart from the others.
struct CaseFacts
{
    std::string_view name;
    // Doubles as the raw value that fromRawValue looks up. The path really sent can differ, since
    // asURLRequest adds to it for phoneVerify and findId.
    std::string_view path;
    // True picks the configuration's authUrl as base, false its quivenUrl.
    bool onAuthHost;
    platform::HttpMethod method;
    bool acceptsJson;
    // Read by request() only. asURLRequest gives each case the 60 s limit, and checkAcl sets the
    // short one itself.
    bool shortTimeout;
};

using M = platform::HttpMethod;
// Indexed by the numeric value of AuthAPI::Case, so the rows must stay in the order of the
// enumerators: tokenInfo is enumerator 4 and has to be row 4. A new case needs its row at the same
// position and the array size raised.
constexpr std::array<CaseFacts, 11> kCases{{
    {"login", "/login/mobile", true, M::Get, false, true},
    {"kaltoLogin", "/login/snslogin/kalto", false, M::Get, false, true},
    {"calveroLogin", "/login/snslogin/calvero", false, M::Get, false, true},
    {"logout", "/logout/mLogout", true, M::Get, false, true},
    {"tokenInfo", "/api/tokenInfo/get", true, M::Post, true, false},
    {"refreshToken", "/api/token/expiretime/refresh", true, M::Post, true, false},
    {"otherLogin", "/otherLogin/mLogin", true, M::Get, false, true},
    {"phoneVerify", "/api/otherLogin/client/verify", false, M::Post, true, false},
    {"findId", "/view/find/id?accessUrl=", true, M::Get, false, false},
    {"renew", "/login/renew/mobilecookie", false, M::Put, false, false},
    {"aclCheck", "/auth/v1/domain-acl/user/check", false, M::Get, false, true},
}};

constexpr std::chrono::seconds kShortTimeout{3};
constexpr std::chrono::seconds kRequestTimeout{60};
// HTTP defines these statuses as having no body, so makeResult must not try to parse one.
constexpr int kNoResponseCodes[] = {204, 304};

// The index is not checked. It holds as long as the value is a declared enumerator, which
// fromRawValue ensures by counting over the table itself.
const CaseFacts& factsOf(AuthAPI::Case value)
{
    return kCases[static_cast<std::size_t>(value)];
}

// The base URL with its path replaced by `path` (an absolute reference); none when either does not parse.
std::optional<std::string> resolve(const std::string& base, const std::string& path, std::string& refused)
{
    // The handle holds the base first. Setting a relative reference on the same handle makes curl
    // resolve it against that base, so "/logout/mLogout" keeps scheme and host and replaces path
    // and query.
    CurlUrl url;
    if (!url.handle || curl_url_set(url.handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
        refused = base;
        return std::nullopt;
    }
    // curl refuses blanks and control characters in a URL but encodes them in a relative reference; a path
    // holding one is refused here as curl refuses it in a whole URL.
    const bool junk = std::ranges::any_of(path, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
    if (junk || curl_url_set(url.handle, CURLUPART_URL, path.c_str(), 0) != CURLUE_OK) {
        refused = path;
        return std::nullopt;
    }
    // curl allocates this text. It is copied into a std::string before curl_free, and the failure
    // branch has nothing to free.
    char* text = nullptr;
    if (curl_url_get(url.handle, CURLUPART_URL, &text, 0) != CURLUE_OK) {
        refused = path;
        return std::nullopt;
    }
    std::string resolved = text;
    curl_free(text);
    return resolved;
}

// Reads a string member. An absent dictionary, a missing key and a value of another type all give
// none, so a numeric returnCode counts as no returnCode.
std::optional<std::string> textField(const std::optional<nlohmann::json>& dictionary, const char* key)
{
    if (!dictionary || !dictionary->is_object())
        return std::nullopt;
    const auto found = dictionary->find(key);
    if (found == dictionary->end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Picks the failures that come from the user's connection; attempt() logs these as information and
// the rest as errors. A network error built from an HTTP status carries no networkError and so
// does not count here.
bool isUnstableNetwork(const AuthAPI::Error& error)
{
    namespace C = platform::NetworkErrorCode;
    if (error.kind != AuthAPI::Error::Kind::network || !error.networkError)
        return false;
    const int code = error.networkError->code;
    return code == C::NotConnectedToInternet || code == C::NetworkConnectionLost || code == C::CannotConnectToHost ||
           code == C::TimedOut;
}

// Allows another attempt only when the outcome failed, the count is not used up and the device is
// known to be reachable. Without a shared Reachability object there is no retry.
bool shouldRetry(const platform::HttpResult& outcome, unsigned retryTimes)
{
    if (outcome.ok() || retryTimes == 0)
        return false;
    const platform::Reachability* reachability = platform::Reachability::shared();
    if (!reachability || reachability->status() != platform::Reachability::Status::Reachable)
        return false;
    // A cancelled request was ended on purpose and an unsupported URL would fail the same way
    // again, so neither is repeated. The error is read without a check: an outcome that is not
    // ok() must carry one.
    return !outcome.error->isNetwork(platform::NetworkErrorCode::Cancelled) &&
           !outcome.error->isNetwork(platform::NetworkErrorCode::UnsupportedURL);
}

std::string methodAndPath(const platform::HttpRequest& request)
{
    std::string path = request.url;
    const std::size_t scheme = path.find("://");
    // The search starts after "://" so that its slashes are not taken for the path. A URL with a
    // host and no further slash gives "/".
    const std::size_t start = scheme == std::string::npos ? 0 : path.find('/', scheme + 3);
    path = start == std::string::npos ? "/" : path.substr(start);
    path = path.substr(0, path.find('?'));
    return std::string(platform::httpMethodName(request.method)) + " " + path;
}

// One attempt and the ones after it, each started from the clock's timer when a retry is due.
void attempt(AuthAPI target, platform::HttpRequest request, unsigned retryTimes, AuthAPI::Completion completion)
{
    platform::HttpTransport::shared().start(
        request, nullptr,
        [target, request, retryTimes, completion = std::move(completion)](platform::HttpResult outcome) mutable {
            if (shouldRetry(outcome, retryTimes)) {
                // The count falls by one with each attempt, so the wait grows: 3 gives (3 - 3) * 2
                // + 1 = 1 s, 2 gives 3 s and 1 gives 5 s. A caller starting with 2 therefore waits
                // 3 s first. The cast keeps the subtraction signed.
                const auto delay = std::chrono::seconds((3 - static_cast<int>(retryTimes)) * 2 + 1);
                // The timer's task takes over the request and the completion. Nothing is reported
                // to the caller for this attempt, which is what keeps the completion to a single
                // call.
                platform::Clock::shared().schedule(
                    delay, [target, request = std::move(request), retryTimes, completion = std::move(completion)] {
                        kplog::info("request=" + std::string(target.rawValue()) +
                                    ", retryTimes: " + std::to_string(retryTimes - 1));
                        attempt(target, request, retryTimes - 1, completion);
                    });
                return;
            }
            AuthAPI::Result result = target.makeResult(request, outcome);
            // Copied before the result is moved into the completion, because the logging below
            // still needs it.
            const std::optional<AuthAPI::Error> error = result.error;
            completion(std::move(result));
            if (!error)
                return;
            if (isUnstableNetwork(*error))
                kplog::info("Server error: [网络不稳定或断开] " + error->description());
            else
                kplog::error("Server error: AuthAPI." + std::string(target.caseName()) + " : " +
                             methodAndPath(request) + " --> " + error->description());
        });
}

} // namespace

// Codes are compared as exact text, so "01" is not "1" and ends up as unknown. The location goes
// only into the two unknown texts.
AuthAPI::Error AuthAPI::Error::fromCode(const std::optional<std::string>& code, const std::string& location)
{
    if (!code)
        return make(Kind::unknown, location + ": nil");
    if (*code == "1")
        return make(Kind::notAvailableParam);
    if (*code == "10")
        return make(Kind::notExistCookie);
    if (*code == "20")
        return make(Kind::invalidToken);
    if (*code == "21")
        return make(Kind::tokenInfo);
    if (*code == "22")
        return make(Kind::setCookie);
    return make(Kind::unknown, location + ": " + *code);
}

// Leaves `text` empty; description() builds the message from the wrapped error. makeResult also
// creates errors of this kind with only a text, so readers must check networkError before using
// it.
AuthAPI::Error AuthAPI::Error::network(platform::NetworkError error)
{
    Error wrapped = make(Kind::network);
    wrapped.networkError = std::move(error);
    return wrapped;
}

std::string AuthAPI::Error::description() const
{
    switch (kind) {
    case Kind::unknown:
    case Kind::json:
        return text;
    case Kind::network:
        if (networkError)
            return "network error " + std::to_string(networkError->code) + ": " + networkError->description;
        return text;
    case Kind::networkCode:
        return std::to_string(statusCode);
    case Kind::notAvailableParam:
        return "code = 1: parameters missed.";
    case Kind::notExistCookie:
        return "code = 10: No value in a cookie (qev_ses no cookie value)";
    case Kind::invalidToken:
        return "code = 20: Authentication token is invalid (qev_ses is invalid)";
    case Kind::tokenInfo:
        return "code = 21: The updated token information lookup failure";
    case Kind::setCookie:
        return "code = 22: Token has been extended, renewed failure cookies";
    }
    // Reached only for a value that is none of the enumerators; the switch has no default, so a
    // compiler can warn about a kind left out.
    return text;
}

// Compares with the table's paths exactly. findId is therefore found only with its trailing
// "?accessUrl=", and phoneVerify only without the "/auth" that asURLRequest puts in front.
std::optional<AuthAPI> AuthAPI::fromRawValue(std::string_view raw)
{
    for (std::size_t i = 0; i < kCases.size(); ++i) {
        if (kCases[i].path == raw)
            return AuthAPI(static_cast<Case>(i));
    }
    return std::nullopt;
}

std::string_view AuthAPI::rawValue() const
{
    return factsOf(case_).path;
}

std::string_view AuthAPI::caseName() const
{
    return factsOf(case_).name;
}

platform::HttpMethod AuthAPI::method() const
{
    return factsOf(case_).method;
}

std::variant<platform::HttpRequest, AuthAPI::Error> AuthAPI::asURLRequest() const
{
    const auto& config = KPLoginManager::shared().config();
    if (!config)
        return Error::network(platform::NetworkError::network(platform::NetworkErrorCode::BadURL, "no configuration"));
    const CaseFacts& facts = factsOf(case_);
    const std::string& base = facts.onAuthHost ? config->authUrl : config->quivenUrl;
    std::string path(facts.path);
    // These additions appear in the URL but not in rawValue(), so log lines show the table's path.
    // The access URL is appended as it stands; a blank in it makes resolve() refuse the whole
    // path.
    if (case_ == Case::phoneVerify)
        path = "/auth" + path;
    else if (case_ == Case::findId)
        path += config->forgetIdAccessUrl;
    std::string refused;
    const std::optional<std::string> url = resolve(base, path, refused);
    if (!url)
        return Error::network(
            platform::NetworkError::network(platform::NetworkErrorCode::BadURL, "invalid URL: " + refused));
    // Checked on the resolved URL, so a configured base with another scheme stops here and nothing
    // is sent.
    if (!kpnetwork::isHttpsURL(*url))
        return Error::network(
            platform::NetworkError::network(platform::NetworkErrorCode::BadURL, "not an https URL: " + base));
    platform::HttpRequest request;
    request.url = *url;
    request.idleTimeout = kRequestTimeout;
    // The defaults come before the method and the Accept header, so that the values of the case
    // are the last ones written.
    setDefaultConfiguration(request);
    request.method = facts.method;
    if (facts.acceptsJson)
        request.headers.set(HTTPHeaderField::kAccept, HTTPHeaderField::kApplicationJson);
    return request;
}

// Judges an outcome in a fixed order: transport error, then a successful status with a body, then
// any other known status, then the rest. The dictionary stays empty when the body is valid JSON
// but not an object.
AuthAPI::Result AuthAPI::makeResult(const platform::HttpRequest&, const platform::HttpResult& outcome) const
{
    if (outcome.error)
        return Result::failure(Error::network(*outcome.error));
    const platform::HttpResponse& response = outcome.response;
    const bool hasBody =
        response.hasAnswer() && std::ranges::find(kNoResponseCodes, response.status) == std::end(kNoResponseCodes);
    if (hasBody && isKnownHTTPStatus(response.status) && isSuccessHTTPStatus(response.status)) {
        std::string failure;
        nlohmann::json parsed = platform::parseJson(response.body, &failure);
        if (parsed.is_discarded())
            return Result::failure(Error::make(Error::Kind::json, "JSON text did not parse: " + failure));
        std::optional<nlohmann::json> dictionary;
        if (parsed.is_object())
            dictionary = std::move(parsed);
        // phoneVerify answers with "code" instead of "returnCode". Any string there is a success
        // at this level, and its meaning is left to the caller.
        if (case_ == Case::phoneVerify) {
            if (textField(dictionary, "code"))
                return Result::success(std::move(dictionary));
            // fromCode is used only to compose the text, the location followed by ": required
            // field not found". The kind is json, not the unknown that fromCode returns.
            return Result::failure(Error::make(
                Error::Kind::json, Error::fromCode("required field not found", locationTag("makeResult")).text));
        }
        // "00" is the one successful code. Any other goes through fromCode, so "20" becomes
        // invalidToken. This also applies to aclCheck, whose answer may leave the field out but
        // must not hold a different code.
        if (const auto code = textField(dictionary, "returnCode")) {
            if (*code == "00")
                return Result::success(std::move(dictionary));
            return Result::failure(Error::fromCode(code, locationTag("makeResult")));
        }
        // Must stay after the returnCode test. An aclCheck answer without the field succeeds, even
        // with an empty dictionary, and checkAcl looks at the members itself.
        if (case_ == Case::aclCheck)
            return Result::success(std::move(dictionary));
        return Result::failure(Error::make(
            Error::Kind::json, Error::fromCode("required field not found", locationTag("makeResult")).text));
    }
    if (response.hasAnswer() && isKnownHTTPStatus(response.status)) {
        // Keeps the status as a number, because checkAcl has to tell 401 from other failures. The
        // other cases get it only inside a text.
        if (case_ == Case::aclCheck) {
            Error error = Error::make(Error::Kind::networkCode);
            error.statusCode = response.status;
            return Result::failure(error);
        }
        const std::string text = locationTag("makeResult") + ": " + std::to_string(response.status) + " - " +
                                 localizedHTTPStatusText(response.status);
        return Result::failure(Error::make(Error::Kind::network, text));
    }
    return Result::failure(Error::make(Error::Kind::network, locationTag("makeResult") + ": HTTPStatus error"));
}

// Joins the parameters to the request according to the method and starts the first attempt. If the
// request cannot be built, the completion runs on the caller's thread before this returns, and
// nothing is sent or retried.
void AuthAPI::request(const platform::HttpFields& parameters, unsigned retryTimes, Completion completion) const
{
    auto built = asURLRequest();
    if (auto* error = std::get_if<Error>(&built)) {
        kplog::error("request make incorrect: " + error->description());
        completion(Result::failure(
            Error::network(platform::NetworkError::network(platform::NetworkErrorCode::BadURL, error->description()))));
        return;
    }
    platform::HttpRequest request = std::move(std::get<platform::HttpRequest>(built));
    if (request.method == platform::HttpMethod::Get) {
        request.url = platform::appendQuery(request.url, parameters);
    } else {
        request.body = platform::HttpBody::form(parameters);
        // A content type already set by the default configuration is kept.
        if (!request.headers.contains(HTTPHeaderField::kContentType))
            request.headers.set(HTTPHeaderField::kContentType, HTTPHeaderField::kFormContentType);
    }
    if (factsOf(case_).shortTimeout)
        request.idleTimeout = kShortTimeout;
    kplog::info("request=" + std::string(rawValue()) + ", retryTimes: " + std::to_string(retryTimes));
    // Parameter values go to the debug log only, and pass through loggableParameters first.
    kplog::debug("request=" + std::string(rawValue()) + ", parameters = " + loggableParameters(parameters) +
                 ", retryTimes: " + std::to_string(retryTimes));
    attempt(*this, std::move(request), retryTimes, std::move(completion));
}

// Sends the configured hardware addresses and reports whether access is allowed, with the user's
// IP if the answer has one. Only a clear verdict can report false; when no verdict is obtained the
// completion gets true and no IP.
void AuthAPI::checkAcl(unsigned retryTimes, std::function<void(bool, std::optional<std::string>)> completion)
{
    const auto& config = KPLoginManager::shared().config();
    std::string macAddress;
    if (config && config->macAddress) {
        // Joins the entries with commas: "a" and "b" become "a,b". A configuration without
        // addresses leaves the value empty, and the check is still sent.
        for (const std::string& entry : *config->macAddress)
            macAddress += (macAddress.empty() ? "" : ",") + entry;
    }
    auto built = AuthAPI(Case::aclCheck).asURLRequest();
    if (std::holds_alternative<Error>(built)) {
        completion(true, std::nullopt);
        return;
    }
    platform::HttpRequest request = std::move(std::get<platform::HttpRequest>(built));
    request.url = platform::appendQuery(request.url, {{"macAddress", macAddress}});
    request.idleTimeout = kShortTimeout;
    platform::HttpTransport::shared().start(
        request, nullptr, [request, retryTimes, completion = std::move(completion)](platform::HttpResult outcome) {
            Result result = AuthAPI(Case::aclCheck).makeResult(request, outcome);
            // Hands the answer to the main queue, since the transport's callback may run
            // elsewhere. The completion is copied, not moved, because the retry below may need it
            // too.
            auto finish = [completion](bool allowed, std::optional<std::string> userIp) {
                platform::MainQueue::shared().post([completion, allowed, userIp] { completion(allowed, userIp); });
            };
            if (result.error) {
                kplog::info("[Login] aclCheck response: jsonObject: FAILURE: " + result.error->description() +
                            ", error: " + result.error->description());
                // A 401 is final and is not retried. Completion and delegate call share one task,
                // so the caller has its answer before the delegate is told to log out. The
                // delegate is held weakly and is skipped if it no longer exists.
                if (result.error->kind == Error::Kind::networkCode && result.error->statusCode == 401) {
                    platform::MainQueue::shared().post([completion] {
                        completion(true, std::nullopt);
                        kplog::info("[Login] logout, cause check acl response error code 401 unauthorized");
                        if (auto delegate = KPLoginManager::shared().loginDelegate.lock())
                            delegate->aclCheckDidRequireLogout();
                    });
                    return;
                }
                // A cancelled check ends there: whoever cancelled it (a logout, the end of the process) wants
                // no further request, and a retry would outlive them.
                const bool cancelled =
                    outcome.error && outcome.error->isNetwork(platform::NetworkErrorCode::Cancelled);
                // Counts upwards and repeats at once, without a delay. Starting from 0, failures
                // at counts 0 to 4 each lead to another request and the one at 5 ends it, so at
                // most six are sent. Bad JSON and refused return codes are repeated as well as
                // transport failures.
                if (retryTimes <= 4 && !cancelled) {
                    checkAcl(retryTimes + 1, completion);
                    return;
                }
                finish(true, std::nullopt);
                return;
            }
            const std::optional<std::string> verdict = textField(result.json, "domainAclYn");
            // Stays false unless the member is a boolean true, so a missing or mistyped
            // checkResult counts as refused once the verdict is "Y".
            bool checkResult = false;
            if (result.json && result.json->is_object()) {
                const auto found = result.json->find("checkResult");
                checkResult = found != result.json->end() && found->is_boolean() && found->get<bool>();
            }
            const std::optional<std::string> userIp = textField(result.json, "userIp");
            kplog::info("[Login] aclCheck response: jsonObject: " + (result.json ? result.json->dump() : "nil") +
                        ", error nil");
            // checkResult matters only when domainAclYn is "Y". With "N" or no such field the
            // answer is allowed, and the IP is dropped even if the service sent one.
            if (verdict == "Y")
                finish(checkResult, userIp);
            else
                finish(true, std::nullopt);
        });
}

// Values are written as JSON, so strings keep their quotes: an answer holding only returnCode "00"
// gives `returnCode: "00", remainTime: nil`.
std::string answerSummary(const std::optional<nlohmann::json>& answer)
{
    std::string summary = "returnCode: ";
    const auto field = [&answer](const char* key) -> std::string {
        // The key is tested first because operator[] on a const JSON object requires it to exist.
        if (!answer || !answer->is_object() || !answer->contains(key))
            return "nil";
        return (*answer)[key].dump();
    };
    return summary + field("returnCode") + ", remainTime: " + field("remainTime");
}

// Blanks values, not names, so the log still shows which parameters were sent: token=abc and id=7
// give ["token": "", "id": "7"].
std::string loggableParameters(const platform::HttpFields& parameters)
{
    std::string text = "[";
    for (const auto& [name, value] : parameters) {
        std::string lower = name;
        // Matching is done on a lower-case copy, so "apiKey" is caught by "key" while the log
        // keeps the original spelling. The unsigned char matters, as std::tolower is undefined for
        // negative values.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const bool secret = lower == "token" || lower.find("key") != std::string::npos ||
                            lower.find("password") != std::string::npos || lower.find("cookie") != std::string::npos;
        // More than the opening bracket means an entry is already there, so a separator is due.
        if (text.size() > 1)
            text += ", ";
        text += "\"" + name + "\": \"" + (secret ? std::string() : value) + "\"";
    }
    return text + "]";
}
