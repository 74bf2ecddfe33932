/*
 * Turns a Set-Cookie field into a string dictionary and answers expiry questions from it. The
 * field is cut at its semicolons; the first piece gives name and value, and the later ones are
 * matched as attributes that overwrite defaults. The expiry is kept as decimal text and parsed
 * again when asked for, so whatever fills it in must leave text that secondsOf accepts.
 */
#include "platform/http/HttpCookie.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace platform {

namespace {

// The whole text must be one decimal number: "-5" reads, while "12x", "+5", an empty text and a
// number too large for 64 bits give nothing.
std::optional<std::int64_t> secondsOf(const std::string& text)
{
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return seconds;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Gives at least one part, even for an empty field, so front() can be used unchecked. The parts
// are views into the field's storage and must not outlive it.
std::vector<std::string_view> fieldParts(std::string_view field)
{
    std::vector<std::string_view> parts;
    for (auto semicolon = field.find(';'); semicolon != std::string_view::npos; semicolon = field.find(';')) {
        parts.push_back(trimmed(field.substr(0, semicolon)));
        field.remove_prefix(semicolon + 1);
    }
    parts.push_back(trimmed(field));
    return parts;
}

// The name must end with the attribute or be followed by '=' or a space: "path=/a" matches "Path",
// "Pathway=1" does not. The size test comes first and keeps strncasecmp inside the view.
bool namedAttribute(std::string_view attribute, std::string_view name)
{
    return attribute.size() >= name.size() && strncasecmp(attribute.data(), name.data(), name.size()) == 0 &&
           (attribute.size() == name.size() || attribute[name.size()] == '=' || attribute[name.size()] == ' ');
}

std::string_view attributeValue(std::string_view attribute)
{
    const auto equals = attribute.find('=');
    return equals == std::string_view::npos ? std::string_view() : trimmed(attribute.substr(equals + 1));
}

// The three date forms servers send: RFC 1123, RFC 850 and asctime().
std::optional<std::int64_t> httpDateSeconds(std::string_view text)
{
    // strptime needs a terminated string, which a view does not promise.
    const std::string date(text);
    for (const char* format :
         {"%a, %d %b %Y %H:%M:%S", "%A, %d-%b-%y %H:%M:%S", "%a %b %d %H:%M:%S %Y", "%a, %d-%b-%Y %H:%M:%S"}) {
        // Cleared for each format, so a failed try leaves no fields behind for the next.
        struct tm parts = {};
        const char* end = ::strptime(date.c_str(), format, &parts);
        if (end == nullptr)
            continue;
        // The zone may be GMT, UTC or absent, as timegm reads the fields as UTC: "Sun, 06 Nov 1994
        // 08:49:37 GMT" gives 784111777.
        const std::string_view rest = trimmed(end);
        if (!rest.empty() && rest != "GMT" && rest != "UTC")
            continue;
        return static_cast<std::int64_t>(::timegm(&parts));
    }
    return std::nullopt;
}

} // namespace

HttpCookie::HttpCookie(std::string name, std::string value, std::string domain, std::string path)
    : properties_{
          {kName, std::move(name)}, {kValue, std::move(value)}, {kDomain, std::move(domain)}, {kPath, std::move(path)}}
{
}

std::optional<HttpCookie> HttpCookie::fromSetCookie(std::string_view field, std::string_view host, WallTime now)
{
    const auto parts = fieldParts(field);
    // Split at the first '=': "a=b=c" is the name "a" with the value "b=c".
    const auto equals = parts.front().find('=');
    if (equals == std::string_view::npos || trimmed(parts.front().substr(0, equals)).empty())
        return std::nullopt;
    HttpCookie cookie(std::string(trimmed(parts.front().substr(0, equals))),
                      std::string(trimmed(parts.front().substr(equals + 1))), std::string(host));
    std::optional<std::int64_t> expires;
    std::optional<std::int64_t> maxAge;
    for (std::size_t index = 1; index < parts.size(); ++index) {
        const auto attribute = parts[index];
        const auto value = attributeValue(attribute);
        if (namedAttribute(attribute, "Max-Age")) {
            std::int64_t seconds = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // An unreadable Max-Age is ignored, which leaves a readable Expires in force.
            if (!value.empty() && error == std::errc() && end == value.data() + value.size())
                maxAge = seconds;
        } else if (namedAttribute(attribute, "Expires")) {
            expires = httpDateSeconds(value);
        } else if (namedAttribute(attribute, "Domain") && !value.empty()) {
            cookie.properties_[kDomain] = std::string(value.front() == '.' ? value.substr(1) : value);
        } else if (namedAttribute(attribute, "Path") && !value.empty() && value.front() == '/') {
            cookie.properties_[kPath] = std::string(value);
        } else if (namedAttribute(attribute, "Secure")) {
            cookie.properties_[kSecure] = "TRUE";
        } else if (namedAttribute(attribute, "HttpOnly")) {
            cookie.properties_[kHttpOnly] = "TRUE";
        }
    }
    // Settled after the loop, so the order of the two attributes does not matter. With `now` at
    // 1000 seconds, a Max-Age of 60 gives 1060; the cap keeps the sum from overflowing.
    if (maxAge) {
        const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        // Zero or less removes the cookie: it is dated at the epoch, long past.
        expires = *maxAge <= 0 ? 0 : nowSeconds + std::min<std::int64_t>(*maxAge, INT32_MAX);
    }
    if (expires)
        cookie.properties_[kExpires] = std::to_string(*expires);
    return cookie;
}

bool HttpCookie::isExpired(WallTime now) const
{
    // The comparison is strict: a cookie whose expiry equals `now` is still live.
    const auto expires = expiresDate();
    return expires && *expires < now;
}

std::optional<HttpCookie> HttpCookie::make(Properties properties)
{
    for (const char* key : {kName, kValue, kDomain, kPath}) {
        if (!properties.contains(key))
            return std::nullopt;
    }
    // Checked here because expiresDate dereferences the parsed number without a test.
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
