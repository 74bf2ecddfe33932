/*
 * Sends the client's HTTP requests and turns each outcome into a callback or a returned result.
 * Most requests get the default headers, are tracked by weak reference and go to the shared
 * transport, either through start() with a completion for the background queue or through a
 * blocking perform(). Ruled answers are then checked for result codes that mean a migration or an
 * invalid cookie, which post notifications. Session cookies set by the drive API or the refresh
 * call are taken over on the way. The lock mutex_ covers the header sources and the task list.
 */
#include "app/serverapi/YVHTTPNetWorkMannager.h"

#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/keys/DMPublicOCClass.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "platform/core/NoDestructor.h"
#include "platform/core/NotificationCenter.h"
#include "platform/files/JsonText.h"
#include "platform/http/HttpCookieStorage.h"
#include "platform/http/HttpRequest.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using platform::HttpHeaders;
using platform::HttpMethod;
using platform::HttpRequest;
using platform::HttpResult;

constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr int64_t kBadServerResponse = -1011;
constexpr int64_t kPropertyListReadCorrupt = 3840;
constexpr const char* kIDCMigrationDomain = "IDC migration";
constexpr const char* kCookieErrorDomain = "Cookie Error";
constexpr const char* kSessionCookieName = "PEMRA_SES";
constexpr const char* kFormContentType = "application/x-www-form-urlencoded";
constexpr const char* kFilePartName = "file";

// The URL without its query and fragment.
std::string withoutQuery(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

// The path of a URL for log lines: no scheme, host, query or fragment.
std::string pathForLog(const std::string& url)
{
    const std::string base = withoutQuery(url);
    const auto scheme = base.find("://");
    if (scheme == std::string::npos)
        return base;
    const auto path = base.find('/', scheme + 3);
    return path == std::string::npos ? "/" : base.substr(path);
}

std::string withoutLocationSegments(const std::string& path)
{
    return YVAPIFactory::replaceLocationSegments(path, "/");
}

// The numeric code is kept as it is, because the fail-code lookup goes by code alone: a lost
// connection, -1005, is found there as 14.
YVError errorOfTransport(const platform::NetworkError& error)
{
    const bool posix = error.domain == platform::NetworkError::Domain::Posix;
    return YVError::errorWithDomain(posix ? YVPOSIXErrorDomain : std::string_view(YVURLErrorDomain), error.code,
                                    error.description);
}

// Every refused status gets the same code, -1011, so the real status, say 503, survives only in
// the description text.
YVError errorOfStatus(long status)
{
    return YVError::errorWithDomain(YVURLErrorDomain, kBadServerResponse,
                                    "Request failed: unacceptable status code " + std::to_string(status));
}

// The body as JSON: null for an empty body, nothing when it does not parse.
std::optional<nlohmann::json> parseBody(const std::string& body)
{
    // all_of is true for an empty range, so an empty body and one of blanks both count as JSON
    // null, which callers can tell from the nullopt of a parse failure.
    if (std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isspace(c); }))
        return nlohmann::json();
    std::string failure;
    auto parsed = platform::parseJson(body, &failure);
    if (parsed.is_discarded()) {
        // Only a body nested too deeply is logged here; for other parse failures the caller gets
        // nullopt and reports its own error.
        if (platform::jsonNestsDeeperThan(body, platform::kMaxJsonNesting))
            YVLogError(YVLogCategoryApiResult, "answer of {} bytes refused: {}", body.size(), failure);
        return std::nullopt;
    }
    return parsed;
}

YVError errorOfBody()
{
    return YVError::errorWithDomain(kCocoaErrorDomain, kPropertyListReadCorrupt, "The answer is no valid JSON.");
}

platform::HttpFields fieldsOf(const YVHTTPNetWorkMannager::Parameters& parameters)
{
    return platform::HttpFields(parameters.begin(), parameters.end());
}

// Percent-escapes what may not stand in a URL as it is; escapes already present stay.
std::string escapeForURL(const std::string& text)
{
    return platform::percentEncode(text, [](unsigned char c) {
        static constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
        // True means the character stays. "%" is in the accepted range and not among the unsafe
        // ones, so "a b%20c" becomes "a%20b%20c" and is not escaped twice.
        return c >= 0x21 && c <= 0x7e && kUnsafe.find(static_cast<char>(c)) == std::string_view::npos;
    });
}

// The comparison is case-sensitive: "get" finds nothing, and requestWithMethod() then falls back
// to GET.
std::optional<HttpMethod> methodNamed(const std::string& name)
{
    static const std::pair<const char*, HttpMethod> kMethods[] = {
        {"GET", HttpMethod::Get}, {"HEAD", HttpMethod::Head},   {"POST", HttpMethod::Post},
        {"PUT", HttpMethod::Put}, {"PATCH", HttpMethod::Patch}, {"DELETE", HttpMethod::Delete},
    };
    for (const auto& [text, method] : kMethods)
        if (name == text)
            return method;
    return std::nullopt;
}

// These are functions and not values, so each request asks again and picks up a user agent, guid
// or transaction key that has changed since the last one.
YVHTTPNetWorkMannager::HeaderSources defaultHeaderSources()
{
    return {[] { return YVCommonTool::userAgent(); }, [] { return YVDevice::guid(); },
            [] { return DMPublicOCClass::sharedInstance().getTransactionKey(); }};
}

} // namespace

// The shared instance is never destroyed, so completions that captured its plain `this` pointer
// can still run while the process exits.
YVHTTPNetWorkMannager& YVHTTPNetWorkMannager::sharedManager()
{
    static platform::NoDestructor<YVHTTPNetWorkMannager> shared;
    return *shared;
}

// The queue is concurrent, so completions of different requests may run at the same time and in
// any order; callbacks must not rely on the order of sending.
YVHTTPNetWorkMannager::YVHTTPNetWorkMannager()
    : backgroundQueue_(
          platform::DispatchQueue::create(kBackgroundQueueLabel, platform::DispatchQueue::Kind::Concurrent)),
      headerSources_(defaultHeaderSources())
{
}

void YVHTTPNetWorkMannager::setHeaderSources(HeaderSources sources)
{
    // The same lock is held while defaultHeaders() calls the sources, so a source is never
    // replaced in the middle of a call.
    std::lock_guard lock(mutex_);
    headerSources_ = std::move(sources);
}

HttpHeaders YVHTTPNetWorkMannager::defaultHeaders()
{
    // Under the client's lock, so transaction-key renewals of parallel requests do not overlap.
    std::lock_guard lock(mutex_);
    // The sources run with mutex_ held, so a slow one, such as a key renewal, also delays track()
    // and the headers of other requests.
    HttpHeaders headers;
    if (headerSources_.userAgent)
        headers.set("User-Agent", headerSources_.userAgent());
    // Without a session cookie there is no Cookie header: never the one of an earlier session.
    if (auto cookie = YVLoginCookieManager::getCookieString(); cookie && !cookie->empty())
        headers.set("Cookie", *cookie);
    // Without a guid source the text is empty, yet both headers below are still sent, the second
    // with the prefix alone.
    const std::string guid = headerSources_.guid ? headerSources_.guid() : std::string();
    headers.set("UniqueKey", guid);
    headers.set("YorviSvcType", kServiceTypePrefix + guid);
    if (headerSources_.transactionKey)
        headers.set("trans-key", headerSources_.transactionKey());
    return headers;
}

namespace {

// The requests that change the drive: sent twice, they would act twice.
bool actsOnce(const std::string& url)
{
    const std::string paths[] = {
        YVAPIFactory::syncFileCopy(),        YVAPIFactory::moveCommandPath(), YVAPIFactory::deleteCommandPath(),
        YVAPIFactory::mkcolCommandPath(),    YVAPIFactory::lockCommandPath(), YVAPIFactory::unlockCommandPath(),
        YVAPIFactory::postSharelinkCreate(), YVAPIFactory::deleteSharelink(), YVAPIFactory::deletePermission(),
        YVAPIFactory::postCancelShare(),     YVAPIFactory::postRemoveShare(),
    };
    // The comparison ignores the query and fragment, so parameters on a command URL do not hide it
    // from this check.
    return std::ranges::any_of(
        paths, [&url](const std::string& path) { return YVHTTPNetWorkMannager::urlEndsWithPath(url, path); });
}

} // namespace

HttpRequest YVHTTPNetWorkMannager::buildRequest(HttpMethod method, const std::string& url, const Parameters& params,
                                                const Headers& header)
{
    HttpRequest request;
    // A pooled connection that dies unanswered makes the transport send the request again; these must
    // not act twice, so they never take one.
    request.freshConnection = actsOnce(url);
    request.method = method;
    // Parameters are used for GET only; for another method they would be dropped, so the POST
    // callers pass none and set the body themselves.
    request.url = method == HttpMethod::Get ? platform::appendQuery(url, fieldsOf(params)) : url;
    request.headers = defaultHeaders();
    // The caller's headers are set after the defaults, so one with the same name wins over the
    // default.
    for (const auto& [name, value] : header)
        request.headers.set(name, value);
    request.idleTimeout = kRequestTimeout;
    return request;
}

// The list holds weak references and does not keep a task alive. Finished and expired entries are
// swept on each call, so the list does not grow with the number of past requests.
platform::HttpTaskPtr YVHTTPNetWorkMannager::track(platform::HttpTaskPtr task)
{
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [](const std::weak_ptr<platform::HttpTask>& weak) {
        const auto live = weak.lock();
        return !live || live->isFinished();
    });
    tasks_.push_back(task);
    return task;
}

platform::HttpTaskPtr YVHTTPNetWorkMannager::start(HttpRequest request, std::function<void(HttpResult)> completion)
{
    // The transport starts the task before it is tracked, so a quick one may already be finished
    // when it enters the list; the next sweep removes it.
    return track(platform::HttpTransport::shared().start(std::move(request), backgroundQueue_, std::move(completion)));
}

platform::HttpTaskPtr YVHTTPNetWorkMannager::sendGetRequestToUrl(const std::string& url, const Parameters& params,
                                                                 const Headers& header, SuccessBlock success,
                                                                 FailureBlock failure)
{
    // The request and its headers are built on the calling thread. The completion owns copies of
    // the URL and callbacks because it runs after this method has returned.
    return start(buildRequest(HttpMethod::Get, url, params, header),
                 [this, url, success = std::move(success), failure = std::move(failure)](HttpResult result) {
                     finishRuled(RuleKind::Get, "GET", url, result, success, failure);
                 });
}

void YVHTTPNetWorkMannager::sendPostRequestToUrl(const std::string& url, const Parameters& postData,
                                                 const Headers& header, SuccessBlock success, FailureBlock failure)
{
    // The fields travel in the form body, so the parameter argument stays empty and the URL is
    // sent as given.
    auto request = buildRequest(HttpMethod::Post, url, {}, header);
    request.body = platform::HttpBody::form(fieldsOf(postData));
    start(std::move(request),
          [this, url, success = std::move(success), failure = std::move(failure)](HttpResult result) {
              finishRuled(RuleKind::Post, "POST", url, result, success, failure);
          });
}

void YVHTTPNetWorkMannager::sendPostRequesttoUrl(const std::string& url, const std::string& body,
                                                 const Parameters& /*parameter*/, SuccessBlock success,
                                                 FailureBlock failure)
{
    auto request = buildRequest(HttpMethod::Post, url, {}, {});
    // The text is sent byte for byte under the form content type, so the caller must have encoded
    // it already.
    request.body = platform::HttpBody::bytes(body, kFormContentType);
    // This path does not go through finishRuled(): a 2xx answer with valid JSON reaches success
    // whatever result code it holds, and no notification or cookie update follows from it.
    start(std::move(request), [success = std::move(success), failure = std::move(failure)](HttpResult result) {
        std::optional<YVError> error;
        std::optional<nlohmann::json> answer;
        // The first failing step decides the error. The body is parsed inside the last condition,
        // so whenever no error is set the answer holds a value, which the dereference below needs;
        // an empty body arrives at success as JSON null.
        if (result.error)
            error = errorOfTransport(*result.error);
        else if (!result.response.isSuccessStatus())
            error = errorOfStatus(result.response.status);
        else if (!(answer = parseBody(result.response.body)))
            error = errorOfBody();
        if (error) {
            if (failure)
                failure(*error);
        } else if (success) {
            success(*answer);
        }
    });
}

void YVHTTPNetWorkMannager::sendFileRequestToUrl(const std::string& url, const Parameters& params,
                                                 const Headers& header, const std::filesystem::path& fileData,
                                                 SuccessBlock success, FailureBlock failure)
{
    auto request = buildRequest(HttpMethod::Post, url, {}, header);
    std::vector<platform::MultipartPart> parts;
    for (const auto& [name, value] : params)
        parts.push_back(platform::MultipartPart::field(name, value));
    // The file part comes after the plain fields, so a server reading the parts in order knows the
    // fields before the content arrives.
    parts.push_back(platform::MultipartPart::filePart(kFilePartName, fileData));
    request.body = platform::HttpBody::multipart(std::move(parts));
    // An upload that keeps an existing file would store a second copy when sent again.
    const auto writeMode = params.find("writeMode");
    // Only an explicit "overwrite" may use a pooled connection, since repeating it ends with the
    // same file. A missing writeMode counts as keeping the existing file and gets a fresh
    // connection.
    request.freshConnection = writeMode == params.end() || writeMode->second != "overwrite";
    request.idleTimeout = kUploadTimeout;
    // The task is created and tracked before the blocking call, so that the list already knows the
    // upload while it runs.
    const auto task = track(platform::HttpTask::create());
    const HttpResult result = platform::HttpTransport::shared().perform(std::move(request), task);
    // perform() has blocked until now, so the callbacks run on the calling thread before this
    // method returns.
    finishRuled(RuleKind::Post, "POST", url, result, success, failure);
}

platform::HttpTaskPtr YVHTTPNetWorkMannager::downloadFileRequestToUrl(const std::string& url, const Parameters& params,
                                                                      const Headers& header,
                                                                      const std::filesystem::path& destnationPath,
                                                                      const std::string& taskDescription,
                                                                      ProgressBlock progress, SuccessBlock success,
                                                                      FailureBlock failure, bool resume)
{
    (void)header; // downloads carry the default headers only
    // The method name GET puts the parameters into the query and leaves the body empty.
    auto request = requestWithMethod("GET", url, params);
    // The answer's content goes to this destination and not into memory, which is why success
    // below receives an empty JSON value.
    request.download = platform::HttpDownload{destnationPath, resume};
    request.description = taskDescription;
    request.downloadProgress = std::move(progress);
    return start(
        std::move(request), [this, url, success = std::move(success), failure = std::move(failure)](HttpResult result) {
            std::optional<YVError> error;
            if (result.error)
                error = errorOfTransport(*result.error);
            else if (!result.response.isSuccessStatus())
                error = errorOfStatus(result.response.status);
            if (error) {
                YVLogError(YVLogCategoryFileDownload, "download failed: GET {} status {} error {}", pathForLog(url),
                           result.response.status, error->code);
                if (failure)
                    failure(*error);
                return;
            }
            // The response's own URL is preferred because after a redirect it may differ from the
            // requested one, and the host check must judge the host that really answered.
            updateCookiePemraSES(result.response.url.empty() ? url : result.response.url, result.response.headers);
            if (success)
                success(nlohmann::json());
        });
}

platform::HttpTaskPtr YVHTTPNetWorkMannager::downloadFileRequestToUrl(const std::string& url, const Parameters& params,
                                                                      const Headers& header,
                                                                      const std::filesystem::path& destnationPath,
                                                                      const std::string& taskDescription,
                                                                      SuccessBlock success, FailureBlock failure)
{
    return downloadFileRequestToUrl(url, params, header, destnationPath, taskDescription, nullptr, std::move(success),
                                    std::move(failure));
}

std::optional<YVHTTPNetWorkMannager::SyncResult>
YVHTTPNetWorkMannager::sendSyncRequestWithRequest(const std::optional<HttpRequest>& request)
{
    // Nothing is returned only for a missing request; every request that was sent yields a
    // SyncResult, failed or not.
    if (!request)
        return std::nullopt;
    const std::string url = request->url;
    const std::string method = platform::httpMethodName(request->method);
    const auto task = track(platform::HttpTask::create());
    const HttpResult result = platform::HttpTransport::shared().perform(*request, task);

    SyncResult outcome;
    // -1 marks that no HTTP answer came at all, which separates a broken connection from a status
    // such as 500.
    outcome.httpCode = result.response.hasAnswer() ? result.response.status : -1;
    // A transport error ends here, before any ruling or cookie update.
    if (result.error) {
        outcome.error = errorOfTransport(*result.error);
        return outcome;
    }
    // Like the other requests, an answer outside 2xx is an error and its body is not read.
    const auto answer = result.response.isSuccessStatus() ? parseBody(result.response.body) : std::nullopt;
    // JSON null is not stored, so a 2xx answer with an empty body leaves both the result and the
    // error unset; callers must expect that case.
    if (answer && !answer->is_null())
        outcome.reslut = std::make_shared<const nlohmann::json>(*answer);
    if (!result.response.isSuccessStatus())
        outcome.error = errorOfStatus(result.response.status);
    else if (!answer)
        outcome.error = errorOfBody();
    // A blocking ruling carries notifications but no error, so for a code such as 2001 the result
    // is still returned and the caller has to read the code from it.
    if (outcome.reslut)
        post(ruleOnAnswer(RuleKind::Blocking, method, url, result.response.status, *outcome.reslut));
    // This also runs for answers outside 2xx, since they may set cookies too.
    updateCookiePemraSES(url, result.response.headers);
    return outcome;
}

HttpRequest YVHTTPNetWorkMannager::requestWithMethod(const std::string& method, const std::string& URLString,
                                                     const Parameters& parameters)
{
    // An unknown method name is sent as GET, with its parameters in the query.
    const HttpMethod httpMethod = methodNamed(method).value_or(HttpMethod::Get);
    // GET, HEAD and DELETE carry the parameters in the URL; POST, PUT and PATCH send them as a
    // form body.
    const bool inQuery =
        httpMethod == HttpMethod::Get || httpMethod == HttpMethod::Head || httpMethod == HttpMethod::Delete;
    HttpRequest request;
    request.freshConnection = actsOnce(URLString);
    request.method = httpMethod;
    request.url = inQuery ? platform::appendQuery(URLString, fieldsOf(parameters)) : URLString;
    if (!inQuery)
        request.body = platform::HttpBody::form(fieldsOf(parameters));
    request.headers = defaultHeaders();
    request.idleTimeout = kRequestTimeout;
    return request;
}

std::shared_ptr<const nlohmann::json> YVHTTPNetWorkMannager::postFoldersRequestTotalSizeToUrl(const std::string& url,
                                                                                              const std::string& params)
{
    HttpRequest request;
    // The two texts are joined with nothing between them, so the "?" or other separator must
    // already be in one of them.
    request.url = escapeForURL(url + params);
    // None of the default headers; only the session cookie, which a shared cookie store would add.
    if (auto cookie = YVLoginCookieManager::getCookieString(); cookie && !cookie->empty())
        request.headers.set("Cookie", *cookie);
    request.idleTimeout = kSizeRequestTimeout;
    const HttpResult result = platform::HttpTransport::shared().perform(std::move(request));
    if (!result.error)
        updateCookiePemraSES(url, result.response.headers);
    const auto answer = parseBody(result.response.body);
    // An empty or unparsable body gives nullptr, so a non-null result always holds a JSON value
    // other than null.
    if (!answer || answer->is_null())
        return nullptr;
    return std::make_shared<const nlohmann::json>(*answer);
}

// Only two kinds of answer may change the session cookie: one from the drive API host, or one from
// the auth host to the refresh path. Cookies from other URLs are ignored before they reach the
// cookie store.
void YVHTTPNetWorkMannager::updateCookiePemraSES(const std::string& url, const HttpHeaders& responseHeaders)
{
    const auto host = YVDomainConfig::hostOfURL(url);
    if (!host)
        return;
    const bool driveAPI = *host == YVDomainConfig::replaceHost2(std::string(YVDeployHosts::kDriveAPIHost));
    // The refresh answer of the auth host carries the rotated session cookie for the drive API.
    const bool sessionRefresh = *host == YVDomainConfig::replaceHost2(std::string(YVDeployHosts::kAuthHost)) &&
                                urlEndsWithPath(url, YVAPIFactory::refreshCookiePath());
    if (!driveAPI && !sessionRefresh)
        return;
    const auto cookies = platform::HttpCookieStorage::shared().setCookiesFromHeaderFields(
        responseHeaders.values("Set-Cookie"), url, platform::Clock::shared().now());
    if (cookies.empty())
        return;
    // The log line appears only when the cookie manager reports an update, not for each answer
    // that sets some cookie.
    if (YVLoginCookieManager::updateCookiePemraSES(cookies))
        YVLogInfo(YVLogCategoryApiResult, "session cookie renewed by {}", pathForLog(url));
}

bool YVHTTPNetWorkMannager::isCMSAPI(const std::string& url)
{
    return !url.empty() && withoutQuery(url).ends_with(".api");
}

void YVHTTPNetWorkMannager::postIDCMigrationErrorNotification()
{
    // Answers are handled on background threads, so the notification is posted on the main one for
    // its observers.
    platform::NotificationCenter::defaultCenter().postOnMain(YVDReadOnlyLogoutNotification);
}

void YVHTTPNetWorkMannager::postCookieInvalidErrorNotification()
{
    platform::NotificationCenter::defaultCenter().postOnMain(YVRrefreshCookieErrorNotification);
}

// The two flags are checked independently; a ruling with neither set posts nothing.
void YVHTTPNetWorkMannager::post(const Ruling& ruling)
{
    if (ruling.postIDCMigration)
        postIDCMigrationErrorNotification();
    if (ruling.postCookieInvalid)
        postCookieInvalidErrorNotification();
}

// Decides what a result code in a parsed answer means beyond its own request. The ruling holds the
// notifications to post and, except for blocking requests, an error that turns the answer into a
// failure. Nothing is posted here; the caller passes the ruling to post().
YVHTTPNetWorkMannager::Ruling YVHTTPNetWorkMannager::ruleOnAnswer(RuleKind kind, const std::string& method,
                                                                  const std::string& url, long status,
                                                                  const nlohmann::json& answer)
{
    Ruling ruling;
    const int64_t code = YVAnswer::code(answer);
    const std::string path = pathForLog(url);
    switch (code) {
    case 1998:
    case 2003:
        if (kind == RuleKind::Get) {
            YVLogError(YVLogCategoryApiResult, "result={} {} {} status {}", code, method, path, status);
            // A move answered during a data-centre migration has still been carried out.
            if (urlEndsWithPath(url, YVAPIFactory::moveCommandPath()))
                return ruling;
        } else {
            YVLogError(YVLogCategoryApiResult, "{} error, {} {} status {}", code, method, path, status);
        }
        // Reached by every migration answer except that of a GET move, which returned above with
        // an empty ruling and so counts as a success.
        ruling.postIDCMigration = true;
        if (kind != RuleKind::Blocking)
            ruling.error = YVError::errorWithDomain(kIDCMigrationDomain, code);
        return ruling;
    case 2001:
        YVLogError(YVLogCategoryApiResult, "2001 error, {} {} status {}", method, path, status);
        // The upload server answers 2001 for its own reasons; only drive API answers end the session.
        ruling.postCookieInvalid = !isCMSAPI(url);
        if (kind != RuleKind::Blocking)
            ruling.error = YVError::errorWithDomain(kCookieErrorDomain, code);
        return ruling;
    case 2002:
        YVLogError(YVLogCategoryApiResult, "2002 error, {} {} status {}", method, path, status);
        // Unlike 2001, this code posts the notification for every URL, those ending in ".api"
        // included.
        ruling.postCookieInvalid = true;
        if (kind != RuleKind::Blocking)
            ruling.error = YVError::errorWithDomain(kCookieErrorDomain, code);
        return ruling;
    // Other codes, such as 1001, leave the ruling empty, so the answer goes to the success
    // callback and the receiver must check its code.
    default:
        return ruling;
    }
}

void YVHTTPNetWorkMannager::finishRuled(RuleKind kind, const std::string& method, const std::string& url,
                                        const HttpResult& result, const SuccessBlock& success,
                                        const FailureBlock& failure)
{
    // Callbacks may be empty, and calling an empty std::function would throw. Each return below
    // ends the method after at most one callback.
    auto fail = [&](const YVError& error) {
        if (failure)
            failure(error);
    };
    if (result.error)
        return fail(errorOfTransport(*result.error));
    // This comes before the status check, so a rotated session cookie is taken over even from an
    // answer that is then reported as a failure.
    updateCookiePemraSES(url, result.response.headers);
    if (!result.response.isSuccessStatus()) {
        YVLogError(YVLogCategoryApiResult, "{} {} status {}", method, pathForLog(url), result.response.status);
        return fail(errorOfStatus(result.response.status));
    }
    const auto answer = parseBody(result.response.body);
    if (!answer)
        return fail(errorOfBody());
    const Ruling ruling = ruleOnAnswer(kind, method, url, result.response.status, *answer);
    // The notifications are posted before the failure callback runs, and also when the ruling
    // holds no error.
    post(ruling);
    if (ruling.error)
        return fail(*ruling.error);
    if (success)
        success(*answer);
}

bool YVHTTPNetWorkMannager::urlEndsWithPath(const std::string& url, const std::string& path)
{
    // Every text ends with the empty text, so without this check an empty path would match every
    // URL and actsOnce() would hold for all requests.
    if (path.empty())
        return false;
    return withoutLocationSegments(withoutQuery(url)).ends_with(withoutLocationSegments(path));
}

// A request time-out of 60 s, for example, gives a bound of 150 s: twice 60 plus 30.
std::chrono::milliseconds YVHTTPNetWorkMannager::blockingWaitBound(std::chrono::milliseconds requestTimeout)
{
    // Connecting and a stalled transfer may each take one time-out; the transport gives up 15 s after a
    // stall and needs a moment to report the cancel.
    return 2 * requestTimeout + std::chrono::seconds(30);
}
