/*
 * Tests key renewal with a hand-driven clock and an injected interval reader, so that lifetimes of
 * minutes pass without waiting. The transaction key belongs to one DMPublicOCClass object, while
 * the process GUID and the address lookup are static calls. The address rules run on made-up
 * interface lists, and the configuration reader works on a property list in a temporary directory.
 */
#include "app/serverapi/keys/DMPublicOCClass.h"
#include "platform/files/PropertyList.h"
#include "platform/time/Clock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <regex>
#include <set>

using namespace std::chrono_literals;
using platform::InterfaceAddress;

namespace {

// The third group must start with 4 and the fourth with 8, 9, A or B, as in a random UUID;
// lower-case digits do not match.
const std::regex kUpperCaseUuid("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");

YVTransactionIntervalReader fixedInterval(std::optional<double> seconds)
{
    return [seconds] { return seconds; };
}

} // namespace

TEST(DMPublicOCClass, TheTransactionKeyIsRenewedOnlyAfterItsLifetime)
{
    struct Case
    {
        const char* name;
        std::optional<double> configured;
        std::chrono::seconds kept;    // still the same key at this age
        std::chrono::seconds renewed; // a new key at this age
    } cases[] = {
        {"configured 30 s", 30.0, 30s, 31s},
        {"configured 0", 0.0, 600s, 601s},
        {"configured negative", -5.0, 600s, 601s},
        {"configured not a number", std::numeric_limits<double>::quiet_NaN(), 600s, 601s},
        {"not configured", std::nullopt, 600s, 601s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clock and a new object for each case: no key exists yet, and ages count from the
        // first request.
        platform::ManualClock clock;
        DMPublicOCClass keys(&clock, fixedInterval(c.configured));
        EXPECT_FALSE(keys.transactionGuid());
        EXPECT_EQ(keys.lastUpdateKeyTime(), 0);

        const std::string first = keys.getTransactionKey();
        EXPECT_TRUE(std::regex_match(first, kUpperCaseUuid)) << first;
        EXPECT_EQ(keys.lastUpdateKeyTime(), 1'700'000'000);

        clock.advance(c.kept);
        EXPECT_EQ(keys.getTransactionKey(), first);
        // Only the difference is added, 1 s for the 30 s case, so the key is 31 s old here. This
        // also shows that the request at 30 s did not restart the lifetime.
        clock.advance(c.renewed - c.kept);
        const std::string second = keys.getTransactionKey();
        EXPECT_NE(second, first);
        EXPECT_EQ(keys.transactionGuid(), second);
        EXPECT_EQ(keys.lastUpdateKeyTime(), 1'700'000'000 + c.renewed.count());
    }
}

TEST(DMPublicOCClass, TheLifetimeIsReadAtEveryRequest)
{
    platform::ManualClock clock;
    double configured = 600;
    // Captures by reference, so that the change to `configured` below reaches the object that
    // already holds this reader.
    DMPublicOCClass keys(&clock, [&] { return std::optional<double>(configured); });
    const std::string first = keys.getTransactionKey();
    clock.advance(100s);
    EXPECT_EQ(keys.getTransactionKey(), first);
    configured = 30;
    EXPECT_EQ(keys.checkedTimeInterval(), 30);
    // The key is 100 s old: young enough for 600 s, too old for 30 s. The new lifetime applies to
    // a key made under the old one.
    EXPECT_NE(keys.getTransactionKey(), first);
}

TEST(DMPublicOCClass, AWallClockSetBackDoesNotKeepAnOldKey)
{
    platform::ManualClock clock;
    DMPublicOCClass keys(&clock, fixedInterval(30.0));
    const std::string first = keys.getTransactionKey();
    clock.setNow(clock.now() - 24h); // the user sets the date back; real time still passes
    // By the wall clock the key is now 31 s minus 24 h old, a negative age that would never pass
    // 30 s. The renewal therefore has to follow elapsed time.
    clock.advance(31s);
    EXPECT_NE(keys.getTransactionKey(), first);
}

TEST(DMPublicOCClass, TheProcessGuidStaysUntilResetThenANewOneIsMade)
{
    const std::string guid = DMPublicOCClass::getGuid();
    EXPECT_TRUE(std::regex_match(guid, kUpperCaseUuid)) << guid;
    EXPECT_EQ(DMPublicOCClass::getGuid(), guid);

    DMPublicOCClass::resetGuid();
    const std::string renewed = DMPublicOCClass::getGuid();
    EXPECT_TRUE(std::regex_match(renewed, kUpperCaseUuid)) << renewed;
    EXPECT_NE(renewed, guid);

    std::set<std::string> made;
    for (int i = 0; i < 1000; ++i)
        made.insert(DMPublicOCClass::generateNewGuid());
    // A set drops duplicates, so a single repeated GUID would make the size smaller than 1000.
    EXPECT_EQ(made.size(), 1000u);
}

TEST(DMPublicOCClass, TheLocalAddressPrefersALinkOverATunnel)
{
    // The two flags are up and running, in that order; `enNotRunning` below is up but not running.
    const InterfaceAddress lo{"lo", "127.0.0.1", true, true};
    const InterfaceAddress en0{"en0", "192.168.1.10", true, true};
    const InterfaceAddress eth0{"eth0", "10.0.2.15", true, true};
    const InterfaceAddress wlan{"wlp2s0", "192.168.1.20", true, true};
    const InterfaceAddress enDown{"enp3s0", "192.168.1.30", false, false};
    const InterfaceAddress enNotRunning{"enp4s0", "192.168.1.40", true, false};
    const InterfaceAddress utun0{"utun0", "10.8.0.1", true, true};
    const InterfaceAddress utun1{"utun1", "10.8.0.2", true, true};
    const InterfaceAddress wg0{"wg0", "10.9.0.1", true, true};
    const InterfaceAddress docker{"docker0", "172.17.0.1", true, true};
    struct Case
    {
        const char* name;
        std::vector<InterfaceAddress> interfaces;
        std::string address;
    } cases[] = {
        {"a link and a VPN tunnel", {lo, utun0, en0}, "192.168.1.10"},
        {"only two tunnels: the last", {lo, utun0, utun1}, "10.8.0.2"},
        {"WireGuard counts as a tunnel", {utun0, wg0}, "10.9.0.1"},
        {"first link in list order", {wlan, eth0}, "192.168.1.20"},
        {"down or not running links are skipped", {enDown, enNotRunning, eth0}, "10.0.2.15"},
        {"loopback and bridges are never reported", {lo, docker}, ""},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DMPublicOCClass::getIPAddress(c.interfaces), c.address) << c.name;

    // The result depends on the machine running the test, so an empty string is accepted and
    // otherwise only the dotted form is checked.
    const std::string here = DMPublicOCClass::getIPAddress();
    if (!here.empty()) {
        EXPECT_TRUE(std::regex_match(here, std::regex(R"(^\d{1,3}(\.\d{1,3}){3}$)"))) << here;
    }
}

TEST(DMPublicOCClass, TheLifetimeComesFromTheMachineConfigurationFileWhichIsNeverWritten)
{
    yvtest::TempDir dir;
    const std::string file = (dir / "ZunderConfig.plist").string();
    YVTransactionIntervalReader reader = DMPublicOCClass::configFileIntervalReader(file);
    // The reader is made before the file exists and is used again for each content below, so it
    // has to look at the file at every call.
    EXPECT_EQ(reader(), std::nullopt) << "no file";

    // Whole and fractional numbers are taken; the text "30" is not converted and counts as not
    // configured, like a missing entry.
    const std::pair<nlohmann::json, std::optional<double>> cases[] = {
        {{{"transactionTimeInterval", 30}}, 30.0},
        {{{"transactionTimeInterval", 12.5}}, 12.5},
        {{{"transactionTimeInterval", "30"}}, std::nullopt},
        {{{"DEPLOY_ENVIRONMENT", "stage"}}, std::nullopt},
    };
    for (const auto& [content, expected] : cases) {
        ASSERT_TRUE(platform::plist::writeFile(file, content));
        EXPECT_EQ(reader(), expected) << content.dump();
    }

    ASSERT_TRUE(platform::plist::writeFile(file, {{"transactionTimeInterval", -1}}));
    const std::string before = yvtest::readFile(file);
    // No clock is given because this test never asks for a key.
    DMPublicOCClass keys(nullptr, reader);
    EXPECT_EQ(keys.checkedTimeInterval(), 600);
    EXPECT_EQ(yvtest::readFile(file), before) << "the default lives in memory only";

    yvtest::writeFile(file, "not a property list");
    EXPECT_EQ(reader(), std::nullopt);
}
