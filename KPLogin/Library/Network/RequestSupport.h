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

// Whether a URL parses and names the https scheme: the login framework's requests carry the session token
// and cookies, so they go over https only.
inline bool isHttpsURL(const std::string& url)
{
    CurlUrl parsed;
    char* scheme = nullptr;
    if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.handle, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return false;
    const bool https = std::string_view(scheme) == "https";
    curl_free(scheme);
    return https;
}

} // namespace kpnetwork
