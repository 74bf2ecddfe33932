/*
 * Checks which text a key yields: the host's own answer if it gives a usable one, otherwise the
 * framework's text in the configured language with the product name of the configured target
 * filled in.
 */
#include "KPLogin/Library/CocoaExtension/KPLocalizedString.h"
#include "KPLogin/Controller/KPLoginManager.h"
#include "tests/kplogin/KPLoginFixture.h"

#include <gtest/gtest.h>

namespace {

struct HostTexts final : kptest::Recorder
{
    std::optional<std::string> answer;
    // Returns whatever the test last put into the field, so one delegate serves all rows.
    std::optional<std::string> localizedString(const std::string&) override { return answer; }
};

TEST(KPLocalizedString, HostTextFirstThenTheFrameworkTableWithTheProductName)
{
    KPLoginManager& manager = KPLoginManager::shared();
    KPLoginManager::Config config;
    config.targetType = TargetType::calveropemraGov;
    config.language = Language::english;
    manager.setUp(config);
    auto host = std::make_shared<HostTexts>();
    manager.loginDelegate = host;

    const std::string framework = "Cannot reach CALVERO PEMRA. Check the network connection.";
    struct Row
    {
        std::optional<std::string> hostAnswer;
        const char* key;
        std::string expected;
    };
    // An empty answer, or one that only repeats the key, counts as none. A real host text is
    // returned untouched, placeholder included. An unknown key stands in for its own text and has
    // its placeholder filled.
    const Row rows[] = {
        {std::nullopt, "login_fail_network", framework},
        {"", "login_fail_network", framework},
        {"login_fail_network", "login_fail_network", framework},
        {"Host %$@ text", "login_fail_network", "Host %$@ text"},
        {std::nullopt, "no_such_key_%$@", "no_such_key_CALVERO PEMRA"},
    };
    for (const Row& row : rows) {
        host->answer = row.hostAnswer;
        EXPECT_EQ(localizedString(row.key), row.expected) << row.hostAnswer.value_or("none");
    }
    config.language = Language::korean;
    config.targetType = TargetType::pemra;
    manager.setUp(config);
    host->answer.reset();
    // Position 0 means that the Korean text starts with the product name, so the second setUp
    // changed both language and product.
    EXPECT_EQ(localizedString("login_fail_network").find("PEMRA"), 0u);
}

} // namespace
