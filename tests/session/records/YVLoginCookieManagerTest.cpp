/*
 * Checks the in-memory side of the login cookies: the header text and per-kind values derived from
 * the kept list, the in-place rotation of PEMRA_SES, and clean-up. It also covers what happens
 * when the keyring cannot be used, and the separate session information held by YVLoginManager.
 * The cookie list is static, so tests set it themselves and the fixture clears it afterwards.
 * Rotation reaches the keyring when automatic login is on, so tests that want memory alone switch
 * it off first.
 */
#include "app/session/records/YVLoginCookieManager.h"
#include "app/foundation/YVPreferences.h"
#include "app/session/records/YVLoginManager.h"
#include "platform/core/SystemLog.h"
#include "platform/http/HttpCookieStorage.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/KeyringSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Cookie = platform::HttpCookie;

class YVLoginCookieManagerTest : public ::testing::Test
{
protected:
    void TearDown() override { YVLoginCookieManager::clearCookies(); }
    // GoogleTest builds a new fixture for each test, so settings written by one test go into a
    // home of its own; it is destroyed after TearDown has run.
    yvtest::TestHome home_;
};

TEST_F(YVLoginCookieManagerTest, AbsentAndEmptyListsGiveNoHeaderAndNoKinds)
{
    YVLoginCookieManager::clearCookies();
    EXPECT_FALSE(YVLoginCookieManager::getCookies());
    EXPECT_FALSE(YVLoginCookieManager::getCookieString());
    // The range ends at 6, which yields none even when the list is filled, as the test of the
    // kinds shows.
    for (uint32_t kind = 0; kind <= 6; ++kind)
        EXPECT_FALSE(YVLoginCookieManager::cookieForType(kind)) << kind;

    // A present list may be empty, and stays present.
    YVLoginCookieManager::setCookies({});
    // Absent and empty differ for getCookies, but both give no header.
    ASSERT_TRUE(YVLoginCookieManager::getCookies());
    EXPECT_TRUE(YVLoginCookieManager::getCookies()->empty());
    EXPECT_FALSE(YVLoginCookieManager::getCookieString());
}

TEST_F(YVLoginCookieManagerTest, HeaderStripsQuotesFromNamesAndLeavesEmptyOnesOut)
{
    // beta drops out for its empty value, gamma loses the quotes around its name, and delta keeps
    // those in its value. Each pair ends with "; ", the last one too.
    YVLoginCookieManager::setCookies({{"alpha", "1"}, {"beta", ""}, {"\"gamma\"", "3"}, {"delta", "\"q\""}});
    EXPECT_EQ(YVLoginCookieManager::getCookieString(), "alpha=1; gamma=3; delta=\"q\"; ");
    YVLoginCookieManager::setCookies({{"beta", ""}, {"", "x"}});
    EXPECT_FALSE(YVLoginCookieManager::getCookieString()) << "no contribution gives none, not an empty text";
}

TEST_F(YVLoginCookieManagerTest, KindsJoinSameNamedValuesAndTheRegionalLocationWins)
{
    YVLoginCookieManager::setCookies({{"QEV_SES", "x", "auth.example"},
                                      {"PEMRA_SES", "s"},
                                      {"QEV_SES", "y", "drive.example"},
                                      {"PEMRA_LOC", "loc"},
                                      {"language", "ja"},
                                      {"timezone", "Asia/Tokyo"}});
    // Values of the same name are joined in list order with no separator, whatever their domains:
    // "x" and "y" give "xy".
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypeQevSes), "xy");
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes), "s");
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraLoc), "loc");
    EXPECT_FALSE(YVLoginCookieManager::cookieForType(YVCookieTypePemraReLoc));
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypeLanguage), "ja");
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypeTimezone), "Asia/Tokyo");
    EXPECT_FALSE(YVLoginCookieManager::cookieForType(6));

    // The regional value wins although it stands second, so the choice goes by name and not by
    // position.
    YVLoginCookieManager::setCookies({{"PEMRA_LOC", "loc"}, {"PEMRA_RE_LOC", "kr2"}});
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraLoc), "kr2");
    YVLoginCookieManager::setCookies({{"PEMRA_LOC", "loc"}, {"PEMRA_RE_LOC", ""}});
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraLoc), "loc") << "an empty value counts as none";
}

TEST_F(YVLoginCookieManagerTest, SessionUpdateReplacesInPlaceOnlyWhenTheValueChanged)
{
    YVPreferences::setAutoLoginEnabled(false);
    std::vector<std::string> keyringLines;
    // The tap refers to a local vector and must be reset before the test returns. Use EXPECT
    // rather than ASSERT up to the reset, since an early return would leave it pointing at a dead
    // vector.
    platform::SystemLog::setTap([&](std::string_view line) { keyringLines.emplace_back(line); });

    EXPECT_FALSE(YVLoginCookieManager::updateCookiePemraSES({{"PEMRA_SES", "new"}})) << "no list kept";
    YVLoginCookieManager::setCookies({{"QEV_SES", "q"}, {"PEMRA_SES", "old"}, {"PEMRA_SES", "second"}});
    // Three inputs that change nothing: no PEMRA_SES among them, no cookies at all, and a value
    // equal to the first kept one.
    EXPECT_FALSE(YVLoginCookieManager::updateCookiePemraSES({{"QEV_SES", "other"}}));
    EXPECT_FALSE(YVLoginCookieManager::updateCookiePemraSES({}));
    EXPECT_FALSE(YVLoginCookieManager::updateCookiePemraSES({{"PEMRA_SES", "old"}})) << "same value";
    // The language cookie in the input is ignored; an update takes over the session value alone.
    // Of the two kept PEMRA_SES entries the first changes from "old" to "new" and "second" stays.
    EXPECT_TRUE(YVLoginCookieManager::updateCookiePemraSES({{"language", "en"}, {"PEMRA_SES", "new"}}));
    const std::vector<Cookie> expected{{"QEV_SES", "q"}, {"PEMRA_SES", "new"}, {"PEMRA_SES", "second"}};
    EXPECT_EQ(YVLoginCookieManager::getCookies(), expected) << "the first one replaced in place, nothing appended";

    // A list without the name is never appended to.
    YVLoginCookieManager::setCookies({{"QEV_SES", "q"}});
    EXPECT_FALSE(YVLoginCookieManager::updateCookiePemraSES({{"PEMRA_SES", "n"}}));
    EXPECT_FALSE(YVLoginCookieManager::replaceCookieSpecialValue({"QEV_SES", "r"}, ""));
    platform::SystemLog::setTap({});
    EXPECT_TRUE(keyringLines.empty()) << "automatic login is off: the keyring is left alone";
}

TEST_F(YVLoginCookieManagerTest, ReadersGetACopyWhileTheSessionRotates)
{
    YVPreferences::setAutoLoginEnabled(false);
    YVLoginCookieManager::setCookies({{"QEV_SES", "q"}, {"PEMRA_SES", "s0"}});
    std::atomic<bool> done{false};
    std::thread rotator([&] {
        for (int i = 1; i <= 2000; ++i)
            YVLoginCookieManager::updateCookiePemraSES({{"PEMRA_SES", "s" + std::to_string(i)}});
        done = true;
    });
    while (!done) {
        // The size and the entry are read from one copy, so a rotation between the two checks
        // cannot alter it. Replacement in place keeps two entries with PEMRA_SES at index 1
        // throughout.
        const auto cookies = YVLoginCookieManager::getCookies();
        ASSERT_TRUE(cookies);
        ASSERT_EQ(cookies->size(), 2u);
        EXPECT_EQ(cookies->at(1).name(), "PEMRA_SES");
    }
    // After the join no writer is left, and since each value differs from the one before, the last
    // of the 2000 updates must be the one kept.
    rotator.join();
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes), "s2000");
}

TEST_F(YVLoginCookieManagerTest, CleanUpNeedsAUserName)
{
    platform::HttpCookieStorage::shared().setCookies({{"PEMRA_SES", "x", "drive.example"}}, {});
    YVLoginCookieManager::setCookies({{"PEMRA_SES", "x"}});
    // Without a name the call does nothing at all: it spares the kept list and the shared storage,
    // not just the keyring item.
    YVLoginCookieManager::cleanUpCookie(std::nullopt);
    EXPECT_TRUE(YVLoginCookieManager::getCookies());
    EXPECT_EQ(platform::HttpCookieStorage::shared().cookies().size(), 1u);
    // The shared storage is process-wide too, so the cookie put there is removed by hand.
    platform::HttpCookieStorage::shared().deleteAllCookies();
}

TEST_F(YVLoginCookieManagerTest, WithoutASecretServiceSaveAndRestoreFailAndNothingReachesAFile)
{
    // A distinctive text makes the file search meaningful, and the rotated value contains it, so
    // one search covers both.
    const std::string secret = "cookie-value-never-on-disk";
    YVLoginCookieManager::setCookies({{"PEMRA_SES", secret}});
    EXPECT_FALSE(YVLoginCookieManager::saveCookieDataToKeyChain("ann"));
    EXPECT_FALSE(YVLoginCookieManager::setCookiesFromKeyChain("ann"));
    // A rotation with automatic login on keeps the new cookie for this process and reports the failed save.
    YVPreferences::setUserIDNum("1001");
    std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::setAutoLoginEnabled(true);
    ASSERT_TRUE(YVPreferences::isAutoLoginEnabled());
    // False here means the save failed, although the list already holds the new value. Callers
    // therefore cannot take false as "nothing changed".
    EXPECT_FALSE(YVLoginCookieManager::updateCookiePemraSES({{"PEMRA_SES", secret + "-2"}}));
    EXPECT_EQ(YVLoginCookieManager::cookieForType(YVCookieTypePemraSes), secret + "-2");
    // The search covers the whole test home, including what the settings above wrote there.
    EXPECT_FALSE(yvtest::fileTreeContains(home_.root(), secret));
}

TEST(YVLoginManager, KeepsTheSessionInformationUntilCleared)
{
    auto& manager = YVLoginManager::defaultManager();
    // Both calls must give the same object, so information set in one place is seen in another.
    EXPECT_EQ(&manager, &YVLoginManager::defaultManager());
    manager.setCmsInfo({{"serverdomain", "files.example"}});
    manager.setLoginInfo({{"cookie", "1"}, {"domain", "corp.example"}});
    manager.setUserid("ann");
    EXPECT_EQ(manager.cmsInfo().at("serverdomain"), "files.example");
    EXPECT_EQ(manager.loginInfo().at("domain"), "corp.example");
    EXPECT_EQ(manager.userid(), "ann");
    // Clearing leaves empty maps and an empty user ID, and keeps the shared instance from carrying
    // values into later tests.
    manager.clear();
    EXPECT_TRUE(manager.cmsInfo().empty());
    EXPECT_TRUE(manager.loginInfo().empty());
    EXPECT_EQ(manager.userid(), "");
}

} // namespace
