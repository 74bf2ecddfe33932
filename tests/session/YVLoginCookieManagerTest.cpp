/*
 * Pins down how the static cookie list is read back, as a whole, as one request string or by kind,
 * and how the one session manager holds its login data. Each cookie test stores its own list first
 * and the fixture empties it afterwards, because the list belongs to the process and not to a test
 * object. The manager test needs no fixture, since it ends by clearing what it set.
 */
#include "app/session/YVLoginCookieManager.h"
#include "app/session/YVLoginManager.h"

#include <gtest/gtest.h>

namespace {

class YVLoginCookieManagerTest : public ::testing::Test
{
protected:
    void TearDown() override { YVLoginCookieManager::clearCookies(); }
};

} // namespace

TEST_F(YVLoginCookieManagerTest, NoCookiesGiveNothing)
{
    // An empty list reads like no list: the getters answer without a value.
    YVLoginCookieManager::setCookies({});
    EXPECT_FALSE(YVLoginCookieManager::getCookies());
    EXPECT_FALSE(YVLoginCookieManager::getCookieString());
    EXPECT_FALSE(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes));
}

TEST_F(YVLoginCookieManagerTest, CookieStringJoinsEveryCookieWithoutQuotes)
{
    YVLoginCookieManager::setCookies({{"PEMRA_SES", "\"abc\""}, {"language", "ko"}});
    // The quotes around abc are dropped, and each pair ends in a semicolon and a space, the last
    // one too.
    EXPECT_EQ(YVLoginCookieManager::getCookieString(), "PEMRA_SES=abc; language=ko; ");
}

TEST_F(YVLoginCookieManagerTest, UpdateTakesOnlyTheSessionCookie)
{
    YVLoginCookieManager::setCookies({{"QEV_SES", "q"}, {"PEMRA_SES", "old"}});
    // The result tells whether the given list held a PEMRA_SES; a list with QEV_SES alone is
    // refused.
    EXPECT_FALSE(YVLoginCookieManager::updateCookiePemraSES({{"QEV_SES", "other"}}));
    EXPECT_TRUE(YVLoginCookieManager::updateCookiePemraSES({{"language", "en"}, {"PEMRA_SES", "new"}}));
    // Only the value is swapped in place: QEV_SES stays q, the order stays, and language is not
    // added.
    const std::vector<YVHTTPCookie> expected{{"QEV_SES", "q"}, {"PEMRA_SES", "new"}};
    EXPECT_EQ(YVLoginCookieManager::getCookies(), expected);
}

TEST_F(YVLoginCookieManagerTest, CookieForTypeByKind)
{
    YVLoginCookieManager::setCookies({{"QEV_SES", "q"},
                                      {"PEMRA_SES", "s"},
                                      {"PEMRA_LOC", "loc"},
                                      {"PEMRA_RE_LOC", ""},
                                      {"language", "ja"},
                                      {"timezone", "Asia/Tokyo"}});
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypeQevSes), "q");
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes), "s");
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraLoc), "loc");
    EXPECT_FALSE(YVLoginCookieManager::cookieForType(YVCookieTypePemraReLoc)) << "an empty value counts as none";
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypeLanguage), "ja");
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypeTimezone), "Asia/Tokyo");
    EXPECT_FALSE(YVLoginCookieManager::cookieForType(6));

    // A relocation cookie wins over the location cookie.
    YVLoginCookieManager::setCookies({{"PEMRA_LOC", "loc"}, {"PEMRA_RE_LOC", "kr2"}});
    // In the first list the relocation value was empty, so the location kind still gave loc.
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraLoc), "kr2");
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraReLoc), "kr2");
}

TEST(YVLoginManager, KeepsTheSessionInformationUntilCleared)
{
    auto& manager = YVLoginManager::defaultManager();
    // There is one object for the process, so what is set here would outlast the test without
    // clear().
    EXPECT_EQ(&manager, &YVLoginManager::defaultManager());
    manager.setCmsInfo({{"serverdomain", "files.example"}});
    manager.setLoginInfo({{"cookie", "1"}, {"domain", "corp.example"}});
    manager.setUserid("ann");
    EXPECT_EQ(manager.cmsInfo().at("serverdomain"), "files.example");
    EXPECT_EQ(manager.loginInfo().at("domain"), "corp.example");
    EXPECT_EQ(manager.userid(), "ann");
    manager.clear();
    EXPECT_TRUE(manager.cmsInfo().empty());
    EXPECT_TRUE(manager.loginInfo().empty());
    EXPECT_EQ(manager.userid(), "");
}
