#pragma once

// The HTTP session under the shared request provider: the headers added to every typed request (user
// agent, service type with the device GUID, the GUID itself), the 30 s request time-out and no cache.
// The header values are taken once, when the session is built; a GUID or user agent that changes later
// reaches them only after a restart.

#include "platform/http/HttpRequest.h"

#include <chrono>
#include <functional>
#include <string>

class YVNetworkSession
{
public:
    struct HeaderSources
    {
        std::function<std::string()> userAgent;
        std::function<std::string()> guid;
    };

    static constexpr std::chrono::seconds kRequestTimeout{30};

    // The drive user agent of YVCommonTool and the device GUID of YVDevice.
    static HeaderSources defaultHeaderSources();

    explicit YVNetworkSession(const HeaderSources& sources = defaultHeaderSources());

    // "User-Agent", "YorviSvcType" and "UniqueKey".
    const platform::HttpHeaders& additionalHeaders() const { return headers_; }
    // Adds the session headers that the request does not set itself, and the session's time-out.
    void apply(platform::HttpRequest& request) const;

private:
    platform::HttpHeaders headers_;
};
