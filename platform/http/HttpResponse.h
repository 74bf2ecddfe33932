#pragma once

#include "platform/http/HttpRequest.h"
#include "platform/http/NetworkError.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct HttpResponse
{
    // The HTTP status of the final answer; 0 when no answer came.
    long status = 0;
    // The fields of the final answer (not of 100-continue or redirect answers).
    HttpHeaders headers;
    // The body when it was kept in memory (always for requests without a download, and for a
    // download answered outside 2xx).
    std::string body;
    // Downloads answered with 2xx: the destination (after a good transfer) or the partial file.
    std::filesystem::path file;
    // Bytes in `file`, a resumed part included.
    std::int64_t fileBytes = 0;
    // The URL of the final answer, after redirects.
    std::string url;

    bool hasAnswer() const { return status != 0; }
    bool isSuccessStatus() const { return status >= 200 && status < 300; }
};

// An answer with any HTTP status is no transport error: the callers decide about the status.
struct HttpResult
{
    HttpResponse response;
    std::optional<NetworkError> error;

    bool ok() const { return !error.has_value(); }
};

// The first byte position of a Content-Range value "bytes <first>-<last>/<length>"; nothing for any
// other form.
std::optional<std::int64_t> contentRangeStart(std::string_view contentRange);

} // namespace platform
