/*
 * Checks how the deployment environment is chosen from a user file, the application's own value
 * and the test-runner flag, and how that choice changes host names and URLs. The fixture writes a
 * plist into a temporary folder, points its sources at it and loads YVDomainConfig; the tests then
 * read the outcome through static calls. That loaded state and the login cookies outlive a test,
 * so a load has to come before the checks and TearDown puts both back. The last two tests build or
 * split plain URLs and need no loaded configuration.
 */
#include "app/serverapi/YVDomainConfig.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVHTTPNetWorkInfo.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "platform/files/PropertyList.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace {

const std::string kDriveAPI(YVDeployHosts::kDriveAPIHost);
const std::string kDriveWeb(YVDeployHosts::kDriveWebHost);
const std::string kDomainLookup(YVDeployHosts::kDomainLookupHost);
// A host that is not taken from YVDeployHosts; the rewrite table expects the dot form for it, as
// in "stage.files.storage.example".
const std::string kOtherHost = "files.storage.example";

// A plist dictionary of text entries.
std::string plistText(const std::map<std::string, std::string>& entries)
{
    // Keys and values are pasted in unescaped, so entries must not contain XML markup characters
    // such as "&" or "<".
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>";
    for (const auto& [key, value] : entries)
        xml += "<key>" + key + "</key><string>" + value + "</string>";
    return xml + "</dict></plist>\n";
}

class YVDomainConfigTest : public ::testing::Test
{
protected:
    // Loads with the given user file (absent: missing) and the application's own environment.
    void loadWith(std::optional<std::map<std::string, std::string>> user, std::string application,
                  bool underTestRunner = false)
    {
        sources_.userConfigFile = (dir_ / "user" / "ZunderConfig.plist").string();
        sources_.applicationEnvironment = std::move(application);
        sources_.underTestRunner = underTestRunner;
        // Removes the file of an earlier load in the same test, so that an absent user file really
        // is missing. Removing a file that does not exist is no error.
        std::filesystem::remove(sources_.userConfigFile);
        if (user)
            yvtest::writeFile(sources_.userConfigFile, plistText(*user));
        // Comes last because the load must find the file already in its final state.
        YVDomainConfig::load(sources_);
    }

    nlohmann::json userFile() const
    {
        nlohmann::json config;
        platform::plist::readFile(sources_.userConfigFile, config);
        return config;
    }

    void TearDown() override
    {
        // Goes back to production, with no user file and an empty application value, so that the
        // next test starts without a prefix.
        loadWith(std::nullopt, "");
        YVLoginCookieManager::clearCookies();
    }

    yvtest::TempDir dir_{"domainconfig"};
    YVDomainConfig::Sources sources_;
};

} // namespace

TEST_F(YVDomainConfigTest, EnvironmentPrecedence)
{
    // An absent `expected` means production: no prefix at all, which is different from an empty
    // one.
    struct Case
    {
        const char* name;
        std::optional<std::map<std::string, std::string>> user;
        std::string application;
        bool underTestRunner;
        std::optional<std::string> expected;
    };
    using Entries = std::map<std::string, std::string>;
    // A key in the user file beats the application's value even when it is empty: that row has
    // "kr1-alpha" in the application and still expects no prefix. Without the key "kr1-stage"
    // stays. The test-runner flag gives "stage" over both "real" and "jp1-alpha".
    const Case cases[] = {
        {"no file", std::nullopt, "", false, std::nullopt},
        {"application only", std::nullopt, "jp1-alpha", false, "jp1-alpha"},
        {"user file wins", Entries{{"DEPLOY_ENVIRONMENT", "stage"}}, "jp1-alpha", false, "stage"},
        {"user real wins over application", Entries{{"DEPLOY_ENVIRONMENT", "real"}}, "jp1-stage", false, std::nullopt},
        {"user file without the key", Entries{{"Other", "x"}}, "kr1-stage", false, "kr1-stage"},
        {"application real", std::nullopt, "real", false, std::nullopt},
        {"empty value", Entries{{"DEPLOY_ENVIRONMENT", ""}}, "kr1-alpha", false, std::nullopt},
        {"test runner over real", Entries{{"DEPLOY_ENVIRONMENT", "real"}}, "", true, "stage"},
        {"test runner over alpha", Entries{{"DEPLOY_ENVIRONMENT", "jp1-alpha"}}, "", true, "stage"},
        {"any other name", Entries{{"DEPLOY_ENVIRONMENT", "dev7"}}, "", false, "dev7"},
    };
    for (const auto& c : cases) {
        loadWith(c.user, c.application, c.underTestRunner);
        EXPECT_EQ(YVDomainConfig::domainPrefix(), c.expected) << c.name;
    }
}

TEST_F(YVDomainConfigTest, AclFlagFollowsThePresenceOfTheKey)
{
    loadWith(std::map<std::string, std::string>{{"ACL List", ""}}, "");
    EXPECT_TRUE(YVDomainConfig::isAclTest());
    // The second load shows that the flag is worked out anew and does not stay set from the first.
    loadWith(std::map<std::string, std::string>{{"DEPLOY_ENVIRONMENT", "stage"}}, "");
    EXPECT_FALSE(YVDomainConfig::isAclTest());
}

TEST_F(YVDomainConfigTest, HostRewriteTable)
{
    struct Case
    {
        const char* environment;
        std::string host;
        std::string expected;
    };
    // For "jp1-alpha" the region "jp1-" goes and "alpha" stays; the drive API and lookup hosts
    // join it with "-", the others with ".". For "us2-beta" the drive API host keeps the whole
    // name, while the lookup host still gets "beta-". An empty host stays empty.
    const Case cases[] = {
        {"jp1-alpha", kDriveAPI, "alpha-" + kDriveAPI},
        {"jp1-alpha", kDriveWeb, "alpha." + kDriveWeb},
        {"jp1-alpha", kDomainLookup, "alpha-" + kDomainLookup},
        {"jp1-alpha", kOtherHost, "alpha." + kOtherHost},
        {"kr1-stage", kDriveAPI, "stage-" + kDriveAPI},
        {"kr1-stage", kDriveWeb, "stage." + kDriveWeb},
        {"kr1-stage", kDomainLookup, "stage-" + kDomainLookup},
        {"kr1-stage", kOtherHost, "stage." + kOtherHost},
        {"stage", kDriveAPI, "stage-" + kDriveAPI},
        {"stage", kDriveWeb, "stage." + kDriveWeb},
        {"stage", kDomainLookup, "stage-" + kDomainLookup},
        {"stage", kOtherHost, "stage." + kOtherHost},
        // Only a leading region is dropped; a name without one keeps everything for list 1 and 2.
        {"us2-beta", kDriveAPI, "us2-beta-" + kDriveAPI},
        {"us2-beta", kDomainLookup, "beta-" + kDomainLookup},
        {"stage", "", ""},
        // Host lists compare whole names, case-sensitively.
        {"stage", "DRIVE-API.kaltopemra.example", "stage.DRIVE-API.kaltopemra.example"},
    };
    for (const auto& c : cases) {
        loadWith(std::map<std::string, std::string>{{"DEPLOY_ENVIRONMENT", c.environment}}, "");
        EXPECT_EQ(YVDomainConfig::replaceHost(c.host), c.expected) << c.environment << " " << c.host;
        // Both variants have to agree on each row.
        EXPECT_EQ(YVDomainConfig::replaceHost2(c.host), c.expected);
    }
}

TEST_F(YVDomainConfigTest, ProductionChangesNothing)
{
    loadWith(std::nullopt, "");
    EXPECT_EQ(YVDomainConfig::domainPrefixWithHost(kDriveAPI), std::nullopt);
    EXPECT_EQ(YVDomainConfig::replaceHost(kDriveAPI), kDriveAPI);
    const std::string url = "https://" + kDriveWeb + "/passToMail?key=1";
    EXPECT_EQ(YVDomainConfig::replaceDomain(url), url);
}

TEST_F(YVDomainConfigTest, UrlRewritePrefixesTheFirstOccurrenceOfTheHost)
{
    loadWith(std::map<std::string, std::string>{{"DEPLOY_ENVIRONMENT", "jp1-alpha"}}, "");
    // The host stands in this URL twice; the copy in the query must stay as it was.
    EXPECT_EQ(YVDomainConfig::replaceDomain("https://" + kDriveWeb + "/x?next=https://" + kDriveWeb),
              "https://alpha." + kDriveWeb + "/x?next=https://" + kDriveWeb);
    // The prefix goes directly before the host, after the user part, and the port stays behind it.
    EXPECT_EQ(YVDomainConfig::replaceDomain2("https://user@" + kDriveAPI + ":8443/p"),
              "https://user@alpha-" + kDriveAPI + ":8443/p");
    EXPECT_EQ(YVDomainConfig::replaceDomain("not a url"), "not a url");
    EXPECT_EQ(YVDomainConfig::replaceDomain(""), "");
    // Without a host there is no list to choose by, so the full name comes back, region included
    // and without a separator.
    EXPECT_EQ(YVDomainConfig::domainPrefixWithUrl(""), "jp1-alpha");
    EXPECT_EQ(YVDomainConfig::domainPrefixWithUrl("https://" + kDriveWeb + "/"), "alpha.");
}

TEST_F(YVDomainConfigTest, RelocationRewriteOnlyInProductionWithTheCookie)
{
    const std::string url = "https://" + kDriveWeb + "/home";
    loadWith(std::nullopt, "");
    EXPECT_EQ(YVDomainConfig::replaceDomainRELOC(url), url) << "no cookie";
    YVLoginCookieManager::setCookies({{"PEMRA_RE_LOC", "kr2"}});
    EXPECT_EQ(YVDomainConfig::replaceDomainRELOC(url), "https://kr2-" + kDriveWeb + "/home");
    // The cookie from above is still set, so the environment alone must stop the rewrite here.
    loadWith(std::map<std::string, std::string>{{"DEPLOY_ENVIRONMENT", "stage"}}, "");
    EXPECT_EQ(YVDomainConfig::replaceDomainRELOC(url), url) << "test environment";
}

TEST_F(YVDomainConfigTest, ChangeConfigEnvWritesTheUserFileAndKeepsOtherKeys)
{
    loadWith(std::map<std::string, std::string>{{"ACL List", "x"}, {"DEPLOY_ENVIRONMENT", "stage"}}, "");
    YVDomainConfig::changeConfigEnv("jp1-stage");
    // The new value counts at once, without another load.
    EXPECT_EQ(YVDomainConfig::domainPrefix(), "jp1-stage");
    const auto written = userFile();
    EXPECT_EQ(written.value("DEPLOY_ENVIRONMENT", ""), "jp1-stage");
    EXPECT_TRUE(written.contains("ACL List"));

    // A missing or broken file starts from an empty dictionary.
    yvtest::writeFile(sources_.userConfigFile, "not a plist");
    YVDomainConfig::changeConfigEnv("real");
    EXPECT_EQ(userFile().value("DEPLOY_ENVIRONMENT", ""), "real");
    // Loads directly, since loadWith would first delete the file that changeConfigEnv has just
    // written.
    YVDomainConfig::load(sources_);
    EXPECT_EQ(YVDomainConfig::domainPrefix(), std::nullopt) << "real means production at the next start";
}

TEST(YVHTTPNetWorkInfo, BaseURL)
{
    // Port 0 means that no port is written.
    EXPECT_EQ(YVHTTPNetWorkInfo::createInfoWithHost("h.example", 0, true).baseURL(), "https://h.example");
    auto info = YVHTTPNetWorkInfo::createInfoWithHost("h.example", 8443, true);
    info.path = "/x";
    EXPECT_EQ(info.baseURL(), "https://h.example:8443/x");
    EXPECT_EQ(info.description(), info.baseURL());
    // A port that was given is written even when it is the default of the scheme.
    EXPECT_EQ(YVHTTPNetWorkInfo::createInfoWithHost("h.example", 80, false).baseURL(), "http://h.example:80");
}

TEST(YVDomainConfigUrl, HostOfURL)
{
    EXPECT_EQ(YVDomainConfig::hostOfURL("https://a.example/x"), "a.example");
    EXPECT_EQ(YVDomainConfig::hostOfURL("https://u:p@a.example:1/x"), "a.example");
    // The host also ends at "?" when there is no path.
    EXPECT_EQ(YVDomainConfig::hostOfURL("https://a.example?q=1"), "a.example");
    // The brackets around an IPv6 address are not part of the host.
    EXPECT_EQ(YVDomainConfig::hostOfURL("https://[::1]:8/"), "::1");
    EXPECT_EQ(YVDomainConfig::hostOfURL("/path/only"), std::nullopt);
    // An empty host counts as none, not as an empty string.
    EXPECT_EQ(YVDomainConfig::hostOfURL("https:///x"), std::nullopt);
}
