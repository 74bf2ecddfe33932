#pragma once

#include "app/foundation/YVError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/HttpTransport.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
template <typename T> class NoDestructor;
}

class YVUploadManager;

// The one HTTP client of the older drive API. Every request carries the default headers, built fresh for
// that request (user agent, session cookie, device GUID, service type, transaction key); JSON answers go
// through the drive service's result-code rule, which posts the cookie-error and read-only notifications
// on the main queue; rotated session cookies of drive answers are handed to the cookie manager.
//
// Asynchronous requests call back once, on the concurrent queue "com.Calvero.PemraDrive.BackgroundQueue".
// Blocking requests call back (when they have callbacks) on the calling thread before they return; their
// wait is bounded by the request's idle time-out. Only method, URL path, status and result code are
// logged: never headers, cookies, query texts or bodies.
class YVHTTPNetWorkMannager
{
public:
    using Parameters = std::map<std::string, std::string>;
    using Headers = std::map<std::string, std::string>;
    using SuccessBlock = std::function<void(const nlohmann::json& answer)>;
    using FailureBlock = std::function<void(const YVError& error)>;
    using ProgressBlock = platform::HttpProgress;

    // The facts of the default headers, read at the start of every request.
    struct HeaderSources
    {
        std::function<std::string()> userAgent;
        std::function<std::string()> guid;
        std::function<std::string()> transactionKey;
    };

    // Outcome of a blocking request: the parsed answer, the error, and the HTTP status (-1 without answer).
    struct SyncResult
    {
        std::shared_ptr<const nlohmann::json> reslut;
        std::optional<YVError> error;
        long httpCode = -1;
    };

    // Which column of the result-code rule applies.
    enum class RuleKind { Get, Post, Blocking };
    struct Ruling
    {
        std::optional<YVError> error; // set: the request fails with it
        bool postIDCMigration = false;
        bool postCookieInvalid = false;
    };

    static constexpr std::chrono::seconds kRequestTimeout{60};
    static constexpr std::chrono::seconds kUploadTimeout{30};
    static constexpr std::chrono::seconds kSizeRequestTimeout{30};
    static constexpr const char* kBackgroundQueueLabel = "com.Calvero.PemraDrive.BackgroundQueue";
    static constexpr const char* kNoticePackageTaskDescription = "YVNoticePkgDownloadTaskDescription";
    static constexpr const char* kServiceTypePrefix = "Tavik/YV-EXVODIVERI Ver 0.1|";

    static YVHTTPNetWorkMannager& sharedManager();

    YVHTTPNetWorkMannager(const YVHTTPNetWorkMannager&) = delete;
    YVHTTPNetWorkMannager& operator=(const YVHTTPNetWorkMannager&) = delete;

    void setHeaderSources(HeaderSources sources);
    // The default headers as they are now: "User-Agent", "Cookie" (only with a session cookie),
    // "UniqueKey", "YorviSvcType" and "trans-key" (which may renew the transaction key).
    platform::HttpHeaders defaultHeaders();

    // GET with the parameters as query; cookie refresh, then the result-code rule (GET column).
    platform::HttpTaskPtr sendGetRequestToUrl(const std::string& url, const Parameters& params, const Headers& header,
                                              SuccessBlock success, FailureBlock failure);
    // POST with form-encoded parameters; cookie refresh, then the rule (POST column).
    void sendPostRequestToUrl(const std::string& url, const Parameters& postData, const Headers& header,
                              SuccessBlock success, FailureBlock failure);
    // POST with a raw text body (form content type); no rule, no cookie refresh. The body is the whole
    // content: `parameter` adds nothing to it.
    void sendPostRequesttoUrl(const std::string& url, const std::string& body, const Parameters& parameter,
                              SuccessBlock success, FailureBlock failure);
    // Blocking multipart POST: the parameters as fields and the file as the part "file"; idle time-out 30 s;
    // cookie refresh, then the rule (POST column). Returns after one callback ran.
    void sendFileRequestToUrl(const std::string& url, const Parameters& params, const Headers& header,
                              const std::filesystem::path& fileData, SuccessBlock success, FailureBlock failure);
    // GET download into the destination file (replaced only by a finished transfer); success with a null
    // answer. The header argument is not used. The task cancels the download.
    // With `resume` the partial file of an earlier try is continued with a Range request (a whole answer
    // starts it over) and kept when this try fails too.
    platform::HttpTaskPtr downloadFileRequestToUrl(const std::string& url, const Parameters& params,
                                                   const Headers& header, const std::filesystem::path& destnationPath,
                                                   const std::string& taskDescription, ProgressBlock progress,
                                                   SuccessBlock success, FailureBlock failure, bool resume = false);
    platform::HttpTaskPtr downloadFileRequestToUrl(const std::string& url, const Parameters& params,
                                                   const Headers& header, const std::filesystem::path& destnationPath,
                                                   const std::string& taskDescription, SuccessBlock success,
                                                   FailureBlock failure);

    // Runs a request built by requestWithMethod; nothing for a missing request. Applies the rule (blocking
    // column: notifications only) and then refreshes the cookie.
    std::optional<SyncResult> sendSyncRequestWithRequest(const std::optional<platform::HttpRequest>& request);
    // A request with the default headers of now and a 60 s idle time-out; parameters as query for GET,
    // HEAD and DELETE, else as a form body.
    platform::HttpRequest requestWithMethod(const std::string& method, const std::string& URLString,
                                            const Parameters& parameters);
    // Blocking size GET of base URL + query text, without the default headers (only the session cookie);
    // the parsed answer as it came, also after a transport error; nothing without one.
    std::shared_ptr<const nlohmann::json> postFoldersRequestTotalSizeToUrl(const std::string& url,
                                                                           const std::string& params);

    // Blocking legacy parallel upload of a file in the parts of `chunksInfo` (the server's "parallel-info"),
    // each with the parameters; returns after its one callback ran. The running upload can be cancelled by
    // cancelAllRequestsOperation().
    void mutiSendFileRequst(const std::string& filePath, const Parameters& parameter, const nlohmann::json& chunksInfo,
                            SuccessBlock success, FailureBlock failure);

    // Cancels the running uploads (parallel ones included) and downloads of this client, except the
    // update-package download. Plain requests run to their end.
    void cancelAllRequestsOperation();

    // Hands the PEMRA_SES cookie of a drive API answer to the cookie manager.
    void updateCookiePemraSES(const std::string& url, const platform::HttpHeaders& responseHeaders);
    // True when the URL's path ends with ".api" (requests of the upload server).
    static bool isCMSAPI(const std::string& url);
    void postIDCMigrationErrorNotification();
    void postCookieInvalidErrorNotification();

    // The result-code rule for one answer (pure; logs its lines). `method` and `status` are for the log.
    static Ruling ruleOnAnswer(RuleKind kind, const std::string& method, const std::string& url, long status,
                               const nlohmann::json& answer);
    // True when the URL's path ends with `path`, whatever resource-location segments either carries.
    static bool urlEndsWithPath(const std::string& url, const std::string& path);
    // The longest wait of a caller on a request with this idle time-out: it covers connecting, one idle
    // period of the transfer and the transport's own give-up margin.
    static std::chrono::milliseconds blockingWaitBound(std::chrono::milliseconds requestTimeout = kRequestTimeout);

private:
    friend class platform::NoDestructor<YVHTTPNetWorkMannager>;
    YVHTTPNetWorkMannager();

    platform::HttpRequest buildRequest(platform::HttpMethod method, const std::string& url, const Parameters& params,
                                       const Headers& header);
    platform::HttpTaskPtr start(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion);
    platform::HttpTaskPtr track(platform::HttpTaskPtr task);
    // Cookie refresh, status and JSON checks and the rule; then exactly one callback.
    void finishRuled(RuleKind kind, const std::string& method, const std::string& url,
                     const platform::HttpResult& result, const SuccessBlock& success, const FailureBlock& failure);
    void post(const Ruling& ruling);

    platform::DispatchQueuePtr backgroundQueue_;
    std::mutex mutex_;
    HeaderSources headerSources_;
    std::vector<std::weak_ptr<platform::HttpTask>> tasks_;
    // The legacy parallel uploads running now.
    std::mutex uploadsMutex_;
    std::vector<std::shared_ptr<YVUploadManager>> multiUploadAry_;
};
