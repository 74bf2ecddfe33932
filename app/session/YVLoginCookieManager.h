#pragma once

#include <optional>
#include <string>
#include <vector>

// One session cookie as the login answered it.
struct YVHTTPCookie
{
    std::string name;
    std::string value;

    bool operator==(const YVHTTPCookie&) const = default;
};

// Kinds asked through cookieForType().
enum YVCookieType : int {
    YVCookieTypeQevSes = 0,
    YVCookieTypePemraSes = 1,
    YVCookieTypePemraLoc = 2,
    YVCookieTypePemraReLoc = 3,
    YVCookieTypeLanguage = 4,
    YVCookieTypeTimezone = 5,
};

// The session cookies of the logged-in user, shared by every request. The login session stores them;
// the HTTP client reads the Cookie header from here and hands back rotated PEMRA_SES values. Every
// operation is synchronised on the one cookie list. Cookie values are secrets: never log them.
class YVLoginCookieManager
{
public:
    // The kept cookies, or nothing when none is kept.
    static std::optional<std::vector<YVHTTPCookie>> getCookies();
    // "name=value; " for every kept cookie (double quotes stripped from values), or nothing when none is kept.
    static std::optional<std::string> getCookieString();
    // Takes the PEMRA_SES cookie of the list when there is one and answers true; otherwise keeps everything.
    static bool updateCookiePemraSES(const std::vector<YVHTTPCookie>& cookies);
    // The value of the kept cookie of that kind; nothing when absent or empty. PemraLoc answers the
    // PEMRA_RE_LOC value instead when that one is not empty.
    static std::optional<std::string> cookieForType(int type);

    // Written by the login session: replaces the kept cookies (an empty list keeps none).
    static void setCookies(std::vector<YVHTTPCookie> cookies);
    static void clearCookies();
};
