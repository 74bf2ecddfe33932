/*
 * Checks password storage with and without a secret service. Without one, storing fails with a
 * clear error and leaves no trace on disk. With a keyring running, the test follows items as they
 * are stored, replaced, looked up and deleted, and as the list of recent user names pushes an old
 * name out.
 */
#include "app/foundation/JXKeychain.h"
#include "app/foundation/YVPreferences.h"
#include "tests/support/KeyringSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(JXKeychainTest, WithoutASecretServiceNothingIsKeptAndTheErrorSaysSo)
{
    yvtest::TestHome home;
    const std::string secret = "s3cr3t-never-on-disk";
    YVError error;
    EXPECT_FALSE(JXKeychain::setPassword(secret, "ann", "yorvi", &error));
    EXPECT_EQ(error.domain, "JXKeychainErrorDomain");
    EXPECT_EQ(error.code, JXKeychain::StatusNotAvailable);
    EXPECT_FALSE(error.localizedDescription().empty());
    EXPECT_EQ(JXKeychain::passwordForUsername("ann", "yorvi", nullptr), std::nullopt);
    EXPECT_FALSE(yvtest::fileTreeContains(home.root(), secret));
}

class JXKeychainKeyringTest : public yvtest::KeyringSessionTest
{
};

TEST_F(JXKeychainKeyringTest, FourthNameDropsExactlyOneNameAndItsKeyringItem)
{
    // Outside a keyring session the test only hands itself over and returns. The checks below run
    // when it is entered again inside.
    if (!insideSession()) {
        runInsideSession();
        return;
    }
    ASSERT_TRUE(startKeyringDaemon());
    YVError error;
    ASSERT_TRUE(JXKeychain::setPassword("pw-b", "b", "yorvi", &error)) << error.description();
    // Storing again replaces the password of the same item.
    ASSERT_TRUE(JXKeychain::setPassword("pw-b2", "b", "yorvi", &error));
    for (const char* name : {"c", "d"})
        ASSERT_TRUE(YVPreferences::setPassword(std::string("pw-") + name, name, "yorvi", &error));
    EXPECT_EQ(JXKeychain::passwordForUsername("b", "yorvi", nullptr), "pw-b2");
    // The name exists but the domain differs, so both together identify an item.
    EXPECT_EQ(JXKeychain::passwordForUsername("c", "other-domain", &error), std::nullopt);
    EXPECT_EQ(error.code, JXKeychain::StatusItemNotFound);

    YVPreferences::setUserIDNum("1001");
    for (const char* name : {"b", "c", "d"})
        YVPreferences::addUsername(name);
    // Three names are kept. Adding "a" as the fourth drops "b", the first one added, and must
    // delete its password too, leaving those of "c" and "d" alone.
    YVPreferences::addUsername("a");

    EXPECT_EQ(YVPreferences::recentUsernames(), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(JXKeychain::passwordForUsername("b", "yorvi", &error), std::nullopt);
    EXPECT_EQ(error.code, JXKeychain::StatusItemNotFound);
    EXPECT_EQ(JXKeychain::passwordForUsername("c", "yorvi", nullptr), "pw-c");
    EXPECT_EQ(JXKeychain::passwordForUsername("d", "yorvi", nullptr), "pw-d");
    EXPECT_TRUE(JXKeychain::deletePasswordForUsername("c", "yorvi", nullptr));
    // The second delete finds nothing, which is reported as an error and not as success.
    EXPECT_FALSE(JXKeychain::deletePasswordForUsername("c", "yorvi", &error));
    EXPECT_EQ(error.code, JXKeychain::StatusItemNotFound);
}

} // namespace
