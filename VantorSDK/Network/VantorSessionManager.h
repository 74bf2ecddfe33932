#pragma once

#include "VantorSDK/Network/VantorStreamBuilder.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpTransport.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// The library's HTTP client for the log-collection service: POSTs of JSON or of gzip bodies with fixed headers,
// through the program's one transport (TLS always verified against the configured CAs, no pinning). Uploads carry
// no cookies: the drive session's cookies never reach the log host. Every answer is handled on one serial queue;
// an answer reaches the success block with any HTTP status when its body is JSON, otherwise the failure block.
class VantorSessionManager
{
public:
    using Success = std::function<void(const nlohmann::json& answer, const platform::HttpResponse& response)>;
    // The error text; nothing when the answer had no JSON but also no error.
    using Failure = std::function<void(const std::optional<std::string>& error)>;

    static constexpr std::chrono::seconds kTimeout{30};
    static constexpr const char* kQueueLabel = "com.calverocorp.flushLog";

    // The process's session on the shared transport.
    static VantorSessionManager& manager();
    explicit VantorSessionManager(platform::HttpTransport& transport);

    // POSTs the parameters as JSON (no body when they convert to nothing).
    void POST(const std::string& url, const nlohmann::json& parameters, Success success, Failure failure);
    // POSTs a gzip body (in memory or a body file).
    void POST(const std::string& url, const VantorBodyStream& body, Success success, Failure failure);

    // The request with the fixed headers; nothing for an address that is not an http(s) URL with a host.
    static std::optional<platform::HttpRequest> getRequestWithMethod(platform::HttpMethod method,
                                                                     const std::string& url);

private:
    // The POST request for the address; nothing (and the failure called) when it is no URL.
    static std::optional<platform::HttpRequest> postRequest(const std::string& url, const Failure& failure);
    void start(platform::HttpRequest request, Success success, Failure failure);

    platform::HttpTransport& transport_;
    platform::DispatchQueuePtr delegateQueue_;
};
