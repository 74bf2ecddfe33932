#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The host record from which the drive API connector builds its base URL.
struct YVHTTPNetWorkInfo
{
    std::string host;
    uint64_t port = 0; // 0: none
    std::optional<std::string> path;
    bool isSecureHTTP = true;

    static YVHTTPNetWorkInfo createInfoWithHost(std::string host, uint64_t port, bool isSecureHTTP);

    // "https://host[:port][path]" ("http" when not secure).
    std::string baseURL() const;
    std::string description() const { return baseURL(); }
};
