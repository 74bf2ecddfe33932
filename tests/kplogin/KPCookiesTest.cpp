/*
 * Drives the process-wide login manager through setting, updating and dropping cookies, and checks
 * the token and login flags that follow from them. Results come back as name=value text, so that
 * both content and order are compared. The manager outlives each test, so the fixture puts it back
 * to logged out and without cookies around every test that uses it. Two stateless helpers are
 * checked as well: the one that writes the cookie line of a request and the one that decides
 * whether a cookie belongs to a host.
 */
#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Library/Network/HTTPHeaderField.h"
#include "platform/core/MainQueue.h"
#include "platform/time/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// The expiry is in seconds since the epoch. Without it no Expires property is set, and the cookie
// counts as one for the session.
platform::HttpCookie cookie(const std::string& name, const std::string& value,
                            std::optional<std::int64_t> expires = std::nullopt)
{
    platform::HttpCookie::Properties properties{{"Name", name}, {"Value", value}, {"Domain", "d"}, {"Path", "/"}};
    if (expires)
        properties["Expires"] = std::to_string(*expires);
    return *platform::HttpCookie::make(properties);
}

// No list and an empty list both come out as an empty vector, so a test that must tell them apart
// checks the optional itself.
std::vector<std::string> names(const std::optional<std::vector<platform::HttpCookie>>& cookies)
{
    std::vector<std::string> list;
    for (const auto& c : cookies.value_or(std::vector<platform::HttpCookie>{}))
        list.push_back(c.name() + "=" + c.value());
    return list;
}

// The shared manager as a fresh process has it, before and after each test.
class KPCookies : public ::testing::Test
{
protected:
    KPCookies() { reset(); }
    ~KPCookies() override { reset(); }

    static void reset()
    {
        KPLoginManager& manager = KPLoginManager::shared();
        manager.terminateLogin();
        // Logging out leaves the cookies in place, so they have to be dropped separately.
        manager.setCookies(std::nullopt);
        manager.setIsAutoRefreshToken(true);
    }
};

TEST_F(KPCookies, SetUpdateAndToken)
{
    KPLoginManager& manager = KPLoginManager::shared();
    const std::int64_t now = platform::Clock::shared().nowMillis() / 1000;
    using V = std::vector<std::string>;

    struct SetRow
    {
        std::vector<platform::HttpCookie> in;
        V kept;
    };
    // A QEV_CHK that holds nothing but a pair of quotes is dropped, while one with a real value
    // stays. Of the dated cookies, the one that ended a second ago goes, and the one with 60
    // seconds left stays beside the one without a date.
    const SetRow sets[] = {
        {{cookie("QEV_CHK", "\"\""), cookie("A", "1")}, {"A=1"}},
        {{cookie("QEV_CHK", "x")}, {"QEV_CHK=x"}},
        {{cookie("old", "1", now - 1), cookie("session", "2"), cookie("later", "3", now + 60)},
         {"session=2", "later=3"}},
        {{}, {}},
    };
    for (const SetRow& row : sets) {
        manager.setCookies(row.in);
        // Matters for the last row: setting an empty list keeps an empty list, which differs from
        // setting none.
        ASSERT_TRUE(manager.cookies());
        EXPECT_EQ(names(manager.cookies()), row.kept);
    }
    manager.setCookies(std::nullopt);
    EXPECT_FALSE(manager.cookies());
    EXPECT_FALSE(manager.tokenString());

    // Nothing kept: an update changes nothing.
    manager.updateCookies(std::vector{cookie("QEV_SES", "s")});
    EXPECT_FALSE(manager.cookies());

    manager.setCookies(std::vector{cookie("A", "1"), cookie("QEV_SES", "old"), cookie("B", "2")});
    // Without a QEV_SES among the new cookies the whole update is ignored, so C is not added.
    manager.updateCookies(std::vector{cookie("C", "3")});
    EXPECT_EQ(names(manager.cookies()), (V{"A=1", "QEV_SES=old", "B=2"}));
    // The first of two QEV_SES cookies wins, replaces the old one and moves to the front. The list
    // keeps its quotes, while the token loses every one of them, inner ones too.
    manager.updateCookies(std::vector{cookie("QEV_SES", "\"n\"e\"w\""), cookie("QEV_SES", "second")});
    EXPECT_EQ(names(manager.cookies()), (V{"QEV_SES=\"n\"e\"w\"", "A=1", "B=2"}));
    EXPECT_EQ(manager.tokenString(), "new");

    // The cookie line: quote-free names, values as they are, empty names and values left out.
    manager.setCookies(
        std::vector{cookie("\"N1\"", "\"v1\""), cookie("E", ""), cookie("\"\"", "x"), cookie("N2", "v2")});
    // Each pair ends in "; ", the last one included. The name made only of quotes is empty once
    // they are stripped, so it goes the way of the empty value.
    EXPECT_EQ(HTTPHeaderField::cookieLine(manager.cookies()), "N1=\"v1\"; N2=v2; ");
    EXPECT_EQ(HTTPHeaderField::cookieLine(std::nullopt), "");

    // Removing the framework's stores keeps the list and calls back on the main queue.
    platform::PumpedMainQueue mainQueue;
    platform::MainQueue::setShared(&mainQueue);
    bool removed = false;
    // The flag turns true only if the callback ran and did so on the main thread, so one
    // expectation covers both.
    manager.removeCookies([&] { removed = mainQueue.isMainThread(); });
    mainQueue.runPending();
    EXPECT_TRUE(removed);
    EXPECT_EQ(names(manager.cookies()).size(), 4u);
    // The queue is a local of this test, so the shared pointer must let go of it before it is
    // destroyed.
    platform::MainQueue::setShared(nullptr);
}

TEST(KPCookieDomains, ACookieBelongsToItsDomainAndTheNamesBelowIt)
{
    // A leading dot and letter case make no difference. A suffix counts only from a dot onwards,
    // so "example" does not cover "evilexample", and an IP address must match as a whole. An empty
    // domain, or a lone dot, covers nothing.
    const struct
    {
        const char* domain;
        const char* host;
        bool belongs;
    } rows[] = {
        {".kaltopemra.example", "auth.kaltopemra.example", true},
        {"kaltopemra.example", "auth.kaltopemra.example", true},
        {"kaltopemra.example", "kaltopemra.example", true},
        {"Auth.Kaltopemra.Example", "auth.KALTOPEMRA.example", true},
        {"auth.kaltopemra.example", "domain-lookup.kaltopemra.example", false},
        {"auth.kaltopemra.example", "kaltopemra.example", false},
        {"example", "evilexample", false},
        {"kaltopemra.example", "kaltopemra.example.evil", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"0.0.1", "127.0.0.1", false},
        {"", "auth.kaltopemra.example", false},
        {".", "auth.kaltopemra.example", false},
    };
    for (const auto& row : rows) {
        const auto made =
            platform::HttpCookie::make({{"Name", "QEV_SES"}, {"Value", "t"}, {"Domain", row.domain}, {"Path", "/"}});
        ASSERT_TRUE(made);
        EXPECT_EQ(HTTPHeaderField::cookieBelongsTo(*made, row.host), row.belongs) << row.domain << " " << row.host;
    }
}

TEST_F(KPCookies, ResetAndTerminateDriveTheSessionState)
{
    KPLoginManager& manager = KPLoginManager::shared();
    EXPECT_TRUE(manager.isUserAway());
    EXPECT_TRUE(manager.isCheckAclIfIPChanged());
    EXPECT_TRUE(manager.isAutoRefreshToken());
    EXPECT_FALSE(manager.isRememberId());
    EXPECT_FALSE(manager.isLoggedIn());
    EXPECT_FALSE(manager.isLoggingIn());
    manager.setIsAutoRefreshToken(false); // no requests here
    manager.resetCookies(std::vector{cookie("QEV_SES", "t")});
    EXPECT_TRUE(manager.isLoggedIn());
    EXPECT_FALSE(manager.isUserAway());
    manager.terminateLogin();
    EXPECT_FALSE(manager.isLoggedIn());
    EXPECT_TRUE(manager.isUserAway());
    EXPECT_EQ(manager.tokenString(), "t");
}

} // namespace
