#pragma once

#include "platform/http/HttpCookie.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

// A cookie as the keyring payload keeps it: its property dictionary as a JSON object of texts ("Name",
// "Value", "Domain", "Path", "Expires" for cookies that expire, "Secure", "HttpOnly").
class HttpCookieExt
{
public:
    static nlohmann::json archivedData(const platform::HttpCookie& cookie);
    // None, with a log line, when the entry is no object of texts or lacks a required property.
    static std::optional<platform::HttpCookie> httpCookiesFromData(const nlohmann::json& data);
    static std::vector<nlohmann::json> archivedDatas(const std::vector<platform::HttpCookie>& cookies);
    // The entries that read as cookies, in order; the others are left out.
    static std::vector<platform::HttpCookie> httpCookiesFromDatas(const nlohmann::json& datas);
};
