#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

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

    // None when a required property is missing or the expiry does not read as a number.
    static std::optional<HttpCookie> make(Properties properties);

    const Properties& properties() const { return properties_; }
    const std::string& name() const { return properties_.at(kName); }
    const std::string& value() const { return properties_.at(kValue); }
    const std::string& domain() const { return properties_.at(kDomain); }
    const std::string& path() const { return properties_.at(kPath); }
    // None for a session cookie.
    std::optional<std::chrono::system_clock::time_point> expiresDate() const;

    bool operator==(const HttpCookie&) const = default;

private:
    explicit HttpCookie(Properties properties) : properties_(std::move(properties)) {}
    Properties properties_;
};

} // namespace platform
