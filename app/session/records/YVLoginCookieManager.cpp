/*
 * Keeps one process-wide cookie list behind static methods and mirrors it into a keyring item per
 * user name. Login or a restore from the keyring fills the list, requests read it as a header or
 * by kind, and a rotated session cookie is swapped in place and then written back when automatic
 * login is on. Two locks guard this: one for the list, one that puts keyring writes in sequence.
 * Code that needs both takes the write lock first and holds the list lock only for short work in
 * memory.
 */
#include "app/session/records/YVLoginCookieManager.h"

#include "app/foundation/YVPreferences.h"
#include "app/logging/YVLog.h"
#include "app/session/records/HttpCookieExt.h"
#include "app/session/records/YVLoginKeychainAccessor.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/JsonText.h"
#include "platform/http/HttpCookieStorage.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <mutex>

namespace {

using Cookie = platform::HttpCookie;

constexpr const char* kPemraSesName = "PEMRA_SES";
// Indexed by YVCookieType, so the order here must match the enum: kind 3 reads "PEMRA_RE_LOC". A
// new kind needs its name at the same position.
constexpr std::array<const char*, 6> kCookieNames = {"QEV_SES",      "PEMRA_SES", "PEMRA_LOC",
                                                     "PEMRA_RE_LOC", "language",  "timezone"};

struct CookieStore
{
    // Re-entrant as the list's operations call each other; never held across a keyring call.
    std::recursive_mutex mutex;
    std::optional<std::vector<Cookie>> cookies;
    // Serialises keyring writes; taken before the list lock, never inside it.
    std::mutex keyringWrite;
};

// Never destroyed: requests that end on worker threads while the process exits still read and rotate it.
CookieStore& store()
{
    static platform::NoDestructor<CookieStore> shared;
    return *shared;
}

// Caller holds the list lock. Replaces the first kept cookie named `key` when its value differs.
bool replaceInList(const Cookie& cookie, const std::string& key)
{
    if (key.empty() || !store().cookies)
        return false;
    auto& kept = *store().cookies;
    // Only the first match is considered. If a later cookie has the same name, it keeps its old
    // value.
    const auto old = std::ranges::find_if(kept, [&](const Cookie& candidate) { return candidate.name() == key; });
    // An equal value counts as no change, which spares the caller a keyring rewrite. Other
    // attributes of the new cookie, such as its expiry, are then not taken over either.
    if (old == kept.end() || old->value() == cookie.value())
        return false;
    *old = cookie;
    return true;
}

// After a change of the kept list: with automatic login on, the last user's item is rewritten.
bool rewriteKeyringAfterChange()
{
    // With automatic login off there is nothing to write, and true lets the caller report the
    // change in memory as a success.
    if (!YVPreferences::isAutoLoginEnabled())
        return true;
    if (!YVLoginCookieManager::saveCookieDataToKeyChain(YVPreferences::lastUsername())) {
        YVLogError(YVLogCategoryLogin, "save cookie to keychain failed!");
        return false;
    }
    return true;
}

} // namespace

void YVLoginCookieManager::setCookies(std::vector<Cookie> cookies)
{
    std::lock_guard lock(store().mutex);
    store().cookies = std::move(cookies);
}

std::optional<std::vector<Cookie>> YVLoginCookieManager::getCookies()
{
    std::lock_guard lock(store().mutex);
    // The returned copy is made before the guard releases the lock, so the caller can walk it
    // without locking.
    return store().cookies;
}

void YVLoginCookieManager::clearCookies()
{
    std::lock_guard lock(store().mutex);
    store().cookies.reset();
}

std::optional<std::string> YVLoginCookieManager::getCookieString()
{
    std::string header;
    {
        std::lock_guard lock(store().mutex);
        if (store().cookies) {
            // Each piece ends in "; " and so does the whole header: A=1 and B=2 give "A=1; B=2; ".
            // Cookies lacking a name or a value add an empty string.
            for (const Cookie& cookie : *store().cookies)
                header += _getClientCookieWithCookie(cookie);
        }
    }
    if (header.empty())
        return std::nullopt;
    return header;
}

std::optional<std::string> YVLoginCookieManager::cookieForType(uint32_t type)
{
    // Kinds come in as plain numbers, so this check keeps the index inside the name table; 6 and
    // above answer none.
    if (type >= kCookieNames.size())
        return std::nullopt;
    if (type == YVCookieTypePemraLoc) {
        // The relocated value wins over the plain one. The inner call passes kind 3, so it does
        // not come back to this branch, and an absent or empty value falls through to kind 2.
        if (auto relocated = cookieForType(YVCookieTypePemraReLoc))
            return relocated;
    }
    std::string joined;
    {
        std::lock_guard lock(store().mutex);
        if (store().cookies) {
            for (const Cookie& cookie : *store().cookies) {
                if (cookie.name() == kCookieNames[type])
                    joined += cookie.value();
            }
        }
    }
    if (joined.empty())
        return std::nullopt;
    return joined;
}

std::string YVLoginCookieManager::_getClientCookieWithCookie(const Cookie& cookie)
{
    if (cookie.name().empty() || cookie.value().empty())
        return {};
    std::string text = _stringByStripQuotesWithString(cookie.name());
    text.append("=").append(cookie.value()).append("; ");
    return text;
}

std::string YVLoginCookieManager::_stringByStripQuotesWithString(std::string text)
{
    std::erase(text, '"');
    return text;
}

bool YVLoginCookieManager::_isExpiredCookie(const Cookie& cookie)
{
    return cookie.isExpired(platform::Clock::shared().now());
}

void YVLoginCookieManager::cleanUpCookie(const std::optional<std::string>& userName)
{
    if (!userName)
        return;
    // Also drops cookies in the shared storage that are not in the kept list. The result of the
    // keyring deletion is ignored, so the kept list is cleared even if that fails.
    cleanUpShareCookie();
    deleteCookieDataFromKeyChain(*userName);
    clearCookies();
}

void YVLoginCookieManager::cleanUpShareCookie()
{
    platform::HttpCookieStorage::shared().deleteAllCookies();
}

nlohmann::json YVLoginCookieManager::dictionaryFromKeychainData(const std::optional<std::string>& userName)
{
    nlohmann::json payload = nlohmann::json::object();
    // An absent and an empty list both leave the key out, so an item saved from either makes
    // setCookiesFromKeyChain() answer false.
    if (const auto cookies = getCookies(); cookies && !cookies->empty())
        payload[kKeyChainCookiesKey] = HttpCookieExt::archivedDatas(*cookies);
    if (userName)
        payload[kKeyChainUserNameKey] = *userName;
    return payload;
}

bool YVLoginCookieManager::saveCookieDataToKeyChain(const std::string& userName)
{
    // The copy is taken under the write lock, so the last write always carries the newest list.
    std::lock_guard write(store().keyringWrite);
    std::optional<std::string> archive;
    try {
        // dump() throws on text that is not valid UTF-8, which a cookie value may contain. The
        // archive then stays empty and the branch below deletes the item.
        archive = dictionaryFromKeychainData(userName).dump();
    } catch (const nlohmann::json::exception& error) {
        YVLogWarn(YVLogCategoryLogin, "save cookie error: {}", error.what());
    }
    const std::string identifier = generateIdentifer(userName);
    YVLoginKeychainAccessor accessor;
    if (!archive) {
        // No stale copy survives a list that cannot be written.
        accessor.deleteKeychainValue(identifier, kKeyChainAccessGroup);
        return false;
    }
    // The lookup only chooses between update and insert; its data is not used. It also answers
    // none when the keyring fails, in which case the insert is tried and reports its own result.
    if (accessor.selectKeychainCopyMatching(identifier, kKeyChainAccessGroup))
        return accessor.updateKeychainValue(*archive, identifier, kKeyChainAccessGroup);
    return accessor.insertKeychainValue(*archive, identifier, kKeyChainAccessGroup);
}

std::string YVLoginCookieManager::generateIdentifer(const std::string& userName)
{
    // Saving, reading and deleting all build the identifier here: "ann" gives
    // "ann-SSOLoginCookieItem". With another suffix, items already stored would no longer be
    // found.
    return userName + "-SSOLoginCookieItem";
}

std::optional<nlohmann::json> YVLoginCookieManager::getCookieDataFromKeyChain(const std::string& userName)
{
    const auto data =
        YVLoginKeychainAccessor().selectKeychainCopyMatching(generateIdentifer(userName), kKeyChainAccessGroup);
    if (!data)
        return std::nullopt;
    std::string error;
    // The order of the checks matters: the key lookups below need an object, and contains() runs
    // before operator[], which would otherwise add a null member. A payload that passes lets
    // setCookiesFromKeyChain() read both keys without a type exception.
    nlohmann::json payload = platform::parseJson(*data, &error);
    if (payload.is_discarded())
        error = "the payload is " + error;
    else if (!payload.is_object())
        error = "the payload is no dictionary";
    else if (payload.contains(kKeyChainCookiesKey) && !payload[kKeyChainCookiesKey].is_array())
        error = "the cookies are no list";
    else if (payload.contains(kKeyChainUserNameKey) && !payload[kKeyChainUserNameKey].is_string())
        error = "the user name is no text";
    else
        return payload;
    YVLogWarn(YVLogCategoryLogin, "get cookie error: {}", error);
    return std::nullopt;
}

bool YVLoginCookieManager::setCookiesFromKeyChain(const std::string& userName)
{
    const auto payload = getCookieDataFromKeyChain(userName);
    if (!payload)
        return false;
    // The name inside the payload must match as well as the identifier; an item without a name is
    // refused.
    const auto savedFor = payload->find(kKeyChainUserNameKey);
    if (savedFor == payload->end() || savedFor->get<std::string>() != userName)
        return false;
    // Malformed entries are dropped, so a partly damaged item still restores its good cookies. The
    // kept list is replaced only if at least one is left.
    auto cookies = HttpCookieExt::httpCookiesFromDatas(payload->value(kKeyChainCookiesKey, nlohmann::json::array()));
    if (cookies.empty())
        return false;
    setCookies(std::move(cookies));
    return true;
}

bool YVLoginCookieManager::deleteCookieDataFromKeyChain(const std::string& userName)
{
    return YVLoginKeychainAccessor().deleteKeychainValue(generateIdentifer(userName), kKeyChainAccessGroup);
}

bool YVLoginCookieManager::updateCookiePemraSES(const std::vector<Cookie>& cookies)
{
    const auto fresh =
        std::ranges::find_if(cookies, [](const Cookie& cookie) { return cookie.name() == kPemraSesName; });
    if (fresh == cookies.end())
        return false;
    return replaceCookieSpecialValue(*fresh, kPemraSesName);
}

bool YVLoginCookieManager::replaceCookieSpecialValue(const Cookie& cookie, const std::string& key)
{
    {
        // This block ends the list lock before the rewrite. The rewrite takes the write lock and
        // then the list lock, so keeping the list lock here would reverse that order and could
        // deadlock with a save on another thread.
        std::lock_guard lock(store().mutex);
        if (!replaceInList(cookie, key))
            return false;
    }
    return rewriteKeyringAfterChange();
}
