#pragma once

#include "platform/core/SourceLocation.h"

#include <curl/curl.h>

#include <filesystem>
#include <string>
#include <string_view>

// Small helpers both login APIs use to build a request and to word its errors.
namespace kpnetwork {

// ("file", "function", line): where an error text was made.
inline std::string locationTag(std::string_view function,
                               platform::SourceLocation where = platform::SourceLocation::current())
{
    const std::string file = std::filesystem::path(where.file_name()).filename().string();
    return "(\"" + file + "\", \"" + std::string(function) + "\", " + std::to_string(where.line()) + ")";
}

// A curl URL handle freed with its scope.
struct CurlUrl
{
    CURLU* handle = curl_url();
    CurlUrl() = default;
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;
    ~CurlUrl() { curl_url_cleanup(handle); }
};

} // namespace kpnetwork
