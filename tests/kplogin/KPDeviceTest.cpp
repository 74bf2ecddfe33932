/*
 * Checks what the login code keeps in the user defaults file: a device identity and an ID list
 * cookie for each target, and a default country code. Each test gets a config folder of its own,
 * writes or reads the JSON there directly, and compares it with what the manager returns. Values
 * the manager must find at its first read are written before setUp is called.
 */
#include "KPLogin/Controller/KPLoginManager.h"
#include "KPLogin/Struct/CountryCodes.h"
#include "platform/files/UserDefaultsFile.h"
#include "tests/foundation/FreshProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <regex>

namespace {

// The host's user defaults in a folder of the test. The device identity is read once per process: the tests
// that read it run in a process of their own.
class KPDevice : public ::testing::Test
{
protected:
    // Set in the constructor so that it is in place before a test body first touches the defaults.
    // The members are built before this body runs, so the folder already exists.
    KPDevice() { ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1); }
    ~KPDevice() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // Not the SetUp hook of the test library: a test calls it itself, after preparing the file and
    // with the target it needs.
    void setUp(TargetType type)
    {
        KPLoginManager::Config config;
        config.targetType = type;
        KPLoginManager::shared().setUp(config);
    }
    // Reads the file again on every call, so it shows what is stored and not what the manager
    // remembers.
    nlohmann::json stored()
    {
        nlohmann::json values;
        platform::UserDefaultsFile::read(values);
        return values;
    }

    yvtest::TempDir config_{"kpdevice"};
};

TEST_F(KPDevice, AStoredIdentityIsReadOnceAndOtherTargetsStayUntouched)
{
    // True in the process that passed the test on, which then has nothing left to do. The rest
    // runs in the new process, where no identity has been read yet.
    if (yvtest::handedToFreshProcess())
        return;
    platform::UserDefaultsFile::update([](nlohmann::json& values) {
        values["Login_deviceUUID_kaltoPemra"] = "KEPT-ONE";
        return true;
    });
    setUp(TargetType::calveropemra);
    const std::string made = KPLoginManager::shared().deviceUUID();
    // The shape of a random UUID in upper case: the third group starts with the version digit 4
    // and the fourth with 8, 9, A or B.
    EXPECT_TRUE(
        std::regex_match(made, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << made;
    EXPECT_EQ(stored()["Login_deviceUUID_calveropemra"], made);
    EXPECT_EQ(stored()["Login_deviceUUID_kaltoPemra"], "KEPT-ONE");

    // Read once per process: a changed file is not read again.
    platform::UserDefaultsFile::update([](nlohmann::json& values) {
        values["Login_deviceUUID_calveropemra"] = "CHANGED";
        return true;
    });
    EXPECT_EQ(KPLoginManager::shared().deviceUUID(), made);
}

TEST_F(KPDevice, AFreshProcessReadsTheStoredIdentity)
{
    if (yvtest::handedToFreshProcess())
        return;
    platform::UserDefaultsFile::update([](nlohmann::json& values) {
        values["Login_deviceUUID_kaltoPemra"] = "KEPT-ONE";
        return true;
    });
    setUp(TargetType::kaltoPemra);
    // The stored text is taken as it is, although it does not have the shape of a UUID.
    EXPECT_EQ(KPLoginManager::shared().deviceUUID(), "KEPT-ONE");
}

TEST_F(KPDevice, TheIdListCookieRoundTrips)
{
    setUp(TargetType::pemra);
    EXPECT_FALSE(KPLoginManager::shared().idListCookie());
    const auto cookie = platform::HttpCookie::make({{"Name", "PEMRA_LOGIN_ID_LIST"},
                                                    {"Value", "a%2Cb"},
                                                    {"Domain", ".example"},
                                                    {"Path", "/"},
                                                    {"Secure", "TRUE"}});
    KPLoginManager::shared().setIdListCookie(cookie);
    // Setting no cookie does not erase the stored one, as the next expectation shows.
    KPLoginManager::shared().setIdListCookie(std::nullopt);
    EXPECT_EQ(KPLoginManager::shared().idListCookie(), cookie);
    EXPECT_TRUE(stored().contains("Login_idListCookie_pemra"));

    // Stored properties that do not form a cookie read as none.
    platform::UserDefaultsFile::update([](nlohmann::json& values) {
        // A name alone is not enough, since value, domain and path are absent.
        values["Login_idListCookie_pemra"] = {{"Name", "x"}};
        return true;
    });
    EXPECT_FALSE(KPLoginManager::shared().idListCookie());
}

} // namespace

namespace {

TEST_F(KPDevice, CountryCodesOrderAndStoredDefault)
{
    const CountryCodes& codes = CountryCodes::shared();
    ASSERT_FALSE(codes.defaultCountryList.empty());
    EXPECT_EQ(codes.countryCodeList(Language::korean).front().countryCodeView, "+82");
    EXPECT_EQ(codes.countryCodeList(Language::english).front().countryCodeView, "+81");
    // Works on a copy, because the shared table serves the whole process.
    CountryCodes withoutTaiwan = codes;
    std::erase_if(withoutTaiwan.defaultCountryList, [](const CountryCode& c) { return c.countryCodeView == "+886"; });
    const auto list = withoutTaiwan.countryCodeList(Language::english);
    // A preferred code that the table lacks is left out of the list: four default entries remain,
    // followed by all the others.
    EXPECT_EQ(list.size(), 4 + codes.otherCountryList.size());
    EXPECT_FALSE(CountryCodes::decode(nlohmann::json::parse(
        R"({"version":"1","defaultCountryList":[{"countryCodeView":"+1"}],"otherCountryList":[]})")));

    // With nothing stored yet, the language decides.
    EXPECT_EQ(CountryCodes::defaultCountryCodeStr(Language::korean), "+82");
    EXPECT_EQ(CountryCodes::defaultCountryCodeStr(Language::japanese), "+81");
    CountryCodes::setDefaultCountryCodeStr("+886");
    CountryCodes::setDefaultCountryCodeStr("");
    // The empty string did not overwrite +886, and a stored code goes before the language's own
    // +82.
    EXPECT_EQ(CountryCodes::defaultCountryCodeStr(Language::korean), "+886");
}

} // namespace
