#pragma once

#include "platform/http/HttpCookie.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Kinds asked through cookieForType().
enum YVCookieType : uint32_t {
    YVCookieTypeQevSes = 0,
    YVCookieTypePemraSes = 1,
    YVCookieTypePemraLoc = 2,
    YVCookieTypePemraReLoc = 3,
    YVCookieTypeLanguage = 4,
    YVCookieTypeTimezone = 5,
};

// The session cookies of the logged-in user, one list for the process. The login bridge fills it, every
// server client takes its Cookie header from it and hands back rotated PEMRA_SES values, and while
// automatic login is on it is copied into a keyring item per user name. Cookie values are secrets: never
// logged.
//
// The list has its own lock; no keyring call runs under it (a D-Bus round trip would stall every request's
// Cookie header). Keyring writes are serialised by a second lock and always write the newest copy of the
// list, so two quick rotations cannot leave the older value in the keyring.
class YVLoginCookieManager
{
public:
    using Cookie = platform::HttpCookie;

    static constexpr const char* kKeyChainAccessGroup = "YVLoginKeyChain";
    static constexpr const char* kKeyChainCookiesKey = "YVLoginKeyChainCookies";
    static constexpr const char* kKeyChainUserNameKey = "YVLoginUserName";

    // The kept list becomes this list; a present list may be empty.
    static void setCookies(std::vector<Cookie> cookies);
    // A copy of the kept list (a reader walking it must not race a PEMRA_SES update); none when absent.
    static std::optional<std::vector<Cookie>> getCookies();
    // The kept list becomes absent.
    static void clearCookies();
    // "name=value; " for every kept cookie with a name and a value (double quotes stripped from names);
    // none when nothing was added.
    static std::optional<std::string> getCookieString();
    // The values of every kept cookie of that kind joined in list order; none when empty. Kind 2 answers
    // kind 3's value when that one is present.
    static std::optional<std::string> cookieForType(uint32_t type);

    static std::string _getClientCookieWithCookie(const Cookie& cookie);
    static std::string _stringByStripQuotesWithString(std::string text);
    static bool _isExpiredCookie(const Cookie& cookie);

    // With a user name: empties the shared cookie storage, deletes the user's keyring item and makes the
    // kept list absent. Without one, nothing.
    static void cleanUpCookie(const std::optional<std::string>& userName);
    static void cleanUpShareCookie();

    // The keyring payload of the current list: {"YVLoginKeyChainCookies": [...], "YVLoginUserName": u}.
    static nlohmann::json dictionaryFromKeychainData(const std::optional<std::string>& userName);
    static bool saveCookieDataToKeyChain(const std::string& userName);
    static std::string generateIdentifer(const std::string& userName);
    // The decoded payload of the user's item; none when it is missing or does not read as a payload.
    static std::optional<nlohmann::json> getCookieDataFromKeyChain(const std::string& userName);
    // Restores the kept list from the user's item; false (list untouched) unless the item was saved for
    // this user name and holds at least one cookie.
    static bool setCookiesFromKeyChain(const std::string& userName);
    static bool deleteCookieDataFromKeyChain(const std::string& userName);

    // Takes the first PEMRA_SES cookie of the list into the kept list (see replaceCookieSpecialValue).
    static bool updateCookiePemraSES(const std::vector<Cookie>& cookies);
    // Replaces the first kept cookie named `key` in place when its value differs; with automatic login on,
    // rewrites the keyring item of the last user name. False when nothing changed or the rewrite failed.
    static bool replaceCookieSpecialValue(const Cookie& cookie, const std::string& key);
};
