/*
 * Builds POST requests and turns their results into one call of the success or the failure block.
 * Both POST forms get a checked request from postRequest, attach their body and hand over to
 * start. Problems found before sending, such as a bad address or unusable parameters, call the
 * failure block directly in the caller's thread, while answers are handled on delegateQueue_. An
 * empty block is allowed and skipped.
 */
#include "VantorSDK/Network/VantorSessionManager.h"

#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Network/VantorSerialization.h"
#include "platform/core/NoDestructor.h"

#include <nlohmann/json.hpp>

namespace {

// A plain prefix check, not a full URL parse: the scheme must be lower case, text must follow it,
// and that text may hold no space, tab or line break.
bool isHttpUrl(const std::string& url)
{
    for (const std::string scheme : {"https://", "http://"}) {
        if (url.starts_with(scheme)) {
            const std::string rest = url.substr(scheme.size());
            return !rest.empty() && rest.find_first_of("/?#") != 0 &&
                   rest.find_first_of(" \t\r\n") == std::string::npos;
        }
    }
    return false;
}

} // namespace

std::optional<platform::HttpRequest> VantorSessionManager::postRequest(const std::string& url, const Failure& failure)
{
    auto request = getRequestWithMethod(platform::HttpMethod::Post, url);
    if (!request) {
        // A batch must not wait for an answer that never comes: an address that is no URL fails at once.
        VantorDiagLog(4, "init url error:{}", url);
        if (failure)
            failure(std::string("invalid URL"));
    }
    // An empty result means the failure block has already been called, so callers just return and
    // must not call it again.
    return request;
}

VantorSessionManager& VantorSessionManager::manager()
{
    static platform::NoDestructor<VantorSessionManager> shared(platform::HttpTransport::shared());
    return *shared;
}

// The transport is held by reference and must outlive the session.
VantorSessionManager::VantorSessionManager(platform::HttpTransport& transport)
    : transport_(transport), delegateQueue_(platform::DispatchQueue::create(kQueueLabel))
{
}

std::optional<platform::HttpRequest> VantorSessionManager::getRequestWithMethod(platform::HttpMethod method,
                                                                                const std::string& url)
{
    if (!isHttpUrl(url))
        return std::nullopt;
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    request.idleTimeout = kTimeout;
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", "application/json");
    request.headers.set("User-Agent", "VantorSDK");
    request.description = "VantorSDK upload";
    // The transport would re-send a request whose reused connection died unanswered; an upload the collector
    // already took would then arrive twice.
    request.freshConnection = true;
    return request;
}

void VantorSessionManager::POST(const std::string& url, const nlohmann::json& parameters, Success success,
                                Failure failure)
{
    auto request = postRequest(url, failure);
    if (!request)
        return;
    std::string error;
    // Null parameters give no data and no error, so the request goes out without a body; a number
    // or string gives an error text, which is how the check below tells them apart.
    const auto data = parameters.is_null() ? std::nullopt : VantorSerialization::dataWithJSONObject(parameters, &error);
    if (!data && !error.empty()) {
        VantorDiagLog(4, "serialize parameter failed,error:{}", error);
        if (failure)
            failure(error);
        return;
    }
    if (data)
        request->body = platform::HttpBody::bytes(*data, "application/json");
    start(std::move(*request), std::move(success), std::move(failure));
}

void VantorSessionManager::POST(const std::string& url, const VantorBodyStream& body, Success success, Failure failure)
{
    auto request = postRequest(url, failure);
    if (!request)
        return;
    // The body is JSON packed with gzip; the content type names the JSON and this header names the
    // packing.
    request->headers.set("Content-Encoding", "gzip");
    request->body = body.isFile() ? platform::HttpBody::file(body.filePath, "application/json")
                                  : platform::HttpBody::bytes(body.data, "application/json");
    start(std::move(*request), std::move(success), std::move(failure));
}

void VantorSessionManager::start(platform::HttpRequest request, Success success, Failure failure)
{
    // The handler owns the two blocks and does not capture the session, so it uses no member when
    // the answer arrives.
    transport_.start(std::move(request), delegateQueue_,
                     [success = std::move(success), failure = std::move(failure)](platform::HttpResult result) {
                         // Set when the exchange itself failed; the body is not looked at then.
                         if (result.error) {
                             VantorDiagLog(4, "request error,{}", result.error->description);
                             if (failure)
                                 failure(result.error->description);
                             return;
                         }
                         std::string error;
                         const auto answer = VantorSerialization::jsonObjectWithData(result.response.body, &error);
                         if (!answer) {
                             VantorDiagLog(4, "request error,{}", error.empty() ? "the answer is no JSON" : error);
                             // An empty body leaves the error text empty and passes nothing on;
                             // malformed JSON passes the parser's message.
                             if (failure)
                                 failure(error.empty() ? std::nullopt : std::optional<std::string>(error));
                             return;
                         }
                         VantorDiagLog(1, "request success,{}", answer->dump());
                         // The answer lives until this handler ends, so the block must copy what
                         // it wants to keep.
                         if (success)
                             success(*answer, result.response);
                     });
}
