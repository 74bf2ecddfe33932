/*
 * Keeps one process-wide cookie list and answers it as a copy, as a header string or as a single
 * value. setCookies replaces the whole list, while updateCookiePemraSES changes or adds one entry.
 * The list is read and written under the store's mutex, so a reader sees it either before or after
 * a change.
 */
#include "app/session/YVLoginCookieManager.h"

#include "platform/core/NoDestructor.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr const char* kPemraSesName = "PEMRA_SES";
constexpr const char* kPemraReLocName = "PEMRA_RE_LOC";
// Indexed by YVCookieType, so the order must follow the enum: type 3 reads PEMRA_RE_LOC.
constexpr const char* kCookieNames[] = {"QEV_SES", "PEMRA_SES", "PEMRA_LOC", "PEMRA_RE_LOC", "language", "timezone"};

struct CookieStore
{
    std::mutex mutex;
    std::vector<YVHTTPCookie> cookies;
};

// Never destroyed: requests that end on worker threads while the process exits still read and rotate it.
CookieStore& store()
{
    static platform::NoDestructor<CookieStore> shared;
    return *shared;
}

std::string withoutDoubleQuotes(std::string value)
{
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    return value;
}

// Caller holds the store's lock.
std::optional<std::string> valueNamed(const std::vector<YVHTTPCookie>& cookies, const std::string& name)
{
    // The first cookie of the name decides: when its value is empty the answer is none, even if a
    // later one has a value.
    for (const auto& cookie : cookies)
        if (cookie.name == name)
            return cookie.value.empty() ? std::nullopt : std::optional<std::string>(cookie.value);
    return std::nullopt;
}

} // namespace

std::optional<std::vector<YVHTTPCookie>> YVLoginCookieManager::getCookies()
{
    std::lock_guard lock(store().mutex);
    if (store().cookies.empty())
        return std::nullopt;
    return store().cookies;
}

std::optional<std::string> YVLoginCookieManager::getCookieString()
{
    std::lock_guard lock(store().mutex);
    if (store().cookies.empty())
        return std::nullopt;
    std::string header;
    // A QEV_SES value stored as "a1" with its quotes becomes QEV_SES=a1 here; the stored value
    // keeps them, and the last pair also ends in a separator.
    for (const auto& cookie : store().cookies)
        header += cookie.name + "=" + withoutDoubleQuotes(cookie.value) + "; ";
    return header;
}

bool YVLoginCookieManager::updateCookiePemraSES(const std::vector<YVHTTPCookie>& cookies)
{
    const auto fresh = std::find_if(cookies.begin(), cookies.end(),
                                    [](const YVHTTPCookie& cookie) { return cookie.name == kPemraSesName; });
    if (fresh == cookies.end())
        return false;
    std::lock_guard lock(store().mutex);
    auto& kept = store().cookies;
    const auto old =
        std::find_if(kept.begin(), kept.end(), [](const YVHTTPCookie& cookie) { return cookie.name == kPemraSesName; });
    // Only the value is replaced, so the kept cookie stays at its place in the list.
    if (old != kept.end())
        old->value = fresh->value;
    else
        kept.push_back(*fresh);
    return true;
}

std::optional<std::string> YVLoginCookieManager::cookieForType(int type)
{
    // Must come before the array access below, which has names for 0 to 5 only.
    if (type < YVCookieTypeQevSes || type > YVCookieTypeTimezone)
        return std::nullopt;
    std::lock_guard lock(store().mutex);
    if (type == YVCookieTypePemraLoc) {
        if (auto relocated = valueNamed(store().cookies, kPemraReLocName))
            return relocated;
    }
    return valueNamed(store().cookies, kCookieNames[type]);
}

void YVLoginCookieManager::setCookies(std::vector<YVHTTPCookie> cookies)
{
    std::lock_guard lock(store().mutex);
    store().cookies = std::move(cookies);
}

void YVLoginCookieManager::clearCookies()
{
    // setCookies takes the lock; taking it here as well would deadlock, since std::mutex is not
    // recursive.
    setCookies({});
}
