/*
 * Converts cookies to JSON objects and back, singly or as lists. The list functions call the
 * single-cookie ones, so both share one format. Writing takes the property dictionary as it is;
 * reading checks the shape of each entry first.
 */
#include "app/session/records/HttpCookieExt.h"

#include "app/logging/YVLog.h"

#include <nlohmann/json.hpp>

nlohmann::json HttpCookieExt::archivedData(const platform::HttpCookie& cookie)
{
    // Parentheses matter: brace initialisation can wrap the dictionary in a one-element array,
    // which httpCookiesFromData() would refuse as no object.
    return nlohmann::json(cookie.properties());
}

std::optional<platform::HttpCookie> HttpCookieExt::httpCookiesFromData(const nlohmann::json& data)
{
    if (!data.is_object()) {
        YVLogError(YVLogCategoryLogin, "unarchive data to cookie failed: the entry is no dictionary");
        return std::nullopt;
    }
    platform::HttpCookie::Properties properties;
    for (const auto& [key, value] : data.items()) {
        if (!value.is_string()) {
            // One property of another type rejects the whole entry. The line names the key, not
            // the value, which may be a secret.
            YVLogError(YVLogCategoryLogin, "unarchive data to cookie failed: property {} is no text", key);
            return std::nullopt;
        }
        properties[key] = value.get<std::string>();
    }
    auto cookie = platform::HttpCookie::make(std::move(properties));
    if (!cookie)
        YVLogError(YVLogCategoryLogin, "unarchive data to cookie failed: a required property is missing");
    return cookie;
}

std::vector<nlohmann::json> HttpCookieExt::archivedDatas(const std::vector<platform::HttpCookie>& cookies)
{
    std::vector<nlohmann::json> datas;
    datas.reserve(cookies.size());
    for (const auto& cookie : cookies)
        datas.push_back(archivedData(cookie));
    return datas;
}

std::vector<platform::HttpCookie> HttpCookieExt::httpCookiesFromDatas(const nlohmann::json& datas)
{
    std::vector<platform::HttpCookie> cookies;
    if (!datas.is_array())
        return cookies;
    for (const auto& data : datas) {
        // A bad entry costs only itself: with a malformed second of three, the first and third
        // come back.
        if (auto cookie = httpCookiesFromData(data))
            cookies.push_back(std::move(*cookie));
    }
    return cookies;
}
