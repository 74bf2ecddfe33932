#pragma once

#include "platform/http/HttpCookie.h"
#include "platform/http/HttpRequest.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The headers every request of the login framework carries.
namespace HTTPHeaderField {

constexpr const char* kUserAgent = "User-Agent";
constexpr const char* kCookie = "Cookie";
constexpr const char* kOCN = "X-OCN";
constexpr const char* kDeviceLanguage = "Device-Language";
constexpr const char* kAcceptLanguage = "Accept-Language";
constexpr const char* kAccept = "Accept";
constexpr const char* kContentType = "Content-Type";
constexpr const char* kApplicationJson = "application/json";
constexpr const char* kFormContentType = "application/x-www-form-urlencoded; charset=utf-8";

// "name=value; " for each kept cookie with a (quote-free) name and a value; empty text when none.
std::string cookieLine(const std::optional<std::vector<platform::HttpCookie>>& cookies);
// The same for the cookies that belong to `host` only (cookieBelongsTo).
std::string cookieLine(const std::optional<std::vector<platform::HttpCookie>>& cookies, std::string_view host);

// Whether a browser sends the cookie to `host`: the host is the cookie's domain (a leading "." aside, letter
// case aside) or a name below it; an IP address only matches itself. A cookie without a domain belongs to
// no host.
bool cookieBelongsTo(const platform::HttpCookie& cookie, std::string_view host);

} // namespace HTTPHeaderField

// Sets the user agent, the cookie line, "X-OCN" and both language headers from the shared manager. The
// session cookies travel only to https URLs and only to the hosts they belong to; any other URL gets an
// empty Cookie header.
void setDefaultConfiguration(platform::HttpRequest& request);
