/*
 * Checks how the kept login cookies travel between the process-wide list in YVLoginCookieManager
 * and a user's keyring item. Tests fill the list, save, rotate or clean up through the manager,
 * then compare three views: the JSON payload in the item, the list after a restore, and the texts
 * logged on the way. Broken payloads are planted directly through the accessor, past the manager's
 * own save. The list and the log tap outlive a single test, so the fixture resets both.
 */
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginKeychainAccessor.h"
#include "platform/core/SystemLog.h"
#include "platform/files/JsonText.h"
#include "platform/http/HttpCookieStorage.h"
#include "tests/support/KeyringSession.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Cookie = platform::HttpCookie;

// Keyring tests of the kept cookies: the system log lines of the accessor are tapped, the item is read
// back through the accessor as the next launch would.
class LoginKeyringTest : public yvtest::KeyringSessionTest
{
protected:
    void SetUp() override
    {
        platform::SystemLog::setTap([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override
    {
        // The tap's lambda holds this, so it has to go before the fixture and its lines_ are
        // destroyed; a line logged later would write into a dead object.
        platform::SystemLog::setTap({});
        YVLoginCookieManager::clearCookies();
    }

    // The accessor's texts so far, without their prefix, and forgets them.
    std::vector<std::string> takeLines()
    {
        // The cut starts after the last marker, counted in bytes: a prefix, the marker and
        // "Keychain data insert success" leave just the last part. Tapped lines are expected to
        // carry the marker.
        std::vector<std::string> texts;
        for (const auto& line : lines_)
            texts.push_back(line.substr(line.rfind("🍀") + std::string("🍀").size()));
        lines_.clear();
        return texts;
    }

    // A missing item gives a null JSON value, which the clean-up check relies on to tell "gone"
    // from "present".
    static nlohmann::json storedPayload(const std::string& user)
    {
        const auto data = YVLoginKeychainAccessor().selectKeychainCopyMatching(
            YVLoginCookieManager::generateIdentifer(user), YVLoginCookieManager::kKeyChainAccessGroup);
        return data ? platform::parseJson(*data) : nlohmann::json();
    }

    // ASSERT_TRUE needs a function returning void and leaves just this helper, so the calling test
    // runs on after a failed insert.
    static void storePayload(const std::string& user, const std::string& payload)
    {
        ASSERT_TRUE(YVLoginKeychainAccessor().insertKeychainValue(
            payload, YVLoginCookieManager::generateIdentifer(user), YVLoginCookieManager::kKeyChainAccessGroup));
    }

    std::vector<std::string> lines_;
};

TEST_F(LoginKeyringTest, SavedListComesBackForItsUserOnly)
{
    if (!enterSession())
        return;
    const auto session = Cookie::make({{"Name", "PEMRA_SES"},
                                       {"Value", "s1"},
                                       {"Domain", "kaltopemra.example"},
                                       {"Path", "/"},
                                       {"Expires", "4070908800"},
                                       {"Secure", "TRUE"},
                                       {"HttpOnly", "TRUE"}});
    // The result has to hold a cookie before it is dereferenced for the list.
    ASSERT_TRUE(session);
    // The first cookie carries all seven stored properties, the second has no expiry, so one save
    // covers both payload shapes.
    const std::vector<Cookie> cookies{*session, {"QEV_SES", "q", "auth.kaltopemra.example"}};
    YVLoginCookieManager::setCookies(cookies);
    takeLines();

    // A save looks for the item first and then picks the write: none found leads to an insert,
    // while the second save finds the item and updates it.
    ASSERT_TRUE(YVLoginCookieManager::saveCookieDataToKeyChain("u"));
    EXPECT_EQ(takeLines(),
              (std::vector<std::string>{"Selected keychain data is none", "Keychain data insert success"}));
    ASSERT_TRUE(YVLoginCookieManager::saveCookieDataToKeyChain("u"));
    EXPECT_EQ(takeLines(), (std::vector<std::string>{"Keychain data select success", "Keychain data update success"}));

    const nlohmann::json payload = storedPayload("u");
    EXPECT_EQ(payload["YVLoginUserName"], "u");
    // Indexing a const JSON array past its end is undefined, so the size must hold before the
    // entries are read.
    ASSERT_EQ(payload["YVLoginKeyChainCookies"].size(), 2u);
    // Flags and expiry are stored as strings, "TRUE" and not true; a change of type here would
    // change the stored format.
    EXPECT_EQ(payload["YVLoginKeyChainCookies"][0], (nlohmann::json{{"Name", "PEMRA_SES"},
                                                                    {"Value", "s1"},
                                                                    {"Domain", "kaltopemra.example"},
                                                                    {"Path", "/"},
                                                                    {"Expires", "4070908800"},
                                                                    {"Secure", "TRUE"},
                                                                    {"HttpOnly", "TRUE"}}));
    EXPECT_FALSE(payload["YVLoginKeyChainCookies"][1].contains("Expires")) << "a session cookie has no expiry";

    // With the list emptied, cookies seen after the restore can come from the item alone.
    YVLoginCookieManager::clearCookies();
    EXPECT_FALSE(YVLoginCookieManager::setCookiesFromKeyChain("v")) << "no item for another user";
    EXPECT_FALSE(YVLoginCookieManager::getCookies());
    ASSERT_TRUE(YVLoginCookieManager::setCookiesFromKeyChain("u"));
    EXPECT_EQ(YVLoginCookieManager::getCookies(), cookies);

    // A list saved without cookies holds only the user name and restores nothing.
    YVLoginCookieManager::clearCookies();
    ASSERT_TRUE(YVLoginCookieManager::saveCookieDataToKeyChain("w"));
    EXPECT_EQ(storedPayload("w"), (nlohmann::json{{"YVLoginUserName", "w"}}));
    // The marker cookie shows that a restore without cookies leaves the current list as it was,
    // rather than clearing it.
    YVLoginCookieManager::setCookies({{"keep", "me"}});
    EXPECT_FALSE(YVLoginCookieManager::setCookiesFromKeyChain("w"));
    EXPECT_EQ(YVLoginCookieManager::getCookies(), (std::vector<Cookie>{{"keep", "me"}}));
}

TEST_F(LoginKeyringTest, PayloadsAreReadStrictly)
{
    if (!enterSession())
        return;
    YVLoginCookieManager::setCookies({{"keep", "me"}});
    const std::vector<Cookie> kept{{"keep", "me"}};
    // An item saved for another name, or whose keys have the wrong types, restores nothing.
    const struct
    {
        const char* user;
        // Refused in turn: a different name inside, a numeric name, cookies as an object instead
        // of an array, an array at the top, text that is not JSON, and a list whose sole entry has
        // a numeric value. The last shows that a list with no usable entry fails as a whole.
        const char* payload;
    } refused[] = {
        {"a",
         R"({"YVLoginUserName":"other","YVLoginKeyChainCookies":[{"Name":"n","Value":"v","Domain":"d","Path":"/"}]})"},
        {"b", R"({"YVLoginUserName":7,"YVLoginKeyChainCookies":[{"Name":"n","Value":"v","Domain":"d","Path":"/"}]})"},
        {"c", R"({"YVLoginUserName":"c","YVLoginKeyChainCookies":{"Name":"n"}})"},
        {"d", R"(["YVLoginUserName","d"])"},
        {"e", "not json at all"},
        {"f", R"({"YVLoginUserName":"f","YVLoginKeyChainCookies":[{"Name":"n","Value":5,"Domain":"d","Path":"/"}]})"},
    };
    for (const auto& item : refused) {
        SCOPED_TRACE(item.payload);
        storePayload(item.user, item.payload);
        EXPECT_FALSE(YVLoginCookieManager::setCookiesFromKeyChain(item.user));
        EXPECT_EQ(YVLoginCookieManager::getCookies(), kept);
    }

    // One bad entry is left out; the others are kept.
    storePayload("g", R"({"YVLoginUserName":"g","YVLoginKeyChainCookies":[{"Name":"n"},
        {"Name":"PEMRA_SES","Value":"s","Domain":"d","Path":"/"}, "text", {"Name":"x","Value":"y","Domain":"d","Path":"/","Expires":"soon"}]})");
    // Of the four entries the second survives: the first has a name and nothing else, the third is
    // a string, and the fourth has an expiry that is not a number. The result replaces the "keep"
    // list instead of joining it.
    ASSERT_TRUE(YVLoginCookieManager::setCookiesFromKeyChain("g"));
    EXPECT_EQ(YVLoginCookieManager::getCookies(), (std::vector<Cookie>{{"PEMRA_SES", "s", "d"}}));

    takeLines();
    EXPECT_FALSE(YVLoginCookieManager::deleteCookieDataFromKeyChain("nobody"));
    EXPECT_EQ(takeLines(), (std::vector<std::string>{"Keychain data to delete is none"}));
}

TEST_F(LoginKeyringTest, RotationRewritesTheItemWhileAutomaticLoginIsOnAndCleanUpRemovesEverything)
{
    if (!enterSession())
        return;
    // updateCookiePemraSES below is given cookies but no user name, yet item "u" is expected to
    // change; this default carries the same "u".
    YVUserDefaults::setObject("LastUsername", "u");
    // Automatic login is a setting of the user's own configuration file.
    YVPreferences::setUserIDNum("1001");
    // The user ID comes first, then the directory, then the switch. The setting is read back
    // because the rewrite checked below depends on it.
    std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::setAutoLoginEnabled(true);
    ASSERT_TRUE(YVPreferences::isAutoLoginEnabled());
    YVLoginCookieManager::setCookies({{"QEV_SES", "q"}, {"PEMRA_SES", "s1"}});
    ASSERT_TRUE(YVLoginCookieManager::saveCookieDataToKeyChain("u"));

    takeLines();
    EXPECT_FALSE(YVLoginCookieManager::updateCookiePemraSES({{"PEMRA_SES", "s1"}}));
    EXPECT_TRUE(takeLines().empty()) << "an unchanged value touches nothing";
    // The changed value goes both to the list and to the item; PEMRA_SES was saved second, hence
    // index 1.
    EXPECT_TRUE(YVLoginCookieManager::updateCookiePemraSES({{"PEMRA_SES", "s2"}}));
    EXPECT_EQ(storedPayload("u")["YVLoginKeyChainCookies"][1]["Value"], "s2");
    const auto lines = takeLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Keychain data delete success"), 0)
        << "the rewrite replaces the item in one store, never deletes it first";

    YVPreferences::setAutoLoginEnabled(false);
    // True reports the change in memory, s2 to s3, while the item stays at s2.
    EXPECT_TRUE(YVLoginCookieManager::updateCookiePemraSES({{"PEMRA_SES", "s3"}}));
    EXPECT_EQ(storedPayload("u")["YVLoginKeyChainCookies"][1]["Value"], "s2") << "automatic login off";

    // Clean-up has three places to empty: the kept list, the shared HTTP storage filled here, and
    // the item. It does so with automatic login off.
    platform::HttpCookieStorage::shared().setCookies({{"PEMRA_SES", "s3", "drive.example"}}, {});
    YVLoginCookieManager::cleanUpCookie("u");
    EXPECT_FALSE(YVLoginCookieManager::getCookies());
    EXPECT_TRUE(platform::HttpCookieStorage::shared().cookies().empty());
    EXPECT_TRUE(storedPayload("u").is_null()) << "the item is gone";
}

} // namespace
