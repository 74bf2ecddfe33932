#pragma once

// What a completed exchange delivers: the HTTP status, the body and the answer's fields and URL.

#include "platform/http/HttpResponse.h"

#include <optional>
#include <string>

struct YVNetworkAnswer
{
    platform::HttpResponse response;

    long statusCode() const { return response.status; }
    const std::string& data() const { return response.body; }
    // The URL of the final answer; nothing when the transport reported none.
    std::optional<std::string> url() const
    {
        return response.url.empty() ? std::nullopt : std::optional<std::string>(response.url);
    }
};
