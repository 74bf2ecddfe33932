/*
 * Keeps cookies in one list behind a mutex. Header fields are parsed without the lock, then go
 * through setCookies, which replaces or removes stored entries; readers get a copy of the list.
 */
#include "platform/http/HttpCookieStorage.h"

#include "platform/core/NoDestructor.h"
#include "platform/http/UrlHost.h"

#include <algorithm>
#include <mutex>

namespace platform {

// `mutex` guards `cookies`; each method that touches the list takes it once, as it is not
// recursive.
struct HttpCookieStorage::Impl
{
    mutable std::mutex mutex;
    std::vector<HttpCookie> cookies;
};

HttpCookieStorage::HttpCookieStorage() : impl_(std::make_unique<Impl>()) {}
HttpCookieStorage::~HttpCookieStorage() = default;

HttpCookieStorage& HttpCookieStorage::shared()
{
    // Never destroyed: answers that end on worker threads while the process exits still store cookies.
    static NoDestructor<HttpCookieStorage> storage;
    return *storage;
}

void HttpCookieStorage::setCookies(const std::vector<HttpCookie>& cookies, HttpCookie::WallTime now)
{
    std::lock_guard lock(impl_->mutex);
    // The old entry goes first, whether or not the new cookie is live. For duplicates in one call
    // the last one decides, and a replaced cookie moves to the end of the list.
    for (const HttpCookie& cookie : cookies) {
        auto& stored = impl_->cookies;
        std::erase_if(stored, [&](const HttpCookie& old) {
            return old.name() == cookie.name() && old.domain() == cookie.domain() && old.path() == cookie.path();
        });
        if (!cookie.isExpired(now))
            stored.push_back(cookie);
    }
}

std::vector<HttpCookie> HttpCookieStorage::setCookiesFromHeaderFields(const std::vector<std::string>& fields,
                                                                      std::string_view url, HttpCookie::WallTime now)
{
    const std::string host = urlHost(url);
    std::vector<HttpCookie> cookies;
    for (const std::string& field : fields) {
        if (auto cookie = HttpCookie::fromSetCookie(field, host, now))
            cookies.push_back(std::move(*cookie));
    }
    setCookies(cookies, now);
    // Filtered only after storing, because setCookies needs the expired cookies to remove their
    // stored namesakes. A live cookie with an empty value is stored but not returned.
    std::erase_if(cookies, [&](const HttpCookie& cookie) { return cookie.value().empty() || cookie.isExpired(now); });
    return cookies;
}

std::vector<HttpCookie> HttpCookieStorage::cookies() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->cookies;
}

void HttpCookieStorage::deleteAllCookies()
{
    std::lock_guard lock(impl_->mutex);
    impl_->cookies.clear();
}

} // namespace platform
