#include "app/serverapi/YVHTTPNetWorkInfo.h"

YVHTTPNetWorkInfo YVHTTPNetWorkInfo::createInfoWithHost(std::string host, uint64_t port, bool isSecureHTTP)
{
    YVHTTPNetWorkInfo info;
    info.host = std::move(host);
    info.port = port;
    info.isSecureHTTP = isSecureHTTP;
    return info;
}

std::string YVHTTPNetWorkInfo::baseURL() const
{
    std::string url = isSecureHTTP ? "https" : "http";
    url += "://" + host;
    if (port != 0)
        url += ":" + std::to_string(port);
    // Appended unchanged, so the path must bring its own leading slash.
    if (path)
        url += *path;
    return url;
}
