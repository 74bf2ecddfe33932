#include "platform/http/HttpCookie.h"

#include <charconv>

namespace platform {

namespace {

std::optional<std::int64_t> secondsOf(const std::string& text)
{
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return seconds;
}

} // namespace

std::optional<HttpCookie> HttpCookie::make(Properties properties)
{
    for (const char* key : {kName, kValue, kDomain, kPath}) {
        if (!properties.contains(key))
            return std::nullopt;
    }
    const auto expires = properties.find(kExpires);
    if (expires != properties.end() && !secondsOf(expires->second))
        return std::nullopt;
    return HttpCookie(std::move(properties));
}

std::optional<std::chrono::system_clock::time_point> HttpCookie::expiresDate() const
{
    const auto expires = properties_.find(kExpires);
    if (expires == properties_.end())
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(*secondsOf(expires->second)));
}

} // namespace platform
