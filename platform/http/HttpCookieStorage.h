#pragma once

#include "platform/http/HttpCookie.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The process-wide store of the cookies that HTTP answers set, as the HTTP clients met them. A cookie
// replaces the stored one of the same name, domain and path; an expired one removes it. Safe on any thread.
class HttpCookieStorage
{
public:
    static HttpCookieStorage& shared();

    void setCookies(const std::vector<HttpCookie>& cookies, HttpCookie::WallTime now);
    // Stores the cookies of an answer's Set-Cookie fields from `url` and answers those of them that are
    // live: neither expired nor without a value (a field that clears its cookie must not wipe a session).
    std::vector<HttpCookie> setCookiesFromHeaderFields(const std::vector<std::string>& fields, std::string_view url,
                                                       HttpCookie::WallTime now);
    std::vector<HttpCookie> cookies() const;
    void deleteAllCookies();

    HttpCookieStorage();
    ~HttpCookieStorage();
    HttpCookieStorage(const HttpCookieStorage&) = delete;
    HttpCookieStorage& operator=(const HttpCookieStorage&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
