/*
 * Checks the facts YVDevice reports about the machine and the app, its wrapper around throwing
 * code and its intranet probe. Values that differ between machines are tested by their shape and
 * by agreement with each other, not against fixed text. Where a result depends on the environment
 * or the time, a scope object changes the process-wide locale variables or the shared clock, and
 * its destructor undoes the change. Tests that override facts or need them computed afresh build
 * their own device instead of using the shared one.
 */
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/serverapi/keys/DMPublicOCClass.h"
#include "platform/time/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const std::regex kMacFormat("^([0-9a-f]{2}:){5}[0-9a-f]{2}$");
const std::regex kUpperCaseUuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");

// Sets the locale variables for one scope and puts the old values back.
class ScopedLocale
{
public:
    explicit ScopedLocale(const char* lang)
    {
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            // The value is copied because a later setenv() or unsetenv() may invalidate the
            // pointer from getenv(). nullopt records that the variable was unset, which is not the
            // same as empty, so the destructor can unset it again.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            // LC_ALL and LC_MESSAGES take precedence over LANG, so left in place they would hide
            // the locale under test.
            unsetenv(name);
        }
        setenv("LANG", lang, 1);
    }
    ~ScopedLocale()
    {
        for (const auto& [name, value] : saved_)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Installs a clock that only moves when the test moves it.
class ScopedManualClock
{
public:
    ScopedManualClock() { platform::Clock::setShared(&clock); }
    // The destructor body runs before the clock member is destroyed, so the shared pointer is
    // cleared while it still points to a live clock.
    ~ScopedManualClock() { platform::Clock::setShared(nullptr); }
    platform::ManualClock clock;
};

} // namespace

TEST(YVDevice, FactsOfThisMachineAreWellFormed)
{
    YVDevice& device = YVDevice::sharedDevice();
    EXPECT_EQ(&device, &YVDevice::sharedDevice());

    const std::string version = device.systemVersion();
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(^\d+\.\d+\.\d+$)"))) << version;
    EXPECT_EQ(version.substr(0, version.find('.')), device.systemMajorVersion());
    EXPECT_NE(device.systemMajorVersion(), "0");

    EXPECT_FALSE(device.deviceModelName().empty());
    EXPECT_FALSE(device.appName().empty());
    EXPECT_FALSE(device.productName().empty());

    const std::string appVersion = device.appVersion();
    EXPECT_EQ(appVersion, device.appShortVersion() + "." + device.appBuildVersion());
    EXPECT_TRUE(std::regex_match(appVersion, std::regex(R"(^\d+\.\d+\.\d+\.\d+$)"))) << appVersion;

    auto macs = device.macAddressList();
    // The list is optional, and the assertion ends the test before an absent one is dereferenced.
    // An empty list passes.
    ASSERT_TRUE(macs) << "the network interfaces of this machine can be listed";
    for (const std::string& mac : *macs)
        EXPECT_TRUE(std::regex_match(mac, kMacFormat)) << mac;
    const std::string primary = device.primaryMacAddress();
    // Having no primary address is an accepted outcome, but one that is reported must also appear
    // in the full list.
    if (!primary.empty()) {
        EXPECT_TRUE(std::regex_match(primary, kMacFormat)) << primary;
        EXPECT_NE(std::find(macs->begin(), macs->end(), primary), macs->end());
    }

    if (std::filesystem::exists("/etc/machine-id")) {
        const std::string uuid = YVDevice::getUUID();
        EXPECT_TRUE(std::regex_match(uuid, std::regex("^[0-9A-F]{32}$"))) << uuid;
        EXPECT_EQ(YVDevice::getUUID(), uuid);
    }

    EXPECT_GE(device.systemIdleTime(), 0);
    const double load = YVDevice::cpuUsage();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_GE(YVDevice::appCpuUsage(), 0);
}

TEST(YVDevice, LanguageCodeFollowsTheLocaleAndIsKeptOnceKnown)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ja_JP.UTF-8", "ja_JP"}, {"zh_TW.UTF-8", "zh_TW"}, {"zh_HK.UTF-8", "zh_TW"}, {"zh_CN.UTF-8", "zh_CN"},
        {"ko_KR.UTF-8", "ko_KR"}, {"fr_FR.UTF-8", "en_US"}, {"C.UTF-8", "en_US"},
    };
    for (const auto& [locale, code] : cases) {
        ScopedLocale scoped(locale);
        // Each locale gets a new object, because a device keeps its language after the first call
        // and would repeat the first answer.
        YVDevice device;
        EXPECT_EQ(device.systemLanguage(), code) << locale;
    }

    YVDevice device;
    {
        ScopedLocale scoped("ja_JP.UTF-8");
        EXPECT_EQ(device.systemLanguage(), "ja_JP");
    }
    ScopedLocale later("fr_FR.UTF-8");
    EXPECT_EQ(device.systemLanguage(), "ja_JP") << "computed once per process";
    device.setSystemLanguage("ko_KR");
    EXPECT_EQ(device.systemLanguage(), "ko_KR");
}

TEST(YVDevice, SettersReplaceKeptFacts)
{
    YVDevice device;
    device.setSystemVersion("14.2.1");
    device.setSystemMajorVersion("14");
    device.setDeviceModelName("MacBookPro18,3");
    device.setPrimaryMacAddress("");
    device.setMacAddressList(std::vector<std::string>{"aa:bb:cc:dd:ee:ff"});
    EXPECT_EQ(device.systemVersion(), "14.2.1");
    EXPECT_EQ(device.systemMajorVersion(), "14");
    EXPECT_EQ(device.deviceModelName(), "MacBookPro18,3");
    EXPECT_EQ(device.primaryMacAddress(), "") << "an empty address is kept, not looked up again";
    EXPECT_EQ(device.macAddressList(), (std::vector<std::string>{"aa:bb:cc:dd:ee:ff"}));
}

TEST(YVDevice, ServiceTypeCarriesTheBuildAndAHashOfTheCurrentSecond)
{
    ScopedManualClock time;
    time.clock.setNow(platform::Clock::WallTime(std::chrono::seconds(1'700'000'000)) + 200ms);
    const std::string build = YVDevice::sharedDevice().appBuildVersion();
    const std::string first = YVDevice::serviceType();
    EXPECT_EQ(first,
              "Tavik/YV-EXVODIVERI Ver " + build + "|" + YVStringAdditions::stringBySHA256("1700000000").substr(0, 11));
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(^Tavik/YV-EXVODIVERI Ver .+\|[0-9a-f]{11}$)"))) << first;

    // This moves the clock from 0.2 to 0.9 within second 1700000000; the next 200 ms reach
    // 1700000001.1, so the hashed text changes.
    time.clock.advance(700ms);
    EXPECT_EQ(YVDevice::serviceType(), first) << "the same second gives the same text";
    time.clock.advance(200ms);
    EXPECT_NE(YVDevice::serviceType(), first);
}

TEST(YVDevice, GuidOperationsAreTheProcessGuid)
{
    const std::string guid = YVDevice::guid();
    EXPECT_EQ(guid, DMPublicOCClass::getGuid());
    EXPECT_TRUE(std::regex_match(guid, kUpperCaseUuid)) << guid;
    // This replaces the guid for the whole process and nothing restores it, so tests that run
    // later see the renewed one.
    YVDevice::resetGuid();
    const std::string renewed = YVDevice::guid();
    EXPECT_NE(renewed, guid);
    EXPECT_TRUE(std::regex_match(renewed, kUpperCaseUuid)) << renewed;
    EXPECT_NE(YVDevice::generateNewGuid(), YVDevice::generateNewGuid());
}

TEST(YVDevice, CatchExceptionTurnsAThrowIntoAnError)
{
    YVDevice& device = YVDevice::sharedDevice();
    YVError error;
    EXPECT_TRUE(device.catchException([] {}, &error));
    EXPECT_TRUE(device.catchException(nullptr, &error));

    EXPECT_FALSE(device.catchException([] { throw std::runtime_error("disk went away"); }, &error));
    // The domain carries the name of the thrown type, and the description carries the text from
    // what().
    EXPECT_EQ(error.domain, "std::runtime_error");
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.localizedDescription(), "disk went away");

    // Values not derived from std::exception are caught as well, again with their type name as the
    // domain.
    EXPECT_FALSE(device.catchException([] { throw 42; }, &error));
    EXPECT_EQ(error.domain, "int");
    // The error argument may be null; the exception is still stopped here and shows only in the
    // false result.
    EXPECT_FALSE(device.catchException([] { throw std::logic_error("no error out"); }, nullptr));
}

TEST(YVDevice, IntranetNeedsAReachableProbeHost)
{
    YVDevice device;
    EXPECT_FALSE(device.isIntranetEnv());
    // The loopback address can be reached without a network, so no outside host is needed. Each
    // change of host shows in the next call, so an earlier answer must not be kept.
    device.setReachability("127.0.0.1");
    EXPECT_TRUE(device.isIntranetEnv());
    device.setReachability("");
    EXPECT_FALSE(device.isIntranetEnv());
}
