#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One HTTP cookie as a property dictionary with the keys "Name", "Value", "Domain", "Path" (required),
// "Expires" (seconds since 1970 in decimal), "Secure" and "HttpOnly" ("TRUE" when set).
class HttpCookie
{
public:
    using Properties = std::map<std::string, std::string>;

    static constexpr const char* kName = "Name";
    static constexpr const char* kValue = "Value";
    static constexpr const char* kDomain = "Domain";
    static constexpr const char* kPath = "Path";
    static constexpr const char* kExpires = "Expires";
    static constexpr const char* kSecure = "Secure";
    static constexpr const char* kHttpOnly = "HttpOnly";

    using WallTime = std::chrono::system_clock::time_point;

    // A session cookie valid on every path of `domain`.
    HttpCookie(std::string name, std::string value, std::string domain = {}, std::string path = "/");

    // None when a required property is missing or the expiry does not read as a number.
    static std::optional<HttpCookie> make(Properties properties);

    // The cookie of one Set-Cookie field ("name=value; Expires=...; Max-Age=...; Domain=...; Path=...;
    // Secure; HttpOnly"), answered by `host`. Max-Age wins over Expires; a Max-Age of 0 or less, like an
    // Expires in the past, gives a cookie that is already expired at `now`. An Expires that does not read
    // as an HTTP date is left out (a session cookie). None without a name.
    static std::optional<HttpCookie> fromSetCookie(std::string_view field, std::string_view host, WallTime now);

    const Properties& properties() const { return properties_; }
    const std::string& name() const { return properties_.at(kName); }
    const std::string& value() const { return properties_.at(kValue); }
    const std::string& domain() const { return properties_.at(kDomain); }
    const std::string& path() const { return properties_.at(kPath); }
    // None for a session cookie.
    std::optional<std::chrono::system_clock::time_point> expiresDate() const;
    // True when the cookie has an expiry date before `now`; a session cookie never expires.
    bool isExpired(WallTime now) const;

    bool operator==(const HttpCookie&) const = default;

private:
    explicit HttpCookie(Properties properties) : properties_(std::move(properties)) {}
    Properties properties_;
};

} // namespace platform
