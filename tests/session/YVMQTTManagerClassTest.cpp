// The push manager's class operations: cookie values, user name, client key and client id.
#include "app/foundation/YVDevice.h"
#include "app/session/YVMQTTManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(YVMQTTManagerFind, MatchesTheExactEntryName)
{
    struct Case
    {
        const char* cookie;
        const char* name;
        // No value means that no such entry exists; an empty string means that the entry exists
        // with nothing after the "=".
        std::optional<std::string> value;
    };
    // Entries are split at ";" and trimmed, and the name must match in full. Only the first "="
    // separates name from value, so "QEV_SES=x=y" gives "x=y". Quotes escaped with a backslash are
    // removed, plain quotes are kept.
    const Case cases[] = {
        {"PEMRA_SES=s1; QEV_SES=q-1; PEMRA_RE_LOC=KR", "QEV_SES", "q-1"},
        {"QEV_SES=\\\"abc\\\"", "QEV_SES", "abc"},
        {"QEV_SES=\"abc\"", "QEV_SES", "\"abc\""},
        {"XQEV_SES=a; QEV_SES=b", "QEV_SES", "b"},
        {"QEV_SES_OLD=a; QEV_SES=b", "QEV_SES", "b"},
        {"XQEV_SES=a; QEV_SES_OLD=c", "QEV_SES", std::nullopt},
        {"QEV_SES; PEMRA_SES=s", "QEV_SES", std::nullopt},
        {"  QEV_SES=x=y  ;", "QEV_SES", "x=y"},
        {"QEV_SES=", "QEV_SES", ""},
        {"PEMRA_SES=s", "QEV_SES", std::nullopt},
        {"", "QEV_SES", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVMQTTManager::find(c.name, c.cookie), c.value) << c.cookie;
}

TEST(YVMQTTManagerClass, UserNameFromTheRegionEntry)
{
    const std::string cookie = "PEMRA_SES=s; PEMRA_RE_LOC=KR; QEV_SES=q";
    EXPECT_EQ(YVMQTTManager::makeUsernameWith(1, "100001", cookie), "pemra.KR.100001");
    // With 0 the KR region is left out of the name, while de1 below is kept.
    EXPECT_EQ(YVMQTTManager::makeUsernameWith(0, "100001", cookie), "qob.100001");
    EXPECT_EQ(YVMQTTManager::makeUsernameWith(0, "100001", "PEMRA_RE_LOC=de1"), "qob.de1.100001");
    // With 1 the region is required, so a cookie without it gives no name, and neither does an
    // empty user id.
    EXPECT_EQ(YVMQTTManager::makeUsernameWith(1, "100001", "PEMRA_SES=s; QEV_SES=q"), std::nullopt);
    EXPECT_EQ(YVMQTTManager::makeUsernameWith(1, "", cookie), std::nullopt);
    EXPECT_EQ(YVMQTTManager::makeUsernameWith(1, "100001", ""), std::nullopt);
}

TEST(YVMQTTManagerClass, ClientIdAndKey)
{
    EXPECT_EQ(YVMQTTManager::makeClientIdWith(YVMqttClientTypeSync, "K", "10.0.0.2"), "driveMacSync-K:10.0.0.2");
    EXPECT_EQ(YVMQTTManager::makeClientIdWith(YVMqttClientTypeMount, "K", "10.0.0.2"), "driveMacMount-K:10.0.0.2");
    // An empty address gives no id rather than one ending in ":".
    EXPECT_EQ(YVMQTTManager::makeClientIdWith(YVMqttClientTypeSync, "K", ""), std::nullopt);

    const std::string key = YVMQTTManager::makeClientKey();
    // The key must be stable between calls, since the client id is built from it.
    EXPECT_EQ(YVMQTTManager::makeClientKey(), key);
    const auto uuid = YVMQTTManager::getDeviceUUID();
    ASSERT_TRUE(uuid);
    EXPECT_EQ(key, *uuid);
    // A UUID's usual text has 36 characters; without its 4 hyphens 32 remain.
    EXPECT_EQ(uuid->size(), 32u);
    EXPECT_EQ(uuid->find('-'), std::string::npos);
    EXPECT_EQ(*uuid, YVDevice::getUUID());
}

TEST(YVMQTTManagerClass, Constants)
{
    EXPECT_EQ(YVMQTTManager::cookieSeparator(), ";");
    EXPECT_EQ(YVMQTTManager::pemraLocation(), "PEMRA_RE_LOC");
    // Each %@ marks a place for a value: region, then user id, as in "pemra.KR.100001". The short
    // form has room for the user id only.
    EXPECT_EQ(YVMQTTManager::pemraPrefix(), "pemra.%@.%@");
    EXPECT_EQ(YVMQTTManager::qobPrefix(), "qob.%@.%@");
    EXPECT_EQ(YVMQTTManager::qobShortPrefix(), "qob.%@");
}

} // namespace
