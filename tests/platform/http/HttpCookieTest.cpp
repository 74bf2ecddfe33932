/*
 * Checks how a Set-Cookie field is parsed into an HttpCookie and how HttpCookieStorage keeps,
 * replaces and removes the results. Both take the present time as an argument, so a fixed instant
 * makes the expiry arithmetic exact. The storage test runs one storage through a sequence of
 * calls, each step relying on what the one before left.
 */
#include "platform/http/HttpCookie.h"
#include "platform/http/HttpCookieStorage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::HttpCookie;
using platform::HttpCookieStorage;

// 2023-11-14 22:13:20 UTC.
const HttpCookie::WallTime kCookieNow{std::chrono::seconds(1'700'000'000)};

// An empty `name` means the field must be refused, and the other columns of such a row are then
// not looked at.
struct SetCookieCase
{
    const char* field;
    std::optional<const char*> name;
    const char* value;
    std::optional<const char*> expires; // seconds since 1970, none for a session cookie
    const char* domain;
    const char* path;
    bool expired;
};

TEST(HttpCookieTest, SetCookieFieldsReadAsServersSendThem)
{
    const SetCookieCase cases[] = {
        {"PEMRA_SES=abc", "PEMRA_SES", "abc", std::nullopt, "drive-api.example", "/", false},
        {" a = 1 ; Path=/x; Secure; HttpOnly", "a", "1", std::nullopt, "drive-api.example", "/x", false},
        {"a=1; Domain=.kaltopemra.example", "a", "1", std::nullopt, "kaltopemra.example", "/", false},
        {"a=1; Max-Age=60", "a", "1", "1700000060", "drive-api.example", "/", false},
        {"a=; Max-Age=0", "a", "", "0", "drive-api.example", "/", true},
        {"a=1; max-age=-5", "a", "1", "0", "drive-api.example", "/", true},
        {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "a", "1", "1445412480", "drive-api.example", "/", true},
        {"a=1; Expires=Thu, 01 Jan 2099 00:00:00 GMT", "a", "1", "4070908800", "drive-api.example", "/", false},
        {"a=1; Expires=Wednesday, 21-Oct-15 07:28:00 GMT", "a", "1", "1445412480", "drive-api.example", "/", true},
        // Max-Age wins over Expires, whichever comes first.
        {"a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "a", "1", "1700000060", "drive-api.example", "/",
         false},
        // An Expires that is no date, or a Max-Age that is no number, is left out.
        {"a=1; Expires=soon; Max-Age=ten", "a", "1", std::nullopt, "drive-api.example", "/", false},
        {"=1", std::nullopt, "", std::nullopt, "", "", false},
        {"novalue", std::nullopt, "", std::nullopt, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // The host passed here becomes the domain when the field names none. A Domain attribute
        // overrides it, without its leading dot.
        const auto cookie = HttpCookie::fromSetCookie(c.field, "drive-api.example", kCookieNow);
        ASSERT_EQ(cookie.has_value(), c.name.has_value());
        if (!cookie)
            continue;
        EXPECT_EQ(cookie->name(), *c.name);
        EXPECT_EQ(cookie->value(), c.value);
        EXPECT_EQ(cookie->domain(), c.domain);
        EXPECT_EQ(cookie->path(), c.path);
        // The expiry is kept as decimal text in seconds since 1970. Max-Age=60 gives 1700000000 +
        // 60 = "1700000060", while a zero or negative Max-Age gives "0", which is long past. A
        // session cookie has no such property at all.
        const auto expires = cookie->properties().find(HttpCookie::kExpires);
        if (c.expires) {
            ASSERT_NE(expires, cookie->properties().end());
            EXPECT_EQ(expires->second, *c.expires);
        } else {
            EXPECT_EQ(expires, cookie->properties().end());
        }
        EXPECT_EQ(cookie->isExpired(kCookieNow), c.expired);
    }
}

TEST(HttpCookieTest, StorageKeepsLiveCookiesByNameDomainAndPath)
{
    HttpCookieStorage storage;
    // Three fields go in and two live cookies come out, since Max-Age=0 ends "gone" at once. The
    // URL carries a user, capitals and a port, none of which may end up in the domain.
    const auto live = storage.setCookiesFromHeaderFields(
        {"PEMRA_SES=s1; Path=/", "gone=; Max-Age=0", "QEV_SES=q; Domain=.kaltopemra.example"},
        "https://User@Drive-API.kaltopemra.example:8443/service/x?y=1", kCookieNow);
    ASSERT_EQ(live.size(), 2u) << "a field that clears its cookie is no live cookie";
    EXPECT_EQ(live[0].domain(), "drive-api.kaltopemra.example");
    EXPECT_EQ(storage.cookies().size(), 2u);

    // The same name, domain and path replaces; an expired one removes.
    storage.setCookiesFromHeaderFields({"PEMRA_SES=s2; Path=/"}, "https://drive-api.kaltopemra.example/", kCookieNow);
    // Sent by another host and without the leading dot, this still names the stored QEV_SES,
    // because both fields come down to the same name, domain and path.
    storage.setCookiesFromHeaderFields({"QEV_SES=; Max-Age=0; Domain=kaltopemra.example"},
                                       "https://auth.kaltopemra.example/", kCookieNow);
    const auto stored = storage.cookies();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value(), "s2");

    storage.deleteAllCookies();
    EXPECT_TRUE(storage.cookies().empty());
}

} // namespace
